// The x11 clipboard: the selection server thread (large values in pieces), reads from other
// owners with a time limit, BMP and PNG coding, and the desktop's clipboard operations over
// them (open and close are kept in this process, as Windows keeps them per process); input
// sent while we own the selection waits until a paste it made has been served.
#include "platform/desktop/x11/x11_clipboard.h"

#include "platform/base/clock.h"
#include "platform/base/code_page.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/desktop/x11/x11_desktop.h"
#include "platform/desktop/x11/x11_own_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plat::x11 {
namespace {

constexpr int kReadTimeoutMs = 2000;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A picture another client offers obeys the limits of every picture the player reads: its
// sides (bitmapmaxside), and the bytes it takes as a 24-bit bitmap file (bitmapmaxbytes), both
// checked before a pixel is decoded.
bool PictureFits(uint64_t width, uint64_t height) {
  const Settings& settings = Settings::Instance();
  const auto maxSide = static_cast<uint64_t>(
      settings.GetPositive(setting::kBitmapMaxSide, setting::kDefaultBitmapMaxSide));
  const auto maxBytes = static_cast<uint64_t>(
      settings.GetPositive(setting::kBitmapMaxBytes, setting::kDefaultBitmapMaxBytes));
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) return false;
  const uint64_t stride = (width * 3 + 3) & ~uint64_t{3};
  return stride * height <= maxBytes - std::min<uint64_t>(maxBytes, 54);
}

// What a picture's data may weigh as another client sends it.
size_t PictureDataLimit() {
  return static_cast<size_t>(Settings::Instance().GetPositive(setting::kBitmapMaxBytes,
                                                              setting::kDefaultBitmapMaxBytes));
}

// Waits for an event of the window that the predicate accepts, until the deadline.
bool WaitEvent(Display* d, Window w, int type, XEvent& event,
               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (XCheckTypedWindowEvent(d, w, type, &event)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left < 50 ? left : 50));
    XPending(d);
  }
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Image& image) {
  const uint32_t stride = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
  std::vector<uint8_t> b(54 + static_cast<size_t>(stride) * image.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(image.width));
  Put32(b, 22, static_cast<uint32_t>(image.height));
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = &b[54 + static_cast<size_t>(image.height - 1 - y) * stride];
    const uint8_t* src = &image.bgra[static_cast<size_t>(y) * image.width * 4];
    for (int x = 0; x < image.width; ++x) std::memcpy(row + x * 3, src + x * 4, 3);
  }
  return b;
}

bool DecodeBmp(const std::vector<uint8_t>& data, Image& out) {
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t offset = Get32(data, 10);
  const int32_t width = static_cast<int32_t>(Get32(data, 18));
  int32_t height = static_cast<int32_t>(Get32(data, 22));
  const int bpp = data[28] | (data[29] << 8);
  const uint32_t compression = Get32(data, 30);
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || !PictureFits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)))
    return false;
  if ((bpp != 24 && bpp != 32) || (compression != 0 && !(compression == 3 && bpp == 32)))
    return false;
  const size_t stride = (static_cast<size_t>(width) * (bpp / 8) + 3) & ~static_cast<size_t>(3);
  if (offset > data.size() || (data.size() - offset) / stride < static_cast<size_t>(height))
    return false;
  Image image(width, height, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &data[offset + static_cast<size_t>(topDown ? y : height - 1 - y) * stride];
    uint8_t* dst = &image.bgra[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) std::memcpy(dst + x * 4, row + x * (bpp / 8), 3);
  }
  out = std::move(image);
  return true;
}

std::vector<uint8_t> EncodePng(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  // The alpha of our pixels is not the picture's: the file is opaque RGB.
  png.format = PNG_FORMAT_BGR;
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  std::vector<uint8_t> opaque(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&opaque[i * 3], &image.bgra[i * 4], 3);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, opaque.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, opaque.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

bool DecodePng(const std::vector<uint8_t>& data, Image& out) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return false;
  if (!PictureFits(png.width, png.height)) {
    png_image_free(&png);
    return false;
  }
  // Transparent pixels are laid on white, as a bitmap shows them.
  png.format = PNG_FORMAT_BGR;
  const png_color white{0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, &white, bgr.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  Image image(static_cast<int>(png.width), static_cast<int>(png.height), 0);
  const size_t pixels = static_cast<size_t>(png.width) * png.height;
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&image.bgra[i * 4], &bgr[i * 3], 3);
  out = std::move(image);
  return true;
}

X11Clipboard::X11Clipboard(X11Desktop& desktop) : m_desktop(desktop) {
  m_dpy = XOpenDisplay(desktop.displayName().c_str());
  if (!m_dpy) {
    fmt::print(stderr, "x11: cannot open a clipboard connection to {}: the clipboard is not "
                       "served\n", desktop.displayName());
    return;
  }
  m_root = DefaultRootWindow(m_dpy);
  m_window = XCreateSimpleWindow(m_dpy, m_root, -10, -10, 1, 1, 0, 0, 0);
  m_clipboard = XInternAtom(m_dpy, "CLIPBOARD", False);
  m_targets = XInternAtom(m_dpy, "TARGETS", False);
  m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
  m_textAtom = XInternAtom(m_dpy, "TEXT", False);
  m_textPlain = XInternAtom(m_dpy, "text/plain;charset=utf-8", False);
  m_bmp = XInternAtom(m_dpy, "image/bmp", False);
  m_png = XInternAtom(m_dpy, "image/png", False);
  m_multiple = XInternAtom(m_dpy, "MULTIPLE", False);
  m_incr = XInternAtom(m_dpy, "INCR", False);
  m_wmProtocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
  m_ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
  // Data beyond what one request may carry goes in pieces of this size.
  m_chunk = static_cast<size_t>(std::min<long>(XMaxRequestSize(m_dpy), 65536)) * 4 - 1024;
  int error = 0;
  if (XFixesQueryExtension(m_dpy, &m_fixesEventBase, &error)) {
    XFixesSelectSelectionInput(m_dpy, m_window, m_clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  } else {
    m_fixesEventBase = -1;
  }
  XFlush(m_dpy);
  if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
  m_thread = std::thread([this] { Serve(); });
}

X11Clipboard::~X11Clipboard() {
  if (!m_dpy) return;
  Wake('q');
  if (m_thread.joinable()) m_thread.join();
  XDestroyWindow(m_dpy, m_window);
  XCloseDisplay(m_dpy);
  for (int fd : m_wake) {
    if (fd >= 0) close(fd);
  }
}

void X11Clipboard::Wake(char command) const {
  if (m_wake[1] >= 0) (void)!write(m_wake[1], &command, 1);
}

// Every request of another client is answered here as soon as it arrives, whatever the
// player's thread does meanwhile; nothing in this loop waits for anything but the server and
// the wake pipe.
void X11Clipboard::Serve() {
  for (;;) {
    while (XPending(m_dpy) > 0) {
      XEvent event;
      XNextEvent(m_dpy, &event);
      if (event.type == SelectionRequest) {
        Answer(event.xselectionrequest);
        ++m_requests;
        NotifyWaiters();
      } else if (event.type == SelectionClear) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_owned = false;
        m_ownText.reset();
        m_bitmap.reset();
        m_bmpBytes.clear();
        m_pngBytes.clear();
      } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        SendNextPiece(event.xproperty.window, event.xproperty.atom);
      } else if (event.type == DestroyNotify) {
        DropTransfers(event.xdestroywindow.window);
      } else if (event.type == ClientMessage && event.xclient.message_type == m_wmProtocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == m_ping) {
        TakePong(event.xclient);
      } else if (m_fixesEventBase >= 0 && event.type == m_fixesEventBase + XFixesSelectionNotify) {
        ++m_sequence;
      }
    }
    DropStaleTransfers();
    StopWatchingRoot();
    pollfd fds[2] = {{ConnectionNumber(m_dpy), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, m_wake[0] >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) return;
    if (!(fds[1].revents & POLLIN)) continue;
    char commands[16];
    const ssize_t n = read(m_wake[0], commands, sizeof commands);
    for (ssize_t i = 0; i < n; ++i) {
      if (commands[i] == 'q') return;
      if (commands[i] == 'p') SendPing();
    }
  }
}

void X11Clipboard::NotifyWaiters() {
  { std::lock_guard<std::mutex> guard(m_lock); }
  m_changed.notify_all();
}

void X11Clipboard::Reply(const XSelectionRequestEvent& request, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = property;
  XSendEvent(m_dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(m_dpy);
}

// Data that one request cannot carry goes by the incremental road: the property first holds
// INCR and the size, and every time the requestor deletes it, the next piece follows; an empty
// piece ends the transfer.
void X11Clipboard::Put(const XSelectionRequestEvent& request, Atom property, Atom type,
                       std::string bytes) {
  if (bytes.size() <= m_chunk) {
    XChangeProperty(m_dpy, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return;
  }
  ErrorTrap trap(m_dpy);  // a requestor that is gone already is no error of ours
  XSelectInput(m_dpy, request.requestor, PropertyChangeMask | StructureNotifyMask);
  const long size = static_cast<long>(bytes.size());
  XChangeProperty(m_dpy, request.requestor, property, m_incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  if (trap.Check() != 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  Transfer& t = m_transfers[{request.requestor, property}];
  t.type = type;
  t.bytes = std::move(bytes);
  t.sent = 0;
  t.lastMs = GetClock().SteadyMillis();
}

void X11Clipboard::SendNextPiece(Window requestor, Atom property) {
  std::unique_lock<std::mutex> guard(m_lock);
  const auto it = m_transfers.find({requestor, property});
  if (it == m_transfers.end()) return;
  Transfer& t = it->second;
  const size_t n = std::min(m_chunk, t.bytes.size() - t.sent);
  ErrorTrap trap(m_dpy);
  XChangeProperty(m_dpy, requestor, property, t.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t.bytes.data() + t.sent),
                  static_cast<int>(n));
  t.sent += n;
  t.lastMs = GetClock().SteadyMillis();
  // The empty piece has gone: the transfer is complete.
  const bool done = n == 0 || trap.Check() != 0;
  if (done) {
    m_transfers.erase(it);
    if (std::none_of(m_transfers.begin(), m_transfers.end(),
                     [&](const auto& other) { return other.first.first == requestor; })) {
      XSelectInput(m_dpy, requestor, NoEventMask);
    }
  }
  XFlush(m_dpy);
  guard.unlock();
  if (done) NotifyWaiters();
}

void X11Clipboard::DropTransfers(Window requestor) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
      it = it->first.first == requestor ? m_transfers.erase(it) : std::next(it);
    }
  }
  NotifyWaiters();
}

// A requestor that stops taking pieces (it hung, or it gave up) does not keep its data here.
void X11Clipboard::DropStaleTransfers() {
  constexpr int64_t kStaleMs = 10000;
  std::vector<Window> stale;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = GetClock().SteadyMillis();
    for (const auto& [key, t] : m_transfers) {
      if (now - t.lastMs > kStaleMs) stale.push_back(key.first);
    }
  }
  for (Window w : stale) {
    ErrorTrap trap(m_dpy);
    XSelectInput(m_dpy, w, NoEventMask);
    trap.Check();
    DropTransfers(w);
  }
}

void X11Clipboard::Answer(const XSelectionRequestEvent& request) {
  // Obsolete clients give no property: the target names it.
  const Atom property = request.property == None ? request.target : request.property;
  Atom replied = None;
  std::optional<std::pair<Atom, std::string>> data;  // its type and bytes
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const Atom target = request.target;
    if (!m_owned || request.selection != m_clipboard) {
      // not ours (any more): refused
    } else if (target == m_targets) {
      std::vector<Atom> list{m_targets};
      if (m_ownText) list.insert(list.end(), {m_utf8, m_textPlain, XA_STRING, m_textAtom});
      if (m_bitmap) list.insert(list.end(), {m_png, m_bmp});
      XChangeProperty(m_dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      replied = property;
    } else if (m_ownText && (target == m_utf8 || target == m_textPlain)) {
      data.emplace(target, ToUtf8(*m_ownText));
      replied = property;
    } else if (m_ownText && (target == XA_STRING || target == m_textAtom)) {
      // STRING is Latin-1 by definition; TEXT leaves the encoding to us, so a text that
      // Latin-1 cannot hold goes whole as UTF-8 and says so in its type.
      const bool latin1Only = std::all_of(m_ownText->begin(), m_ownText->end(),
                                          [](wchar_t c) { return c < 0x100; });
      const bool utf8 = target == m_textAtom && !latin1Only;
      data.emplace(utf8 ? m_utf8 : XA_STRING, utf8 ? ToUtf8(*m_ownText) : Latin1(*m_ownText));
      replied = property;
    } else if (m_bitmap && (target == m_bmp || target == m_png)) {
      // PNG is made at the first request only: most readers ask for one of the two.
      if (target == m_png && m_pngBytes.empty()) m_pngBytes = EncodePng(*m_bitmap);
      const std::vector<uint8_t>& bytes = target == m_png ? m_pngBytes : m_bmpBytes;
      if (!bytes.empty()) {
        data.emplace(target, std::string(bytes.begin(), bytes.end()));
        replied = property;
      }
    }
  }
  if (data) Put(request, property, data->first, std::move(data->second));
  Reply(request, replied);
}

bool X11Clipboard::Publish(std::optional<std::wstring> text, std::optional<Image> bitmap) {
  if (!m_dpy) return false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ownText = std::move(text);
    m_bitmap = std::move(bitmap);
    m_bmpBytes = m_bitmap ? EncodeBmp(*m_bitmap) : std::vector<uint8_t>();
    m_pngBytes.clear();
    m_owned = true;
  }
  XSetSelectionOwner(m_dpy, m_clipboard, m_window, CurrentTime);
  const bool owner = XGetSelectionOwner(m_dpy, m_clipboard) == m_window;
  // The round trip may have read a request into the connection's queue, where the serving
  // thread's wait on the socket would not see it.
  Wake('w');
  // The number moves at once for our own change; the owner-change event moves it again.
  ++m_sequence;
  if (!owner) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_owned = false;
  }
  return owner;
}

bool X11Clipboard::Owned() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_owned && (m_ownText || m_bitmap);
}

void X11Clipboard::SendPing() {
  Window target = 0;
  long serial = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pingWanted) return;
    target = m_pingTarget;
    serial = m_pingSerial;
  }
  // The answer goes to the root window for whoever watches its children.
  XSelectInput(m_dpy, m_root, SubstructureNotifyMask);
  m_rootWatched = true;
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = target;
  ping.xclient.message_type = m_wmProtocols;
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(m_ping);
  ping.xclient.data.l[1] = serial;
  ping.xclient.data.l[2] = static_cast<long>(target);
  ErrorTrap trap(m_dpy);
  XSendEvent(m_dpy, target, False, NoEventMask, &ping);
  if (trap.Check() != 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pingWanted = false;
  }
}

// The root's children are watched only while a ping waits for its answer.
void X11Clipboard::StopWatchingRoot() {
  if (!m_rootWatched) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pingWanted) return;
  }
  XSelectInput(m_dpy, m_root, NoEventMask);
  m_rootWatched = false;
}

void X11Clipboard::TakePong(const XClientMessageEvent& pong) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pingWanted || pong.data.l[1] != m_pingSerial ||
        static_cast<Window>(pong.data.l[2]) != m_pingTarget) {
      return;
    }
    m_pingWanted = false;
    m_ponged = m_pingSerial;
  }
  NotifyWaiters();
}

// The input has reached the client's queue before the ping, which the client answers only
// once it has handled the input: a request for the selection that the input made (a paste)
// has come to this connection before the answer, and is answered by then. A client may ask
// again once it has the first answer (TARGETS first, then the text), so this goes on until a
// ping finds no new request and no piece of a large value still to be taken.
bool X11Clipboard::LetReadersFinish(Window target, uint64_t requestsBefore, int budgetMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  uint64_t seen = requestsBefore;
  for (;;) {
    long serial = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      serial = ++m_pingSerial;
      m_pingTarget = target;
      m_pingWanted = true;
    }
    Wake('p');
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_changed.wait_until(guard, deadline, [&] {
          return m_ponged == serial && m_transfers.empty();
        })) {
      m_pingWanted = false;
      return false;
    }
    const uint64_t now = m_requests.load();
    if (now == seen) return true;
    seen = now;
  }
}

bool X11Clipboard::OwnContents(std::optional<std::wstring>& text,
                               std::optional<Image>& bitmap) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_owned) return false;
  text = m_ownText;
  bitmap = m_bitmap;
  return true;
}

bool X11Clipboard::Read(const char* target, std::vector<uint8_t>& data, std::string* type,
                        size_t limit) const {
  data.clear();
  if (type) type->clear();
  // A connection of its own, so that the answer's events meet nobody else's loop.
  Display* d = XOpenDisplay(m_desktop.displayName().c_str());
  if (!d) return false;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom want = XInternAtom(d, target, False);
  const Atom into = XInternAtom(d, "KESTRIX_SELECTION", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  bool ok = false;
  XConvertSelection(d, clipboard, want, into, w, CurrentTime);
  XFlush(d);
  XEvent event;
  // The data beyond the limit is never taken: a reply that holds more fails the read.
  const long words = static_cast<long>(std::min<size_t>(0x7FFFFFFF, limit / 4 + 1));
  bool tooLarge = false;
  auto readProperty = [&](bool append, bool& empty) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    empty = true;
    if (XGetWindowProperty(d, w, into, 0, words, True, AnyPropertyType, &type, &format,
                           &count, &after, &bytes) != Success) {
      return Atom(None);
    }
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    if (bytes && count > 0) {
      if (!append) data.clear();
      tooLarge = tooLarge || after > 0 || data.size() + count * unit > limit;
      if (!tooLarge) data.insert(data.end(), bytes, bytes + count * unit);
      empty = false;
    }
    if (bytes) XFree(bytes);
    return type;
  };
  Atom replyType = None;
  if (WaitEvent(d, w, SelectionNotify, event, deadline) && event.xselection.property != None) {
    bool empty = false;
    replyType = readProperty(false, empty);
    if (replyType == incr) {
      // Large data comes in pieces: each new value of the property is the next one, an
      // empty one ends the transfer.
      data.clear();
      for (;;) {
        if (!WaitEvent(d, w, PropertyNotify, event, deadline)) break;
        if (event.xproperty.atom != into || event.xproperty.state != PropertyNewValue) continue;
        const Atom pieceType = readProperty(true, empty);
        if (tooLarge) break;
        if (pieceType != None) replyType = pieceType;
        if (empty) {
          ok = replyType != incr;
          break;
        }
      }
    } else {
      ok = replyType != None && !tooLarge;
    }
  }
  if (ok && type && replyType != None) {
    if (char* name = XGetAtomName(d, replyType)) {
      *type = name;
      XFree(name);
    }
  }
  if (!ok) data.clear();
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return ok;
}

bool X11Clipboard::Targets(std::vector<std::string>& names) const {
  names.clear();
  std::vector<uint8_t> data;
  if (!Read("TARGETS", data)) return false;
  Display* d = XOpenDisplay(m_desktop.displayName().c_str());
  if (!d) return false;
  const size_t count = data.size() / sizeof(long);
  for (size_t i = 0; i < count; ++i) {
    long atom = 0;
    std::memcpy(&atom, &data[i * sizeof(long)], sizeof(long));
    char* name = XGetAtomName(d, static_cast<Atom>(atom));
    if (name) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  XCloseDisplay(d);
  return true;
}

// ---- the desktop's clipboard operations ------------------------------------------------

namespace {
bool HasAny(const std::vector<std::string>& names, std::initializer_list<const char*> wanted) {
  for (const std::string& n : names) {
    for (const char* w : wanted) {
      if (n == w) return true;
    }
  }
  return false;
}

// The text targets in the order we prefer them: the UTF-8 ones keep every character.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                        "TEXT"};

// Another owner's text: only a target it lists as text (an owner that lists nothing is asked
// for UTF-8 and Latin-1 text), and only data whose type is a text encoding, so that a
// picture or any other data is never taken for text.
bool ReadForeignText(const X11Clipboard& clipboard, std::wstring& value) {
  std::vector<std::string> targets;
  const bool listed = clipboard.Targets(targets);
  for (const char* target : kTextTargets) {
    if (listed ? !HasAny(targets, {target})
               : std::string(target) != "UTF8_STRING" && std::string(target) != "STRING") {
      continue;
    }
    std::vector<uint8_t> data;
    std::string type;
    if (!clipboard.Read(target, data, &type)) continue;
    const std::string bytes(data.begin(), data.end());
    if (type == "UTF8_STRING" || type == "text/plain;charset=utf-8") {
      value = FromUtf8(bytes);
      return true;
    }
    if (type == "STRING") {
      value = WidenLatin1(bytes);
      return true;
    }
  }
  return false;
}
}  // namespace

bool X11Desktop::InputMayPaste(const std::vector<InputEvent>& events) {
  if (!m_clipboard || !m_clipboard->Owned()) return false;
  constexpr uint32_t kButtons = mouseflag::kLeftDown | mouseflag::kLeftUp | mouseflag::kRightDown |
                                mouseflag::kRightUp | mouseflag::kMiddleDown | mouseflag::kMiddleUp;
  return std::any_of(events.begin(), events.end(), [&](const InputEvent& e) {
    return e.kind == InputEvent::Kind::kKeyboard || (e.flags & kButtons) != 0;
  });
}

// On Windows a paste reads the clipboard while it handles its key; an X client asks the owner
// and goes on with its queue meanwhile, so the keys sent next (Ctrl+S after Ctrl+V) would be
// handled before the pasted text arrives. While the selection is ours, input therefore returns
// only once the focused client has taken what it asked for, within a bound for a client that
// does not answer.
void X11Desktop::LetPasteFinish(uint64_t requestsBefore) {
  constexpr int kPasteBudgetMs = 2000;
  XSync(m_dpy, False);  // the input is in the clients' queues before the ping is sent
  const Window target = DoGetForegroundWindow();
  if (target == 0) return;
  Atom* protocols = nullptr;
  int count = 0;
  bool pings = false;
  {
    ErrorTrap trap(m_dpy);
    if (XGetWMProtocols(m_dpy, target, &protocols, &count)) {
      pings = std::find(protocols, protocols + count, m_atoms.netWmPing) != protocols + count;
      XFree(protocols);
    }
    if (trap.Check() != 0) return;
  }
  if (pings) m_clipboard->LetReadersFinish(target, requestsBefore, kPasteBudgetMs);
}

bool X11Desktop::DoOpenClipboard(Hwnd owner) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_clipOpen && m_clipOwner != owner) return Fail(winerr::kAccessDenied);
  m_clipOpen = true;
  m_clipOwner = owner;
  return true;
}

bool X11Desktop::DoCloseClipboard() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  m_clipOpen = false;
  m_clipOwner = kNullWindow;
  return true;
}

bool X11Desktop::DoEmptyClipboard() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  return m_clipboard->Publish(std::nullopt, std::nullopt) || Fail(winerr::kAccessDenied);
}

bool X11Desktop::DoIsClipboardFormatAvailable(uint32_t format) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  SetLastError(0);
  const bool text = format == cf::kText || format == cf::kUnicodeText;
  const bool bitmap = format == cf::kBitmap || format == cf::kDib;
  if (!text && !bitmap) return false;
  std::optional<std::wstring> ownText;
  std::optional<Image> ownBitmap;
  if (m_clipboard->OwnContents(ownText, ownBitmap)) {
    return text ? ownText.has_value() : ownBitmap.has_value();
  }
  std::vector<std::string> targets;
  if (!m_clipboard->Targets(targets)) return false;
  return text ? HasAny(targets, {"UTF8_STRING", "STRING", "text/plain;charset=utf-8", "TEXT"})
              : HasAny(targets, {"image/png", "image/bmp"});
}

uint32_t X11Desktop::DoGetClipboardSequenceNumber() { return m_clipboard->Sequence(); }

bool X11Desktop::DoSetClipboardText(uint32_t format, const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  // Single-byte text is what the code page makes of it.
  std::wstring stored = format == cf::kText ? FromAnsi(ToAnsi(text)) : text;
  return m_clipboard->Publish(std::move(stored), std::nullopt) || Fail(winerr::kAccessDenied);
}

bool X11Desktop::DoGetClipboardText(uint32_t format, std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  std::optional<std::wstring> ownText;
  std::optional<Image> ownBitmap;
  std::wstring value;
  if (m_clipboard->OwnContents(ownText, ownBitmap)) {
    if (!ownText) return Fail(winerr::kNotFound);
    value = *ownText;
  } else if (!ReadForeignText(*m_clipboard, value)) {
    return Fail(winerr::kNotFound);
  }
  text = format == cf::kText ? FromAnsi(ToAnsi(value)) : value;
  return true;
}

bool X11Desktop::DoSetClipboardBitmap(const Image& image) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  return m_clipboard->Publish(std::nullopt, image) || Fail(winerr::kAccessDenied);
}

bool X11Desktop::DoGetClipboardBitmap(Image& image) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_clipOpen) return Fail(deskerr::kClipboardNotOpen);
  std::optional<std::wstring> ownText;
  std::optional<Image> ownBitmap;
  if (m_clipboard->OwnContents(ownText, ownBitmap)) {
    if (!ownBitmap) return Fail(winerr::kNotFound);
    image = *ownBitmap;
    return true;
  }
  // PNG is what most X programs offer; some offer BMP only.
  std::vector<uint8_t> data;
  if (m_clipboard->Read("image/png", data, nullptr, PictureDataLimit()) && DecodePng(data, image))
    return true;
  if (m_clipboard->Read("image/bmp", data, nullptr, PictureDataLimit()) && DecodeBmp(data, image))
    return true;
  return Fail(winerr::kNotFound);
}

}  // namespace plat::x11
