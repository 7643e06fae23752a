// The words and rules of the channel file as the agent reads it: requests, resets, key lists
// and the agent's own messages.
#pragma once

#include <map>
#include <string>
#include <vector>

inline constexpr const wchar_t* kChannelFileName = L"kestrix";
inline constexpr const wchar_t* kRequestHeader = L"BOT_TO_KRX";
inline constexpr const wchar_t* kAnswerHeader = L"KRX_TO_BOT";
inline constexpr const wchar_t* kRequestEnd = L"BOT_END_MSG";
inline constexpr const wchar_t* kResetWord = L"BOT_READY";
inline constexpr const wchar_t* kReadyWord = L"KRX_READY";
inline constexpr const wchar_t* kProcessingWord = L"PROCESSING";

inline constexpr const wchar_t* kStopProcess = L"STOP_PROCESS";
inline constexpr const wchar_t* kStartOneProcess = L"START_ONE_PROCESS";
inline constexpr const wchar_t* kStartProcess = L"START_PROCESS";
inline constexpr const wchar_t* kRestartProcess = L"RESTART_PROCESS";

/// What the lines of the channel file hold for the agent.
struct ChannelRequest {
  enum class Kind {
    kNone,   ///< no request: line 1 is not the header (the agent's own messages, a BOM...)
    kReset,  ///< the player's reset
    kIgnored,  ///< a request the rules turn down (parameter 1 empty, a wrong fifth line)
    kRun,    ///< a request to carry out
  };
  Kind kind = Kind::kNone;
  std::wstring command;
  std::wstring param1;
  std::wstring param2;
  /// The file has its fifth line and it is the end marker: the writer finished it.
  bool complete = false;
};

/// Applies the request rules to the lines of the file.
ChannelRequest ParseChannelRequest(const std::vector<std::wstring>& lines);

/// The pieces of a key list between its "||" separators, in order (an empty text is one empty
/// piece).
std::vector<std::wstring> SplitChannelPieces(const std::wstring& text);
/// Splits a key list at every "||"; in each piece the first "=" parts key and value; pieces
/// without "=" are skipped; a later key wins.
void ParseChannelParameters(const std::wstring& text, std::map<std::wstring, std::wstring>& out);

/// A whole number at the start of a text as the handlers read one (0 when there is none).
int ChannelNumber(const std::wstring& text);
