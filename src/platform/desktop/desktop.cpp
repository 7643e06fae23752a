// The desktop interface: argument checks common to every backend, the "not supported yet"
// defaults, the thread's last error and the backend list, which the program hands in.
#include "platform/desktop/desktop.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/desktop/balloon.h"
#include "platform/desktop/message_box.h"

#include <fmt/format.h>

namespace plat {

// ---- small types ------------------------------------------------------------------------

Image::Image(int w, int h, uint32_t rgb) : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {
  // The first pixel is written once, then copied in doubling runs: a screen-sized picture is
  // filled at the speed of a memory copy instead of a byte at a time.
  const size_t size = static_cast<size_t>(width) * height * 4;
  // Negative dimensions were clamped to 0 above, so they give an empty buffer, and the return
  // below keeps the first-pixel copy from writing into it.
  bgra.assign(size, 0);
  if (size == 0) return;
  // Bytes lie in memory as blue, green, red, alpha: 0x112233 is stored as 33 22 11 FF, fully
  // opaque.
  const uint8_t pixel[4] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<uint8_t>((rgb >> 16) & 0xFF), 0xFF};
  std::memcpy(bgra.data(), pixel, 4);
  // A run is never longer than what is already filled, so source and destination do not overlap.
  // For three pixels (12 bytes) it copies 4 bytes, then min(8, 4) = 4, and stops.
  for (size_t filled = 4; filled < size; filled *= 2) {
    std::memcpy(bgra.data() + filled, bgra.data(), std::min(filled, size - filled));
  }
}

uint32_t Image::Pixel(int x, int y) const {
  assert(x >= 0 && y >= 0 && x < width && y < height && "pixel outside the image");
  // The cast comes first so that the product is computed in size_t and not in int. The caller must
  // pass a point inside the image. Alpha is left out of the result, so its top byte is 0.
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return bgra[i] | (bgra[i + 1] << 8) | (bgra[i + 2] << 16);
}

void Image::SetPixel(int x, int y, uint32_t rgb) {
  assert(x >= 0 && y >= 0 && x < width && y < height && "pixel outside the image");
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  bgra[i] = rgb & 0xFF;
  bgra[i + 1] = (rgb >> 8) & 0xFF;
  bgra[i + 2] = (rgb >> 16) & 0xFF;
  // Alpha is forced to opaque, whatever the top byte of rgb holds.
  bgra[i + 3] = 0xFF;
}

InputEvent InputEvent::Key(uint16_t vk, uint16_t scan, uint32_t flags) {
  InputEvent e;
  e.kind = Kind::kKeyboard;
  e.vk = vk;
  e.scan = scan;
  e.flags = flags;
  return e;
}

InputEvent InputEvent::Mouse(int dx, int dy, int32_t data, uint32_t flags) {
  InputEvent e;
  e.kind = Kind::kMouse;
  e.dx = dx;
  e.dy = dy;
  e.mouseData = data;
  e.flags = flags;
  return e;
}

const wchar_t* DesktopOpName(DesktopOp op) {
  switch (op) {
    case DesktopOp::kInput: return L"input";
    case DesktopOp::kKeyboardQuery: return L"keyboard";
    case DesktopOp::kWindowQuery: return L"windowquery";
    case DesktopOp::kWindowChange: return L"windowchange";
    case DesktopOp::kCapture: return L"capture";
    case DesktopOp::kClipboard: return L"clipboard";
    case DesktopOp::kMessageBox: return L"messagebox";
    case DesktopOp::kSystem: return L"system";
    // kCount is a count, not an operation; it and any value outside the enum give the empty name.
    case DesktopOp::kCount: break;
  }
  return L"";
}

int PixelFromAbsolute(int absolute, int screenSize) {
  if (screenSize <= 0) return 0;
  // Inverse of pixel * (65536 / size) truncated: the smallest pixel whose forward value is
  // at least the given one, so a round trip lands on the same pixel.
  const float factor = 65536.0f / static_cast<float>(screenSize);
  // Floor alone can land one pixel short, since the forward value was truncated. On a 1920-pixel
  // screen the factor is about 34.13 and pixel 100 maps to 3413; 3413 / 34.13 gives 99.99, floor
  // 99, and the first loop raises it to 100. A value between two pixels goes to the lower one:
  // 3420 also gives 100.
  int p = static_cast<int>(std::floor(absolute / factor));
  while (static_cast<int>(static_cast<float>(p + 1) * factor) <= absolute) ++p;
  while (p > 0 && static_cast<int>(static_cast<float>(p) * factor) > absolute) --p;
  return p;
}

// ---- last error -------------------------------------------------------------------------

namespace {
// One code per thread, shared by all Desktop objects used on it, so a failure on one thread does
// not overwrite another's code.
thread_local uint32_t t_lastError = 0;
}  // namespace

uint32_t Desktop::LastError() { return t_lastError; }
void Desktop::SetLastError(uint32_t code) { t_lastError = code; }

// Returns false in every case, so a check can record its code and leave with one return statement.
bool Desktop::Fail(uint32_t code) {
  t_lastError = code;
  return false;
}

// Leaves by exception every time, which is why the Do... defaults further down need no return
// value.
void Desktop::Unsupported(const char* operation) const {
  throw DesktopUnsupported(
      fmt::format("{} desktop does not support {} yet", ToUtf8(BackendName()), operation));
}

// ---- public operations: common checks, then the backend ----------------------------------

uint32_t Desktop::SendInput(const std::vector<InputEvent>& events) {
  if (events.empty()) return 0;
  const uint32_t inserted = DoSendInput(events);
  // Only the events the backend reports as inserted are tracked; a key that never went down must
  // not be released later.
  TrackHeld(events, inserted);
  return inserted;
}

void Desktop::KeyEvent(uint8_t vkCode, uint8_t scan, uint32_t flags) {
  // The Unicode flag is stripped so that vkCode identifies the key; with it set, TrackHeld would
  // take the scan value as the code.
  const std::vector<InputEvent> events{InputEvent::Key(vkCode, scan, flags & ~keyflag::kUnicode)};
  TrackHeld(events, DoSendInput(events));
}

namespace {

struct ButtonFlags {
  uint32_t down;
  uint32_t up;
};
// A held button is recorded under its up flag, so ReleaseHeld can send the stored code directly as
// the flags of the releasing event.
constexpr ButtonFlags kButtons[] = {{mouseflag::kLeftDown, mouseflag::kLeftUp},
                                    {mouseflag::kRightDown, mouseflag::kRightUp},
                                    {mouseflag::kMiddleDown, mouseflag::kMiddleUp}};

}  // namespace

// Replays the inserted events onto m_held, the list of keys and buttons this object has pressed
// and not yet released. An item is identified by its device and code together. An up event without
// a matching item changes nothing.
void Desktop::TrackHeld(const std::vector<InputEvent>& events, uint32_t inserted) {
  std::lock_guard<std::mutex> lock(m_heldLock);
  const auto forget = [&](bool mouse, uint16_t code) {
    std::erase_if(m_held, [&](const HeldItem& h) { return h.mouse == mouse && h.code == code; });
  };
  const auto hold = [&](HeldItem item) {
    for (const HeldItem& h : m_held)
      if (h.mouse == item.mouse && h.code == item.code) return;  // held already: stays as it was
    // The count only rises, so an order above an earlier reading of it marks a press made after
    // that reading. Repeated downs returned above and keep their first order: a key pressed before
    // the mark and repeated after it still counts as older.
    item.order = ++s_pressCount;
    m_held.push_back(item);
  };
  // Bounded by both numbers, so a backend count larger than the list cannot read past its end.
  for (uint32_t i = 0; i < inserted && i < events.size(); ++i) {
    const InputEvent& e = events[i];
    if (e.kind == InputEvent::Kind::kKeyboard) {
      const bool unicode = (e.flags & keyflag::kUnicode) != 0;
      // A Unicode event carries its character in scan, so that is what tells one held character
      // from another.
      const uint16_t code = unicode ? e.scan : e.vk;
      if (e.flags & keyflag::kKeyUp) {
        forget(false, code);
      } else {
        // Keeps just the flags that say how the key was addressed, so that the later up event
        // addresses it the same way.
        hold({false, code, e.scan, e.flags & (keyflag::kExtended | keyflag::kUnicode |
                                              keyflag::kScanCode)});
      }
      continue;
    }
    // One mouse event may carry flags for several buttons, so each is tested. Down is handled
    // before up: an event with both for one button leaves it not held.
    for (const ButtonFlags& b : kButtons) {
      if (e.flags & b.down) hold({true, static_cast<uint16_t>(b.up), 0, 0});
      if (e.flags & b.up) forget(true, static_cast<uint16_t>(b.up));
    }
  }
}

// Builds up events for the held items, either all of them or those pressed after mark, and sends
// them in one batch.
void Desktop::ReleaseHeld(uint64_t mark, bool all) {
  std::vector<InputEvent> ups;
  {
    std::lock_guard<std::mutex> lock(m_heldLock);
    // Newest first, as fingers leave a shortcut: Ctrl then C pressed gives C up, then Ctrl up.
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
      // With mark 5, an item of order 5 stays down and one of order 6 is released.
      if (!all && it->order <= mark) continue;
      // A mouse item's code is already an up flag. A Unicode item goes out with key code 0, since
      // its character is in scan.
      ups.push_back(it->mouse ? InputEvent::Mouse(0, 0, 0, it->code)
                              : InputEvent::Key(it->flags & keyflag::kUnicode ? 0 : it->code,
                                                it->scan, it->flags | keyflag::kKeyUp));
    }
    // Items leave the list here because the batch below goes straight to DoSendInput, past
    // TrackHeld. A second release then finds nothing to send twice.
    std::erase_if(m_held, [&](const HeldItem& h) { return all || h.order > mark; });
  }
  if (ups.empty()) return;
  // The backend is called after m_heldLock is released, so a slow or re-entrant backend does not
  // hold up or deadlock the tracking. It learns the number of releases before they are sent.
  DoNoteHeldRelease(ups.size(), all);
  DoSendInput(ups);
}

void Desktop::ReleaseHeldInputSince(uint64_t mark) {
  // A quick test without the lock: if nothing was pressed since the mark, there is nothing to
  // release.
  if (s_pressCount.load() > mark) ReleaseHeld(mark, false);
}

void Desktop::ReleaseHeldInput() {
  // The mark is ignored when all is true. The backend's own hook below runs even if the list was
  // empty.
  ReleaseHeld(0, true);
  DoReleaseHeldInput();
}

void Desktop::EndInputForExit() {
  // Held input goes up before the backend is asked to restore the keyboard.
  ReleaseHeldInput();
  DoRestoreKeyboard();
}

int16_t Desktop::VkKeyScan(wchar_t ch) { return DoVkKeyScan(ch); }

uint32_t Desktop::MapVirtualKey(uint32_t code, uint32_t mapType) {
  // Map types 0 to 3 are accepted. The result 0 is also a legal answer from a backend, so a caller
  // tells a bad type by LastError().
  if (mapType > 3) {
    Fail(winerr::kInvalidParameter);
    return 0;
  }
  return DoMapVirtualKey(code, mapType);
}

int16_t Desktop::GetKeyState(int vkCode) {
  // A code outside 0..255 reads as a key that is up, and no error is set. The flag passed on below
  // tells the backend whether the asynchronous state is wanted.
  if (vkCode < 0 || vkCode > 255) return 0;
  return DoGetKeyState(vkCode, false);
}

int16_t Desktop::GetAsyncKeyState(int vkCode) {
  if (vkCode < 0 || vkCode > 255) return 0;
  return DoGetKeyState(vkCode, true);
}

std::wstring Desktop::KeyboardLayoutName() { return DoKeyboardLayoutName(); }

bool Desktop::ActivateKeyboardLayout(const std::wstring& name) {
  // Layout names have exactly eight characters, as in "00000409".
  if (name.size() != 8) return Fail(winerr::kInvalidParameter);
  return DoActivateKeyboardLayout(name);
}

bool Desktop::BlockInput(bool block) { return DoBlockInput(block); }
bool Desktop::LockWorkStation() { return DoLockWorkStation(); }

bool Desktop::GetCursorPos(Point* pos) {
  if (!pos) return Fail(winerr::kInvalidParameter);
  return DoGetCursorPos(*pos);
}

bool Desktop::SetCursorPos(int x, int y) { return DoSetCursorPos(x, y); }

Hwnd Desktop::GetDesktopWindow() { return DoGetDesktopWindow(); }

bool Desktop::EnumWindows(const std::function<bool(Hwnd)>& callback) {
  if (!callback) return Fail(winerr::kInvalidParameter);
  // The handles are gathered before the first callback, so the callback may open or close windows
  // without disturbing the loop. A handle may therefore be stale when its turn comes.
  std::vector<Hwnd> windows;
  if (!DoEnumWindows(kNullWindow, false, windows)) return false;
  for (Hwnd w : windows) {
    // A callback that returns false ends the walk early, but the call still reports success; false
    // is kept for a missing callback or a backend failure.
    if (!callback(w)) break;
  }
  return true;
}

bool Desktop::EnumChildWindows(Hwnd parent, const std::function<bool(Hwnd)>& callback) {
  if (!callback) return Fail(winerr::kInvalidParameter);
  // A null parent stands for the desktop window, so its children are the ones listed.
  if (parent == kNullWindow) parent = DoGetDesktopWindow();
  std::vector<Hwnd> windows;
  if (!DoEnumWindows(parent, true, windows)) return false;
  for (Hwnd w : windows) {
    if (!callback(w)) break;
  }
  return true;
}

Hwnd Desktop::GetWindow(Hwnd window, WindowRelation relation) {
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
    return kNullWindow;
  }
  return DoGetWindow(window, relation);
}

Hwnd Desktop::GetParent(Hwnd window) {
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
    return kNullWindow;
  }
  return DoGetParent(window);
}

Hwnd Desktop::FindWindow(const std::wstring* className, const std::wstring* title) {
  return DoFindWindowEx(kNullWindow, kNullWindow, className, title);
}

Hwnd Desktop::FindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                           const std::wstring* title) {
  return DoFindWindowEx(parent, childAfter, className, title);
}

// Null is answered here without asking the backend, and sets no error.
bool Desktop::IsWindow(Hwnd window) { return window != kNullWindow && DoIsWindow(window); }

bool Desktop::IsWindowVisible(Hwnd window) {
  if (window == kNullWindow) return false;
  // A window counts as visible only if it and each parent below the desktop have the visible
  // style: a visible button in a hidden dialog gives false. The desktop's own style is not looked
  // at.
  const Hwnd desktop = DoGetDesktopWindow();
  for (Hwnd w = window; w != kNullWindow && w != desktop; w = DoGetParent(w)) {
    if (!(DoGetWindowStyle(w) & ws::kVisible)) return false;
  }
  return true;
}

bool Desktop::IsIconic(Hwnd window) {
  return window != kNullWindow && (DoGetWindowStyle(window) & ws::kMinimize) != 0;
}

bool Desktop::IsZoomed(Hwnd window) {
  return window != kNullWindow && (DoGetWindowStyle(window) & ws::kMaximize) != 0;
}

uint32_t Desktop::GetWindowLong(Hwnd window, int index) {
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
    return 0;
  }
  // The style is the one index served. As 0 is returned on failure and may also be a style,
  // LastError() tells them apart.
  if (index != ws::kGwlStyle) {
    Fail(deskerr::kInvalidIndex);
    return 0;
  }
  return DoGetWindowStyle(window);
}

std::wstring Desktop::GetWindowText(Hwnd window) {
  std::wstring text;
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
    return text;
  }
  // Whatever a failing backend may have put into the text is dropped, so failure reads as an empty
  // string.
  if (!DoGetWindowText(window, text)) text.clear();
  return text;
}

std::wstring Desktop::GetClassName(Hwnd window) {
  std::wstring name;
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
    return name;
  }
  if (!DoGetClassName(window, name)) name.clear();
  return name;
}

uint32_t Desktop::GetWindowThreadProcessId(Hwnd window, uint32_t* pid) {
  // Local values let pid be optional and give it a defined result: for a null window the caller's
  // pid becomes 0.
  uint32_t p = 0;
  uint32_t tid = 0;
  if (window == kNullWindow) {
    Fail(winerr::kInvalidWindowHandle);
  } else {
    tid = DoGetWindowThreadProcessId(window, p);
  }
  if (pid) *pid = p;
  return tid;
}

bool Desktop::QueryProcessImageName(uint32_t pid, std::wstring* path) {
  if (!path) return Fail(winerr::kInvalidParameter);
  // Cleared before the remaining checks, so a refused or failed query does not leave the caller
  // with an older path.
  path->clear();
  if (pid == 0) return Fail(winerr::kInvalidParameter);
  return DoQueryProcessImageName(pid, *path);
}

bool Desktop::GetWindowRect(Hwnd window, Rect* rect) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  if (!rect) return Fail(winerr::kInvalidParameter);
  return DoGetWindowRect(window, *rect);
}

bool Desktop::GetClientRect(Hwnd window, Rect* rect) {
  Rect r;
  if (!GetWindowRect(window, &r)) return false;
  *rect = Rect{0, 0, r.Width(), r.Height()};
  return true;
}

Hwnd Desktop::WindowFromPoint(Point p) { return DoWindowFromPoint(p); }
Hwnd Desktop::GetForegroundWindow() { return DoGetForegroundWindow(); }

bool Desktop::SetForegroundWindow(Hwnd window) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  return DoSetForegroundWindow(window);
}

bool Desktop::BringWindowToTop(Hwnd window) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  return DoBringWindowToTop(window);
}

Hwnd Desktop::GetFocus() { return DoGetFocus(); }

bool Desktop::ShowWindow(Hwnd window, ShowCommand command) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  const int c = static_cast<int>(command);
  // An enum can hold any cast integer, so the range is checked. This relies on kForceMinimize
  // staying the highest command; one added after it would be refused.
  if (c < 0 || c > static_cast<int>(ShowCommand::kForceMinimize)) {
    return Fail(winerr::kInvalidParameter);
  }
  return DoShowWindow(window, command);
}

bool Desktop::MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  // Zero width or height is passed on; only negative sizes are refused.
  if (width < 0 || height < 0) return Fail(winerr::kInvalidParameter);
  return DoMoveWindow(window, x, y, width, height, repaint);
}

bool Desktop::PostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  return DoPostMessage(window, message, wParam, lParam);
}

int Desktop::ScreenWidth() {
  int w = 0, h = 0;
  // A backend that cannot tell the size gives 0, so callers that divide by it must check first.
  return DoScreenSize(w, h) ? w : 0;
}

int Desktop::ScreenHeight() {
  int w = 0, h = 0;
  return DoScreenSize(w, h) ? h : 0;
}

bool Desktop::CaptureScreen(const Rect& area, Image* out) {
  if (!out) return Fail(winerr::kInvalidParameter);
  // Empty or inverted areas stop here, so a backend gets a positive width and height.
  if (area.Width() <= 0 || area.Height() <= 0) return Fail(winerr::kInvalidParameter);
  return DoCaptureScreen(area, *out);
}

bool Desktop::CaptureWindow(Hwnd window, Image* out, bool* screenArea) {
  if (window == kNullWindow) return Fail(winerr::kInvalidWindowHandle);
  if (!out) return Fail(winerr::kInvalidParameter);
  bool fellBack = false;
  const bool ok = DoCaptureWindow(window, *out, fellBack);
  // The flag is true only for a capture that succeeded by the fallback; after a failure it is
  // false, whatever the backend set. Callers who do not care pass null.
  if (screenArea) *screenArea = ok && fellBack;
  return ok;
}

bool Desktop::DrawClickMarker(Point at) { return DoDrawClickMarker(at); }
void Desktop::EndClickMarker() { DoEndClickMarker(); }

bool Desktop::OpenClipboard(Hwnd owner) { return DoOpenClipboard(owner); }
bool Desktop::CloseClipboard() { return DoCloseClipboard(); }
bool Desktop::EmptyClipboard() { return DoEmptyClipboard(); }

bool Desktop::IsClipboardFormatAvailable(uint32_t format) {
  return DoIsClipboardFormatAvailable(format);
}

uint32_t Desktop::GetClipboardSequenceNumber() { return DoGetClipboardSequenceNumber(); }

bool Desktop::SetClipboardText(uint32_t format, const std::wstring& text) {
  if (format != cf::kText && format != cf::kUnicodeText) return Fail(winerr::kInvalidParameter);
  return DoSetClipboardText(format, text);
}

bool Desktop::GetClipboardText(uint32_t format, std::wstring* text) {
  if (!text) return Fail(winerr::kInvalidParameter);
  // The text is emptied before the format check, so each failure except a null pointer leaves it
  // empty.
  text->clear();
  if (format != cf::kText && format != cf::kUnicodeText) return Fail(winerr::kInvalidParameter);
  return DoGetClipboardText(format, *text);
}

bool Desktop::SetClipboardBitmap(const Image& image) {
  // The size fields and the buffer can be changed separately, so they are compared before a
  // backend reads pixels: 10 by 10 needs exactly 400 bytes.
  if (image.Empty() || image.bgra.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return Fail(winerr::kInvalidParameter);
  }
  return DoSetClipboardBitmap(image);
}

bool Desktop::GetClipboardBitmap(Image* image) {
  if (!image) return Fail(winerr::kInvalidParameter);
  return DoGetClipboardBitmap(*image);
}

int Desktop::MessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                        uint32_t timeoutMs) {
  return DoMessageBox(text, title, style, timeoutMs);
}

// ---- defaults: not supported yet --------------------------------------------------------

uint32_t Desktop::DoSendInput(const std::vector<InputEvent>&) { Unsupported("SendInput"); }
// A backend overrides the operations it has; the rest end here and throw DesktopUnsupported with
// the name of the public call.
int16_t Desktop::DoVkKeyScan(wchar_t) { Unsupported("VkKeyScan"); }
uint32_t Desktop::DoMapVirtualKey(uint32_t, uint32_t) { Unsupported("MapVirtualKey"); }
int16_t Desktop::DoGetKeyState(int, bool) { Unsupported("GetKeyState"); }
std::wstring Desktop::DoKeyboardLayoutName() { Unsupported("KeyboardLayoutName"); }
bool Desktop::DoActivateKeyboardLayout(const std::wstring&) {
  Unsupported("ActivateKeyboardLayout");
}
bool Desktop::DoBlockInput(bool) { Unsupported("BlockInput"); }
bool Desktop::DoLockWorkStation() { Unsupported("LockWorkStation"); }
bool Desktop::DoGetCursorPos(Point&) { Unsupported("GetCursorPos"); }
bool Desktop::DoSetCursorPos(int, int) { Unsupported("SetCursorPos"); }
Hwnd Desktop::DoGetDesktopWindow() { Unsupported("GetDesktopWindow"); }
bool Desktop::DoEnumWindows(Hwnd, bool, std::vector<Hwnd>&) { Unsupported("EnumWindows"); }
Hwnd Desktop::DoGetWindow(Hwnd, WindowRelation) { Unsupported("GetWindow"); }
Hwnd Desktop::DoGetParent(Hwnd) { Unsupported("GetParent"); }
Hwnd Desktop::DoFindWindowEx(Hwnd, Hwnd, const std::wstring*, const std::wstring*) {
  Unsupported("FindWindowEx");
}
bool Desktop::DoIsWindow(Hwnd) { Unsupported("IsWindow"); }
// Named after GetWindowLong, but IsWindowVisible, IsIconic and IsZoomed come here too, so they
// throw with that name.
uint32_t Desktop::DoGetWindowStyle(Hwnd) { Unsupported("GetWindowLong"); }
bool Desktop::DoGetWindowText(Hwnd, std::wstring&) { Unsupported("GetWindowText"); }
bool Desktop::DoGetClassName(Hwnd, std::wstring&) { Unsupported("GetClassName"); }
uint32_t Desktop::DoGetWindowThreadProcessId(Hwnd, uint32_t&) {
  Unsupported("GetWindowThreadProcessId");
}
bool Desktop::DoQueryProcessImageName(uint32_t, std::wstring&) {
  Unsupported("QueryProcessImageName");
}
bool Desktop::DoGetWindowRect(Hwnd, Rect&) { Unsupported("GetWindowRect"); }
Hwnd Desktop::DoWindowFromPoint(Point) { Unsupported("WindowFromPoint"); }
Hwnd Desktop::DoGetForegroundWindow() { Unsupported("GetForegroundWindow"); }
bool Desktop::DoSetForegroundWindow(Hwnd) { Unsupported("SetForegroundWindow"); }
bool Desktop::DoBringWindowToTop(Hwnd) { Unsupported("BringWindowToTop"); }
Hwnd Desktop::DoGetFocus() { Unsupported("GetFocus"); }
bool Desktop::DoShowWindow(Hwnd, ShowCommand) { Unsupported("ShowWindow"); }
bool Desktop::DoMoveWindow(Hwnd, int, int, int, int, bool) { Unsupported("MoveWindow"); }
bool Desktop::DoPostMessage(Hwnd, uint32_t, uint64_t, int64_t) { Unsupported("PostMessage"); }
// ScreenWidth and ScreenHeight both end here, so without an override they throw instead of
// returning 0.
bool Desktop::DoScreenSize(int&, int&) { Unsupported("GetSystemMetrics"); }
bool Desktop::DoCaptureScreen(const Rect&, Image&) { Unsupported("CaptureScreen"); }
bool Desktop::DoCaptureWindow(Hwnd, Image&, bool&) { Unsupported("CaptureWindow"); }
bool Desktop::DoDrawClickMarker(Point) { Unsupported("DrawClickMarker"); }
bool Desktop::DoOpenClipboard(Hwnd) { Unsupported("OpenClipboard"); }
bool Desktop::DoCloseClipboard() { Unsupported("CloseClipboard"); }
bool Desktop::DoEmptyClipboard() { Unsupported("EmptyClipboard"); }
bool Desktop::DoIsClipboardFormatAvailable(uint32_t) {
  Unsupported("IsClipboardFormatAvailable");
}
uint32_t Desktop::DoGetClipboardSequenceNumber() { Unsupported("GetClipboardSequenceNumber"); }
bool Desktop::DoSetClipboardText(uint32_t, const std::wstring&) {
  Unsupported("SetClipboardText");
}
bool Desktop::DoGetClipboardText(uint32_t, std::wstring&) { Unsupported("GetClipboardText"); }
bool Desktop::DoSetClipboardBitmap(const Image&) { Unsupported("SetClipboardBitmap"); }
bool Desktop::DoGetClipboardBitmap(Image&) { Unsupported("GetClipboardBitmap"); }
int Desktop::DoMessageBox(const std::wstring&, const std::wstring&, uint32_t, uint32_t) {
  Unsupported("MessageBox");
}

// ---- the backend list -------------------------------------------------------------------

namespace {

// The list the program handed in (SetDesktopBackends), set before main runs.
std::span<const DesktopBackend> g_backends;

// Guards the two pointers below. g_installed is borrowed from the caller of SetDesktop;
// g_configured is owned, created on first need and then kept.
std::mutex g_desktopLock;
Desktop* g_installed = nullptr;
std::unique_ptr<Desktop> g_configured;

}  // namespace

// A span does not copy the rows, so the array behind it must live as long as the program uses the
// list. Calling again replaces the whole list.
void SetDesktopBackends(std::span<const DesktopBackend> backends) { g_backends = backends; }

std::span<const DesktopBackend> DesktopBackends() { return g_backends; }

const DesktopBackend& DefaultDesktopBackend() {
  if (g_backends.empty())
    throw DesktopUnavailable("no desktop backend is linked into this program");
  // The first row is the default, so the order of the list handed in matters.
  return g_backends.front();
}

const DesktopBackend* FindDesktopBackend(const std::wstring& name) {
  for (const DesktopBackend& row : g_backends) {
    // Case is ignored. The pointer refers to the caller's array and stays good as long as that
    // array does.
    if (EqualsNoCase(row.name, name)) return &row;
  }
  return nullptr;
}

std::string UnknownDesktopBackend(const std::wstring& name) {
  std::string known;
  // The separator is left out before the first name; with an empty list the message ends in
  // "(known: )".
  for (const DesktopBackend& row : g_backends) known += (known.empty() ? "" : ", ") + ToUtf8(row.name);
  return fmt::format("unknown desktop backend \"{}\" (known: {})", ToUtf8(name), known);
}

std::unique_ptr<Desktop> CreateDesktop(const std::wstring& backend) {
  if (const DesktopBackend* row = FindDesktopBackend(backend)) return row->create();
  throw DesktopUnavailable(UnknownDesktopBackend(backend));
}

Desktop& GetDesktop() {
  // Held through creation, so two threads cannot both build a desktop. The mutex is not recursive:
  // a backend's create function must not call GetDesktop().
  std::lock_guard<std::mutex> lock(g_desktopLock);
  // An installed desktop wins over the configured one, which is neither built nor dropped
  // meanwhile.
  if (g_installed) return *g_installed;
  if (!g_configured) {
    std::wstring name = Settings::Instance().Get(setting::kDesktop);
    if (name.empty()) name = DefaultDesktopBackend().name;
    // If creation throws, g_configured stays empty and the next call tries again with the settings
    // as they are then.
    g_configured = CreateDesktop(name);
    // Logged once, on stderr: the platform layer sits below the log manager.
    fmt::print(stderr, "desktop backend: {}\n", ToUtf8(g_configured->BackendName()));
  }
  return *g_configured;
}

void SetDesktop(Desktop* desktop) {
  std::lock_guard<std::mutex> lock(g_desktopLock);
  // Null brings the configured desktop back. The earlier one is not deleted, and references
  // already handed out still point to it, so its owner must keep it alive until they are no longer
  // used.
  g_installed = desktop;
}

}  // namespace plat
