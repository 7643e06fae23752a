// Choice of the input-window service: the installed one, else the one of the desktop backend.
#include "platform/desktop/message_box.h"

#include "platform/desktop/desktop.h"

#include <atomic>
#include <mutex>
#include <string>

namespace plat {
namespace {

std::atomic<InputWindows*> g_installed{nullptr};

// A backend without input windows yet: every window fails to be created.
class NoInputWindows : public InputWindows {
 public:
  InputWindowResult Run(const InputWindowRequest&) override {
    return {InputWindowOutcome::kCreateFailed, {}};
  }
};

}  // namespace

InputWindows& GetInputWindows() {
  if (InputWindows* installed = g_installed.load()) return *installed;
  if (const DesktopBackend* row = FindDesktopBackend(GetDesktop().BackendName())) {
    return row->inputWindows();
  }
  static NoInputWindows none;
  return none;
}

void SetInputWindows(InputWindows* service) { g_installed.store(service); }

}  // namespace plat
