// What the web tests share besides the fixture server: a scratch current folder for the
// action's answer files, and a run of the HTTP client action from element text.
#pragma once

#include "../actions/action_fixture.h"
#include "fixture_server.h"
#include "web/http_client_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kxtest {

/// Makes a fresh folder the current folder for the object's lifetime: the action writes its
/// answer files relative to it.
class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder() : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(m_dir.path());
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(m_old); }
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::filesystem::path m_old;
};

/// Runs the action as the step loop does; gives the error text of a failed run (empty for
/// success) after checking that a failure is an execution error.
inline std::wstring RunHttp(ActionRun& run, HttpClientCommand& action) {
  const QelErrorPtr error = CatchQelError([&] { run.Run(action); });
  if (!error) return L"";
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  return error->GetErrorText();
}

}  // namespace kxtest
