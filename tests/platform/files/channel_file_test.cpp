// The channel file's bytes against Python's UTF-16 codec, and its whole, private replacement.
#include <gtest/gtest.h>

#include "platform/files/channel_file.h"
#include "../../test_support.h"

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace {

/// The UTF-16LE bytes Python gives for the lines, each followed by LF.
std::string PythonUtf16(const std::string& pythonLiteral) {
  const std::string command =
      "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(''.join(l + '\\n' for l in " +
      pythonLiteral + ").encode('utf-16-le'))\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(ChannelFile, LinesEncodeAsPythonsUtf16leAndReadBack) {
  const std::vector<std::wstring> lines = {L"BOT_TO_KRX", L"TYPE_TEXT", L"Кот 😀 \u041A\u1A00 \r",
                                           L"", L"BOT_END_MSG"};
  const std::string bytes = plat::EncodeChannelLines(lines);
  EXPECT_EQ(bytes, PythonUtf16("['BOT_TO_KRX', 'TYPE_TEXT', '\\u041a\\u043e\\u0442 "
                               "\\U0001F600 \\u041a\\u1a00 \\r', '', 'BOT_END_MSG']"));
  std::vector<std::wstring> back = plat::SplitChannelLines(plat::DecodeChannelText(bytes));
  ASSERT_EQ(back.size(), lines.size() + 1);  // the text after the last LF is one more line
  EXPECT_EQ(back.back(), L"");
  back.pop_back();
  EXPECT_EQ(back, lines);
}

TEST(ChannelFile, UnpairedSurrogatesAndAnOddByteDecodeSafely) {
  // A high surrogate before an ordinary character, a low one alone, then an odd last byte.
  const std::string bytes = std::string("\x3D\xD8" "A\0" "\x00\xDC" "B", 7);
  EXPECT_EQ(plat::DecodeChannelText(bytes), L"\uFFFDA\uFFFD");
  // A byte-order mark stays, so such a file holds no request.
  EXPECT_EQ(plat::DecodeChannelText(std::string("\xFF\xFE" "B\0", 4)), L"\uFEFFB");
}

TEST(ChannelFile, ReplacementIsWholeAndPrivate) {
  kxtest::TempDir dir;
  const std::string path = (dir.path() / "kestrix").string();
  kxtest::WriteFile(path, "old");
  ::chmod(path.c_str(), 0644);
  const std::string bytes("\x1A\x04\x0D\x0A\x0A\x00", 6);  // U+041A, U+0A0D, LF: kept as written
  ASSERT_EQ(plat::ReplaceFileAtomically(path, bytes), 0);
  std::string read;
  ASSERT_TRUE(plat::ReadWholeFile(path, read));
  EXPECT_EQ(read, bytes);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A folder in the file's place: the write fails and leaves no temporary file behind.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_NE(plat::ReplaceFileAtomically(path, bytes), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  int error = 0;
  EXPECT_FALSE(plat::ReadWholeFile((dir.path() / "missing").string(), read, &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
