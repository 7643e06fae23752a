/*
 * Turns the lines of a channel file into a classified request and breaks key lists into pairs. The
 * header is checked first, then the fields are read by position, and the kind is decided last
 * because a wrong fifth line empties parameter 1.
 */
#include "core/remote/channel_protocol.h"

#include <cerrno>
#include <climits>
#include <cwchar>

ChannelRequest ParseChannelRequest(const std::vector<std::wstring>& lines) {
  ChannelRequest request;
  if (lines.empty() || lines[0] != kRequestHeader) return request;
  auto line = [&lines](size_t i) { return i < lines.size() ? lines[i] : std::wstring(); };
  request.command = line(1);
  request.param1 = line(2);
  request.param2 = line(3);
  if (lines.size() > 4) {
    if (lines[4] == kRequestEnd) {
      request.complete = true;
    } else {
      // This turns the request into kIgnored, but a reset stays a reset. A file with fewer than
      // five lines can still be kRun, with complete false.
      request.param1.clear();
    }
  }
  if (request.command == kResetWord) {
    request.kind = ChannelRequest::Kind::kReset;
  } else {
    request.kind = request.param1.empty() ? ChannelRequest::Kind::kIgnored
                                          : ChannelRequest::Kind::kRun;
  }
  return request;
}

std::vector<std::wstring> SplitChannelPieces(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(L"||", start);
    pieces.push_back(text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) return pieces;
    start = bar + 2;
  }
}

void ParseChannelParameters(const std::wstring& text, std::map<std::wstring, std::wstring>& out) {
  for (const std::wstring& piece : SplitChannelPieces(text)) {
    // "a=b=c" stores "b=c" under "a".
    const size_t eq = piece.find(L'=');
    if (eq != std::wstring::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
}

int ChannelNumber(const std::wstring& text) {
  errno = 0;
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  // Values beyond int are clamped: "3000000000" gives INT_MAX.
  if (errno == ERANGE || value > INT_MAX) return value < 0 ? INT_MIN : INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
