// The benchmarks' own side of the channel file: ASCII lines as UTF-16LE with LF, and the
// file's bytes read whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kxbench {

inline std::string Utf16Lines(const std::vector<std::string>& ascii) {
  std::string out;
  for (const std::string& line : ascii) {
    for (char c : line + "\n") {
      out.push_back(c);
      out.push_back('\0');
    }
  }
  return out;
}

inline std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kxbench
