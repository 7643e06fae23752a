/*
 * Checks the text helpers, the reused text buffer and the elapsed timer. The two searches are
 * compared with std::wstring::find over many generated texts, so the expected answer is computed
 * and not listed. The other helpers run through small tables of inputs and results. The timer test
 * replaces the clock of the platform layer, so time moves only when the test advances it.
 */
#include "core/base/text_helpers.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace {

TEST(TextHelpers, InPlaceEdits) {
  std::wstring s = L"aaa";
  // The new text contains the searched one, so the search has to go on behind each replacement;
  // rescanning it would not end. Three characters become six.
  ReplaceAll(s, L"a", L"aa");
  EXPECT_EQ(s, L"aaaaaa");
  // An empty search text matches everywhere and must change nothing.
  ReplaceAll(s, L"", L"x");
  EXPECT_EQ(s, L"aaaaaa");

  // Edge cases to keep: a text of blanks alone is not trimmed, only \n is stripped so that the \r
  // before it stays, and a text already starting with a quote is not quoted again.
  struct Case {
    void (*op)(std::wstring&);
    std::wstring in, out;
  } cases[] = {
      {TrimWhitespace, L" \tx y \r\n", L"x y"},
      {TrimWhitespace, L"   ", L"   "},
      {TrimWhitespace, L"", L""},
      {StripTrailingNewlines, L"x\r\n\n", L"x\r"},
      {QuoteIfContainsBlank, L"C:\\My Dir\\a.exe", L"\"C:\\My Dir\\a.exe\""},
      {QuoteIfContainsBlank, L"a.exe", L"a.exe"},
      {QuoteIfContainsBlank, L"\"a b\" c", L"\"a b\" c"},
  };
  for (auto& c : cases) {
    std::wstring t = c.in;
    c.op(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(TextHelpers, ContainsTextFindsWhatFindFinds) {
  // Parts of one to six characters, and their near misses, at every offset of texts up to 21
  // long (across the groups of four places tested at once), checked against std::wstring::find.
  const std::wstring parts[] = {L"i", L"im", L"img", L"image", L"image:", L"ii", L"iai"};
  // The parts "ii" and "iai" repeat their first character, so a search that skips too far after a
  // failed start would miss them.
  for (const std::wstring& part : parts) {
    for (size_t size = 0; size <= 21; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        // The near miss differs from the part in its last character alone, so comparing just the
        // beginning would report it wrongly.
        for (const std::wstring& placed : {part, part.substr(0, part.size() - 1) + L"x"}) {
          std::wstring text(size, L'a');
          // The part is cut at the end of the text, which keeps the size fixed. With size 5 and
          // offset 3, "image" leaves "aaaim", which must not count as found.
          text.replace(at, std::min(placed.size(), size - at), placed.substr(0, size - at));
          EXPECT_EQ(ContainsText(text, part), text.find(part) != std::wstring::npos)
              << plat::ToUtf8(text) << " / " << plat::ToUtf8(part);
        }
      }
    }
  }
  EXPECT_TRUE(ContainsText(L"abc", L""));
  EXPECT_FALSE(ContainsText(L"", L"a"));
  EXPECT_TRUE(ContainsText(L"Find linked images: x", L"Find linked images:"));
}

TEST(TextHelpers, ContainsPartsFindsWhatFindFindsForEachPart) {
  // Two parts, one, both or neither placed, at every pair of offsets of texts up to 13 long,
  // overlapping too; parts with the same first character and an empty part.
  const std::pair<std::wstring, std::wstring> pairs[] = {
      {L"transaction", L"image"}, {L"ti", L"it"}, {L"ab", L"ac"}, {L"a", L"a"}, {L"xyz", L""}};
  for (const auto& [first, second] : pairs) {
    for (size_t size = 0; size <= 13; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        for (size_t other = 0; other <= size; ++other) {
          std::wstring text(size, L'b');
          text.replace(at, std::min(first.size(), size - at), first.substr(0, size - at));
          // The second part is written over the first and may destroy or overlap it, so the
          // expected values come from find and not from the offsets. In three characters, "ti" at
          // 0 and "it" at 1 give "tit", which holds both.
          text.replace(other, std::min(second.size(), size - other),
                       second.substr(0, size - other));
          const PartsFound found = ContainsParts(text, first, second);
          EXPECT_EQ(found.first, text.find(first) != std::wstring::npos) << plat::ToUtf8(text);
          EXPECT_EQ(found.second, text.find(second) != std::wstring::npos) << plat::ToUtf8(text);
        }
      }
    }
  }
  const PartsFound none = ContainsParts(L"", L"", L"");
  EXPECT_TRUE(none.first && none.second);
}

TEST(TextHelpers, ScratchTextIsReusedAndNestedCallsGetTheirOwn) {
  const wchar_t* kept = nullptr;
  {
    ScratchText outer;
    // The text must be long enough to live on the heap; a short one would sit inside the string
    // object, and its address would say nothing about reused memory.
    outer.text() = L"a text longer than any short-string buffer";
    kept = outer.text().data();
    {
      ScratchText nested;  // taken while the outer one holds the thread's buffer
      EXPECT_TRUE(nested.text().empty());
      nested.text() = L"nested";
      EXPECT_NE(nested.text().data(), kept);
    }
    EXPECT_EQ(outer.text(), L"a text longer than any short-string buffer");
  }
  {
    ScratchText again;  // the thread's buffer, emptied, with its memory
    EXPECT_TRUE(again.text().empty());
    // Fits in the memory kept from the long text, so the address must not change.
    again.text() = L"short";
    EXPECT_EQ(again.text().data(), kept);
    // Hands the buffer back before the scope ends; again must not be used for text after this.
    again.Release();
    ScratchText after;  // given back early: the next one takes it
    EXPECT_EQ(after.text().data(), kept);
  }
}

TEST(TextHelpers, WriteDecimalGivesWhatToWstringGives) {
  for (const int32_t number : {0, 7, -7, 10, 1234, -1000, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()}) {
    // The longest value, -2147483648, takes 11 characters.
    wchar_t digits[12];
    EXPECT_EQ(WriteDecimal(number, digits), std::to_wstring(number));
  }
}

TEST(TextHelpers, NumbersAndSplits) {
  // Only the last three digits are kept, padded with zeros, and a minus sign comes in front of
  // them. INT32_MIN has no positive counterpart in 32 bits, so it shows that the sign is not
  // removed by plain negation.
  EXPECT_EQ(FormatThreeDigits(5), L"005");
  EXPECT_EQ(FormatThreeDigits(1234), L"234");
  EXPECT_EQ(FormatThreeDigits(-5), L"-005");
  EXPECT_EQ(FormatThreeDigits(0), L"000");
  EXPECT_EQ(FormatThreeDigits(-1234), L"-234");
  EXPECT_EQ(FormatThreeDigits(INT32_MIN), L"-648");

  // A run of blanks separates once, but a blank at the end still opens an empty last piece, and an
  // empty text gives one empty piece.
  EXPECT_EQ(SplitOnBlanksW(L"a  b"), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(SplitOnBlanksW(L"a b "), (std::vector<std::wstring>{L"a", L"b", L""}));
  EXPECT_EQ(SplitOnBlanksW(L""), (std::vector<std::wstring>{L""}));
  EXPECT_EQ(SplitOnBlanks("x y"), (std::vector<std::string>{"x", "y"}));
}

// Names between # signs take the text between the fixed pieces, which match in any case. A last
// name with nothing behind it takes the rest, line break included. Without a match the names are
// still assigned, as empty texts, so old values do not survive.
TEST(TextHelpers, ExpressionsCutTextIntoVariables) {
  struct Case {
    std::wstring expression, text;
    std::map<std::wstring, std::wstring> expected;
  } cases[] = {
      {L"name: #first#, #last#", L"NAME: Ann, Lee", {{L"first", L"Ann"}, {L"last", L"Lee"}}},
      {L"#x#[space]#y#", L"hello big world", {{L"x", L""}, {L"y", L""}}},
      {L"total=#n#", L"total=42\n", {{L"n", L"42\n"}}},
      {L"#whole#", L"all of it", {{L"whole", L"all of it"}}},
      {L"a=#a#[newline]", L"a=1\nb=2", {{L"a", L"1"}}},
      {L"id #n# end", L"no match here", {{L"n", L""}}},
      {L"plain", L"plain", {}},
  };
  for (const auto& c : cases) {
    std::map<std::wstring, std::wstring> got;
    AssignVariablesFromText({c.expression}, c.text,
                            [&got](const std::wstring& n, const std::wstring& v) { got[n] = v; });
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TextHelpers, UnclosedNameIsAnError) {
  std::vector<std::wstring> literals, names;
  kxtest::ExpectQelError([&] { SplitExpression(L"a#b", literals, names); }, 0,
                         L"wrong expression missing # in a#b");
  // The vectors come from the failed call and are not cleared here; the result must hold the new
  // pieces alone.
  SplitExpression(L"a#b#c", literals, names);
  EXPECT_EQ(literals, (std::vector<std::wstring>{L"a", L"c"}));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"b"}));
}

TEST(ElapsedTimer, MeasuresOnTheSteadyClock) {
  plat::VirtualClock clock;
  // The clock has to be in place before Start, which reads it.
  plat::ScopedClock use(clock);
  CElapsedTimer t;
  t.Start(100);
  // The returned time is at least 1, while the elapsed field keeps the true 0.
  EXPECT_EQ(CElapsedTimer::Stop(t), 1);  // under a millisecond
  EXPECT_EQ(t.elapsed, 0);
  clock.Advance(250);
  clock.SetWallMillis(0);  // the user moves the system time back
  EXPECT_EQ(CElapsedTimer::Stop(t), 250);
  // Start was given 100 as the pause total so far and this call gets 150, so 50 of the 250
  // milliseconds were paused and 200 remain. The elapsed field keeps the full 250.
  EXPECT_EQ(CElapsedTimer::StopExcludingPauses(t, 150), 200);
  EXPECT_EQ(t.elapsed, 250);
  EXPECT_NE(t.start, 0);
}

}  // namespace
