// Test support for the variable tests: captures the lines the comparisons log, and runs a
// block under a chosen time zone.
#pragma once

#include "core/base/log_manager.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

// Opens the process log on a file of its own at the most detailed level, and collects what the
// log echoes to standard output while a block runs.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kx_variable_test_" + std::to_string(getpid()) + ".log");
    CLogManager::GetInstance()->Open(plat::FromNativePath(file.string()));
    m_previousLevel = CLogManager::s_logLevel;
    CLogManager::s_logLevel = 5;
  }
  void TearDown() override {
    CLogManager::s_logLevel = m_previousLevel;
    CLogManager::GetInstance()->Close();
  }
  void StartCapture() { ::testing::internal::CaptureStdout(); }
  std::string StopCapture() { return ::testing::internal::GetCapturedStdout(); }

 private:
  int m_previousLevel = 0;
};

// Sets TZ for its lifetime and restores the zone before it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_previous = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_previous) {
      setenv("TZ", m_previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> m_previous;
};

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
