// The desktop interface: keyboard, mouse, windows, screen, clipboard and message boxes of the
// interactive desktop, in place of the Windows input, window, screen and clipboard services.
// Windows meanings are kept (virtual-key codes, window handles, show commands, error numbers)
// so that the player's logic reads as it would against the Windows calls. Backends (the
// backend list at the end) implement the protected Do* operations; the public operations
// check their arguments once, here, for every backend.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/service_error.h"
#include "platform/desktop/pixel_memory.h"

namespace plat {

class Balloon;
class InputWindows;

/// A window handle; 0 is the null handle. Values are the backend's own (the sim counts up
/// from 0x10010, x11 uses X window ids); the desktop window has its own non-null handle.
using Hwnd = uint64_t;
inline constexpr Hwnd kNullWindow = 0;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

/// A rectangle as Windows gives it: right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

/// A picture of 32-bit pixels, blue, green, red, alpha (alpha 255 on captures), rows
/// top-down, stride width * 4 with no padding. An empty image has width and height 0.
struct Image {
  int width = 0;
  int height = 0;
  PixelBytes bgra;  // width * height * 4 bytes

  Image() = default;
  /// A width x height image filled with one colour given as 0xRRGGBB.
  Image(int w, int h, uint32_t rgb = 0);
  bool Empty() const { return width <= 0 || height <= 0; }
  /// The pixel at (x, y) as 0xRRGGBB; the caller keeps x, y inside the image.
  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t rgb);
  bool operator==(const Image&) const = default;
};

/// Virtual-key codes used by name in the player (the Windows values).
namespace vk {
inline constexpr uint8_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10,
                         kControl = 0x11, kMenu = 0x12, kPause = 0x13, kCapital = 0x14,
                         kEscape = 0x1B, kSpace = 0x20, kSnapshot = 0x2C, kLWin = 0x5B,
                         kRWin = 0x5C, kNumpad0 = 0x60, kNumpad9 = 0x69, kNumLock = 0x90,
                         kScroll = 0x91, kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2,
                         kRControl = 0xA3, kLMenu = 0xA4, kRMenu = 0xA5;
}  // namespace vk

/// Flags of a keyboard event (keybd_event / KEYBDINPUT.dwFlags).
namespace keyflag {
inline constexpr uint32_t kExtended = 0x1;
inline constexpr uint32_t kKeyUp = 0x2;
inline constexpr uint32_t kUnicode = 0x4;
inline constexpr uint32_t kScanCode = 0x8;
}  // namespace keyflag

/// Flags of a mouse event (MOUSEINPUT.dwFlags).
namespace mouseflag {
inline constexpr uint32_t kMove = 0x0001;
inline constexpr uint32_t kLeftDown = 0x0002;
inline constexpr uint32_t kLeftUp = 0x0004;
inline constexpr uint32_t kRightDown = 0x0008;
inline constexpr uint32_t kRightUp = 0x0010;
inline constexpr uint32_t kMiddleDown = 0x0020;
inline constexpr uint32_t kMiddleUp = 0x0040;
inline constexpr uint32_t kWheel = 0x0800;
inline constexpr uint32_t kAbsolute = 0x8000;
}  // namespace mouseflag

/// One synthetic input record (INPUT): a key or a mouse event.
struct InputEvent {
  enum class Kind { kMouse = 0, kKeyboard = 1 };
  Kind kind = Kind::kKeyboard;
  // Keyboard: virtual key (0 with keyflag::kUnicode), scan code or the UTF-16 unit, flags.
  uint16_t vk = 0;
  uint16_t scan = 0;
  // Mouse: movement (absolute 0..65535 over the primary screen with kAbsolute), wheel data.
  int dx = 0;
  int dy = 0;
  int32_t mouseData = 0;
  uint32_t flags = 0;
  uint32_t time = 0;

  static InputEvent Key(uint16_t vk, uint16_t scan, uint32_t flags);
  static InputEvent Mouse(int dx, int dy, int32_t data, uint32_t flags);
};

/// Show commands (ShowWindow).
enum class ShowCommand : int {
  kHide = 0,             //!< SW_HIDE
  kShowNormal = 1,       //!< SW_SHOWNORMAL: show and restore
  kShowMinimized = 2,    //!< SW_SHOWMINIMIZED
  kMaximize = 3,         //!< SW_MAXIMIZE / SW_SHOWMAXIMIZED
  kShowNoActivate = 4,   //!< SW_SHOWNOACTIVATE
  kShow = 5,             //!< SW_SHOW
  kMinimize = 6,         //!< SW_MINIMIZE: minimise and activate the next window
  kShowMinNoActive = 7,  //!< SW_SHOWMINNOACTIVE
  kShowNa = 8,           //!< SW_SHOWNA
  kRestore = 9,          //!< SW_RESTORE
  kShowDefault = 10,     //!< SW_SHOWDEFAULT
  kForceMinimize = 11,   //!< SW_FORCEMINIMIZE
};

/// Relations for GetWindow.
enum class WindowRelation : int {
  kFirst = 0,  //!< GW_HWNDFIRST: first sibling in Z order
  kLast = 1,   //!< GW_HWNDLAST
  kNext = 2,   //!< GW_HWNDNEXT: the sibling below
  kPrev = 3,   //!< GW_HWNDPREV
  kOwner = 4,  //!< GW_OWNER
  kChild = 5,  //!< GW_CHILD: topmost child
};

/// Window messages and system commands the player posts.
namespace wm {
inline constexpr uint32_t kClose = 0x0010;       // WM_CLOSE
inline constexpr uint32_t kSysCommand = 0x0112;  // WM_SYSCOMMAND
inline constexpr uint32_t kScMinimize = 0xF020;  // SC_MINIMIZE
inline constexpr uint32_t kScMaximize = 0xF030;  // SC_MAXIMIZE
inline constexpr uint32_t kScClose = 0xF060;     // SC_CLOSE
inline constexpr uint32_t kScRestore = 0xF120;   // SC_RESTORE
}  // namespace wm

/// Window style bits (GetWindowLong with GWL_STYLE).
namespace ws {
inline constexpr int kGwlStyle = -16;
inline constexpr uint32_t kChild = 0x40000000;
inline constexpr uint32_t kVisible = 0x10000000;
inline constexpr uint32_t kMinimize = 0x20000000;
inline constexpr uint32_t kMaximize = 0x01000000;
}  // namespace ws

/// Clipboard formats.
namespace cf {
inline constexpr uint32_t kText = 1;          // CF_TEXT: single-byte text (the ANSI code page)
inline constexpr uint32_t kBitmap = 2;        // CF_BITMAP
inline constexpr uint32_t kDib = 8;           // CF_DIB
inline constexpr uint32_t kUnicodeText = 13;  // CF_UNICODETEXT
}  // namespace cf

/// Message-box styles and answers (MessageBox).
namespace mb {
inline constexpr uint32_t kOk = 0x0, kOkCancel = 0x1, kYesNo = 0x4;
inline constexpr uint32_t kIconError = 0x10, kIconQuestion = 0x20, kIconWarning = 0x30,
                          kIconInformation = 0x40;
inline constexpr uint32_t kSetForeground = 0x10000, kTopmost = 0x40000;
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7, kIdTimeout = 32000;
}  // namespace mb

/// Windows error numbers of the desktop calls that win_error.h does not name.
namespace deskerr {
inline constexpr uint32_t kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr uint32_t kClipboardNotOpen = 1418;   // ERROR_CLIPBOARD_NOT_OPEN
inline constexpr uint32_t kInvalidIndex = 1413;       // ERROR_INVALID_INDEX
}  // namespace deskerr

/// The kinds of operation a backend can be told to fail (sim) and that the journal names.
enum class DesktopOp : int {
  kInput = 0,         //!< SendInput, keybd_event, SetCursorPos
  kKeyboardQuery,     //!< layout, VkKeyScan, MapVirtualKey, key states
  kWindowQuery,       //!< enumeration, find, text, class, rectangle, process
  kWindowChange,      //!< show, move, foreground, post message
  kCapture,           //!< screen and window captures
  kClipboard,         //!< open, close, empty, set, get
  kMessageBox,        //!< message boxes
  kSystem,            //!< input blocking, workstation lock
  kCount
};
/// The lower-case name of an operation kind ("input", "keyboard", "windowquery"...).
const wchar_t* DesktopOpName(DesktopOp op);

/// The desktop of the session. Operations that stand in for a Windows call keep its failure
/// shape: false, 0 or null, with the Windows error number in LastError() (the thread's last
/// error, as GetLastError). An operation that the backend does not have yet throws
/// DesktopUnsupported naming the backend and the operation.
class Desktop {
 public:
  virtual ~Desktop() = default;
  /// The backend's name in the backend list (kSimBackend, kX11Backend).
  virtual const wchar_t* BackendName() const = 0;
  /// Writes out what the backend keeps of the work done so far where the settings ask for it
  /// (the simulated desktop's journal); the programs call it when a piece of work ends, and
  /// may call it again. Nothing on a backend that keeps nothing.
  virtual void Finish() {}

  // ---- keyboard -------------------------------------------------------------------------
  /// SendInput: submits the events in order; returns the number inserted (less than the
  /// count on failure, with LastError set). An empty list inserts 0 and is no failure.
  uint32_t SendInput(const std::vector<InputEvent>& events);
  /// keybd_event: one key event; failures are silent as in Windows (see LastError).
  void KeyEvent(uint8_t vk, uint8_t scan, uint32_t flags);
  /// VkKeyScanExW on the active layout: low byte the virtual key, high byte the shift state
  /// (1 Shift, 2 Ctrl, 4 Alt; Ctrl+Alt is AltGr); -1 when no key gives the character. A dead
  /// key's own character gives its key.
  int16_t VkKeyScan(wchar_t ch);
  /// MapVirtualKeyW: type 0 virtual key to scan code, 1 scan code to virtual key, 2 virtual
  /// key to its unshifted character (dead keys with bit 0x80000000); 0 when there is none.
  uint32_t MapVirtualKey(uint32_t code, uint32_t mapType);
  /// GetKeyState / GetAsyncKeyState: bit 0x8000 when down, bit 1 the toggle state.
  int16_t GetKeyState(int vkCode);
  int16_t GetAsyncKeyState(int vkCode);
  /// GetKeyboardLayoutNameW of the active layout: 8 hexadecimal digits ("00000409").
  std::wstring KeyboardLayoutName();
  /// Makes a layout active (LoadKeyboardLayout with activation); false with
  /// ERROR_INVALID_PARAMETER (87) for a layout the backend does not know.
  bool ActivateKeyboardLayout(const std::wstring& name);
  /// BlockInput: true on success. While blocked, the user's own input does not arrive;
  /// synthetic input of this process still does.
  bool BlockInput(bool block);
  /// LockWorkStation: true when the lock was started.
  bool LockWorkStation();
  /// A mark of the input held now: ReleaseHeldInputSince(mark) later releases only the keys
  /// and buttons pressed after it (and still down), so that a failing step lets go of what
  /// it pressed and leaves what the scenario held on purpose before it.
  /// Process-wide and cheap: asking needs no desktop (a step that presses nothing makes none).
  static uint64_t HeldInputMark() { return s_pressCount.load(std::memory_order_relaxed); }
  void ReleaseHeldInputSince(uint64_t mark);
  /// Releases every key and mouse button that this process pressed and has not released
  /// yet (newest first): at the end of a run, or when it is stopped.
  void ReleaseHeldInput();
  /// The run is stopped from outside: everything held is released and the keyboard is put back
  /// as the desktop found it (what the backend's destructor would do, for a process that ends
  /// without destroying it).
  void EndInputForExit();
  /// Empty while the desktop's display server can be reached; once the connection to it has
  /// broken (an X server that ended), what was lost. Every operation fails from then on, and
  /// the run is to end.
  std::string LostReason() const { return DoLostReason(); }

  // ---- mouse ----------------------------------------------------------------------------
  /// GetCursorPos: false with LastError on failure.
  bool GetCursorPos(Point* pos);
  bool SetCursorPos(int x, int y);

  // ---- windows --------------------------------------------------------------------------
  /// GetDesktopWindow: the root of the window tree; never null.
  Hwnd GetDesktopWindow();
  /// EnumWindows: the top-level windows in Z order, topmost first. The callback returns
  /// false to stop. Returns false only when the enumeration itself failed (LastError).
  bool EnumWindows(const std::function<bool(Hwnd)>& callback);
  /// EnumChildWindows: every descendant of parent, depth first, children in Z order.
  bool EnumChildWindows(Hwnd parent, const std::function<bool(Hwnd)>& callback);
  /// GetWindow: the related window, or null (also for a relation that has none).
  Hwnd GetWindow(Hwnd window, WindowRelation relation);
  /// GetParent: the parent of a child window; null for a top-level window.
  Hwnd GetParent(Hwnd window);
  /// FindWindowW / FindWindowExW: the first window below childAfter (null: from the top)
  /// among the children of parent (null: the top-level windows) whose class and whole
  /// title equal the given texts without regard to letter case; an empty class or a null
  /// title pointer matches any. Null when none.
  Hwnd FindWindow(const std::wstring* className, const std::wstring* title);
  Hwnd FindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                    const std::wstring* title);
  bool IsWindow(Hwnd window);
  /// IsWindowVisible: the window and all its ancestors have the visible style.
  bool IsWindowVisible(Hwnd window);
  bool IsIconic(Hwnd window);
  bool IsZoomed(Hwnd window);
  /// GetWindowLongW: GWL_STYLE (ws::) only here; 0 with LastError for others.
  uint32_t GetWindowLong(Hwnd window, int index);
  /// GetWindowTextW: the whole title; empty (with LastError) for an invalid window.
  std::wstring GetWindowText(Hwnd window);
  std::wstring GetClassName(Hwnd window);
  /// GetWindowThreadProcessId: the creating thread's id; *pid receives the process id.
  /// 0 for an invalid window.
  uint32_t GetWindowThreadProcessId(Hwnd window, uint32_t* pid);
  /// QueryFullProcessImageNameW for a process id: the image path in Windows form
  /// ("C:\Windows\notepad.exe"); false with LastError when the process cannot be opened.
  bool QueryProcessImageName(uint32_t pid, std::wstring* path);
  /// GetWindowRect: screen coordinates (a minimised window lies at -32000, -32000, 160x28).
  bool GetWindowRect(Hwnd window, Rect* rect);
  /// GetClientRect: (0, 0, width, height) of the window's client area.
  bool GetClientRect(Hwnd window, Rect* rect);
  /// WindowFromPoint: the deepest visible window under the point; the desktop when none.
  Hwnd WindowFromPoint(Point p);
  Hwnd GetForegroundWindow();
  /// SetForegroundWindow: activates the top-level window of the given one and gives it the
  /// keyboard focus; false when refused.
  bool SetForegroundWindow(Hwnd window);
  /// BringWindowToTop: raises the window to the top of its Z order.
  bool BringWindowToTop(Hwnd window);
  /// GetFocus: the window receiving keyboard input (the foreground window or its child).
  Hwnd GetFocus();
  /// ShowWindow: applies the show command; returns whether the window was visible before.
  bool ShowWindow(Hwnd window, ShowCommand command);
  /// MoveWindow: new position and size; a negative size fails with
  /// ERROR_INVALID_PARAMETER.
  bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint);
  /// PostMessageW: queues the message; its effect (closing, minimising) follows later.
  bool PostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam);

  // ---- screen ---------------------------------------------------------------------------
  /// GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN): the primary screen's size.
  int ScreenWidth();
  int ScreenHeight();
  /// BitBlt from the screen: the area as it shows now, pixels outside the screen black.
  /// Width or height of 0 or less fails with ERROR_INVALID_PARAMETER.
  bool CaptureScreen(const Rect& area, Image* out);
  /// PrintWindow: the window's own picture at its current size, covered parts included. A
  /// backend that cannot read a window's own pixels (an X server without Composite, a window
  /// not shown) gives the window's area of the screen instead and sets *screenArea.
  bool CaptureWindow(Hwnd window, Image* out, bool* screenArea = nullptr);
  /// Draws the click marker over the screen once: a pure red cross 3 pixels thick from 10
  /// pixels left of the point to 10 right and from 10 above to 10 below. It stays until
  /// EndClickMarker and is never part of a capture. False when the backend does not draw on
  /// the screen.
  bool DrawClickMarker(Point at);
  /// Takes the click marker off the screen: the windows beneath show again where it was.
  /// Nothing happens when none is drawn.
  void EndClickMarker();

  // ---- clipboard ------------------------------------------------------------------------
  /// OpenClipboard: false with ERROR_ACCESS_DENIED (5) while another owner has it open.
  bool OpenClipboard(Hwnd owner);
  bool CloseClipboard();
  /// EmptyClipboard (requires the clipboard open: else ERROR_CLIPBOARD_NOT_OPEN 1418).
  bool EmptyClipboard();
  /// IsClipboardFormatAvailable (no opening needed). Text formats convert into each other.
  bool IsClipboardFormatAvailable(uint32_t format);
  /// GetClipboardSequenceNumber: grows with every change of the contents.
  uint32_t GetClipboardSequenceNumber();
  /// SetClipboardData for cf::kText (bytes in the ANSI code page) and cf::kUnicodeText.
  bool SetClipboardText(uint32_t format, const std::wstring& text);
  /// GetClipboardData for a text format; false with ERROR_NOT_FOUND (1168) when absent.
  bool GetClipboardText(uint32_t format, std::wstring* text);
  /// SetClipboardData / GetClipboardData for cf::kBitmap (cf::kDib alike).
  bool SetClipboardBitmap(const Image& image);
  bool GetClipboardBitmap(Image* image);

  // ---- message boxes --------------------------------------------------------------------
  /// MessageBoxW (timeoutMs 0) or MessageBoxTimeoutW: the answer (mb::kId*), 0 on failure.
  int MessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                 uint32_t timeoutMs);

  // ---- errors ---------------------------------------------------------------------------
  /// The calling thread's last desktop error (GetLastError of the Windows calls).
  static uint32_t LastError();
  static void SetLastError(uint32_t code);

 protected:
  /// Records the error and returns false: the one way a backend fails.
  static bool Fail(uint32_t code);
  /// Throws DesktopUnsupported for this backend and the named operation.
  [[noreturn]] void Unsupported(const char* operation) const;

  // Backend operations, called after the common checks above (handles not null, pointers
  // not null, sizes not negative). Defaults throw DesktopUnsupported.
  virtual uint32_t DoSendInput(const std::vector<InputEvent>& events);
  virtual int16_t DoVkKeyScan(wchar_t ch);
  virtual uint32_t DoMapVirtualKey(uint32_t code, uint32_t mapType);
  virtual int16_t DoGetKeyState(int vkCode, bool async);
  virtual std::wstring DoKeyboardLayoutName();
  virtual bool DoActivateKeyboardLayout(const std::wstring& name);
  virtual bool DoBlockInput(bool block);
  virtual bool DoLockWorkStation();
  virtual bool DoGetCursorPos(Point& pos);
  virtual bool DoSetCursorPos(int x, int y);
  virtual Hwnd DoGetDesktopWindow();
  virtual bool DoEnumWindows(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out);
  virtual Hwnd DoGetWindow(Hwnd window, WindowRelation relation);
  virtual Hwnd DoGetParent(Hwnd window);
  virtual Hwnd DoFindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                              const std::wstring* title);
  virtual bool DoIsWindow(Hwnd window);
  virtual uint32_t DoGetWindowStyle(Hwnd window);
  virtual bool DoGetWindowText(Hwnd window, std::wstring& text);
  virtual bool DoGetClassName(Hwnd window, std::wstring& name);
  virtual uint32_t DoGetWindowThreadProcessId(Hwnd window, uint32_t& pid);
  virtual bool DoQueryProcessImageName(uint32_t pid, std::wstring& path);
  virtual bool DoGetWindowRect(Hwnd window, Rect& rect);
  virtual Hwnd DoWindowFromPoint(Point p);
  virtual Hwnd DoGetForegroundWindow();
  virtual bool DoSetForegroundWindow(Hwnd window);
  virtual bool DoBringWindowToTop(Hwnd window);
  virtual Hwnd DoGetFocus();
  virtual bool DoShowWindow(Hwnd window, ShowCommand command);
  virtual bool DoMoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint);
  virtual bool DoPostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam);
  virtual bool DoScreenSize(int& width, int& height);
  virtual bool DoCaptureScreen(const Rect& area, Image& out);
  virtual bool DoCaptureWindow(Hwnd window, Image& out, bool& screenArea);
  virtual bool DoDrawClickMarker(Point at);
  virtual void DoEndClickMarker() {}
  virtual bool DoOpenClipboard(Hwnd owner);
  virtual bool DoCloseClipboard();
  virtual bool DoEmptyClipboard();
  virtual bool DoIsClipboardFormatAvailable(uint32_t format);
  virtual uint32_t DoGetClipboardSequenceNumber();
  virtual bool DoSetClipboardText(uint32_t format, const std::wstring& text);
  virtual bool DoGetClipboardText(uint32_t format, std::wstring& text);
  virtual bool DoSetClipboardBitmap(const Image& image);
  virtual bool DoGetClipboardBitmap(Image& image);
  virtual int DoMessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                           uint32_t timeoutMs);
  /// Releases what the backend still holds beyond the events the base released.
  virtual void DoReleaseHeldInput() {}
  /// Notes that `count` held keys and buttons are about to be released, by a failing step
  /// (`all` false) or at the end of the run; their up events follow through DoSendInput.
  virtual void DoNoteHeldRelease(size_t count, bool all) {}
  /// Puts the keyboard mapping back as the desktop found it.
  virtual void DoRestoreKeyboard() {}
  virtual std::string DoLostReason() const { return {}; }

 private:
  // A key or button this process pressed through SendInput and has not released.
  struct HeldItem {
    bool mouse = false;
    uint16_t code = 0;  // virtual key, the UTF-16 unit of a Unicode key, or the button's up flag
    uint16_t scan = 0;
    uint32_t flags = 0;  // the press's keyboard flags (extended, Unicode)
    uint64_t order = 0;  // when it was pressed
  };
  void TrackHeld(const std::vector<InputEvent>& events, uint32_t inserted);
  void ReleaseHeld(uint64_t mark, bool all);

  std::mutex m_heldLock;
  std::vector<HeldItem> m_held;  // oldest first
  static inline std::atomic<uint64_t> s_pressCount{0};
};

/// The desktop's own errors (not Windows failures, which keep their Windows shape).
class DesktopError : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

/// Thrown by an operation that the chosen backend does not have yet.
class DesktopUnsupported : public DesktopError {
 public:
  using DesktopError::DesktopError;
};

/// Thrown when the configured backend cannot be created (unknown name, no display...).
class DesktopUnavailable : public DesktopError {
 public:
  using DesktopError::DesktopError;
};

/// The scene file that the settings name for the desktop cannot be read or has a wrong line:
/// an input of the run that could not be loaded, not a backend that is missing. what() is the
/// backend's "<backend> not available: " message; reason() names the file and what is wrong
/// in it.
class SceneUnloadable : public DesktopUnavailable {
 public:
  SceneUnloadable(const std::string& backend, const std::string& reason)
      : DesktopUnavailable(backend + " not available: " + reason), m_reason(reason) {}
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_reason;
};

/// The process's desktop: the one installed by a test or host, else the backend named by
/// the "desktop" setting, created on first use (its choice logged once). An unknown name
/// throws DesktopUnavailable (UnknownDesktopBackend), so does a backend that cannot start
/// ("<name> not available: why").
Desktop& GetDesktop();
/// Installs a desktop (not owned); null returns to the configured backend.
void SetDesktop(Desktop* desktop);
/// Creates a backend by its name in the backend list; throws DesktopUnavailable.
std::unique_ptr<Desktop> CreateDesktop(const std::wstring& backend);

// ---- the backend list ---------------------------------------------------------------------
// The one list of desktop backends: the --desktop option of both programs, the "desktop"
// setting (KESTRIX_DESKTOP), the usage texts and their errors all read it. The interface names
// no backend: the list is handed in by the backends' own library
// (platform/desktop/backends/), which only the programs and the tests link, so that no room
// above the platform reaches a backend but through this interface.

inline constexpr const wchar_t* kSimBackend = L"sim";
inline constexpr const wchar_t* kX11Backend = L"x11";

struct DesktopBackend {
  const wchar_t* name;       ///< kSimBackend, kX11Backend
  const char* description;   ///< one line for the usage texts
  std::unique_ptr<Desktop> (*create)();
  /// The balloon and the input windows (message boxes, the input window) that go with the
  /// backend's desktop.
  std::unique_ptr<Balloon> (*createBalloon)();
  InputWindows& (*inputWindows)();
};

/// Hands in the list of the backends linked into the program (the backends' library does, as
/// the program starts); the list must outlive every use.
void SetDesktopBackends(std::span<const DesktopBackend> backends);
/// Every backend, the default (the simulated desktop) first; empty in a program that links none.
std::span<const DesktopBackend> DesktopBackends();
/// The list's first backend; throws DesktopUnavailable when the program links none.
const DesktopBackend& DefaultDesktopBackend();
/// The backend of that name, ASCII case ignored; null when there is none.
const DesktopBackend* FindDesktopBackend(const std::wstring& name);
/// The error for a name the list does not hold, wherever the name came from:
/// unknown desktop backend "NAME" (known: sim, x11)
std::string UnknownDesktopBackend(const std::wstring& name);

/// Installs a desktop for the lifetime of the object.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(Desktop& desktop) { SetDesktop(&desktop); }
  ~ScopedDesktop() { SetDesktop(nullptr); }
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

/// Absolute mouse coordinates as the player computes them: pixel * (65536 / size) in single
/// precision, truncated; and back to pixels as a backend places the cursor.
int PixelFromAbsolute(int absolute, int screenSize);

}  // namespace plat
