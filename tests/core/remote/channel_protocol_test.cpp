// The request rules of the channel protocol and its key lists.
#include "core/remote/channel_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Feeds whole messages, already split into lines, to the parser. An empty last element stands for
// the line feed that ends a message, which is why its presence alone can change the verdict.
TEST(ChannelProtocol, RequestRules) {
  using Kind = ChannelRequest::Kind;
  struct Case {
    std::vector<std::wstring> lines;
    Kind kind;
    std::wstring param1;
    bool complete;
  };
  // The fifth line decides about a request with parameters: the exact end marker or no fifth line
  // at all lets it run, while an empty line or a marker in lower case gets it ignored.
  const Case cases[] = {
      {{L"BOT_TO_KRX", L"PING", L"x", L"", L"BOT_END_MSG", L""}, Kind::kRun, L"x", true},
      // Ends after parameter 2 without LF: taken without the end marker.
      {{L"BOT_TO_KRX", L"PING", L"x", L"y"}, Kind::kRun, L"x", false},
      // An LF after parameter 2 makes an empty fifth line: turned down.
      {{L"BOT_TO_KRX", L"PING", L"x", L"y", L""}, Kind::kIgnored, L"", false},
      {{L"BOT_TO_KRX", L"PING", L"x", L"y", L"bot_end_msg", L""}, Kind::kIgnored, L"", false},
      {{L"BOT_TO_KRX", L"PING", L"", L"", L"BOT_END_MSG", L""}, Kind::kIgnored, L"", true},
      {{L"BOT_TO_KRX", L"BOT_READY", L""}, Kind::kReset, L"", false},
      {{L"KRX_TO_BOT", L"PROCESSING", L""}, Kind::kNone, L"", false},
      {{L"\uFEFFBOT_TO_KRX", L"PING", L"x", L"", L"BOT_END_MSG"}, Kind::kNone, L"", true},
      {{L"BOT_TO_KRX", L"", L"x", L"", L"BOT_END_MSG", L""}, Kind::kRun, L"x", true},
      // A wire word as text is data.
      {{L"BOT_TO_KRX", L"TYPE_TEXT", L"PROCESSING", L"KRX_TO_BOT", L"BOT_END_MSG"}, Kind::kRun,
       L"PROCESSING", true},
  };
  for (const Case& c : cases) {
    const ChannelRequest request = ParseChannelRequest(c.lines);
    SCOPED_TRACE(testing::PrintToString(c.lines.size()) + " lines, line 2 " +
                 testing::PrintToString(c.lines.size() > 1 ? c.lines[1] : L""));
    // For kNone the other fields are not compared, so the param1 and complete columns of those
    // rows carry no expectation.
    if (c.kind == Kind::kNone) {
      EXPECT_EQ(request.kind, Kind::kNone);
      continue;
    }
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.param1, c.param1);
    EXPECT_EQ(request.complete, c.complete);
  }
}

TEST(ChannelProtocol, KeyLists) {
  std::map<std::wstring, std::wstring> keys{{L"delay", L"default"}};
  // Traced: the later a=2 replaces a=1, "noequals" adds nothing, "b=x=y" splits at its first '=',
  // " c " keeps its blanks, and "e=" gives an empty value. The entry already in the map stays,
  // which is how defaults work.
  ParseChannelParameters(L"a=1||noequals||b=x=y||a=2|| c =3||e=", keys);
  const std::map<std::wstring, std::wstring> expected{
      {L"delay", L"default"}, {L"a", L"2"}, {L"b", L"x=y"}, {L" c ", L"3"}, {L"e", L""}};
  EXPECT_EQ(keys, expected);
}

}  // namespace
