// Test support for the variable tests: captures the lines the comparisons log, and runs a
// block under a chosen time zone.
#pragma once

#include "core/base/log_manager.h"
#include "platform/base/paths.h"

#include "../../test_support.h"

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

using kxtest::ScopedTimeZone;

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
