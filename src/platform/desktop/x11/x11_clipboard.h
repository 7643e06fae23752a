// The CLIPBOARD selection of the x11 desktop: we own it with text (UTF8_STRING and the other
// text targets) or a bitmap (image/png and image/bmp) and serve other clients' requests from a
// thread of ours on a connection of its own, at once and a large value in pieces (INCR); that
// thread also pings the focused client for the input that waits for a paste to be served;
// reading from another owner converts with a time limit on a short-lived connection; XFixes
// owner-change events move the sequence number.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"

#include <X11/Xlib.h>

namespace plat::x11 {

class X11Desktop;

/// Encodes an image as a 24-bit bottom-up BMP file; decodes 24- and 32-bit uncompressed
/// BMP files (false for anything else).
std::vector<uint8_t> EncodeBmp(const Image& image);
bool DecodeBmp(const std::vector<uint8_t>& data, Image& out);
/// Encodes an image as an opaque RGB PNG file (empty when libpng fails); decodes any PNG
/// file, transparent pixels laid on white (false when it is not one). Both decoders refuse a
/// picture beyond the bitmapmaxside and bitmapmaxbytes settings before decoding a pixel.
std::vector<uint8_t> EncodePng(const Image& image);
bool DecodePng(const std::vector<uint8_t>& data, Image& out);

class X11Clipboard {
 public:
  explicit X11Clipboard(X11Desktop& desktop);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  /// Takes the selection with these contents (both empty: owned, offering nothing).
  bool Publish(std::optional<std::wstring> text, std::optional<Image> bitmap);
  /// True while we own the selection with text or a picture.
  bool Owned() const;
  /// Waits, up to budgetMs, until the client of the window has handled the input sent before
  /// (it answers the window manager's ping, _NET_WM_PING) and every request for the selection
  /// that came since requestsBefore has been answered in full, a large value's last piece
  /// taken included. False when the client did not answer in time.
  bool LetReadersFinish(Window target, uint64_t requestsBefore, int budgetMs);
  /// The requests for the selection answered so far.
  uint64_t Requests() const { return m_requests.load(); }
  /// The contents while we own the selection; false when another client owns it.
  bool OwnContents(std::optional<std::wstring>& text, std::optional<Image>& bitmap) const;
  uint32_t Sequence() const { return m_sequence.load(); }
  /// The targets the current owner offers (false: no owner or no answer in time).
  bool Targets(std::vector<std::string>& names) const;
  /// The owner's data for a target, converted within the time limit, and the type the owner
  /// gave it (when asked for); false for data of more than `limit` bytes.
  bool Read(const char* target, std::vector<uint8_t>& data, std::string* type = nullptr,
            size_t limit = SIZE_MAX) const;

 private:
  struct Transfer {  // a value going in pieces to one requestor's property
    Atom type = None;
    std::string bytes;
    size_t sent = 0;
    int64_t lastMs = 0;  // steady milliseconds of the last piece
  };

  void Serve();
  void Wake(char command) const;
  void NotifyWaiters();
  void Answer(const XSelectionRequestEvent& request);
  void Reply(const XSelectionRequestEvent& request, Atom property);
  /// Writes the data into the requestor's property, by the incremental road when it is
  /// larger than one request may carry.
  void Put(const XSelectionRequestEvent& request, Atom property, Atom type, std::string bytes);
  void SendNextPiece(Window requestor, Atom property);
  void DropTransfers(Window requestor);
  void DropStaleTransfers();
  void SendPing();
  void TakePong(const XClientMessageEvent& pong);
  void StopWatchingRoot();

  X11Desktop& m_desktop;
  Display* m_dpy = nullptr;
  Window m_root = 0;
  Window m_window = 0;
  Atom m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_textAtom = 0, m_textPlain = 0, m_bmp = 0,
       m_png = 0, m_multiple = 0, m_incr = 0, m_wmProtocols = 0, m_ping = 0;
  size_t m_chunk = 0;  // the largest piece one request carries
  int m_fixesEventBase = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_lock;
  bool m_owned = false;
  std::optional<std::wstring> m_ownText;
  std::optional<Image> m_bitmap;
  std::vector<uint8_t> m_bmpBytes;
  std::vector<uint8_t> m_pngBytes;  // made at the first request for image/png
  std::map<std::pair<Window, Atom>, Transfer> m_transfers;  // by requestor and property
  std::condition_variable m_changed;  // a request answered, a transfer ended, a ping answered
  std::atomic<uint64_t> m_requests{0};
  Window m_pingTarget = 0;
  long m_pingSerial = 0;
  long m_ponged = 0;
  bool m_pingWanted = false;
  bool m_rootWatched = false;  // the serving thread's own
  std::atomic<uint32_t> m_sequence{1};
};

}  // namespace plat::x11
