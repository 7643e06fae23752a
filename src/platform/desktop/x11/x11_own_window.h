// What the player's own X windows (the balloon, message boxes and the input window) share:
// their marks, by which window lookups know them as the player's, and the core fonts' text.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace plat::x11 {

/// The text in Latin-1, the core fonts' encoding; '?' for what it cannot hold.
std::string Latin1(const std::wstring& text);

/// Marks a window as the player's: its class ("kestrix", className), its window type
/// (_NET_WM_WINDOW_TYPE_<windowType>) when one is given, and this process (_NET_WM_PID).
void MarkOwnWindow(Display* display, Window window, const char* className,
                   const char* windowType = nullptr);

/// Sets the window's ATOM property to the one atom named.
void SetAtomProperty(Display* display, Window window, const char* property, const char* atom);

}  // namespace plat::x11
