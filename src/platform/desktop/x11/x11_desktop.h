// The x11 desktop: the desktop interface over Xlib with XTest (synthetic input), XShm (fast
// captures), Composite (window pictures), Shape (the click marker), XFixes (clipboard owner changes) and XKB (the keyboard map), EWMH where a
// window manager provides it and plain X where none runs. Private to this folder: it is the
// one header that includes X headers. Every operation takes the desktop's lock, so the
// signal thread of the host may release held keys while the player's thread works.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace plat::x11 {

/// Catches the X errors raised by the requests between construction and Check(): the
/// requests are synchronised, so an error of a bad window id or an unviewable drawable is
/// reported here (and logged) instead of ending the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  /// Synchronises and returns the first error code caught (0: none).
  int Check();

 private:
  Display* m_display;
  int (*m_previous)(Display*, XErrorEvent*);
};

/// The atoms the backend uses, interned once.
struct Atoms {
  Atom netSupported, netSupportingWmCheck, netClientList, netClientListStacking,
      netActiveWindow, netWmName, netWmPid, netWmState, netWmStateHidden,
      netWmStateMaxVert, netWmStateMaxHorz, netWmStateAbove, netFrameExtents,
      netMoveResizeWindow, netCloseWindow, netWmWindowType, netWmWindowTypeDialog,
      netWmWindowTypeNotification, utf8String, wmProtocols, wmDeleteWindow, wmState,
      wmChangeState, clipboard, targets, text, textPlain, imageBmp, imagePng, incr,
      xkbRulesNames, kestrixSelection, netWmPing;
  void Intern(Display* display);
};

class X11Clipboard;

/// True once a connection of the process to the X server has broken; the reason names the
/// display ("the connection to the X server :5 is lost"), empty before.
bool ServerLost();
std::string ServerLostReason();

class X11Desktop : public Desktop {
 public:
  X11Desktop(Display* display, std::string displayName);
  ~X11Desktop() override;
  const wchar_t* BackendName() const override { return kX11Backend; }

  Display* display() const { return m_dpy; }
  const Atoms& atoms() const { return m_atoms; }
  const std::string& displayName() const { return m_displayName; }

 protected:
  uint32_t DoSendInput(const std::vector<InputEvent>& events) override;
  int16_t DoVkKeyScan(wchar_t ch) override;
  uint32_t DoMapVirtualKey(uint32_t code, uint32_t mapType) override;
  int16_t DoGetKeyState(int vkCode, bool async) override;
  std::wstring DoKeyboardLayoutName() override;
  bool DoActivateKeyboardLayout(const std::wstring& name) override;
  bool DoBlockInput(bool block) override;
  bool DoLockWorkStation() override;
  bool DoGetCursorPos(Point& pos) override;
  bool DoSetCursorPos(int x, int y) override;
  Hwnd DoGetDesktopWindow() override;
  bool DoEnumWindows(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) override;
  Hwnd DoGetWindow(Hwnd window, WindowRelation relation) override;
  Hwnd DoGetParent(Hwnd window) override;
  Hwnd DoFindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                      const std::wstring* title) override;
  bool DoIsWindow(Hwnd window) override;
  uint32_t DoGetWindowStyle(Hwnd window) override;
  bool DoGetWindowText(Hwnd window, std::wstring& text) override;
  bool DoGetClassName(Hwnd window, std::wstring& name) override;
  uint32_t DoGetWindowThreadProcessId(Hwnd window, uint32_t& pid) override;
  bool DoQueryProcessImageName(uint32_t pid, std::wstring& path) override;
  bool DoGetWindowRect(Hwnd window, Rect& rect) override;
  Hwnd DoWindowFromPoint(Point p) override;
  Hwnd DoGetForegroundWindow() override;
  bool DoSetForegroundWindow(Hwnd window) override;
  bool DoBringWindowToTop(Hwnd window) override;
  Hwnd DoGetFocus() override;
  bool DoShowWindow(Hwnd window, ShowCommand command) override;
  bool DoMoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) override;
  bool DoPostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam) override;
  bool DoScreenSize(int& width, int& height) override;
  bool DoCaptureScreen(const Rect& area, Image& out) override;
  bool DoCaptureWindow(Hwnd window, Image& out, bool& screenArea) override;
  bool DoDrawClickMarker(Point at) override;
  void DoEndClickMarker() override;
  bool DoOpenClipboard(Hwnd owner) override;
  bool DoCloseClipboard() override;
  bool DoEmptyClipboard() override;
  bool DoIsClipboardFormatAvailable(uint32_t format) override;
  uint32_t DoGetClipboardSequenceNumber() override;
  bool DoSetClipboardText(uint32_t format, const std::wstring& text) override;
  bool DoGetClipboardText(uint32_t format, std::wstring& text) override;
  bool DoSetClipboardBitmap(const Image& image) override;
  bool DoGetClipboardBitmap(Image& image) override;
  int DoMessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                   uint32_t timeoutMs) override;
  void DoReleaseHeldInput() override;
  void DoRestoreKeyboard() override;
  std::string DoLostReason() const override { return ServerLostReason(); }

 private:
  // x11_desktop.cpp
  void Probe();
  /// True while a window manager announces EWMH support on the root window.
  bool HasWm();
  bool WmSupports(Atom atom);

  // x11_keyboard.cpp
  struct KeyInfo {
    uint8_t vk = 0;       // the virtual key of this keycode (0: none)
    bool spare = false;   // no symbol on the map: ours for the Unicode road
  };
  void LoadKeymap();
  void EnsureKeymap();
  KeySym SymAt(int keycode, int group, int level) const;
  int ActiveGroup();
  /// The server's keys down; modifiersOnly when only keys of the modifier map are looked at.
  void KeysDownNow(char keys[32], bool modifiersOnly);
  /// The modifiers that the keys down in the last reading stand for (by the modifier map),
  /// leaving out the key `except`.
  unsigned ModsOfKeysDown(int except = 0) const;
  /// The shift state (1 Shift, 2 Ctrl, 4 Alt, 6 AltGr) that selects a level of a key; -1
  /// when the level needs another modifier.
  int LevelShiftState(int keycode, int group, int level) const;
  int KeycodeForVk(uint8_t vk);
  void KeyEventX(const InputEvent& e);
  void UnicodeEventX(const InputEvent& e);
  int SpareKeycodeFor(KeySym sym);
  /// Waits what is left of kSpareReuseMs since a spare key's use at `usedAt` (steady
  /// milliseconds of the clock service): a client reads the map only when it handles the key
  /// event, which under load can be well after the event was sent.
  void WaitForLateReaders(int64_t usedAt);
  void FakeKey(int keycode, bool press);
  void PrintScreen();
  std::vector<std::string> LayoutNames();
  void RestoreSpareKeys();

  // x11_mouse.cpp
  void MouseEventX(const InputEvent& e);
  void FakeButton(int button, bool press);
  /// Before the first key after a button press: waits, bounded, until the window manager has
  /// given the focus to the window that the click landed on, when it is to get it.
  void LetClickFocusSettle();

  // x11_windows.cpp
  std::vector<Window> TopLevels();
  std::vector<Window> ChildrenTopFirst(Window w);
  bool IsTopLevel(Window w);
  bool IsManagedClient(Window w);  // in the window manager's client list
  Window TopLevelOf(Window w);
  Window ParentOf(Window w);
  bool ReadCardinals(Window w, Atom property, Atom type, std::vector<unsigned long>& out);
  bool HasAtomInList(Window w, Atom property, Atom value);
  long WmStateOf(Window w);
  bool Minimized(Window w);
  bool Maximized(Window w);
  /// Asks the manager to take the window out of the maximised state (either direction) and
  /// waits, bounded, until it has and the window has its own size again.
  void LeaveMaximized(Window w);
  void SendWmState(Window w, long action, Atom a, Atom b);
  void SendClientMessage(Window w, Atom type, long d0, long d1 = 0, long d2 = 0, long d3 = 0,
                         long d4 = 0);
  bool FrameExtents(Window w, int& left, int& right, int& top, int& bottom);
  bool ClientGeometry(Window w, Rect& client);
  bool Activate(Window top);
  /// Checks a condition until it holds, for up to ms milliseconds of real time (the server
  /// is real), again at every event the server sends.
  bool WaitFor(int ms, const std::function<bool()>& condition);
  /// Asks for the window's property, map and configure events, which wake WaitFor.
  void Watch(Window w);
  void DrainEvents();

  // x11_clipboard.cpp
  /// True when the events hold a key or button and we own the selection.
  bool InputMayPaste(const std::vector<InputEvent>& events);
  /// Waits (bounded) until the focused client has handled the input just sent and has been
  /// answered every request for our selection it made since requestsBefore.
  void LetPasteFinish(uint64_t requestsBefore);

  // x11_screen.cpp
  bool AttachShm();
  XImage* FetchArea(const Rect& clipped, bool* shared);
  void CopyPixels(XImage* image, Image& out, int dstX, int dstY);
  void ReleaseShm();
  /// Has the server write the area (wholly on the screen, of out's size) straight into out's
  /// pixels, whose buffer is a segment of its own, and makes them opaque. False, with out as it
  /// was, when this road cannot serve.
  bool CaptureInPlace(const Rect& area, Image& out);
  /// The server's attachment of a picture's segment, made on its first capture; null when the
  /// server cannot attach it.
  XShmSegmentInfo* AttachPixels(const PixelSegment& segment, uint8_t* buffer);
  /// Detaches the segments whose pictures are gone (all of them with `all`).
  void DetachPixels(bool all);
  /// The child of the root that holds the window (its frame under a window manager); 0 for
  /// the root or a window that is gone.
  Window RootChildOf(Window w);
  /// The area r (screen coordinates) of the window's own picture, kept by the server while
  /// Composite redirects the root's children; false when it cannot be read.
  bool CaptureOwnPixels(Window window, const Rect& r, Image& out);
  /// Unmaps the click marker's window when it is shown.
  void HideClickMarker();

  mutable std::recursive_mutex m_lock;
  Display* m_dpy = nullptr;
  std::string m_displayName;
  Window m_root = 0;
  int m_screen = 0;
  Atoms m_atoms{};
  bool m_hasXTest = false;
  bool m_hasShm = false;
  bool m_hasXFixes = false;
  bool m_hasComposite = false;  // the root's children are redirected: windows keep their pixels
  int m_xkbEventBase = 0;

  // keyboard
  XkbDescPtr m_xkb = nullptr;
  bool m_keymapDirty = true;
  int m_group = 0;             // the locked group, followed through XkbStateNotify
  bool m_groupKnown = false;
  static constexpr int64_t kKeysFreshMs = 10;
  // How long the reading serves the modifier keys while the base modifiers agree with it.
  static constexpr int64_t kModifiersFreshMs = 1000;
  char m_keysDown[32] = {};    // the server's key map as last read, with our own changes since
  int64_t m_keysReadAt = -1;   // steady milliseconds of that reading
  unsigned m_baseMods = 0;     // the server's base modifiers, followed through XkbStateNotify
  bool m_baseModsKnown = false;
  std::vector<int> m_modifierKeys;  // keycodes that the modifier map gives a modifier
  KeyInfo m_keys[256] = {};
  int m_vkToKeycode[256] = {};
  int m_keyPressed[256] = {};         // our presses not yet released, by keycode
  bool m_vkLogicalDown[256] = {};     // what our events made of the virtual keys
  std::map<uint32_t, int> m_spareOf;  // character keysym -> its spare keycode
  std::set<int> m_lentKeys;  // spare keycodes given a character, until they are emptied again
  std::vector<int> m_spareOrder;      // spare keycodes, in order of use
  int64_t m_spareUsedAt[256] = {};     // the clock service's steady milliseconds of each spare key's last use
  std::map<uint32_t, int> m_unicodeDown;  // character -> keycode pressed for it
  bool m_inputEnded = false;  // the run was stopped: no further input
  std::map<uint8_t, int> m_numpadSpare;  // keypad digit's virtual key -> spare keycode pressed
  uint16_t m_highSurrogate = 0;
  struct AltGrPress {
    int keycode;
    bool ctrlWasDown;
    bool altWasDown;
  };
  std::map<int, AltGrPress> m_altGrKeys;
  std::wstring m_altDigits;  // keypad digits typed while Alt is held  // keys pressed as AltGr combinations
  bool m_warnedLayout = false;
  bool m_warnedBlock = false;

  // mouse
  int m_buttonPressed[8] = {};
  int m_wheelRemainder = 0;
  bool m_clickPending = false;  // a button went down since the last key

  // windows without a window manager: what ShowWindow did to them
  std::set<Window> m_minimizedNoWm;
  std::map<Window, Rect> m_maximizedNoWm;

  // screen
  XShmSegmentInfo m_shm{};
  bool m_shmAttached = false;
  size_t m_shmSize = 0;
  // The segments of callers' pictures that the server has attached, kept from one capture to
  // the next: an attachment costs the server the first touch of every page.
  struct AttachedPixels {
    uint64_t serial;
    XShmSegmentInfo info;
    uint64_t lastUse;
  };
  static constexpr size_t kMaxAttachedPixels = 4;  // the least recently used goes first
  std::vector<AttachedPixels> m_attachedPixels;
  uint64_t m_pixelUses = 0;
  bool m_pixelsUnattachable = false;  // the server refused a picture's segment once
  Window m_marker = 0;         // the click marker's shaped override-redirect window
  bool m_markerShown = false;

  // clipboard (x11_clipboard.cpp)
  std::unique_ptr<X11Clipboard> m_clipboard;
  bool m_clipOpen = false;
  Hwnd m_clipOwner = kNullWindow;
};

}  // namespace plat::x11
