// The x11 desktop backend as the rest of the program sees it: creation by the backend table
// and its input-window and balloon services. No X header is included here; only the files of
// this folder talk to Xlib.
#pragma once

#include <memory>
#include <string>

namespace plat {
class Desktop;
class InputWindows;
class BalloonWindow;
}  // namespace plat

namespace plat::x11 {

/// Opens the display named by displayName (empty: $DISPLAY) and probes XTEST, XShm, XFixes
/// and the window manager's EWMH support once. Throws DesktopUnavailable ("x11 not
/// available: ...") when there is no display name or the server cannot be reached.
std::unique_ptr<Desktop> CreateX11Desktop(const std::string& displayName = {});

/// Input windows as small X windows on the display of the given x11 desktop.
InputWindows& X11InputWindows();

/// A balloon window of our own on $DISPLAY: override-redirect, never focused, always on top.
/// Throws BalloonError when the display cannot be opened.
std::unique_ptr<BalloonWindow> CreateX11Balloon();

}  // namespace plat::x11
