// The x11 screen: its size and captures of screen areas and windows through shared memory
// (XShm), with XGetImage as the fallback: straight into a picture whose buffer is a segment of
// its own, else through one segment of ours and a copy. Every area is clipped to the root
// before it reaches the server (an out-of-range request would raise BadMatch); what lies
// outside the screen stays black. A window's own picture comes from the pixmap that
// Composite keeps for it. The click marker is a cross-shaped window of ours above all others
// that input passes through.
#include "platform/desktop/x11/x11_desktop.h"

#include "platform/base/win_error.h"
#include "platform/desktop/pixel_memory.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat::x11 {

bool X11Desktop::DoScreenSize(int& width, int& height) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  width = DisplayWidth(m_dpy, m_screen);
  height = DisplayHeight(m_dpy, m_screen);
  return true;
}

void X11Desktop::ReleaseShm() {
  if (!m_shmAttached) return;
  XShmDetach(m_dpy, &m_shm);
  XSync(m_dpy, False);
  shmdt(m_shm.shmaddr);
  m_shmAttached = false;
}

bool X11Desktop::AttachShm() {
  if (!m_hasShm || m_shmAttached) return m_shmAttached;
  const size_t needed = static_cast<size_t>(DisplayWidth(m_dpy, m_screen)) *
                        DisplayHeight(m_dpy, m_screen) * 4;
  // One segment for the whole screen, attached once and kept for every later capture; it is
  // marked for removal at once so that it goes away with the process whatever happens.
  m_shm.shmid = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
  if (m_shm.shmid < 0) {
    m_hasShm = false;
    return false;
  }
  m_shm.shmaddr = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
  m_shm.readOnly = False;
  ErrorTrap trap(m_dpy);
  const bool attached = m_shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_dpy, &m_shm);
  const int error = trap.Check();
  shmctl(m_shm.shmid, IPC_RMID, nullptr);
  if (attached && error == 0) {
    m_shmAttached = true;
    m_shmSize = needed;
    return true;
  }
  if (m_shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_shm.shmaddr);
  fmt::print(stderr, "x11: shared memory cannot be attached on {}: captures use XGetImage\n",
             m_displayName);
  m_hasShm = false;
  return false;
}

// The clipped area of the root as the server gives it: through the shared segment when there
// is one (*shared set: the pixels belong to the segment, not to the image), else by XGetImage.
// Null when the server refused.
XImage* X11Desktop::FetchArea(const Rect& a, bool* shared) {
  const unsigned w = static_cast<unsigned>(a.Width()), h = static_cast<unsigned>(a.Height());
  Visual* visual = DefaultVisual(m_dpy, m_screen);
  const unsigned depth = static_cast<unsigned>(DefaultDepth(m_dpy, m_screen));
  *shared = false;
  if (AttachShm() && static_cast<size_t>(w) * h * 4 <= m_shmSize) {
    XImage* image = XShmCreateImage(m_dpy, visual, depth, ZPixmap, m_shm.shmaddr, &m_shm, w, h);
    ErrorTrap trap(m_dpy);
    if (image && XShmGetImage(m_dpy, m_root, image, a.left, a.top, AllPlanes) && !trap.Check()) {
      *shared = true;
      return image;
    }
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
  }
  ErrorTrap trap(m_dpy);
  XImage* image = XGetImage(m_dpy, m_root, a.left, a.top, w, h, AllPlanes, ZPixmap);
  if (trap.Check() && image) {
    XDestroyImage(image);
    image = nullptr;
  }
  return image;
}

XShmSegmentInfo* X11Desktop::AttachPixels(const PixelSegment& segment, uint8_t* buffer) {
  for (AttachedPixels& attached : m_attachedPixels) {
    if (attached.serial != segment.serial) continue;
    attached.lastUse = ++m_pixelUses;
    return &attached.info;
  }
  if (m_attachedPixels.size() >= kMaxAttachedPixels) {
    auto oldest = std::min_element(
        m_attachedPixels.begin(), m_attachedPixels.end(),
        [](const AttachedPixels& a, const AttachedPixels& b) { return a.lastUse < b.lastUse; });
    XShmDetach(m_dpy, &oldest->info);
    m_attachedPixels.erase(oldest);
  }
  AttachedPixels attached{segment.serial, {}, ++m_pixelUses};
  attached.info.shmid = segment.shmid;
  attached.info.shmaddr = reinterpret_cast<char*>(buffer);
  attached.info.readOnly = False;
  ErrorTrap trap(m_dpy);
  if (!XShmAttach(m_dpy, &attached.info) || trap.Check() != 0) {
    fmt::print(stderr, "x11: the server on {} cannot attach a picture's memory: captures are "
                       "copied from its own segment\n", m_displayName);
    m_pixelsUnattachable = true;
    return nullptr;
  }
  m_attachedPixels.push_back(attached);
  return &m_attachedPixels.back().info;
}

void X11Desktop::DetachPixels(bool all) {
  const auto gone = [all](const AttachedPixels& attached) {
    return all || !PixelSegmentLive(attached.serial);
  };
  bool detached = false;
  for (AttachedPixels& attached : m_attachedPixels) {
    if (!gone(attached)) continue;
    XShmDetach(m_dpy, &attached.info);
    detached = true;
  }
  if (!detached) return;
  std::erase_if(m_attachedPixels, gone);
  XFlush(m_dpy);  // the server lets the memory go now, not at our next request
}

namespace {

// Sets the alpha byte of every pixel, in place.
void MakeOpaque(uint8_t* pixels, size_t bytes) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 16 <= bytes; i += 16) {
    auto* p = reinterpret_cast<__m128i*>(pixels + i);
    _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
  }
#endif
  for (; i + 4 <= bytes; i += 4) pixels[i + 3] = 0xFF;
}

// Whether the server's image is of the common visual: 32 bits a pixel, red, green and blue in
// the low three bytes, least significant first.
bool CommonVisual(const XImage* image) {
  return image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
         image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
         image->byte_order == LSBFirst;
}

// One row of the common visual copied with the alpha byte set. The picture is read later by
// its user, not here: on x86 the pixels are written with streaming stores, which spare the
// read of every destination line that ordinary stores pay.
void CopyOpaqueRow(const char* src, uint8_t* dst, int w) {
  int x = 0;
  auto scalarUntil = [&](int end) {
    for (; x < end; ++x) {
      uint32_t p;
      std::memcpy(&p, src + x * 4, 4);
      p |= 0xFF000000u;
      std::memcpy(dst + x * 4, &p, 4);
    }
  };
#if defined(__SSE2__)
  const int misaligned = static_cast<int>((reinterpret_cast<uintptr_t>(dst) & 15) / 4);
  if ((reinterpret_cast<uintptr_t>(dst) & 3) == 0) {
    scalarUntil(std::min(w, misaligned ? 4 - misaligned : 0));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= w; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_or_si128(p, alpha));
    }
  }
#endif
  scalarUntil(w);
}

}  // namespace

// Copies the server's image into out at (dstX, dstY) as opaque BGRA. The common visual (32
// bits a pixel, red, green and blue in the low three bytes, least significant first) is copied
// a row at a time with the alpha byte set; any other is converted through the visual's masks.
void X11Desktop::CopyPixels(XImage* image, Image& out, int dstX, int dstY) {
  const int w = image->width, h = image->height;
  const bool direct = CommonVisual(image);
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = &out.bgra[(static_cast<size_t>(dstY + y) * out.width + dstX) * 4];
    if (direct) {
      CopyOpaqueRow(image->data + static_cast<size_t>(y) * image->bytes_per_line, dst, w);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      auto channel = [p](unsigned long mask) -> uint8_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long v = (p & mask) >> shift, max = mask >> shift;
        return static_cast<uint8_t>(v * 255 / max);
      };
      dst[x * 4] = channel(image->blue_mask);
      dst[x * 4 + 1] = channel(image->green_mask);
      dst[x * 4 + 2] = channel(image->red_mask);
      dst[x * 4 + 3] = 0xFF;
    }
  }
#if defined(__SSE2__)
  // The streamed pixels are ordered before whatever reads the picture next.
  if (direct) _mm_sfence();
#endif
}

// The pixels land where the caller reads them, so that one copy is made, the server's, instead
// of the server's and ours. No error trap: its synchronisations would cost three round trips
// more than the request itself, whose answer says whether the server served it.
bool X11Desktop::CaptureInPlace(const Rect& area, Image& out) {
  PixelSegment segment;
  if (!m_hasShm || m_pixelsUnattachable || !FindPixelSegment(out.bgra.data(), segment)) return false;
  XShmSegmentInfo* info = AttachPixels(segment, out.bgra.data());
  if (!info) return false;
  const unsigned w = static_cast<unsigned>(area.Width()), h = static_cast<unsigned>(area.Height());
  XImage* image = XShmCreateImage(m_dpy, DefaultVisual(m_dpy, m_screen),
                                  static_cast<unsigned>(DefaultDepth(m_dpy, m_screen)), ZPixmap,
                                  info->shmaddr, info, w, h);
  if (!image) return false;
  // Any other layout than the picture's own takes the road of the conversion.
  const bool served = CommonVisual(image) &&
                      static_cast<size_t>(image->bytes_per_line) == size_t{w} * 4 &&
                      XShmGetImage(m_dpy, m_root, image, area.left, area.top, AllPlanes);
  image->data = nullptr;  // the picture's, not the image's
  XDestroyImage(image);
  if (served) MakeOpaque(out.bgra.data(), out.bgra.size());
  return served;
}

bool X11Desktop::DoCaptureScreen(const Rect& area, Image& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HideClickMarker();
  const Rect clipped{std::max(area.left, 0), std::max(area.top, 0),
                     std::min(area.right, DisplayWidth(m_dpy, m_screen)),
                     std::min(area.bottom, DisplayHeight(m_dpy, m_screen))};
  const bool onScreen = clipped.Width() > 0 && clipped.Height() > 0;
  const size_t bytes = static_cast<size_t>(area.Width()) * area.Height() * 4;
  DetachPixels(false);
  // A picture that has the area's size already, as a capture repeated in a loop gives it, is
  // written in place; its size is never changed before the capture is known to succeed.
  if (onScreen && clipped == area && out.bgra.size() == bytes && CaptureInPlace(area, out)) {
    out.width = area.Width();
    out.height = area.Height();
    return true;
  }
  XImage* image = nullptr;
  bool shared = false;
  // Fetched before out is touched: a refused capture leaves the caller's picture as it was.
  if (onScreen && !(image = FetchArea(clipped, &shared))) return Fail(winerr::kGenFailure);
  // The caller's pixel buffer is reused when it has the size: a capture repeated in a loop
  // allocates nothing.
  out.width = area.Width();
  out.height = area.Height();
  out.bgra.resize(bytes);
  if (!onScreen || !(clipped == area)) {
    // What lies outside the screen is opaque black.
    static constexpr uint8_t kBlack[4] = {0, 0, 0, 0xFF};
    for (size_t i = 0; i < bytes; i += 4) std::memcpy(&out.bgra[i], kBlack, 4);
  }
  if (image) {
    CopyPixels(image, out, clipped.left - area.left, clipped.top - area.top);
    if (shared) image->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(image);
  }
  return true;
}

Window X11Desktop::RootChildOf(Window w) {
  for (Window cur = w; cur && cur != m_root;) {
    const Window parent = ParentOf(cur);
    if (parent == m_root) return cur;
    cur = parent;
  }
  return 0;
}

bool X11Desktop::CaptureOwnPixels(Window window, const Rect& r, Image& out) {
  const Window holder = RootChildOf(window);
  if (!m_hasComposite || !holder) return false;
  ErrorTrap trap(m_dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(m_dpy, holder, &a) || trap.Check() || a.map_state != IsViewable) {
    return false;
  }
  // The pixmap holds the holder with its border; its origin is the border's outer corner.
  const Pixmap pixmap = XCompositeNameWindowPixmap(m_dpy, holder);
  if (trap.Check()) return false;
  const int pw = a.width + 2 * a.border_width, ph = a.height + 2 * a.border_width;
  const Rect inPixmap{std::max(r.left - a.x, 0), std::max(r.top - a.y, 0),
                      std::min(r.right - a.x, pw), std::min(r.bottom - a.y, ph)};
  XImage* image = nullptr;
  if (inPixmap.Width() > 0 && inPixmap.Height() > 0) {
    image = XGetImage(m_dpy, pixmap, inPixmap.left, inPixmap.top,
                      static_cast<unsigned>(inPixmap.Width()),
                      static_cast<unsigned>(inPixmap.Height()), AllPlanes, ZPixmap);
  }
  const bool refused = trap.Check() != 0;
  XFreePixmap(m_dpy, pixmap);
  if (refused || !image) {
    if (image) XDestroyImage(image);
    return false;
  }
  // A pixmap has no visual: its pixels are laid out as the window's.
  image->red_mask = a.visual->red_mask;
  image->green_mask = a.visual->green_mask;
  image->blue_mask = a.visual->blue_mask;
  out = Image(r.Width(), r.Height(), 0);
  for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 0xFF;
  CopyPixels(image, out, inPixmap.left + a.x - r.left, inPixmap.top + a.y - r.top);
  XDestroyImage(image);
  return true;
}

bool X11Desktop::DoCaptureWindow(Hwnd window, Image& out, bool& screenArea) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Rect r;
  if (!DoGetWindowRect(window, r)) return false;
  if (r.Width() <= 0 || r.Height() <= 0) return Fail(winerr::kInvalidParameter);
  if (CaptureOwnPixels(window, r, out)) return true;
  // Without Composite (or for a window not shown) X keeps no picture of covered parts: the
  // window's area of the screen is what it shows.
  screenArea = true;
  return DoCaptureScreen(r, out);
}

bool X11Desktop::DoDrawClickMarker(Point at) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  constexpr int kArm = 10, kHalfPen = 1, kSide = 2 * kArm + 1;
  if (!m_marker) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;  // pure red
    attributes.save_under = True;
    m_marker = XCreateWindow(m_dpy, m_root, 0, 0, kSide, kSide, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWSaveUnder,
                             &attributes);
    XClassHint hint{const_cast<char*>("kestrix"), const_cast<char*>("KestrixClickMarker")};
    XSetClassHint(m_dpy, m_marker, &hint);
    // The window is the cross only, and clicks go through it to the window beneath.
    XRectangle cross[2] = {{0, static_cast<short>(kArm - kHalfPen), kSide, 2 * kHalfPen + 1},
                           {static_cast<short>(kArm - kHalfPen), 0, 2 * kHalfPen + 1, kSide}};
    XShapeCombineRectangles(m_dpy, m_marker, ShapeBounding, 0, 0, cross, 2, ShapeSet, Unsorted);
    XShapeCombineRectangles(m_dpy, m_marker, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  XMoveWindow(m_dpy, m_marker, at.x - kArm, at.y - kArm);
  XMapRaised(m_dpy, m_marker);
  XSync(m_dpy, False);
  m_markerShown = true;
  return true;
}

void X11Desktop::DoEndClickMarker() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HideClickMarker();
}

void X11Desktop::HideClickMarker() {
  if (!m_markerShown) return;
  XUnmapWindow(m_dpy, m_marker);
  // Synchronised: what follows (a capture, a click) must not meet the marker.
  XSync(m_dpy, False);
  m_markerShown = false;
}

}  // namespace plat::x11
