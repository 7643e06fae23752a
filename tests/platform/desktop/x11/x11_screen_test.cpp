// Screen captures of the x11 desktop against XGetImage on a connection of the test, over a
// screen of noise: the whole screen, areas partly off it, and one picture captured into again
// at changing sizes (written in place by the server once it has the size); and the segments
// of pictures that the server attached go with the pictures, the desktop and the server.
#include "x11_fixture.h"

#include "../sysv_segments.h"
#include "platform/desktop/pixel_memory.h"

#include <random>

namespace {

// Seeded noise drawn over the whole screen in a window of the test, which nothing covers: it
// has no background for the server to paint over the noise.
void PaintNoise(Display* d, Window& window, unsigned seed) {
  const int screen = DefaultScreen(d), w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  if (!window) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    window = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapRaised(d, window);
  }
  std::mt19937 rng(seed);
  std::vector<uint32_t> noise(static_cast<size_t>(w) * h);
  for (uint32_t& p : noise) p = static_cast<uint32_t>(rng()) & 0xFFFFFF;
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(noise.data()), w, h, 32, 0);
  XPutImage(d, window, DefaultGC(d, screen), image, 0, 0, 0, 0, w, h);
  image->data = nullptr;  // the vector's
  XDestroyImage(image);
  XSync(d, False);
}

// What a capture of area must be: XGetImage's pixels where the area lies on the screen, black
// elsewhere, every pixel opaque.
plat::Image Expected(Display* d, const plat::Rect& area) {
  const int screen = DefaultScreen(d);
  plat::Image want(area.Width(), area.Height(), 0);
  const int left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int right = std::min(area.right, DisplayWidth(d, screen));
  const int bottom = std::min(area.bottom, DisplayHeight(d, screen));
  for (size_t i = 3; i < want.bgra.size(); i += 4) want.bgra[i] = 0xFF;
  if (right <= left || bottom <= top) return want;
  XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, right - left, bottom - top,
                            AllPlanes, ZPixmap);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      want.SetPixel(x - area.left, y - area.top,
                    static_cast<uint32_t>(XGetPixel(image, x - left, y - top) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return want;
}

class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = kxtest::OwnSegments();
    m_server.Start(false);
    if (HasFatalFailure()) return;
    m_peer = XOpenDisplay(m_server.display().c_str());
    ASSERT_NE(m_peer, nullptr);
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
  }
  void TearDown() override {
    m_desktop.reset();
    if (m_peer) XCloseDisplay(m_peer);
    m_server.StopAll();
  }
  // Waits until this process holds no more segments than before the test, or the given extra.
  bool SegmentsSettle(size_t extra) {
    return x11test::WaitUntil(5000, [&] { return kxtest::OwnSegments().size() == m_before.size() + extra; });
  }

  std::map<int, int> m_before;
  x11test::XServer m_server;
  Display* m_peer = nullptr;
  Window m_noise = 0;
  std::unique_ptr<plat::Desktop> m_desktop;
};

TEST_F(X11Screen, CapturesEqualXGetImageWhateverTheSizesBefore) {
  struct Case {
    const char* name;
    plat::Rect area;
  } const cases[] = {
      {"whole screen", {0, 0, 1920, 1080}},
      {"whole screen again", {0, 0, 1920, 1080}},
      {"off the left and bottom", {-37, 1001, 963, 1130}},
      {"off the top and right", {1500, -15, 1990, 900}},
      {"a segment's size", {100, 100, 612, 612}},
      {"the same again", {100, 100, 612, 612}},
      {"the same bytes turned", {7, 3, 519, 515}},
      {"one pixel", {5, 5, 6, 6}},
      {"one row", {0, 1079, 1920, 1080}},
      {"wholly off the screen", {-900, -700, 100, -10}},
      {"whole screen once more", {0, 0, 1920, 1080}},
      {"and again", {0, 0, 1920, 1080}},
  };
  plat::Image picture;  // one picture for every case, as a loop of captures keeps it
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintNoise(m_peer, m_noise, ++seed);  // a stale picture cannot pass
    ASSERT_TRUE(m_desktop->CaptureScreen(c.area, &picture));
    ASSERT_EQ(picture.width, c.area.Width());
    ASSERT_EQ(picture.height, c.area.Height());
    EXPECT_TRUE(picture == Expected(m_peer, c.area));
  }
  // The last captures went straight into the picture: the server holds its segment.
  plat::PixelSegment segment;
  ASSERT_TRUE(plat::FindPixelSegment(picture.bgra.data(), segment));
  EXPECT_EQ(kxtest::OwnSegments()[segment.shmid], 2) << "the server did not attach the picture";
}

TEST_F(X11Screen, SegmentsGoWithTheirPicturesAndTheDesktop) {
  PaintNoise(m_peer, m_noise, 7);
  const plat::Rect sizes[] = {{0, 0, 1920, 1080}, {0, 0, 1024, 768}, {10, 10, 700, 600},
                              {0, 0, 1920, 540}};
  plat::Image kept;
  for (int round = 0; round < 40; ++round) {
    const plat::Rect& area = sizes[round % std::size(sizes)];
    // A picture of its own, captured twice (the second time in place), then gone.
    plat::Image passing;
    ASSERT_TRUE(m_desktop->CaptureScreen(area, &passing));
    ASSERT_TRUE(m_desktop->CaptureScreen(area, &passing));
    ASSERT_TRUE(m_desktop->CaptureScreen(area, &kept));
  }
  // Our own segment and the kept picture's are left once the next capture let the rest go.
  plat::Image small;
  ASSERT_TRUE(m_desktop->CaptureScreen(plat::Rect{0, 0, 10, 10}, &small));
  EXPECT_TRUE(SegmentsSettle(2)) << kxtest::OwnSegments().size() << " segments";
  m_desktop.reset();
  kept = plat::Image();
  EXPECT_TRUE(SegmentsSettle(0)) << kxtest::OwnSegments().size() << " segments";
}

TEST_F(X11Screen, AServerThatGoesAwayLeavesNoSegment) {
  PaintNoise(m_peer, m_noise, 9);
  plat::Image picture;
  ASSERT_TRUE(m_desktop->CaptureScreen(plat::Rect{0, 0, 1920, 1080}, &picture));
  ASSERT_TRUE(m_desktop->CaptureScreen(plat::Rect{0, 0, 1920, 1080}, &picture));
  XCloseDisplay(m_peer);
  m_peer = nullptr;
  m_server.KillServer();
  EXPECT_FALSE(m_desktop->CaptureScreen(plat::Rect{0, 0, 1920, 1080}, &picture));
  m_desktop.reset();
  EXPECT_EQ(picture.width, 1920);  // the picture is still ours to read
  picture = plat::Image();
  EXPECT_TRUE(SegmentsSettle(0)) << kxtest::OwnSegments().size() << " segments";
}

}  // namespace
