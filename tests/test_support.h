// Helpers shared by the tests: temporary folders, whole-file reads, environment, time-zone and
// setting overrides, and the check of a raised player error.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

namespace kxtest {

// A virtual clock that runs a step of the test at each pause (counted from 1), as a program
// changes its windows while an action waits.
class PauseHook : public plat::VirtualClock {
 public:
  std::function<void(int pause)> atPause;
  void SleepMs(int64_t ms) override {
    if (atPause) atPause(++m_pauses);
    plat::VirtualClock::SleepMs(ms);
  }

 private:
  int m_pauses = 0;
};

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::string str() const { return m_path.string(); }

 private:
  std::filesystem::path m_path;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A figure of /proc/self/status ("VmRSS", "VmHWM", "VmSize"), in bytes; 0 when it is missing.
inline size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the program holds allocated now (live blocks, as asked for): under the address
// sanitizer from its allocator, else from the C library's heap.
inline size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Sets an environment variable (a null value unsets it) for the lifetime of the object; the
// value before, or its absence, comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1); else unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Sets TZ for the lifetime of the object and restores the zone before it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    m_env.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    m_env.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> m_env;
};

// Gives a setting a value for the lifetime of the object (an empty value afterwards when it
// had none: an empty setting counts as not set).
class ScopedSetting {
 public:
  ScopedSetting(std::wstring name, const std::wstring& value) : m_name(std::move(name)) {
    m_old = plat::Settings::Instance().Find(m_name);
    plat::Settings::Instance().Override(m_name, value);
  }
  ~ScopedSetting() { plat::Settings::Instance().Override(m_name, m_old.value_or(L"")); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::wstring m_name;
  std::optional<std::wstring> m_old;
};

// A raised player error, freed with the pointer.
using QelErrorPtr = std::unique_ptr<CQelException, void (*)(CQelException*)>;

// Runs body and returns the CQelException it raised, or null when it raised none.
template <class Body>
QelErrorPtr CatchQelError(Body&& body) {
  try {
    body();
  } catch (CQelException* error) {
    return {error, &DeleteQelException};
  }
  return {nullptr, &DeleteQelException};
}

// Runs body and expects a CQelException whose type and error text match: each a value or a
// gmock matcher (`_` takes any, `HasSubstr` a part). The error is returned for checks of its
// other parts, null when none was raised.
template <class Body, class Type, class Text>
QelErrorPtr ExpectQelError(Body&& body, Type type, Text text) {
  QelErrorPtr error = CatchQelError(body);
  if (!error) {
    ADD_FAILURE() << "no error; expected one whose type " << ::testing::DescribeMatcher<int>(type)
                  << " and whose text " << ::testing::DescribeMatcher<const std::wstring&>(text);
    return error;
  }
  EXPECT_THAT(error->GetType(), type) << plat::ToUtf8(error->GetErrorText());
  EXPECT_THAT(error->GetErrorText(), text);
  return error;
}

// Runs body and expects no CQelException from it (one raised is reported and freed).
template <class Body>
void ExpectNoQelError(Body&& body) {
  if (QelErrorPtr error = CatchQelError(body)) {
    ADD_FAILURE() << "unexpected error of type " << error->GetType() << ": "
                  << plat::ToUtf8(error->GetErrorText());
  }
}

// Runs a shell command and returns its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

/// The provisioned OCR language folders (scripts/provision-ocr-langs): the ocrlangs setting's
/// variable, else the spelling of earlier releases, else the script's default.
inline std::filesystem::path ProvisionedLangs() {
  for (const char* name : {"KESTRIX_OCRLANGS", "KESTRIX_OCR_LANGS"})
    if (const char* folder = std::getenv(name); folder && *folder) return folder;
  return "/usr/local/share/kestrix/langs";
}

}  // namespace kxtest
