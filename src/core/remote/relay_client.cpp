// The relay action's channel operations: one request and its answer, the reset, the ready
// check and the channel folder. Writes go through the lock file beside the channel file that
// the agent takes, and replace the file whole, so neither side ever reads half a message. A
// request is written once: a command may not run twice. A player holds a lock of its own
// beside the channel file for each whole exchange, so two players on one channel take turns.
#include "core/remote/relay_client.h"

#include "core/remote/channel_protocol.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/player_context.h"
#include "core/script/step_secrets.h"
#include "platform/base/ascii.h"
#include "platform/files/channel_file.h"
#include "platform/base/clock.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>


namespace {

constexpr int64_t kPollMs = 500;
constexpr int kPickUpPolls = 60;
constexpr int64_t kTurnPollMs = 100;

[[noreturn]] void Unsendable(const std::wstring& key) {
  qel::ThrowAsIs(CQelException::kExecution,
                          key + L" cannot be sent to the remote session: it contains '||' or a "
                                L"line break");
}

std::wstring WireWord(const std::wstring& scriptWord) {
  static const std::pair<const wchar_t*, const wchar_t*> kWords[] = {
      {L"ping", L"PING"},
      {L"logoff", L"LOGOFF_SESSION"},
      {L"typetext", L"TYPE_TEXT"},
      {L"functionkeys", L"FUNCTION_KEYS"},
      {L"windowsaction", L"WINDOWS_ACTIONS"},
      {L"execute", L"EXECUTE"},
      {L"openapplication", L"OPEN_APP"},
      {L"zoltgetmetrics", L"ZOLT_METRICS"},
  };
  for (const auto& [script, wire] : kWords) {
    if (scriptWord == script) return wire;
  }
  return L"";
}

std::vector<std::wstring> ReadLines(const std::string& nativeFile) {
  std::string bytes;
  if (!plat::ReadWholeFile(nativeFile, bytes)) return {};
  return plat::SplitChannelLines(plat::DecodeChannelText(bytes));
}

// Replaces the channel file under the lock the agent takes for its own writes; 0 or errno.
int WriteMessage(const std::string& nativeFile, const std::vector<std::wstring>& lines) {
  plat::FileLockGuard lock(plat::ChannelLockPath(nativeFile));
  if (!lock.Held()) return errno != 0 ? errno : EACCES;
  return plat::ReplaceFileAtomically(nativeFile, plat::EncodeChannelLines(lines));
}

// What the file holds, seen from the player after it wrote a request.
enum class Seen { kNothing, kTaken, kAnswer, kReady };

Seen Look(const std::vector<std::wstring>& lines) {
  // Only the agent's own messages count: its header is the first line.
  if (lines.size() < 2 || lines[0] != kAnswerHeader) return Seen::kNothing;
  if (lines[1] == kProcessingWord) return Seen::kTaken;
  if (lines[1] == kReadyWord) return Seen::kReady;
  return Seen::kAnswer;
}

// Lines 2 on, joined with LF, without the empty line after the last LF.
std::wstring AnswerText(std::vector<std::wstring> lines) {
  if (lines.size() > 2 && lines.back().empty()) lines.pop_back();
  std::wstring text;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) text += L'\n';
    text += lines[i];
  }
  return text;
}

// The text as the log shows it: the parts the running step took from secrets as "*****".

}  // namespace

std::unique_ptr<plat::FileLockGuard> RelayClient::TakeTurn(const std::wstring& channelFile,
                                                           CPlayerContext* player,
                                                           int32_t answerLimitMs) {
  // Another player's exchange takes at most as long as one of ours may.
  const int64_t limitMs = kPickUpPolls * kPollMs + std::max<int64_t>(answerLimitMs, 0);
  const std::string path = plat::PlayerLockPath(plat::ToNativePath(channelFile));
  plat::Clock& clock = plat::GetClock();
  for (int64_t waited = 0;; waited += kTurnPollMs) {
    auto turn = std::make_unique<plat::FileLockGuard>(path, false);
    // A lock that cannot be made (no folder yet) holds nobody back: the write says why.
    if (!turn->Busy()) return turn;
    if (waited >= limitMs) {
      SettlePauseTime(player);
      qel::Throw(CQelException::kExecution, L"Kestrix channel busy: ",
           L"Error: another player has used the channel folder " + m_channelFolder + L" for more than " +
               std::to_wstring(limitMs) + L" ms; the request was not sent");
    }
    clock.SleepMs(kTurnPollMs);
  }
}

std::vector<std::wstring> RelayClient::SplitResponse(const std::wstring& text, wchar_t separator) {
  Log(L"DEBUG: In Bot Response", kLogUltra);
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::wstring::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  Log(L"DEBUG: Leaving Bot Response Section", kLogUltra);
  return pieces;
}

std::wstring RelayClient::ThirdField(const std::wstring& answer) {
  const size_t first = answer.find(L'|');
  if (first == std::wstring::npos) return L"";
  const size_t second = answer.find(L'|', first + 1);
  return second == std::wstring::npos ? L"" : answer.substr(second + 1);
}

void RelayClient::CheckOneLine(const std::wstring& key, const std::wstring& text) {
  if (text.find_first_of(L"\r\n") != std::wstring::npos) {
    Unsendable(key);
  }
}

std::wstring RelayClient::KeyValue(const std::wstring& key, const std::wstring& value) {
  CheckOneLine(key, value);
  if (value.find(L"||") != std::wstring::npos) {
    Unsendable(key);
  }
  return key + L"=" + value;
}

void RelayClient::ResetChannel(const std::wstring& channelFile) {
  if (WriteMessage(plat::ToNativePath(channelFile), {kRequestHeader, kResetWord}) != 0) {
    qel::Throw(CQelException::kExecution, L"Kestrix Not Initiated: ", L"Error: [INIT] Cannot communicate with Kestrix using " + channelFile);
  }
}

bool RelayClient::IsAgentReady(const std::wstring& channelFile) {
  const std::vector<std::wstring> lines = ReadLines(plat::ToNativePath(channelFile));
  return std::find(lines.begin(), lines.end(), std::wstring(kReadyWord)) != lines.end();
}

void RelayClient::EnsureChannelFolder(const std::wstring& channelFolder) {
  const std::wstring folder = plat::ToLowerAscii(channelFolder);
  // Every missing level is made private to the user: the agent serves only a channel that
  // nobody else can write.
  auto makeLevels = [](const std::wstring& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i < path.size() && !plat::IsPathSeparator(path[i])) continue;
      if (plat::IsPathSeparator(path[i - 1])) continue;
      const std::string native = plat::ToNativePath(path.substr(0, i));
      if (!plat::PathExists(native)) plat::MakePrivateFolder(native);
    }
  };
  auto exists = [](const std::wstring& path) {
    return plat::PathExists(plat::ToNativePath(path));
  };
  size_t at = folder.rfind(L"\\work\\");
  if (at != std::wstring::npos) {
    const std::wstring work = folder.substr(0, at + 5);
    if (!exists(work)) {
      Log(L"Work folder Not found ", kLogUltra);
      makeLevels(work);
      if (exists(work)) Log(L"Created folder " + work, kLogUltra);
    }
  }
  Log(L"Checking folder " + folder, kLogUltra);
  if (!exists(folder)) {
    Log(L"folder Not found " + folder, kLogUltra);
    makeLevels(folder);
    if (exists(folder)) Log(L"Created folder " + folder, kLogUltra);
  }
}

void RelayClient::SettlePauseTime(CPlayerContext* player) {
  if (player->m_PauseTimer.start == 0) return;
  const int32_t ms = CElapsedTimer::Stop(player->m_PauseTimer);
  player->m_PausedTotalMs += static_cast<uint32_t>(ms);
  player->m_PauseTimer.start = 0;
  m_lastExchangeMs += ms;
}

void RelayClient::GiveBackAgentTime(CPlayerContext* player, int64_t agentMs) const {
  if (agentMs <= 0) return;
  const int64_t back = std::min<int64_t>({agentMs, m_lastExchangeMs, player->m_PausedTotalMs});
  player->m_PausedTotalMs -= static_cast<uint32_t>(back);
}

std::wstring RelayClient::SendRemoteCommand(int32_t /*unused*/, std::wstring scriptWord,
                                            std::wstring param1, std::wstring param2,
                                            std::wstring& detail, CPlayerContext* player,
                                            int32_t answerTimeoutMs) {
  m_lastExchangeMs = 0;
  if (param1.empty()) param1 = L"NO_PARAMS";
  m_channelFolder = player->m_ChannelFolder;
  if (m_channelFolder.empty()) {
    qel::Throw(CQelException::kExecution, L"Kestrix Not Initiated: ",
         L"Error: Cannot communicate with Kestrix. Use Action Initiate Kestrix or use Set "
         L"Variable _kestrixfullpath");
  }
  CheckOneLine(L"parameter 1", param1);
  CheckOneLine(L"parameter 2", param2);
  const std::wstring channelFile = m_channelFolder + L"\\" + kChannelFileName;
  std::wstring workName;
  std::wstring parentFolder;
  if (std::optional<plat::BackslashSplit> split = plat::SplitAtLastBackslash(m_channelFolder);
      split && split->before.size() > 1) {
    workName = std::move(split->after);
    parentFolder = std::move(split->before);
  }
  Log(L" Remote Command type: " + scriptWord + L" params1: " +
          (scriptWord == L"typetext" ? std::wstring(L"*****") : StepSecretsMasked(player, param1)) +
          L" params2: " + StepSecretsMasked(player, param2),
      kLogUltra);
  if (player->m_PauseTimer.start == 0) player->m_PauseTimer.Start();

  const std::wstring wire = WireWord(scriptWord);
  if (scriptWord == L"zoltgetmetrics") {
    const std::wstring metrics = parentFolder + L"\\Metrics\\" + workName + L".csv";
    Log(L"removing old metric file " + metrics, kLogUltra);
    std::remove(plat::ToNativePath(metrics).c_str());
  }

  const int32_t limit = answerTimeoutMs >= 0 ? answerTimeoutMs : player->m_ChannelAnswerTimeout;
  const auto turn = TakeTurn(channelFile, player, limit);
  const std::string native = plat::ToNativePath(channelFile);
  if (WriteMessage(native, {kRequestHeader, wire, param1, param2, kRequestEnd}) != 0) {
    SettlePauseTime(player);
    qel::Throw(CQelException::kExecution, L"Kestrix Not Initiated: ",
         L"Error: Cannot communicate with Kestrix using the folder " + m_channelFolder);
  }
  auto finish = [&](const std::wstring& text, const wchar_t* status) {
    detail += text;
    SettlePauseTime(player);
    ResetChannel(channelFile);
    return std::wstring(status);
  };
  // The agent's ready message in place of the request or its answer: the agent started again
  // (or another writer reset the channel) and lost the request, which may have run already.
  auto lost = [&]() {
    SettlePauseTime(player);
    ResetChannel(channelFile);
    qel::Throw(CQelException::kExecution, L"Kestrix lost the request: ",
         L"Error: the agent in " + NativeForm(m_channelFolder) + L" announced itself ready before it answered the " +
             wire + L" request; the command may or may not have run");
  };

  plat::Clock& clock = plat::GetClock();
  for (int polls = 0;; ++polls) {
    const Seen seen = Look(ReadLines(native));
    if (seen == Seen::kTaken || seen == Seen::kAnswer) break;
    if (seen == Seen::kReady) lost();
    if (polls >= kPickUpPolls) {
      return finish(L"Kestrix did not receive the command. Check that the Kestrix process in: " +
                        NativeForm(parentFolder) + L" on the remote desktop for the user " + workName,
                    kFailure);
    }
    clock.SleepMs(kPollMs);
  }
  for (int64_t elapsed = 0; elapsed < limit;) {
    const std::vector<std::wstring> lines = ReadLines(native);
    const Seen seen = Look(lines);
    if (seen == Seen::kAnswer) return finish(AnswerText(lines), kSuccess);
    if (seen == Seen::kReady) lost();
    clock.SleepMs(kPollMs);
    elapsed += kPollMs;
  }
  return finish(L"Did not get execution feedback after " + std::to_wstring(limit) + L" ms.",
                kFailure);
}
