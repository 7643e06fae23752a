/*
 * Turns plain strings and the process id into window properties through Xlib; the last change
 * stays queued until the caller's next flush or round trip.
 */
#include "platform/desktop/x11/x11_own_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace plat::x11 {

std::string Latin1(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Latin-1 codes equal the first 256 code points: 0xE9 stays byte 0xE9, 0x20AC becomes '?'.
  for (wchar_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

void SetAtomProperty(Display* display, Window window, const char* property, const char* atom) {
  Atom value = XInternAtom(display, atom, False);
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

void MarkOwnWindow(Display* display, Window window, const char* className,
                   const char* windowType) {
  XClassHint hint{const_cast<char*>("kestrix"), const_cast<char*>(className)};
  XSetClassHint(display, window, &hint);
  if (windowType != nullptr) {
    SetAtomProperty(display, window, "_NET_WM_WINDOW_TYPE",
                    (std::string("_NET_WM_WINDOW_TYPE_") + windowType).c_str());
  }
  // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a pid_t passed
  // directly would be read past its end.
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
}

}  // namespace plat::x11
