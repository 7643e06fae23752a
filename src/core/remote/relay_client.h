// The relay client: the player's side of the channel file to the agent in a remote session.
// Every action that acts inside the remote session (the relay action itself, the execute
// action, the desktop actions' remote roads) makes one as a local object and calls
// SendRemoteCommand for its one request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPlayerContext;

namespace plat {
class FileLockGuard;
}

class RelayClient {
 public:
  static constexpr const wchar_t* kSuccess = L"EXC_SUCCESS";
  static constexpr const wchar_t* kFailure = L"EXC_FAILURE";

  /// Carries one request to the agent whose channel folder the player context holds, and
  /// hands back "EXC_SUCCESS" with the answer appended to `detail`, or "EXC_FAILURE" with
  /// the reason appended to `detail` when the agent did not take the request within 30 s or
  /// did not answer within the context's answer time-out.
  ///
  /// - `scriptWord`: "ping", "logoff", "typetext", "functionkeys", "windowsaction",
  ///   "execute", "openapplication" or "zoltgetmetrics" (any other word sends an empty
  ///   command word); `param1` empty is sent as "NO_PARAMS"; `param2` is the key list
  ///   (build it with KeyValue).
  /// - The request is written once. The agent's ready message in its place or in place of the
  ///   answer means the agent lost it: type 1 "Kestrix lost the request: " with a detail that
  ///   says the command may or may not have run (the channel is reset first).
  /// - The exchange holds the player's own lock beside the channel file: a second player on
  ///   the channel waits for its turn (type 1 when that takes longer than one exchange may).
  /// - The log line of the request shows the twins of values the step took from secrets.
  /// - The answer is the agent's result as it sent it: its lines joined with LF. Split it
  ///   with SplitResponse(detail, L'|'): the result word ("SUCCESS", or "FAILURE" followed by
  ///   the agent's text), the agent's milliseconds, and (ThirdField) the rest.
  /// - `answerTimeoutMs`: how long this one request waits for the answer; below 0, the
  ///   context's channel answer time-out. The context is not changed.
  /// - The whole exchange counts as paused time of the player; LastExchangeMs() tells how
  ///   much it added, and GiveBackAgentTime takes the agent's own milliseconds back out.
  /// - Throws type 1 when no channel is set up, when the channel file cannot be written, or
  ///   when a parameter holds a line break.
  /// - All waits are on the clock service.
  std::wstring SendRemoteCommand(int32_t unused, std::wstring scriptWord, std::wstring param1,
                                 std::wstring param2, std::wstring& detail,
                                 CPlayerContext* player, int32_t answerTimeoutMs = -1);
  /// The milliseconds the last SendRemoteCommand added to the paused total.
  int32_t LastExchangeMs() const { return m_lastExchangeMs; }
  /// Subtracts the agent's reported milliseconds from the paused total: only when positive,
  /// and never more than the last exchange added.
  void GiveBackAgentTime(CPlayerContext* player, int64_t agentMs) const;

  /// The pieces of the text cut at every separator; an empty text gives one empty piece.
  static std::vector<std::wstring> SplitResponse(const std::wstring& text, wchar_t separator);
  /// Everything after the second "|" of an answer (empty when it has fewer than two).
  static std::wstring ThirdField(const std::wstring& answer);
  /// "key=value" for a key list; type 1 "<key> cannot be sent to the remote session: it
  /// contains '||' or a line break" when the value would break the channel's format.
  static std::wstring KeyValue(const std::wstring& key, const std::wstring& value);
  /// Type 1 as KeyValue when the text holds a line break (the channel's lines are LF-ended).
  static void CheckOneLine(const std::wstring& key, const std::wstring& text);

  /// Writes the reset ("BOT_TO_KRX", "BOT_READY") to the channel file (Windows-style path).
  void ResetChannel(const std::wstring& channelFile);
  /// Whether a line of the channel file is "KRX_READY".
  bool IsAgentReady(const std::wstring& channelFile);
  /// Creates the work folder and the channel folder (lower-cased, one level at a time,
  /// mode 0700) when they are missing.
  void EnsureChannelFolder(const std::wstring& channelFolder);

  std::wstring m_channelFolder;

 protected:
  /// The player's own lock beside the channel file, waited for on the clock (another player's
  /// exchange) as long as one exchange may take (the pick-up wait and the answer time-out,
  /// `answerLimitMs`); type 1 after it. Not held (but returned) when it cannot be made.
  std::unique_ptr<plat::FileLockGuard> TakeTurn(const std::wstring& channelFile,
                                                CPlayerContext* player, int32_t answerLimitMs);

 private:
  void SettlePauseTime(CPlayerContext* player);

  int32_t m_lastExchangeMs = 0;
};
