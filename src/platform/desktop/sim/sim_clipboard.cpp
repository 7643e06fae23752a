// The simulated clipboard: opening and closing, text in the single-byte and Unicode
// formats (each readable as the other), a bitmap, and the sequence number that tells new
// contents from old.
#include "platform/desktop/sim/sim_desktop.h"

#include "platform/desktop/sim/sim_scene.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {

void SimDesktop::ClipboardChanged() { ++m_clipSequence; }

void SimDesktop::HoldClipboardElsewhere(bool held) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_clipHeldElsewhere = held;
}

bool SimDesktop::ClipboardOpen() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_clipOpen;
}

bool SimDesktop::DoOpenClipboard(Hwnd owner) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DeliverPendingPrintScreen();
  if (Injected(DesktopOp::kClipboard)) return false;
  if (m_clipHeldElsewhere) return Fail(winerr::kAccessDenied);
  // The same owner may open it again; another one may not while it is open.
  if (m_clipOpen && m_clipOwner != owner) return Fail(winerr::kAccessDenied);
  m_clipOpen = true;
  m_clipOwner = owner;
  Record(L"clipboard", fmt::format(L"open owner=0x{:X}", owner));
  return true;
}

bool SimDesktop::DoCloseClipboard() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A real clipboard refuses a close only when it is not open: a failure told to come here is
  // reported, and the clipboard is let go all the same, or no caller could ever close it.
  const bool injected = Injected(DesktopOp::kClipboard);
  if (!m_clipOpen) return injected ? false : Fail(deskerr::kClipboardNotOpen);
  m_clipOpen = false;
  m_clipOwner = kNullWindow;
  Record(L"clipboard", L"close");
  return !injected;
}

bool SimDesktop::DoEmptyClipboard() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kClipboard)) return false;
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  m_clipHasText = m_clipHasBitmap = false;
  m_clipText.clear();
  m_clipBitmap = Image();
  ClipboardChanged();
  Record(L"clipboard", L"empty");
  return true;
}

bool SimDesktop::DoIsClipboardFormatAvailable(uint32_t format) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DeliverPendingPrintScreen();
  SetLastError(0);
  switch (format) {
    case cf::kText:
    case cf::kUnicodeText: return m_clipHasText;
    case cf::kBitmap:
    case cf::kDib: return m_clipHasBitmap;
    default: return false;
  }
}

uint32_t SimDesktop::DoGetClipboardSequenceNumber() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  DeliverPendingPrintScreen();
  return m_clipSequence;
}

bool SimDesktop::DoSetClipboardText(uint32_t format, const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kClipboard)) return false;
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  // Single-byte text is stored as the bytes the code page gives it.
  m_clipText = format == cf::kText ? FromAnsi(ToAnsi(text)) : text;
  m_clipTextFormat = format;
  m_clipHasText = true;
  ClipboardChanged();
  Record(L"clipboard", fmt::format(L"settext format={} text={}", format, Quote(m_clipText)));
  return true;
}

bool SimDesktop::DoGetClipboardText(uint32_t format, std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kClipboard)) return false;
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  if (!m_clipHasText) return Fail(winerr::kNotFound);
  text = format == cf::kText ? FromAnsi(ToAnsi(m_clipText)) : m_clipText;
  return true;
}

bool SimDesktop::DoSetClipboardBitmap(const Image& image) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kClipboard)) return false;
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  m_clipBitmap = image;
  m_clipHasBitmap = true;
  ClipboardChanged();
  Record(L"clipboard",
         fmt::format(L"setbitmap width={} height={}", image.width, image.height));
  return true;
}

bool SimDesktop::DoGetClipboardBitmap(Image& image) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kClipboard)) return false;
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  if (!m_clipHasBitmap) return Fail(winerr::kNotFound);
  image = m_clipBitmap;
  return true;
}

}  // namespace plat::sim
