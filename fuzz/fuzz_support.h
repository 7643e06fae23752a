// What the fuzz targets share: one exception policy, scratch files for the parsers that read
// from a path, and the splitting of one input into several fields.
#pragma once

#include "core/base/qel_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kxfuzz {

// Runs one parse. The errors the parsers are documented to raise on bad input (the player's
// error type, runtime errors such as a JSON or scene error) are an answer; a logic error (an
// index out of range, a bad argument) or running out of memory is a fault and aborts, so the
// fuzzer keeps the input.
template <class Body>
void Guarded(Body body) {
  try {
    body();
  } catch (CQelException* e) {
    delete e;
  } catch (const std::logic_error& e) {
    std::fprintf(stderr, "fault: logic error escaped the parser: %s\n", e.what());
    std::abort();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fault: out of memory in the parser\n");
    std::abort();
  } catch (const std::exception&) {
  }
}

// One scratch file per process for the parsers that read a file by path; removed at exit.
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix);
  ~ScratchFile();
  // Replaces the file's bytes; the native path.
  const std::string& Write(const uint8_t* data, size_t size);
  const std::string& Path() const { return m_path; }
  std::wstring WindowsPath() const;

 private:
  std::string m_dir;
  std::string m_path;
};

// The input cut into `count` fields at its first count - 1 line feeds (the last field keeps
// the rest, line feeds included); missing fields are empty.
std::vector<std::string> SplitFields(const uint8_t* data, size_t size, size_t count);

// UTF-8 bytes to text the way the player reads its files.
std::wstring Text(std::string_view bytes);

}  // namespace kxfuzz
