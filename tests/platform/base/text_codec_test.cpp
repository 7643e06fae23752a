/*
 * Checks the conversions between wide text and UTF-8, UTF-16LE and the ANSI code pages, along with
 * ASCII-only case folding. Expected results come from literal bytes, from the plain UTF-8 decoder
 * when its assigning and appending forms are compared with it, and from Python's own codecs for
 * the code pages. The ANSI conversions read the code page from a setting, so those tests hold a
 * scoped value while they convert.
 */
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"

#include <gtest/gtest.h>

#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "../../test_support.h"

namespace {

TEST(TextCodec, Utf8MatchesKnownEncodings) {
  // Each row is checked in both directions. The 0x1F600 row relies on a wchar_t wide enough for a
  // whole code point. Literals are split after some escapes because a hex escape would otherwise
  // swallow a following letter such as c or e as another digit.
  struct Case {
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9", "\xc3\xa9"},
      {L"\u20ac", "\xe2\x82\xac"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
      // An ASCII run before, between and after other characters.
      {L"ab\u00e9cd\u20acef", "ab\xc3\xa9" "cd\xe2\x82\xac" "ef"},
      {L"x\u007f\u0080y", "x\x7f\xc2\x80y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::ToUtf8(c.text), c.bytes);
    EXPECT_EQ(plat::FromUtf8(c.bytes), c.text);
  }
  // A lone surrogate after an ASCII run is replaced; appending keeps what was there.
  EXPECT_EQ(plat::ToUtf8(L"ab" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"c"),
            "ab\xef\xbf\xbd" "c");
  std::string out = "<";
  plat::AppendUtf8(L"d\u00e9", out);
  EXPECT_EQ(out, "<d\xc3\xa9");
  // Broken input never throws and never yields more than one character per bad byte.
  EXPECT_EQ(plat::FromUtf8("a\xff" "b"), L"a\ufffdb");
  // A three-byte sequence cut short after two bytes gives one replacement character, not one for
  // each byte; the overlong pair below gives one as well.
  EXPECT_EQ(plat::FromUtf8("\xe2\x82"), L"\ufffd");
  EXPECT_EQ(plat::FromUtf8("\xc0\xaf"), L"\ufffd");  // overlong
}

TEST(TextCodec, AssignFromUtf8DecodesAsFromUtf8IntoAReusedBuffer) {
  // ASCII runs of every length around the 16-byte blocks, with a multi-byte, a broken and a
  // 4-byte sequence placed at every offset; the buffer keeps what the last text left in it.
  std::wstring reused = L"left over from a longer text than any below";
  for (const std::string tail : {"", "\xc3\xa9", "\xff", "\xf0\x9f\x98\x80", "\xe2\x82"}) {
    // Lengths 0 to 40 cover runs shorter than a block, exactly one or two blocks (16 and 32), and
    // blocks with a remainder.
    for (size_t before = 0; before <= 40; ++before) {
      std::string bytes(before, 'a');
      // Gives printable characters from '!' to 'z' in steps of seven (33, 40, 47 and so on), so
      // neighbours differ and a shifted or repeated block would show.
      for (size_t i = 0; i < before; ++i) bytes[i] = static_cast<char>('!' + (i * 7) % 90);
      bytes += tail;
      // Plain text after the tail checks that decoding picks up again at the right byte, also when
      // the tail is a sequence cut short.
      bytes += "z%{";
      plat::AssignFromUtf8(reused, bytes);
      ASSERT_EQ(reused, plat::FromUtf8(bytes)) << before << " " << tail.size();
    }
  }
  // Empty input has to clear the buffer, which still holds the last text of the loop.
  plat::AssignFromUtf8(reused, "");
  EXPECT_TRUE(reused.empty());
}

TEST(TextCodec, AppendFromUtf8KeepsWhatTheTextHeldAndDecodesAsFromUtf8) {
  for (const std::wstring held : {L"", L"Comment ", L"caf\u00e9 "}) {
    for (const std::string bytes : {"", "plain note", "caf\xc3\xa9 \xe2\x82\xac", "a\xff" "b",
                                    "sixteen bytes ok then \xf0\x9f\x98\x80"}) {
      std::wstring text = held;
      plat::AppendFromUtf8(text, bytes);
      // The appended part must decode as it would alone, whatever stands before it, including text
      // that already has a non-ASCII character.
      EXPECT_EQ(text, held + plat::FromUtf8(bytes)) << bytes;
    }
  }
}

TEST(TextCodec, Utf16leUsesSurrogatePairs) {
  const std::wstring text = L"A" + std::wstring(1, static_cast<wchar_t>(0x1F600));
  const std::string bytes = plat::ToUtf16le(text);
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00, each
  // stored low byte first. The length of 6 is passed because the bytes contain zeros that would
  // end a C string.
  EXPECT_EQ(bytes, std::string("A\0\x3d\xd8\x00\xde", 6));
  EXPECT_EQ(plat::FromUtf16le(bytes), text);
  EXPECT_EQ(plat::FromUtf16le(std::string("A\0B", 3)), L"A");  // odd trailing byte dropped
}

TEST(TextCodec, AnsiCodePagesAgreeWithPythonAndRoundTripEveryByte) {
  // The setting's spellings, each code page with the number of bytes it leaves undefined.
  struct Case {
    const wchar_t* setting;
    int number;
    int undefined;
  } cases[] = {
      {L"", 1252, 5},           {L"1252", 1252, 5}, {L"cp1250", 1250, 5},
      {L"Windows-1251", 1251, 1}, {L"1253", 1253, 17}, {L"1255", 1255, 23},
      {L"1258", 1258, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.setting));
    kxtest::ScopedSetting page(plat::setting::kCodePage, c.setting);
    // Python prints one line for each byte, with its code point or -1 where the code page has no
    // character.
    const std::string oracle = kxtest::RunCommand(
        "/usr/bin/python3 -c \"import sys\n"
        "for b in range(256):\n"
        "  try: print(b, ord(bytes([b]).decode('cp" + std::to_string(c.number) + "')))\n"
        "  except UnicodeDecodeError: print(b, -1)\"");
    ASSERT_FALSE(oracle.empty());
    std::istringstream in(oracle);
    int byte, code, undefined = 0, lines = 0;
    while (in >> byte >> code) {
      ++lines;
      const std::string one(1, static_cast<char>(byte));
      const std::wstring wide = plat::FromAnsi(one);
      ASSERT_EQ(wide.size(), 1u);
      if (code < 0) {
        ++undefined;
        // For example, byte 0x81 is undefined in 1252 and reads as U+0081, which lets the way back
        // below restore it.
        EXPECT_EQ(static_cast<int>(wide[0]), byte) << "undefined byte keeps its value";
      } else {
        EXPECT_EQ(static_cast<int>(wide[0]), code) << "byte " << byte;
      }
      EXPECT_EQ(plat::ToAnsi(wide), one) << "byte " << byte;
    }
    // Guards against output that breaks off early, which would leave bytes unchecked without
    // failing the loop.
    EXPECT_EQ(lines, 256);
    EXPECT_EQ(undefined, c.undefined);
    EXPECT_EQ(plat::ToAnsi(L"\u4e2d"), "?");
  }
  {
    // The same text is other bytes under another code page.
    kxtest::ScopedSetting page(plat::setting::kCodePage, L"1251");
    EXPECT_EQ(plat::ToAnsi(L"\u0416\u00e9"), "\xc6?");  // Cyrillic Zhe; no e-acute in 1251
  }
  // A number outside the range, one just past its end, a name and a number cut short. Setting the
  // value raises nothing by itself; the error comes from the conversion that uses it, so only that
  // stands in the try block.
  for (const wchar_t* bad : {L"65001", L"1259", L"latin1", L"cp125"}) {
    kxtest::ScopedSetting page(plat::setting::kCodePage, bad);
    try {
      plat::ToAnsi(L"a");
      ADD_FAILURE() << "no error for " << plat::ToUtf8(bad);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "invalid value '" + plat::ToUtf8(bad) +
                                           "' for the setting 'codepage': the ANSI code page is "
                                           "one of 1250 to 1258 (Windows-125x)");
    }
  }
}

TEST(TextCodec, NarrowingKeepsLow8Bits) {
  // U+0141 loses its high byte and becomes 0x41, the letter A. Widening must treat the byte as
  // unsigned, or 0xE9 would turn into a negative value.
  EXPECT_EQ(plat::NarrowLow8(L"A\u0141\u00e9"), "A\x41\xe9");
  EXPECT_EQ(plat::WidenLatin1("\xe9"), L"\u00e9");
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(plat::ToLowerAscii(std::wstring(L"ABC\u00c9z")), L"abc\u00c9z");
  EXPECT_EQ(plat::ToUpperAscii(L"abc\u00e9"), L"ABC\u00e9");
  EXPECT_TRUE(plat::EqualsNoCase(L"ScEnArIo", L"scenario"));
  EXPECT_FALSE(plat::EqualsNoCase(L"\u00c9", L"\u00e9"));
  // U+0663 is a digit in Unicode but lies outside '0' to '9'.
  EXPECT_FALSE(plat::IsAsciiDigit(L'\u0663'));
}

}  // namespace
