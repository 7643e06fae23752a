// The processes of this machine as the player sees them: whether one can be opened for
// termination, which program it runs now, and termination, with Windows error numbers; and
// the processes the system starts itself, through handles that cannot outlive them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

/// Whether the process exists and may be signalled, as opening a process with terminate
/// access succeeds only then. Ids that POSIX reads as "every process of a group" (0 and those
/// above INT_MAX) never can.
bool CanOpenProcess(uint32_t pid);
/// The image name the process runs now: the file name of its program file, or else the
/// kernel's short name, which is cut to 15 bytes (truncated is then set). False when neither
/// can be read.
bool ReadProcessImage(uint32_t pid, std::wstring& name, bool& truncated);
/// Whether the process runs the image of that name, compared without folders, without a final
/// ".exe" and without case; a cut short name matches the longer name it begins. `running`
/// receives the name read (empty when none could be).
bool ProcessRunsImage(uint32_t pid, const std::wstring& imageName, std::wstring& running);
/// Ends the process at once. False on failure, with LastWinError() telling why; a process
/// group id (see CanOpenProcess) is refused with kInvalidParameter and nothing is signalled.
bool TerminateProcess(uint32_t pid);

/// The Windows error a start into a folder that is not there gives ("The directory name is
/// invalid.").
inline constexpr uint32_t kDirectoryInvalid = 267;
/// The system text of a start failure: WinErrorText, and the texts only starting knows.
std::wstring StartErrorText(uint32_t code);

/// What to start: a native program and its argv, with its standard handles.
struct SpawnRequest {
  std::string program;            ///< native path of the file to execute
  std::vector<std::string> argv;  ///< argv[0] included
  std::string workingFolder;      ///< native; empty = ours
  int stdoutFd = -1;              ///< -1: /dev/null
  int stderrFd = -1;              ///< -1: /dev/null
  bool ownGroup = false;          ///< a process group of its own (ended as a whole)
  bool detached = false;          ///< a session of its own, away from our terminal and group
  /// A process group of its own that ends as a whole, SIGKILL, when this process ends, however
  /// it ends (killed too), or when the last handle goes: for a program that starts programs
  /// of its own which would otherwise outlive us. A guard process of ours leads the group and
  /// starts the program; the handle's id, exit code and group are the guard's, which ends with
  /// the program's exit code.
  bool endsWithUs = false;
};

/// A started process. The process id stays reserved while a handle lives: a process that
/// ended is reaped only when its last handle goes, so signals sent through the handle (and to
/// its group) can never reach another process that took the id. A handle let go while its
/// process still runs passes the process to the reaper, which reaps it when it ends, so no
/// child of ours is left a zombie. Every operation is safe from any thread.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// 0 for work done inside this process (a built-in command), which has ended already.
  uint32_t Id() const { return m_Pid; }
  /// True while the process has not ended.
  bool Running();
  /// Waits up to timeoutMs (real time; negative = without end) for the process to end and
  /// gives its exit code (128 + signal number for a signal). False when it still runs.
  bool Wait(int64_t timeoutMs, int* exitCode = nullptr);
  /// Ends the process at once (SIGKILL; with endsWithUs, its whole group). False when it had
  /// ended already.
  bool Terminate();
  /// Ends the process's group, when it was started with one of its own: SIGTERM now, SIGKILL
  /// after graceMs to whatever of the group is left. Returns at once.
  void EndGroup(int64_t graceMs);

  /// A handle of work done in-process, ended with the exit code.
  static std::shared_ptr<Process> Finished(int exitCode);

 private:
  friend std::shared_ptr<Process> Spawn(const SpawnRequest& request, uint32_t& error);
  friend class Reaper;
  Process() = default;
  /// The handle of a child just started; null (the child killed) when none can be made.
  static std::shared_ptr<Process> Adopt(int pid, bool ownGroup, int guardFd, uint32_t& error);
  bool CheckExited(int timeoutMs);  // m_Lock held
  void SignalGroup(int signal);

  std::mutex m_Lock;
  uint32_t m_Pid = 0;
  int m_PidFd = -1;
  bool m_OwnGroup = false;
  int m_GuardFd = -1;  //!< endsWithUs: the end whose closing ends the group
  bool m_Exited = false;
  int m_ExitCode = 0;
  std::weak_ptr<Process> m_Self;
};
using ProcessHandle = std::shared_ptr<Process>;

/// Starts the program with only its three standard handles (standard input is /dev/null),
/// every signal at its default and nothing blocked. Null on failure, with the Windows error
/// in `error` (2 or 3 for a missing program, 5 when it may not be run, kDirectoryInvalid for
/// a missing working folder).
ProcessHandle Spawn(const SpawnRequest& request, uint32_t& error);

}  // namespace plat
