// Standard error to a temporary file and back, over dup2.
#include "platform/base/standard_error_file.h"

#include <unistd.h>

namespace plat {

bool StandardErrorFile::Begin() {
  if (m_file == nullptr) m_file = std::tmpfile();
  if (m_file == nullptr) return false;
  std::fflush(stderr);
  m_saved = dup(STDERR_FILENO);
  if (m_saved >= 0 && dup2(fileno(m_file), STDERR_FILENO) < 0) {
    close(m_saved);
    m_saved = -1;
  }
  return m_saved >= 0;
}

std::string StandardErrorFile::End() {
  std::string written;
  if (m_saved < 0) return written;
  std::fflush(stderr);
  dup2(m_saved, STDERR_FILENO);
  close(m_saved);
  m_saved = -1;
  const int fd = fileno(m_file);
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0) {
    written.resize(static_cast<size_t>(size));
    const ssize_t got = pread(fd, written.data(), written.size(), 0);
    written.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    std::fclose(m_file);  // a file that cannot be emptied is not used again
    m_file = nullptr;
  }
  return written;
}

}  // namespace plat
