// The x11 desktop on an Xvfb of this run's own, each goal the median of interleaved rounds of
// our side and its peer (bench_goal.h), with the answers of both sides checked:
// - a full-screen capture through XShm against a plain client of this program doing the same:
//   one XShmGetImage of the root into a segment of its own, attached once, and one pass that
//   sets every pixel's alpha byte (the X server's own copy is the floor of any capture), with
//   a plain XGetImage of the screen beside;
// - the findbitmap export, and a pass of the pixel engine (the capture of the whole screen
//   into the records of the passes before and the exact search), each against one XShm
//   capture plus the same search alone on the same screen;
// - typing a text with the pauses a scenario gets (the key-down pause at its default, the
//   key-up pause that of delay="0") against `xdotool type` with the same pause a key, less the
//   start of an xdotool that types nothing; the text is read back by a client of this program
//   from the KeyPress events of its focused window, on both sides. `xdotool type --delay D`
//   waits D/4 after each press and D/4 after each release (strace shows two sleeps of D/4 a
//   character), D/2 a key in all; a character of ours waits the key-down pause while the key
//   is held and three key-up pauses (after the modifiers go down, after the key is released,
//   after the modifiers go up). The peer's delay is set so that both sides wait the same time
//   a key: D = 2 x (key-down pause + 3 x key-up pause).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_goal.h"
#include "own_xvfb.h"
#include "../tests/core/script/null_host.h"

#include "core/desk/img_lib.h"
#include "core/desk/keyboard_input.h"
#include "ossivar/ossivar.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/x11/x11_backend.h"

namespace {

// The peer of the capture: one XGetImage of the root, converted into the same picture (a
// buffer kept between captures, as ours is).
void GetImageCapture(Display* d, plat::Image& out) {
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
  out.width = w;
  out.height = h;
  out.bgra.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = &out.bgra[static_cast<size_t>(y) * w * 4];
    std::memcpy(dst, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                static_cast<size_t>(w) * 4);
    for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 0xFF;
  }
  XDestroyImage(image);
}

// The plain peer of the XShm capture: its own connection, a segment of the screen's size
// attached once, then for each capture one XShmGetImage of the root and the alpha pass over
// the segment's pixels, in place.
class PlainShmCapture {
 public:
  explicit PlainShmCapture(Display* d) : m_dpy(d) {
    const int screen = DefaultScreen(d);
    if (!XShmQueryExtension(d)) return;
    m_image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                              nullptr, &m_segment, DisplayWidth(d, screen), DisplayHeight(d, screen));
    if (m_image == nullptr) return;
    m_segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * m_image->height,
                             IPC_CREAT | 0600);
    if (m_segment.shmid < 0) return;
    m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
    m_segment.readOnly = False;
    m_attached = m_segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &m_segment);
    XSync(d, False);
    shmctl(m_segment.shmid, IPC_RMID, nullptr);
  }
  ~PlainShmCapture() {
    if (m_attached) XShmDetach(m_dpy, &m_segment);
    if (m_segment.shmaddr != nullptr && m_segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_segment.shmaddr);
    if (m_image != nullptr) {
      m_image->data = nullptr;
      XDestroyImage(m_image);
    }
  }
  bool Ready() const { return m_attached; }
  void Capture() {
    XShmGetImage(m_dpy, DefaultRootWindow(m_dpy), m_image, 0, 0, AllPlanes);
    auto* pixels = reinterpret_cast<uint8_t*>(m_image->data);
    for (int y = 0; y < m_image->height; ++y) {
      uint8_t* row = pixels + static_cast<size_t>(y) * m_image->bytes_per_line;
      for (int x = 0; x < m_image->width; ++x) row[x * 4 + 3] = 0xFF;
    }
    benchmark::DoNotOptimize(m_image->data);
  }
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t Pixel(int x, int y) const {
    const auto* p = reinterpret_cast<const uint8_t*>(m_image->data) + static_cast<size_t>(y) * m_image->bytes_per_line + x * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }

 private:
  Display* m_dpy;
  XImage* m_image = nullptr;
  XShmSegmentInfo m_segment{};
  bool m_attached = false;
};

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find(':', start), all.size());
    const std::string dir = all.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kNeedleX = 1301, kNeedleY = 703, kNeedleW = 64, kNeedleH = 40;

// A window over the whole screen showing a desktop-like picture (flat panels, bars, text-like
// dashes) with one patch of noise, the needle; it also takes the keyboard focus, and its
// KeyPress events are the text typed.
class Board {
 public:
  Board(Display* d, int w, int h) : m_dpy(d) {
    const int screen = DefaultScreen(d);
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0x2A4A6A);
    auto fill = [&](int x0, int y0, int fw, int fh, uint32_t rgb) {
      for (int y = std::max(0, y0); y < std::min(h, y0 + fh); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x0 + fw); ++x) pixels[size_t(y) * w + x] = rgb;
    };
    for (int panel = 0; panel < 9; ++panel) {
      const int x = pick(0, w - 500), y = pick(0, h - 400), pw = pick(300, 500), ph = pick(200, 400);
      fill(x, y, pw, ph, 0xF4F4F4);
      fill(x, y, pw, 24, 0x3060C0 + pick(0, 60));
      for (int line = y + 36; line + 10 < y + ph; line += 18)
        for (int dash = x + 8; dash + 12 < x + pw; dash += pick(8, 30)) fill(dash, line, pick(3, 12), 9, 0x202020);
    }
    for (int y = 0; y < kNeedleH; ++y)
      for (int x = 0; x < kNeedleW; ++x)
        pixels[size_t(kNeedleY + y) * w + kNeedleX + x] = static_cast<uint32_t>(rng()) & 0xFFFFFF;
    m_window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, 0, 0);
    Pixmap pixmap = XCreatePixmap(d, m_window, w, h, DefaultDepth(d, screen));
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), w, h, 32, 0);
    XPutImage(d, pixmap, DefaultGC(d, screen), image, 0, 0, 0, 0, w, h);
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, m_window, pixmap);
    XFreePixmap(d, pixmap);
    XSelectInput(d, m_window, KeyPressMask);
    XMapRaised(d, m_window);
    XSync(d, False);
    XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  // Drops the events read so far.
  void Forget() {
    XSync(m_dpy, False);
    while (XPending(m_dpy)) {
      XEvent e;
      XNextEvent(m_dpy, &e);
    }
  }
  // The text of the KeyPress events until `length` characters came, or 3 s passed.
  std::string Read(size_t length) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (text.size() < length && std::chrono::steady_clock::now() < end) {
      XSync(m_dpy, False);
      if (!XPending(m_dpy)) {
        usleep(1000);
        continue;
      }
      XEvent e;
      XNextEvent(m_dpy, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != KeyPress) continue;
      char buffer[8];
      KeySym sym = NoSymbol;
      const int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
      text.append(buffer, static_cast<size_t>(std::max(0, n)));
    }
    return text;
  }

 private:
  Display* m_dpy;
  Window m_window = 0;
};

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Set once the measurements are done and the server is about to go: connections that are still
// open then (the library's kept search desktop serves its clipboard on one to the end) see it
// go, and the process ends as it would have, with its figures printed. Before that a broken
// connection is a failure of the run.
std::atomic<bool> g_serverGoing{false};

int OnBrokenConnection(Display*) {
  std::fflush(stdout);
  if (!g_serverGoing) std::fprintf(stderr, "x11_desktop_bench: the X connection broke\n");
  _exit(g_serverGoing ? 0 : 1);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XSetIOErrorHandler(&OnBrokenConnection);
  kxbench::OwnXvfb xvfb;
  if (xvfb.display().empty()) {
    std::printf("x11_desktop_bench: skipped, Xvfb could not be started\n");
    return 0;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);  // for findbitmap and xdotool
  std::unique_ptr<plat::Desktop> desktop;
  try {
    desktop = plat::x11::CreateX11Desktop(xvfb.display());
  } catch (const std::exception& e) {
    std::printf("x11_desktop_bench: skipped, the x11 desktop cannot be opened (%s)\n", e.what());
    return 0;
  }
  plat::ScopedDesktop installed(*desktop);
  Display* peer = XOpenDisplay(xvfb.display().c_str());
  const int w = desktop->ScreenWidth(), h = desktop->ScreenHeight();
  Board board(peer, w, h);

  // Capture: XShm against XGetImage.
  plat::Image shm, peerImage;
  desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm);
  GetImageCapture(peer, peerImage);
  if (!(shm == peerImage) || shm.Pixel(kNeedleX, kNeedleY) == 0x2A4A6A) {
    std::fprintf(stderr, "x11_desktop_bench: the XShm and XGetImage captures differ\n");
    return 1;
  }
  // The plain client's capture, on a connection of its own, answering the same pixels.
  Display* plainDisplay = XOpenDisplay(xvfb.display().c_str());
  PlainShmCapture plain(plainDisplay);
  if (plain.Ready()) plain.Capture();
  if (!plain.Ready() || plain.Pixel(kNeedleX, kNeedleY) != shm.Pixel(kNeedleX, kNeedleY)) {
    std::printf("goal XShm capture at most 1.15x a plain XShm client's: NOT MET (the plain client "
                "cannot capture)\n");
  } else {
    const kxbench::PairedMedians capture = kxbench::MedianPaired(
        [&] { desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm); }, [&] { plain.Capture(); });
    std::printf("capture %dx%d: XShm %.2f ms, a plain XShm client %.2f ms\n", w, h,
                capture.ours * 1e3, capture.peer * 1e3);
    kxbench::PrintGoal("XShm capture at most 1.15x a plain XShm client's", capture.ratio, 1, 1.15);
  }
  const kxbench::PairedMedians getImage = kxbench::MedianPaired(
      [&] { desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm); },
      [&] { GetImageCapture(peer, peerImage); });
  std::printf("capture %dx%d: XGetImage %.2f ms (XShm %.3g of it)\n", w, h, getImage.peer * 1e3,
              getImage.ratio);

  // findbitmap and a pixel-engine pass against one XShm capture plus the search alone.
  namespace fs = std::filesystem;
  const fs::path needlePath = fs::temp_directory_path() / ("kx-x11-bench-" + std::to_string(getpid()) + ".bmp");
  ImgLibImage needle, screen;
  ImgLib::capturedesktop(&needle, kNeedleX, kNeedleY, kNeedleW, kNeedleH, 0, nullptr, false);
  ImgLib::savebitmap(&needle, needlePath.wstring().c_str());
  ImgLib::capturedesktop(&screen, 0, 0, w, h, 0, nullptr, false);
  int32_t searchX = -1, searchY = -1;
  auto search = [&](const ImgLibImage& haystack) {
    searchX = searchY = -1;
    return ImgLib::searchexact(&needle, &haystack, searchX, searchY, 0, 0, -1, -1, -1, -1, -1, -1,
                               -1, -1);
  };
  auto captureAndSearch = [&] {
    desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm);
    if (!search(screen)) std::abort();
  };
  const std::u16string path16 = Utf16(needlePath.string());
  char16_t bx[17] = {}, by[17] = {};
  auto exported = [&] {
    if (findbitmap(path16.c_str(), bx, by) == 0) std::abort();
  };
  exported();
  const bool searchFound = search(screen);
  const std::string exportAnswer = std::to_string(std::atoi(std::string(bx, bx + 16).c_str())) + "," +
                                   std::to_string(std::atoi(std::string(by, by + 16).c_str()));
  const std::string searchAnswer = std::to_string(searchX) + "," + std::to_string(searchY);
  const std::string expected = std::to_string(kNeedleX) + "," + std::to_string(kNeedleY);
  std::printf("findbitmap answers %s, the search alone %s (%s), the needle lies at %s\n",
              exportAnswer.c_str(), searchAnswer.c_str(), searchFound ? "found" : "not found",
              expected.c_str());
  const kxbench::PairedMedians exportPair = kxbench::MedianPaired(exported, captureAndSearch);
  std::printf("findbitmap %.2f ms a call; one XShm capture plus the search %.2f ms\n",
              exportPair.ours * 1e3, exportPair.peer * 1e3);
  if (exportAnswer != expected || searchAnswer != expected) {
    std::printf("goal findbitmap at most 2x one XShm capture plus the search: NOT MET (answers differ)\n");
  } else {
    kxbench::PrintGoal("findbitmap at most 2x one XShm capture plus the search", exportPair.ratio, 1, 2.0);
  }
  // The pixel engine's pass: two records in turn (the pass keeps the one before), captured as
  // the engine captures them for an image without a text to find.
  ImgLibImage records[2];
  int turn = 0;
  bool passFound = false;
  auto pass = [&] {
    ImgLibImage& record = records[turn ^= 1];
    if (ImgLib::capturesearch(&record, 0, 0, w, h, 0, nullptr, false) == 0) std::abort();
    passFound = search(record) && searchX == kNeedleX && searchY == kNeedleY;
  };
  pass();
  const kxbench::PairedMedians passPair = kxbench::MedianPaired(pass, captureAndSearch);
  std::printf("find-image pass %.2f ms; one XShm capture plus the search %.2f ms\n",
              passPair.ours * 1e3, passPair.peer * 1e3);
  if (!passFound) {
    std::printf("goal find-image pass at most 2x one XShm capture plus the search: NOT MET (not found)\n");
  } else {
    kxbench::PrintGoal("find-image pass at most 2x one XShm capture plus the search", passPair.ratio, 1, 2.0);
  }
  for (ImgLibImage* image : {&needle, &screen, &records[0], &records[1]}) ImgLib::freebitmap(image);
  std::error_code ec;
  fs::remove(needlePath, ec);

  // Typing, with the pauses of a scenario's type-text step with delay="0".
  if (!OnPath("xdotool")) {
    std::printf("goal typing: not measured, the peer xdotool is not installed\n");
    g_serverGoing = true;
    return 0;
  }
  std::string text;
  while (text.size() < 250) text += "The quick brown fox jumps over the lazy dog, 0123456789! ";
  text.resize(250);
  const std::wstring wide(text.begin(), text.end());
  CKeyboardInput defaults;
  constexpr int kPauseAfterKeyUp = 0;  // delay="0" / 2
  const int perKeyMs = defaults.m_PauseAfterKeyDown + 3 * kPauseAfterKeyUp;
  const std::string delay = std::to_string(2 * perKeyMs);
  kxtest::NullHost host;  // never paused: the pauses through it are its own Sleep, as in a step
  bool oursRight = true, peerRight = true;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios, oursTimes, peerTimes;
  const double xdotoolStart = [&] {
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i)
      starts.push_back(seconds([&] { RunProgram({"xdotool", "type", "--delay", delay, ""}); }));
    std::sort(starts.begin(), starts.end());
    return starts[starts.size() / 2];
  }();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    double ours = 0, theirs = 0;
    auto oursSide = [&] {
      board.Forget();
      ours = seconds([&] {
        // As a type-text step sets it up (its own 100 ms before typing left out).
        CKeyboardInput keyboard;
        keyboard.m_pContext = &host;
        keyboard.m_PauseAfterKeyUp = kPauseAfterKeyUp;
        keyboard.TypeString(wide);
      });
      oursRight = oursRight && board.Read(text.size()) == text;
    };
    auto peerSide = [&] {
      board.Forget();
      theirs = seconds([&] { RunProgram({"xdotool", "type", "--delay", delay, text}); }) - xdotoolStart;
      peerRight = peerRight && board.Read(text.size()) == text;
    };
    kxbench::InTurn(round, oursSide, peerSide);
    ratios.push_back(ours / theirs);
    oursTimes.push_back(ours);
    peerTimes.push_back(theirs);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(oursTimes.begin(), oursTimes.end());
  std::sort(peerTimes.begin(), peerTimes.end());
  std::printf("typing %zu characters, %d ms of pauses a key on both sides: ours %.1f ms, xdotool "
              "type --delay %s %.1f ms (its start, %.1f ms, taken out); text arrived whole: ours "
              "%s, xdotool %s\n",
              text.size(), perKeyMs, oursTimes[kRounds / 2] * 1e3, delay.c_str(),
              peerTimes[kRounds / 2] * 1e3,
              xdotoolStart * 1e3, oursRight ? "yes" : "no", peerRight ? "yes" : "no");
  // What each side spends a character beyond the pauses it asks for.
  const double pauses = static_cast<double>(text.size()) * perKeyMs / 1e3;
  std::printf("typing beyond the pauses, a character: ours %.3f ms, xdotool %.3f ms\n",
              (oursTimes[kRounds / 2] - pauses) * 1e3 / text.size(),
              (peerTimes[kRounds / 2] - pauses) * 1e3 / text.size());
  if (!oursRight || !peerRight) {
    std::printf("goal typing not slower than xdotool: NOT MET (the text did not arrive whole)\n");
  } else {
    kxbench::PrintGoal("typing not slower than xdotool with the same pauses", ratios[kRounds / 2], 1, 1.0);
  }
  g_serverGoing = true;
  return 0;  // the window and the connection go with the server
}
