// Choice of the input-window service: the installed one, else the one of the desktop backend.
#include "platform/desktop/message_box.h"

#include "platform/desktop/desktop.h"
#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_message_box.h"
#include "platform/desktop/x11/x11_backend.h"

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
  const std::wstring backend = GetDesktop().BackendName();
  if (backend == kX11Backend) return x11::X11InputWindows();
  if (backend != kSimBackend) {
    static NoInputWindows none;
    return none;
  }
  static sim::SimInputWindows* simulated = [] {
    auto* windows = new sim::SimInputWindows();
    windows->QueueScript(Settings::Instance().Get(setting::kSimInputAnswers));
    return windows;
  }();
  return *simulated;
}

void SetInputWindows(InputWindows* service) { g_installed.store(service); }

}  // namespace plat
