// The command-line runner.
#include "core/base/command_line_executer.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/base/file_io.h"
#include "platform/net/connection.h"
#include "platform/process/pipe.h"
#include "platform/process/process_start.h"
#include "platform/base/settings.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr const wchar_t* kUnknownError = L"Unknown exception while executing command.";
constexpr uint32_t kPollMs = 100;
constexpr size_t kReadChunk = 65536;

bool IsValidUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, value = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Bytes cut off the end so that the text ends on a whole character: an even count after a
// UTF-16 mark, else no UTF-8 sequence left incomplete. The number of bytes cut.
size_t CutAtCharacter(std::string& bytes) {
  const size_t size = bytes.size();
  if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.resize(size - size % 2);
    return size % 2;
  }
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) bytes.resize(size - back);
    return size - bytes.size();
  }
  return 0;
}

struct RunState {
  CCommandLineExecuter executer;
  CThread thread{&executer};
};

// Runs left by their caller (a time-out): their worker may still be finishing. Each is freed
// once its worker has dropped the running mark, its last touch of the run.
std::mutex g_lingerLock;
std::vector<std::shared_ptr<RunState>>* g_lingering = nullptr;  // never freed

void PurgeLingering() {
  std::lock_guard<std::mutex> guard(g_lingerLock);
  if (!g_lingering) return;
  std::erase_if(*g_lingering, [](const std::shared_ptr<RunState>& run) { return !run->thread.m_Running; });
}

// At exit, a run left by a time-out may still be starting its child or ending its group:
// the process waits for it (a bounded time) before the settings and the log it uses are gone.
void WaitForLingering() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kEndGroupGraceMs + 1000);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_lingerLock);
      if (!g_lingering || std::none_of(g_lingering->begin(), g_lingering->end(),
                                       [](const auto& run) { return run->thread.m_Running.load(); }))
        return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Linger(std::shared_ptr<RunState> state) {
  state->executer.Cancel();
  std::lock_guard<std::mutex> guard(g_lingerLock);
  if (!g_lingering) {
    g_lingering = new std::vector<std::shared_ptr<RunState>>();
    // Made before the exit wait is registered, so that they are destroyed after it has run.
    plat::Settings::Instance();
    CLogManager::GetInstance();
    std::atexit(WaitForLingering);
  }
  g_lingering->push_back(std::move(state));
}

}  // namespace

CCommandLineExecuter::CCommandLineExecuter() {
  try {
    m_Cancel = std::make_unique<plat::WakeEvent>();
  } catch (const std::runtime_error&) {
  }
}

CCommandLineExecuter::~CCommandLineExecuter() = default;

void CCommandLineExecuter::Run() {
  CLogManager* log = CLogManager::GetInstance();
  if (!m_CommandLine.empty()) {
    log->WriteString(L"Thread started to run command line: " +
                         (m_ShownCommandLine.empty() ? m_CommandLine : m_ShownCommandLine), kLogUltra);
  } else if (!m_PowerShellCommandLine.empty()) {
    log->WriteString(L"Thread started to run command PowerShell: " +
                         (m_ShownCommandLine.empty() ? m_PowerShellCommandLine : m_ShownCommandLine),
                     kLogUltra);
  } else {
    return;
  }
  try {
    ExecuteRedirected();
  } catch (CQelException* error) {
    m_ErrorType = error->GetType();
    m_ErrorText = error->GetErrorText();
    DeleteQelException(error);
  } catch (...) {
    m_ErrorType = CQelException::kSystem;
    m_ErrorText = kUnknownError;
  }
}

const std::wstring& CCommandLineExecuter::ExecuteRedirected() {
  if (!m_CaptureOutput) {
    // Nobody would read a pipe: the child writes to /dev/null and never waits for a reader.
    CreateChildProcess(-1, -1);
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Child.reset();
    return m_Output;
  }
  int readEnd = -1;
  int writeEnd = -1;
  if (!plat::MakePipe(readEnd, writeEnd)) qel::Throw(CQelException::kSystem, L"unable to createpipe");
  try {
    CreateChildProcess(writeEnd, writeEnd);
  } catch (...) {
    plat::CloseDescriptor(readEnd);
    plat::CloseDescriptor(writeEnd);
    throw;
  }
  if (!plat::CloseDescriptor(writeEnd)) {
    plat::CloseDescriptor(readEnd);
    qel::Throw(CQelException::kSystem, L"unable to closehandle7");
  }
  try {
    m_Output = ReadOutput(readEnd);
  } catch (...) {
    plat::CloseDescriptor(readEnd);
    throw;
  }
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Child.reset();
  }
  if (!plat::CloseDescriptor(readEnd)) qel::Throw(CQelException::kSystem, L"unable to closehandle2");
  return m_Output;
}

void CCommandLineExecuter::CreateChildProcess(int stdoutFd, int stderrFd) {
  plat::StartOptions options;
  options.workingFolder = m_WorkingFolder;
  options.stdoutFd = stdoutFd;
  options.stderrFd = stderrFd;
  options.ownGroup = true;
  const std::wstring& line = m_CommandLine.empty() ? m_PowerShellCommandLine : m_CommandLine;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Cancelled) return;  // too late: nothing is started any more
  }
  plat::StartResult started = plat::StartCommandLine(line, options);
  if (!started.missing.empty()) qel::Throw(CQelException::kExecution, started.missing);
  if (!started.process)
    qel::Throw(CQelException::kSystem, L"CreateProcess error: " + plat::StartErrorText(started.error));
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Child = std::move(started.process);
  if (m_Cancelled) m_Child->EndGroup(kEndGroupGraceMs);
}

std::wstring CCommandLineExecuter::ReadOutput(int readFd) {
  const uint64_t limit = static_cast<uint64_t>(plat::Settings::Instance().GetPositive(
      plat::setting::kOutputMaxBytes, plat::setting::kDefaultOutputMaxBytes));
  std::string bytes;
  uint64_t dropped = 0;
  std::vector<char> chunk(kReadChunk);
  // The buffer grows by doubling up to the limit, never past it.
  const auto makeRoom = [&](size_t more) {
    if (bytes.size() + more <= bytes.capacity()) return;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(limit, std::max<uint64_t>(2 * bytes.capacity(), bytes.size() + more))));
  };
  for (;;) {
    plat::PollItem entries[2] = {{readFd, plat::kReadable, 0},
                                 {m_Cancel ? m_Cancel->Fd() : -1, plat::kReadable, 0}};
    if (!plat::Poll(entries, -1)) qel::Throw(CQelException::kSystem, L"ReadFile");
    if (entries[1].ready != 0) return L"";
    if (entries[0].ready == 0) continue;  // an interrupted wait
    const long n = plat::ReadDescriptor(readFd, chunk.data(), chunk.size());
    if (n > 0) {
      // Past the limit the pipe is still read to its end, so that the child never waits.
      const size_t kept = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), limit - bytes.size()));
      makeRoom(kept);
      bytes.append(chunk.data(), kept);
      dropped += static_cast<uint64_t>(n) - kept;
      continue;
    }
    if (n == 0) break;  // the pipe broke: every writer has gone
    if (errno == EINTR || errno == EAGAIN) continue;
    qel::Throw(CQelException::kSystem, L"ReadFile");
  }
  if (dropped == 0) return DecodeCapturedOutput(bytes);
  dropped += CutAtCharacter(bytes);
  const std::wstring note = L"the output was cut at " + std::to_wstring(bytes.size()) + L" bytes (setting " +
                            plat::setting::kOutputMaxBytes + L"): " + std::to_wstring(dropped) +
                            L" more bytes were dropped";
  CLogManager::GetInstance()->WriteString(L"Warning: " + note, kLogAlways);
  return DecodeCapturedOutput(bytes, L"\n[" + note + L"]");
}

void CCommandLineExecuter::Cancel() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Cancelled = true;
  if (m_Child) m_Child->EndGroup(kEndGroupGraceMs);
  if (m_Cancel) m_Cancel->Signal();
}

std::wstring DecodeCapturedOutput(const std::string& bytes, std::wstring_view tail) {
  std::wstring text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = plat::FromUtf16le(std::string_view(bytes).substr(2));
  } else if (IsValidUtf8(bytes)) {
    // Never more characters than bytes: the text is made once, with room for the tail, and
    // decoded in parts cut between characters, so that no part needs a text of its own.
    const bool mark = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    text.reserve(bytes.size() + tail.size());
    std::string_view rest = std::string_view(bytes).substr(mark ? 3 : 0);
    while (!rest.empty()) {
      size_t cut = std::min(rest.size(), kReadChunk);
      while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
      plat::AppendFromUtf8(text, rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
  } else {
    text = plat::FromAnsi(bytes);
  }
  std::erase(text, L'\0');
  if (!tail.empty()) {
    text.reserve(text.size() + tail.size());
    text += tail;
  }
  return text;
}

std::wstring TrimLeadingBlanks(std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  text.erase(0, first == std::wstring::npos ? text.size() : first);
  return text;
}

void StripTrailingCrLf(std::wstring& text) {
  // A program here ends its lines with LF alone; one written for Windows with CR LF. Either
  // way the last line's end is no part of the value a pattern picks out of it.
  while (!text.empty() && text.back() == L'\n') {
    text.pop_back();
    if (!text.empty() && text.back() == L'\r') text.pop_back();
  }
}

std::wstring RunCommandLineRunner(std::wstring& text, const RunnerOptions& options) {
  PurgeLingering();
  auto state = std::make_shared<RunState>();
  CCommandLineExecuter& executer = state->executer;
  executer.m_CaptureOutput = options.capture;
  executer.m_WorkingFolder = options.workingFolder;
  (options.powerShell ? executer.m_PowerShellCommandLine : executer.m_CommandLine) = TrimLeadingBlanks(text);
  if (options.mask) {
    executer.m_ShownCommandLine = text;
    options.mask(executer.m_ShownCommandLine);
  }

  state->thread.m_CatchErrors = true;
  try {
    state->thread.Start();
  } catch (const ThreadException& error) {
    qel::Throw(CQelException::kSystem, error.GetMessage());
  }
  plat::Clock& clock = plat::GetClock();
  const int64_t start = clock.SteadyMillis();
  bool running = true;
  for (;;) {
    int64_t elapsed = clock.SteadyMillis() - start;
    if (elapsed < 1) elapsed = 1;
    if (static_cast<int32_t>(elapsed) >= options.timeoutMs) {
      running = state->thread.m_Running;
      break;
    }
    try {
      if (options.pause)
        options.pause(kPollMs);
      else
        clock.SleepMs(kPollMs);
    } catch (...) {
      Linger(state);  // the pause failed the step (a broken input lock): the run is left
      throw;
    }
    running = state->thread.m_Running;
    if (!running) break;
  }
  if (running) {
    Linger(state);
    qel::Throw(CQelException::kExecution, L"timeout");
  }
  if (executer.m_ErrorType >= 0)
    qel::Throw(executer.m_ErrorType, executer.m_ErrorText.empty() ? kUnknownError : executer.m_ErrorText);
  return std::move(executer.m_Output);  // the worker has finished: the run is not used again
}
