// Captures what the process-wide log receives while the object lives: the log is opened on a
// file of its own at the chosen level, and Lines() gives the texts written so far without
// their time stamps and thread ids (Text() the whole file as written).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/base/log_manager.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace kxtest {

class LogCapture {
 public:
  explicit LogCapture(int level = 5) : m_oldLevel(CLogManager::s_logLevel) {
    CLogManager::s_logLevel = level;
    CLogManager::GetInstance()->Open(plat::FromNativePath((m_dir.path() / "capture.log").string()));
  }
  ~LogCapture() {
    CLogManager::GetInstance()->Close();
    CLogManager::s_logLevel = m_oldLevel;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return ReadFile(m_dir.path() / "capture.log"); }
  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> out;
    std::istringstream in(Text());
    std::string line;
    // "2022-12-12 06:22:42.007  " + six characters of thread id + "  "
    constexpr size_t kPrefix = 23 + 2 + 6 + 2;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(plat::FromUtf8(line.size() >= kPrefix ? line.substr(kPrefix) : line));
    }
    return out;
  }
  bool Contains(const std::wstring& text) const {
    for (const std::wstring& line : Lines())
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }

 private:
  TempDir m_dir;
  int m_oldLevel;
};

}  // namespace kxtest
