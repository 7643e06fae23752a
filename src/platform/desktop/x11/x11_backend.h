// The x11 desktop backend as the rest of the program sees it: creation by the backend table
// and its input-window service. No X header is included here; only the files of
// this folder talk to Xlib.
#pragma once

#include <memory>
#include <string>

namespace plat {
class Balloon;
class Desktop;
class InputWindows;
}  // namespace plat

namespace plat::x11 {

/// Opens the display named by displayName (empty: $DISPLAY) and probes XTEST, XShm, XFixes
/// and the window manager's EWMH support once. Throws DesktopUnavailable ("x11 not
/// available: ...") when there is no display name or the server cannot be reached.
std::unique_ptr<Desktop> CreateX11Desktop(const std::string& displayName = {});

/// The balloon as an override-redirect X window on that display (empty: $DISPLAY); throws
/// BalloonError when there is none.
std::unique_ptr<Balloon> CreateX11Balloon(const std::string& displayName = {});

/// Input windows as small top-most X windows on $DISPLAY.
InputWindows& X11InputWindows();

}  // namespace plat::x11
