/*
 * Turns raw fuzz input into what the parsers take: a file on disk, separate byte fields or wide
 * text.
 */
#include "fuzz_support.h"

#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

#include <filesystem>
#include <fstream>

namespace kxfuzz {

ScratchFile::ScratchFile(const char* suffix) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx-fuzz-XXXXXX").string();
  // Fills in the X's in place, so the pattern names the real folder only after this call; each
  // object gets its own.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  m_dir = pattern;
  m_path = m_dir + "/input" + suffix;
}

ScratchFile::~ScratchFile() {
  std::error_code ec;
  // The error code overload does not throw on a failed removal, which in a destructor would end
  // the process.
  std::filesystem::remove_all(m_dir, ec);
}

const std::string& ScratchFile::Write(const uint8_t* data, size_t size) {
  std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return m_path;
}

std::wstring ScratchFile::WindowsPath() const { return plat::FromNativePath(m_path); }

std::vector<std::string> SplitFields(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> fields;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Stops one short of count: with 2, "a\nb\nc" gives "a" and "b\nc".
  while (fields.size() + 1 < count) {
    const size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  fields.emplace_back(rest);
  // Lets callers index up to count - 1 even for empty input.
  fields.resize(count);
  return fields;
}

std::wstring Text(std::string_view bytes) { return plat::FromUtf8(std::string(bytes)); }

}  // namespace kxfuzz
