/*
 * Serves requests that arrive as lines in one shared file and answers them in the same file. Run
 * writes a ready message through Start, then sleeps and calls Look until a log-off or the loss of
 * the desktop ends it. Look parses the file, replaces the request by PROCESSING, dispatches the
 * command and writes the answer. WriteMessage writes under a lock and, given expected content,
 * checks first that the file still holds it. m_command, m_param1 and m_param2 carry the request to
 * the handlers; m_lastSeen, m_unwritable and m_ownMessage carry knowledge from one look to the
 * next.
 */
#include "channel_agent/channel_agent.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

namespace {

const std::wstring kDashes(66, L'-');

void LogBanner(const wchar_t* title) {
  AgentLog(L"", kLogInfo);
  AgentLog(L"", kLogInfo);
  AgentLog(kDashes, kLogInfo);
  AgentLog(title, kLogInfo);
  AgentLog(L"", kLogInfo);
}

std::wstring ErrnoText(int error) { return plat::FromUtf8(std::strerror(error)); }

const std::string kFile = plat::ToUtf8(kChannelFileName);
const std::string kLockFile = kFile + ".lock";
// An oversized file is read only this far: enough to tell a request by its first line.
const size_t kHeadBytes = plat::EncodeChannelLines({kRequestHeader}).size();
// The agent's own messages up to this size are read again at every look.
constexpr size_t kReadAgainBytes = 65536;

uint64_t MaxChannelBytes() {
  return static_cast<uint64_t>(plat::Settings::Instance().GetPositive(
      plat::setting::kChannelMaxBytes, plat::setting::kDefaultChannelMaxBytes));
}

// Words of the channel's own vocabulary in parameter 1: no value of a scenario.
bool IsChannelWord(const std::wstring& text) {
  static const wchar_t* const kWords[] = {
      L"NO_PARAMS", L"ps",       L"cmd",     L"open",    L"openapplication", L"close",
      L"focus",     L"maximize", L"minimize", L"resize", L"restore",         L"waitwindow"};
  for (const wchar_t* word : kWords) {
    if (text == word) return true;
  }
  return false;
}

}  // namespace

// Stands in for a value in the log: "a" gives "(1 character)", "abc" gives "(3 characters)" and
// empty text "(empty)", so an entry shows that a value came without showing it.
std::wstring ShownLength(const std::wstring& value) {
  if (value.empty()) return L"(empty)";
  return L"(" + std::to_wstring(value.size()) + (value.size() == 1 ? L" character)" : L" characters)");
}

// Key names are shown and values are not: app=calc gives "app (4 characters)". The cut is at the
// first '=', so a value that holds one stays hidden in full; a piece without '=' may itself be a
// value and is shown by its length.
std::wstring ShownKeyList(const std::wstring& keyList) {
  if (keyList.empty()) return L"(empty)";
  std::wstring shown;
  for (const std::wstring& piece : SplitChannelPieces(keyList)) {
    const size_t eq = piece.find(L'=');
    if (!shown.empty()) shown += L", ";
    shown += eq == std::wstring::npos ? ShownLength(piece)
                                      : piece.substr(0, eq) + L" " + ShownLength(piece.substr(eq + 1));
  }
  return shown;
}

// Typed text is shown as a fixed mask, so that not even its length is logged here.
std::wstring ShownParameter1(const std::wstring& command, const std::wstring& param1) {
  if (command == L"TYPE_TEXT") return L"*****";
  return IsChannelWord(param1) ? param1 : ShownLength(param1);
}

void AgentLog(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}

ChannelAgent::ChannelAgent(AgentPlace place) : m_place(std::move(place)) {
  m_channelPath = m_place.workFolder + "/" + kFile;
}

ChannelAgent::~ChannelAgent() = default;

// Writes the ready message with no expected content, so it replaces whatever the file holds, a
// waiting request included. If the folder cannot be opened the message is left out and the loop
// starts all the same.
int64_t ChannelAgent::Start() {
  plat::ChannelFolder folder;
  if (OpenFolder(folder)) {
    int error = 0;
    if (WriteMessage(folder, nullptr, {kAnswerHeader, kReadyWord}, error) == WriteOutcome::kFailed)
      AgentLog(L"Error: cannot write the ready message: " + ErrnoText(error), kLogAlways);
    NoteModificationTime(folder);
  }
  return kFirstLookMs;
}

void ChannelAgent::Run() {
  int64_t wait = Start();
  while (!m_ended) {
    plat::GetClock().SleepMs(wait);
    // Without its desktop the agent could only answer every request with a failure.
    if (const std::string lost = plat::GetDesktop().LostReason(); !lost.empty()) {
      AgentLog(L"Error: " + plat::FromUtf8(lost) + L"; the agent ends", kLogAlways);
      m_desktopLost = true;
      return;
    }
    wait = Look();
  }
}

// Makes one round of the channel and returns the milliseconds to wait before the next. The folder
// is opened afresh each time. Where a path resets m_lastSeen, an unfinished request has to be seen
// twice again before it runs.
int64_t ChannelAgent::Look() {
  ForgetEndedProcesses();
  plat::ChannelFolder folder;
  if (!OpenFolder(folder)) {
    m_lastSeen.reset();
    return kLookMs;
  }
  NoteModificationTime(folder);
  // The agent's own message, unchanged since it wrote it, holds nothing to read.
  if (plat::FileIdentity now; m_ownMessage && folder.Identify(kFile, now) && now == *m_ownMessage)
    return kLookMs;

  plat::ChannelFolder::FileRead file;
  std::string reason;
  int readError = 0;
  const uint64_t limit = MaxChannelBytes();
  switch (folder.Read(kFile, limit, kHeadBytes, file, reason, readError)) {
    case plat::ChannelFolder::Outcome::kMissing:
      m_refusal.clear();
      m_lastSeen.reset();
      return kLookMs;
    case plat::ChannelFolder::Outcome::kRefused:
      Refuse("the channel file " + m_channelPath, reason);
      m_lastSeen.reset();
      return kLookMs;
    case plat::ChannelFolder::Outcome::kFailed:
      if (!m_unreadableReported) {
        AgentLog(L"Error: cannot read the channel file " + plat::FromUtf8(m_channelPath) + L": " +
                     ErrnoText(readError), kLogAlways);
        m_unreadableReported = true;
      }
      m_lastSeen.reset();
      return kLookMs;
    case plat::ChannelFolder::Outcome::kOpen:
      break;
  }
  m_refusal.clear();
  m_unreadableReported = false;
  if (file.oversized) return RefuseOversized(folder, file);
  const std::string& bytes = file.bytes;
  const plat::ContentMark mark = plat::MarkOf(bytes);
  const std::optional<plat::ContentMark> previous = std::exchange(m_lastSeen, mark);
  // An earlier attempt to write PROCESSING over a request failed. The same bytes are left alone;
  // other bytes clear the mark and are handled as a new request.
  if (m_unwritable) {
    if (*m_unwritable == mark) return kLookMs;  // waits for the file to change
    m_unwritable.reset();
  }

  const ChannelRequest request =
      ParseChannelRequest(plat::SplitChannelLines(plat::DecodeChannelText(bytes)));
  const Expected asRead{bytes, file.identity, false};
  int error = 0;
  switch (request.kind) {
    case ChannelRequest::Kind::kNone:
    case ChannelRequest::Kind::kIgnored:
      return kLookMs;
    case ChannelRequest::Kind::kReset:
      LogBanner(L"Zolt Channel reset ( Bot ready).");
      if (WriteMessage(folder, &asRead, {kAnswerHeader, kReadyWord}, error) == WriteOutcome::kStale)
        AgentLog(L"The channel file changed before the ready message: the message is dropped", kLogInfo);
      return kLookMs;
    case ChannelRequest::Kind::kRun:
      break;
  }
  // A request without its end marker, or with an odd byte count, may be one that its writer
  // has not finished: it runs once a second look finds the same bytes.
  const bool settled = request.complete && bytes.size() % 2 == 0;
  // An unfinished request with no earlier look, or with 10 bytes then and 14 now, waits for one
  // more look; a settled one goes on at once.
  if (!settled && previous != mark) return kLookMs;

  m_command = request.command;
  m_param1 = request.param1;
  m_param2 = request.param2;
  AgentLog(L"Received command: " + m_command, kLogInfo);
  AgentLog(L"command line2: " + ShownParameter1(m_command, m_param1), kLogInfo);
  AgentLog(L"command line3: " + ShownKeyList(m_param2), kLogInfo);

  const std::vector<std::wstring> processing = {kAnswerHeader, kProcessingWord};
  // PROCESSING goes into the file before the command runs. If it cannot be written the command is
  // not run, since the request would stay in the file and a later look could run it again.
  switch (WriteMessage(folder, &asRead, processing, error)) {
    case WriteOutcome::kWritten:
      break;
    case WriteOutcome::kStale:
      AgentLog(L"The channel file changed before the request was taken: it is read again", kLogInfo);
      m_lastSeen.reset();
      return kLookMs;
    case WriteOutcome::kFailed:
      AgentLog(L"Error: cannot write PROCESSING to the channel file " +
                   plat::FromUtf8(m_channelPath) + L": " + ErrnoText(error) +
                   L"; the request is not carried out until the file changes", kLogAlways);
      m_unwritable = mark;
      return kLookMs;
  }

  m_answerOutput.clear();
  const std::wstring result = SafeDispatch();
  // The answer is written only over the agent's own PROCESSING message, compared byte for byte.
  // EncodeMessage wrote that message and EncodeChannelLines makes the expected bytes here, so the
  // two encodings have to agree or the answers would be dropped as stale.
  const Expected taken{plat::EncodeChannelLines(processing), {}, false};
  const WriteOutcome answered = WriteMessage(folder, &taken, {kAnswerHeader, result}, error, m_answerOutput);
  std::wstring().swap(m_answerOutput);  // its memory goes back at once
  switch (answered) {
    case WriteOutcome::kWritten:
      break;
    case WriteOutcome::kStale:
      AgentLog(L"The channel file no longer holds the request of \"" + m_command +
                   L"\": its answer is dropped", kLogInfo);
      break;
    case WriteOutcome::kFailed:
      AgentLog(L"Error: cannot write the answer to the channel file " +
                   plat::FromUtf8(m_channelPath) + L": " + ErrnoText(error), kLogAlways);
      break;
  }
  // The request's values leave the agent's memory with it.
  m_param1.clear();
  m_param2.clear();
  m_lastSeen.reset();
  // What the desktop records of the request (the simulated desktop's journal) is kept now,
  // not only when the agent ends.
  plat::GetDesktop().Finish();
  return m_ended ? 0 : kLookMs;
}

// The content was not read in full and cannot be compared before the write, so the expected state
// is the file's identity with the oversized flag set. Once the answer stands in the file, the next
// look finds a short message in place of the request, and the refusal is not repeated.
int64_t ChannelAgent::RefuseOversized(const plat::ChannelFolder& folder,
                                      const plat::ChannelFolder::FileRead& file) {
  // Only a request is answered; the agent's own long answers are left for the player.
  if (file.bytes != plat::EncodeChannelLines({kRequestHeader})) return kLookMs;
  const std::wstring text =
      L"the channel file holds " + std::to_wstring(file.identity.size) +
      L" bytes, more than the limit of " + std::to_wstring(MaxChannelBytes()) +
      L" (setting " + plat::setting::kChannelMaxBytes + L"): the request is refused";
  AgentLog(L"Error: " + text, kLogAlways);
  const Expected asRead{{}, file.identity, true};
  int error = 0;
  if (WriteMessage(folder, &asRead, {kAnswerHeader, L"FAILURE" + text}, error) == WriteOutcome::kFailed)
    AgentLog(L"Error: cannot write the answer to the channel file " + plat::FromUtf8(m_channelPath) +
                 L": " + ErrnoText(error), kLogAlways);
  return kLookMs;
}

namespace {

// The channel file's bytes of the lines, `tail` ending the last one, as
// plat::EncodeChannelLines encodes them, made in one buffer of the final size: a long answer
// is encoded in parts, never whole into a temporary.
std::string EncodeMessage(const std::vector<std::wstring>& lines, std::wstring_view tail) {
  constexpr size_t kPart = 1 << 16;
  const auto units = [](std::wstring_view text) {
    size_t count = text.size();
    for (const wchar_t c : text) count += c >= 0x10000 && c <= 0x10FFFF;  // a surrogate pair
    return count;
  };
  size_t size = units(tail) * 2;
  // The lines "A" and "B" with the tail "C" need 2 + 4 + 4 = 10 bytes: two for each of these
  // characters and two for each line end.
  for (const std::wstring& line : lines) size += units(line) * 2 + 2;
  std::string bytes;
  bytes.reserve(size);
  const auto append = [&](std::wstring_view text) {
    for (size_t at = 0; at < text.size(); at += kPart) bytes += plat::ToUtf16le(text.substr(at, kPart));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    append(lines[i]);
    if (i + 1 == lines.size()) append(tail);
    bytes.push_back('\n');
    bytes.push_back('\0');
  }
  return bytes;
}

}  // namespace

// Takes the lock, compares, then replaces, and holds the lock until it returns, so that a writer
// using the same lock cannot change the file between the comparison and the replacement. kStale
// means the file is not what the caller expected and leaves error as it was; kFailed comes with an
// error number for the caller's log entry.
ChannelAgent::WriteOutcome ChannelAgent::WriteMessage(const plat::ChannelFolder& folder,
                                                      const Expected* expected,
                                                      const std::vector<std::wstring>& lines,
                                                      int& error, std::wstring_view tail) {
  plat::ChannelFolder::Lock lock(folder, kLockFile);
  if (!lock.Held()) {
    if (!lock.Reason().empty()) {
      Refuse("the lock file " + m_channelPath + ".lock", lock.Reason());
      error = EPERM;
    } else {
      error = lock.Error();
    }
    return WriteOutcome::kFailed;
  }
  if (expected) {
    plat::ChannelFolder::FileRead now;
    std::string reason;
    int readError = 0;
    if (folder.Read(kFile, MaxChannelBytes(), kHeadBytes, now, reason, readError) !=
        plat::ChannelFolder::Outcome::kOpen)
      return WriteOutcome::kStale;
    const bool same = expected->oversized ? now.oversized && now.identity == expected->identity
                                          : !now.oversized && now.bytes == expected->bytes;
    if (!same) return WriteOutcome::kStale;
  }
  plat::FileIdentity written;
  const std::string bytes = EncodeMessage(lines, tail);
  error = folder.Replace(kFile, bytes, &written);
  if (error != 0) return WriteOutcome::kFailed;
  // A long answer is not read again while it stays; a short message is, by its content: a
  // writer in place may leave a file of the same size within one tick of the file times.
  if (bytes.size() > kReadAgainBytes) {
    // Look compares this identity before it reads. A message of 65536 bytes is still read again; a
    // longer one is skipped until the identity differs.
    m_ownMessage = written;
  } else {
    m_ownMessage.reset();
  }
  return WriteOutcome::kWritten;
}

bool ChannelAgent::OpenFolder(plat::ChannelFolder& folder) {
  std::string reason;
  int error = 0;
  switch (folder.Open(m_place.workFolder, reason, error)) {
    case plat::ChannelFolder::Outcome::kOpen:
      return true;
    case plat::ChannelFolder::Outcome::kMissing:
      // A missing folder loses the messages, as a folder the player has not made yet does.
      return false;
    case plat::ChannelFolder::Outcome::kRefused:
      Refuse("the channel folder " + m_place.workFolder, reason);
      return false;
    case plat::ChannelFolder::Outcome::kFailed:
      Refuse("the channel folder " + m_place.workFolder,
             "cannot be opened: " + std::string(std::strerror(error)));
      return false;
  }
  return false;
}

// The last reported line is kept so that a fault lasting over many looks is logged once and not at
// each look. Look clears m_refusal when the file is missing or has been read, and the same fault
// is then reported again if it returns.
void ChannelAgent::Refuse(const std::string& what, const std::string& reason) {
  const std::string line = what + " " + reason + ": the channel is not served";
  if (line == m_refusal) return;
  m_refusal = line;
  AgentLog(L"Error: " + plat::FromUtf8(line), kLogAlways);
  if (m_notices) {
    std::fprintf(m_notices, "kestrix: %s\n", line.c_str());
    std::fflush(m_notices);
  }
}

// Serves the log alone: the time does not decide whether the file is read. Times are compared in
// whole seconds, so 1999999999 ns counts as 1.
void ChannelAgent::NoteModificationTime(const plat::ChannelFolder& folder) {
  plat::FileIdentity file;
  if (!folder.Identify(kFile, file)) return;
  const int64_t seconds = file.modifiedNs / 1000000000;
  if (m_lastModified && *m_lastModified == seconds) return;
  if (m_lastModified && seconds < *m_lastModified) {
    AgentLog(L"The channel file's time went back from " + std::to_wstring(*m_lastModified) +
                 L" to " + std::to_wstring(seconds) + L"; it is read all the same", kLogDebug);
  } else {
    AgentLog(L"Channel file time: " + std::to_wstring(seconds), kLogUltra);
  }
  m_lastModified = seconds;
}

// Turns whatever a handler throws into an answer, so a failing command does not end the loop.
// Handlers that return nothing can report a failure this way. The log entry is masked; the answer
// carries the text as it is.
std::wstring ChannelAgent::SafeDispatch() {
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
  AgentLog(L"Error: the command " + m_command + L" failed: " + MaskRequestValues(failure), kLogAlways);
  return L"FAILURE" + failure;
}

// Replaces the request's values in a text meant for the log: with the value calc.exe, "cannot open
// calc.exe" becomes "cannot open *****". Both the raw parameter 2 and its parsed values are looked
// for, since either form may appear.
std::wstring ChannelAgent::MaskRequestValues(std::wstring text) const {
  std::vector<std::wstring> values = {m_param1, m_param2};
  std::map<std::wstring, std::wstring> keys;
  ParseChannelParameters(m_param2, keys);
  for (const auto& [key, value] : keys) values.push_back(value);
  // Longest first, so that a value inside another is not left half shown.
  std::sort(values.begin(), values.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& value : values) {
    if (value.size() < 3) continue;
    // The search goes on after the five stars, so a value such as *** is not found again in its
    // own mask.
    for (size_t at = text.find(value); at != std::wstring::npos; at = text.find(value, at + 5))
      text.replace(at, value.size(), L"*****");
  }
  return text;
}

void ChannelAgent::ForgetEndedProcesses() {
  std::erase_if(m_started, [](const plat::ProcessHandle& process) { return !process->Running(); });
}

// The command is matched exactly, case included. Handlers without a return value, and a command
// not listed here, leave the result empty, and the answer's second line with it; an exception is
// left to SafeDispatch.
std::wstring ChannelAgent::DispatchChannelCommand() {
  std::wstring result;
  if (!m_param1.empty()) {
    AgentLog(L"Executing: " + m_command + L" " + ShownParameter1(m_command, m_param1), kLogInfo);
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
    // The stop sees parameter 1 as it was sent. StartProcess cuts the folder off it, so the two
    // calls cannot be swapped; the pause gives the ended processes time to go before the new
    // start.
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
