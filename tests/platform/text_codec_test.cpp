/*
 * Checks the conversions between wide text and UTF-8, UTF-16LE, Windows-1252 and Latin-1, and the
 * ASCII-only case folding. Most conversions are tried in both directions on the same pair of
 * values. For Windows-1252 the expected table comes from a Python process, so python3 must be on
 * the path. Broken or unmappable input must give a replacement and not an exception.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include "platform/ascii.h"
#include "../test_support.h"

namespace {

TEST(TextCodec, Utf8MatchesKnownEncodings) {
  struct Case {
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9", "\xc3\xa9"},
      {L"\u20ac", "\xe2\x82\xac"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::ToUtf8(c.text), c.bytes);
    EXPECT_EQ(plat::FromUtf8(c.bytes), c.text);
  }
  // Broken input never throws and never yields more than one character per bad byte.
  EXPECT_EQ(plat::FromUtf8("a\xff" "b"), L"a\ufffdb");
  // A euro sign cut after two of its three bytes gives one replacement character for the whole
  // fragment.
  EXPECT_EQ(plat::FromUtf8("\xe2\x82"), L"\ufffd");
  EXPECT_EQ(plat::FromUtf8("\xc0\xaf"), L"\ufffd");  // overlong
}

TEST(TextCodec, Utf16leUsesSurrogatePairs) {
  const std::wstring text = L"A" + std::wstring(1, static_cast<wchar_t>(0x1F600));
  const std::string bytes = plat::ToUtf16le(text);
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits give 0xD83D and its lower ten 0xDE00,
  // stored low byte first.
  EXPECT_EQ(bytes, std::string("A\0\x3d\xd8\x00\xde", 6));
  EXPECT_EQ(plat::FromUtf16le(bytes), text);
  EXPECT_EQ(plat::FromUtf16le(std::string("A\0B", 3)), L"A");  // odd trailing byte dropped
}

TEST(TextCodec, AnsiAgreesWithPythonCp1252AndRoundTripsEveryByte) {
  const std::string oracle = kxtest::RunCommand(
      "python3 -c \"import sys\n"
      "for b in range(256):\n"
      "  try: print(b, ord(bytes([b]).decode('cp1252')))\n"
      "  except UnicodeDecodeError: print(b, -1)\"");
  ASSERT_FALSE(oracle.empty());
  std::istringstream in(oracle);
  int byte, code, undefined = 0;
  while (in >> byte >> code) {
    const std::string one(1, static_cast<char>(byte));
    const std::wstring wide = plat::FromAnsi(one);
    ASSERT_EQ(wide.size(), 1u);
    // Python reports -1 for a byte the code page leaves undefined; five such bytes are expected.
    if (code < 0) {
      ++undefined;
      EXPECT_EQ(static_cast<int>(wide[0]), byte) << "undefined byte keeps its value";
    } else {
      EXPECT_EQ(static_cast<int>(wide[0]), code) << "byte " << byte;
    }
    EXPECT_EQ(plat::ToAnsi(wide), one) << "byte " << byte;
  }
  EXPECT_EQ(undefined, 5);
  EXPECT_EQ(plat::ToAnsi(L"\u4e2d"), "?");
}

TEST(TextCodec, NarrowingKeepsLow8Bits) {
  // U+0141 loses its high byte and becomes 0x41, the letter A.
  EXPECT_EQ(plat::NarrowLow8(L"A\u0141\u00e9"), "A\x41\xe9");
  EXPECT_EQ(plat::WidenLatin1("\xe9"), L"\u00e9");
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(plat::ToLowerAscii(std::wstring(L"ABC\u00c9z")), L"abc\u00c9z");
  EXPECT_EQ(plat::ToUpperAscii(L"abc\u00e9"), L"ABC\u00e9");
  EXPECT_TRUE(plat::EqualsNoCase(L"ScEnArIo", L"scenario"));
  EXPECT_FALSE(plat::EqualsNoCase(L"\u00c9", L"\u00e9"));
  EXPECT_FALSE(plat::IsAsciiDigit(L'\u0663'));
}

}  // namespace
