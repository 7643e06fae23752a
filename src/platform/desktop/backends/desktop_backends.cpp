// The desktop backends of the program: the simulated desktop and the X11 desktop, handed to
// the desktop interface as the program starts. This file is linked whole into every program
// that links the backends (kx_platform_desktop_backends), so that the list is there before main
// runs without any room of the program naming a backend.
#include "platform/base/settings.h"
#include "platform/desktop/balloon.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/message_box.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/desktop/sim/sim_message_box.h"
#include "platform/desktop/x11/x11_backend.h"

namespace plat {
namespace {

std::unique_ptr<Desktop> CreateSim() { return sim::CreateSimDesktopFromSettings(); }

std::unique_ptr<Balloon> CreateSimBalloon() {
  return std::make_unique<SimBalloonWindow>(/*keepJournal=*/false);
}

// The simulated input windows answer from the script of the settings, queued once.
InputWindows& SimInputWindowsOfSettings() {
  static sim::SimInputWindows* simulated = [] {
    auto* windows = new sim::SimInputWindows();
    windows->QueueScript(Settings::Instance().Get(setting::kSimInputAnswers));
    return windows;
  }();
  return *simulated;
}

std::unique_ptr<Desktop> CreateX11() { return x11::CreateX11Desktop(); }

std::unique_ptr<Balloon> CreateX11Balloon() { return x11::CreateX11Balloon(); }

const DesktopBackend kBackends[] = {
    {kSimBackend, "simulated in-memory desktop (scene file, journal)", &CreateSim,
     &CreateSimBalloon, &SimInputWindowsOfSettings},
    {kX11Backend, "X11 desktop through XTest, EWMH and XShm", &CreateX11, &CreateX11Balloon,
     &x11::X11InputWindows},
};

// Set during the program's static initialisation; the interface's own list is constant-
// initialised, so it is in place whichever file starts first.
[[maybe_unused]] const bool g_handedIn = (SetDesktopBackends(kBackends), true);

}  // namespace
}  // namespace plat
