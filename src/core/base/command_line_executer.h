// The command-line runner: one command line (or PowerShell command line) run as a child
// process by a worker thread while the caller polls it against a time-out, with the child's
// standard output and standard error joined and, when asked, collected as text. The execute
// action, the external-program action and the agent's EXECUTE handler use it.
#pragma once

#include "core/base/thread.h"
#include "platform/net/wake_event.h"
#include "platform/process/process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

/// One run's work and results. The caller sets the text slots, the capture flag and the
/// working folder before the worker starts and reads output, error type and error text only
/// after it finished; the worker writes those three.
class CCommandLineExecuter : public IRunnable {
 public:
  CCommandLineExecuter();
  ~CCommandLineExecuter() override;
  CCommandLineExecuter(const CCommandLineExecuter&) = delete;
  CCommandLineExecuter& operator=(const CCommandLineExecuter&) = delete;

  /// Logs the line it runs (level 3) and runs it; keeps every error in the object (a
  /// CQelException's type and text, anything else type 2 "Unknown exception while executing
  /// command."). Returns at once when both text slots are empty.
  void Run() override;
  /// Starts the child with its output on a pipe (capture) or on /dev/null, reads the pipe to
  /// its end when capturing, and gives the output (the field itself, not a copy). Failures
  /// are type 2 errors.
  const std::wstring& ExecuteRedirected();
  /// Starts the child in a process group of its own with the two handles (-1: /dev/null).
  void CreateChildProcess(int stdoutFd, int stderrFd);
  /// Every byte until the pipe breaks (every holder of its write end has closed it), decoded
  /// by DecodeCapturedOutput; empty when the run was cancelled. At most the setting
  /// "outputmaxbytes" of bytes are kept (default 64 MiB): the rest is read and dropped, with a
  /// warning in the log and a last line in the text that says how much was dropped. The
  /// bytes are held once and decoded once, into a text made at its final size.
  std::wstring ReadOutput(int readFd);
  /// The caller's end of a run that took too long: the child's process group gets SIGTERM and
  /// SIGKILL 2 s later, and a read in progress returns. Safe from any thread.
  void Cancel();

  std::wstring m_CommandLine;
  std::wstring m_PowerShellCommandLine;
  /// The line as the log shows it (parts from secrets masked); empty: the line itself.
  std::wstring m_ShownCommandLine;
  std::wstring m_Output;
  int m_ErrorType = -1;
  std::wstring m_ErrorText;
  bool m_CaptureOutput = false;
  std::wstring m_WorkingFolder;

 private:
  std::mutex m_Lock;
  plat::ProcessHandle m_Child;  // while the worker reads
  bool m_Cancelled = false;
  /// Signalled by Cancel; null when the system gave no descriptor for it, and a read then
  /// waits for its pipe alone.
  std::unique_ptr<plat::WakeEvent> m_Cancel;
};

/// The grace between SIGTERM and SIGKILL when a timed-out child's group is ended.
inline constexpr int64_t kEndGroupGraceMs = 2000;

/// Captured bytes as text: UTF-16LE after a UTF-16LE byte-order mark, else UTF-8 when the
/// bytes are valid UTF-8 (a UTF-8 mark is dropped), else the ANSI code page; NUL characters
/// left in the text are dropped. `tail` is appended, into the same text.
std::wstring DecodeCapturedOutput(const std::string& bytes, std::wstring_view tail = {});

/// Removes leading blanks (U+0020 only) in place and returns a copy.
std::wstring TrimLeadingBlanks(std::wstring& text);
/// Removes line ends (LF or CR LF) from the end while there are any; a lone CR stays.
void StripTrailingCrLf(std::wstring& text);

/// How a runner entry runs its text.
struct RunnerOptions {
  bool powerShell = false;  ///< the text goes into the PowerShell slot
  bool capture = false;
  std::wstring workingFolder;
  int32_t timeoutMs = 60000;
  /// The pause between looks at the worker (100 ms each).
  std::function<void(uint32_t ms)> pause;
  /// Masks what came from secrets in the line before the log shows it; none: shown as it is.
  std::function<void(std::wstring& line)> mask;
};

/// A runner entry: removes the text's leading blanks (in place), runs it on a worker and
/// polls it every 100 ms on the steady clock. A worker still running at the time-out gets
/// Cancel and the entry throws type 1 "timeout" (the late result is dropped); a worker error
/// is thrown with its type (its text, or "Unknown exception while executing command." when
/// empty). Returns the captured output (empty without capture).
std::wstring RunCommandLineRunner(std::wstring& text, const RunnerOptions& options);
