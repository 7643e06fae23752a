// What the screenshot, write-to-log, event-log and clipboard tests share: a run with its
// variable manager, a test host on the virtual clock and the simulated desktop, actions loaded
// from element text, the Documents folder in a temporary folder, and the log captured.
#pragma once

#include "varact_test_support.h"
#include "../core/base/log_capture.h"
#include "../test_support.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/sim/sim_desktop.h"

#include <cstdlib>
#include <string>

namespace kxtest {

/// Points the Documents folder at a fresh temporary folder for its lifetime.
class ScopedDocuments {
 public:
  ScopedDocuments() {
    if (const char* old = std::getenv("XDG_DOCUMENTS_DIR")) m_old = old, m_had = true;
    setenv("XDG_DOCUMENTS_DIR", m_dir.str().c_str(), 1);
  }
  ~ScopedDocuments() {
    if (m_had) setenv("XDG_DOCUMENTS_DIR", m_old.c_str(), 1); else unsetenv("XDG_DOCUMENTS_DIR");
  }
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::string m_old;
  bool m_had = false;
};

class SysActStage : public ::testing::Test {
 protected:
  SysActStage() { plat::SetDesktop(&desktop); }
  ~SysActStage() override { plat::SetDesktop(nullptr); }

  /// The Windows-style text of a native path.
  static std::wstring Win(const std::filesystem::path& native) {
    return plat::FromNativePath(native.string());
  }
  std::wstring Attribute(IQelCommand& action, const std::wstring& name) {
    std::wstring value;
    run.parser.GetAttribute(action.m_pNode, name, value, false, false);
    return value;
  }

  plat::VirtualClock clock;
  plat::ScopedClock scopedClock{clock};
  plat::sim::SimDesktop desktop;
  ActionRun run;
  LogCapture log;
  ScopedDocuments documents;
  TempDir dir;
};

}  // namespace kxtest
