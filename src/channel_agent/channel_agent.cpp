#include "channel_agent/channel_agent.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/settings.h"
#include "platform/sim/sim_desktop.h"
#include "platform/text_codec.h"

#include <cstring>
#include <exception>
#include <utility>

#include <sys/stat.h>

namespace {

const std::wstring kDashes(66, L'-');

void LogBanner(const wchar_t* title) {
  AgentLog(L"", 1);
  AgentLog(L"", 1);
  AgentLog(kDashes, 1);
  AgentLog(title, 1);
  AgentLog(L"", 1);
}

std::wstring ErrnoText(int error) { return plat::FromUtf8(std::strerror(error)); }

}  // namespace

void AgentLog(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}

int64_t ElapsedSince(int64_t start) {
  const int64_t elapsed = plat::GetClock().SteadyMillis() - start;
  return elapsed < 1 ? 1 : elapsed;
}

CChannelAgent::CChannelAgent(AgentPlace place) : m_place(std::move(place)) {
  m_channelPath = m_place.workFolder + "/" + plat::ToUtf8(kChannelFileName);
  m_lockPath = plat::ChannelLockPath(m_channelPath);
}

CChannelAgent::~CChannelAgent() = default;

int64_t CChannelAgent::Start() {
  if (PlaceIsSafe()) {
    int error = 0;
    if (WriteMessage(nullptr, {kAnswerHeader, kReadyWord}, error) == WriteOutcome::kFailed)
      AgentLog(L"Error: cannot write the ready message: " + ErrnoText(error), 0);
  }
  NoteModificationTime();
  return kFirstLookMs;
}

void CChannelAgent::Run() {
  int64_t wait = Start();
  while (!m_ended) {
    plat::GetClock().SleepMs(wait);
    wait = Look();
  }
}

int64_t CChannelAgent::Look() {
  ForgetEndedProcesses();
  NoteModificationTime();
  if (!PlaceIsSafe()) return kLookMs;

  std::string bytes;
  int readError = 0;
  if (!plat::ReadWholeFile(m_channelPath, bytes, &readError)) {
    if (readError != ENOENT && !m_unreadableReported) {
      AgentLog(L"Error: cannot read the channel file " + plat::FromUtf8(m_channelPath) + L": " +
                   ErrnoText(readError), 0);
      m_unreadableReported = true;
    }
    m_lastSeen.reset();
    return kLookMs;
  }
  m_unreadableReported = false;
  const plat::ContentMark mark = plat::MarkOf(bytes);
  const std::optional<plat::ContentMark> previous = std::exchange(m_lastSeen, mark);
  if (m_unwritable) {
    if (*m_unwritable == mark) return kLookMs;  // waits for the file to change
    m_unwritable.reset();
  }

  const ChannelRequest request =
      ParseChannelRequest(plat::SplitChannelLines(plat::DecodeChannelText(bytes)));
  int error = 0;
  switch (request.kind) {
    case ChannelRequest::Kind::kNone:
    case ChannelRequest::Kind::kIgnored:
      return kLookMs;
    case ChannelRequest::Kind::kReset:
      LogBanner(L"Zolt Channel reset ( Bot ready).");
      if (WriteMessage(&bytes, {kAnswerHeader, kReadyWord}, error) == WriteOutcome::kStale)
        AgentLog(L"The channel file changed before the ready message: the message is dropped", 1);
      return kLookMs;
    case ChannelRequest::Kind::kRun:
      break;
  }
  // A request without its end marker, or with an odd byte count, may be one that its writer
  // has not finished: it runs once a second look finds the same bytes.
  const bool settled = request.complete && bytes.size() % 2 == 0;
  if (!settled && previous != mark) return kLookMs;

  m_command = request.command;
  m_param1 = request.param1;
  m_param2 = request.param2;
  AgentLog(L"Received command: " + m_command, 1);
  AgentLog(L"command line2: " + (m_command == L"TYPE_TEXT" ? std::wstring(L"*****") : m_param1), 1);
  AgentLog(L"command line3: " + m_param2, 1);

  const std::vector<std::wstring> processing = {kAnswerHeader, kProcessingWord};
  switch (WriteMessage(&bytes, processing, error)) {
    case WriteOutcome::kWritten:
      break;
    case WriteOutcome::kStale:
      AgentLog(L"The channel file changed before the request was taken: it is read again", 1);
      m_lastSeen.reset();
      return kLookMs;
    case WriteOutcome::kFailed:
      AgentLog(L"Error: cannot write PROCESSING to the channel file " +
                   plat::FromUtf8(m_channelPath) + L": " + ErrnoText(error) +
                   L"; the request is not carried out until the file changes", 0);
      m_unwritable = mark;
      return kLookMs;
  }

  const std::wstring result = SafeDispatch();
  const std::string taken = plat::EncodeChannelLines(processing);
  switch (WriteMessage(&taken, {kAnswerHeader, result}, error)) {
    case WriteOutcome::kWritten:
      break;
    case WriteOutcome::kStale:
      AgentLog(L"The channel file no longer holds the request of \"" + m_command +
                   L"\": its answer is dropped", 1);
      break;
    case WriteOutcome::kFailed:
      AgentLog(L"Error: cannot write the answer to the channel file " +
                   plat::FromUtf8(m_channelPath) + L": " + ErrnoText(error), 0);
      break;
  }
  m_lastSeen.reset();
  SaveDesktopJournal();
  return m_ended ? 0 : kLookMs;
}

CChannelAgent::WriteOutcome CChannelAgent::WriteMessage(const std::string* expected,
                                                        const std::vector<std::wstring>& lines,
                                                        int& error) {
  plat::FileLockGuard lock(m_lockPath);
  if (!lock.Held()) {
    error = errno;
    return WriteOutcome::kFailed;
  }
  if (expected) {
    std::string now;
    if (!plat::ReadWholeFile(m_channelPath, now) || now != *expected) return WriteOutcome::kStale;
  }
  error = plat::ReplaceFileAtomically(m_channelPath, plat::EncodeChannelLines(lines));
  return error == 0 ? WriteOutcome::kWritten : WriteOutcome::kFailed;
}

bool CChannelAgent::PlaceIsSafe() {
  struct stat folder {};
  struct stat file {};
  // A missing folder loses the messages, as a folder the player has not made yet does.
  if (::stat(m_place.workFolder.c_str(), &folder) != 0) return false;
  bool safe = (folder.st_mode & 022) == 0;
  if (safe && ::stat(m_channelPath.c_str(), &file) == 0) safe = (file.st_mode & 022) == 0;
  if (!safe && !m_unsafeReported) {
    AgentLog(L"Error: the channel folder " + plat::FromUtf8(m_place.workFolder) +
                 L" or its file is writable by group or others: the channel is not served", 0);
  }
  m_unsafeReported = !safe;
  return safe;
}

void CChannelAgent::NoteModificationTime() {
  struct stat file {};
  if (::stat(m_channelPath.c_str(), &file) != 0) return;
  const int64_t seconds = file.st_mtim.tv_sec;
  if (m_lastModified && *m_lastModified == seconds) return;
  if (m_lastModified && seconds < *m_lastModified) {
    AgentLog(L"The channel file's time went back from " + std::to_wstring(*m_lastModified) +
                 L" to " + std::to_wstring(seconds) + L"; it is read all the same", 2);
  } else {
    AgentLog(L"Channel file time: " + std::to_wstring(seconds), 3);
  }
  m_lastModified = seconds;
}

std::wstring CChannelAgent::SafeDispatch() {
  std::wstring failure;
  try {
    return DispatchChannelCommand();
  } catch (CQelException* error) {
    failure = error->GetErrorText();
    if (failure.empty()) failure = error->ToString();
    DeleteQelException(error);
  } catch (const std::exception& error) {
    failure = plat::FromUtf8(error.what());
  } catch (...) {
    failure = L"Unknown error";
  }
  AgentLog(L"Error: the command " + m_command + L" failed: " + failure, 0);
  return L"FAILURE" + failure;
}

void CChannelAgent::SaveDesktopJournal() {
  const std::wstring journal = plat::Settings::Instance().Get(L"desktopjournal");
  if (journal.empty()) return;
  if (auto* sim = dynamic_cast<plat::sim::SimDesktop*>(&plat::GetDesktop()))
    sim->WriteJournal(plat::ToUtf8(journal));
}

void CChannelAgent::ForgetEndedProcesses() {
  std::erase_if(m_started, [](const plat::ProcessHandle& process) { return !process->Running(); });
}

std::wstring CChannelAgent::DispatchChannelCommand() {
  std::wstring result;
  if (!m_param1.empty()) {
    AgentLog(L"Executing: " + m_command + L" " +
                 (m_command == L"TYPE_TEXT" ? std::wstring(L"*****") : m_param1), 1);
  }
  if (m_command == L"PING") {
    LogBanner(L"Starting automation.");
    result = L"SUCCESS";
  } else if (m_command == kStartOneProcess) {
    StartProcess(true);
  } else if (m_command == kStartProcess) {
    StartProcess(false);
  } else if (m_command == kStopProcess) {
    KillProcessByName(m_param1);
  } else if (m_command == kRestartProcess) {
    KillProcessByName(m_param1);
    plat::GetClock().SleepMs(500);
    StartProcess(false);
  } else if (m_command == L"ZOLT_METRICS") {
    HandleMetrics();
  } else if (m_command == L"EXECUTE") {
    result = HandleExecute(m_param1, m_param2);
  } else if (m_command == L"OPEN_APP") {
    result = HandleOpenApp(m_param2);
  } else if (m_command == L"TYPE_TEXT") {
    HandleTypeText(m_param1, m_param2);
  } else if (m_command == L"FUNCTION_KEYS") {
    HandleFunctionKeys(m_param1);
  } else if (m_command == L"WINDOWS_ACTIONS") {
    result = HandleWindowsActions(m_param1, m_param2);
  } else if (m_command == L"LOGOFF_SESSION") {
    result = HandleLogoff();
  }
  return result;
}
