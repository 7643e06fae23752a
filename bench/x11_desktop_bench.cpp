// The x11 desktop on $DISPLAY (make bench runs it under xvfb-run): a full-screen capture
// through XShm beside a plain XGetImage of the same screen, and typing a text with every pause
// off beside `xdotool type --delay 0` of the same text, each pair measured in the same run
// and printed as a ratio. The two captures are checked to agree before anything is timed.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/desk/keyboard_input.h"
#include "platform/desktop.h"
#include "platform/x11/x11_backend.h"

extern char** environ;

namespace {

double SecondsPer(int runs, const std::function<void()>& work) {
  work();  // warm: the shared segment, the key map
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The peer: one XGetImage of the root, converted into the same picture (a buffer kept
// between captures, as ours is).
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

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

// Whether a program of that name is on PATH.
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

}  // namespace

int main() {
  std::unique_ptr<plat::Desktop> desktop;
  try {
    desktop = plat::x11::CreateX11Desktop();
  } catch (const std::exception& e) {
    std::printf("x11_desktop_bench: skipped, no X display to measure on (%s)\n", e.what());
    return 0;
  }
  plat::ScopedDesktop installed(*desktop);
  Display* peer = XOpenDisplay(nullptr);
  const int w = desktop->ScreenWidth(), h = desktop->ScreenHeight();

  plat::Image shm, peerImage;
  desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm);
  GetImageCapture(peer, peerImage);
  if (!(shm == peerImage)) {
    std::fprintf(stderr, "x11_desktop_bench: the XShm and XGetImage captures differ\n");
    return 1;
  }
  const double shmSeconds = SecondsPer(50, [&] {
    desktop->CaptureScreen(plat::Rect{0, 0, w, h}, &shm);
    benchmark::DoNotOptimize(shm.bgra.data());
  });
  const double getImageSeconds = SecondsPer(20, [&] {
    GetImageCapture(peer, peerImage);
    benchmark::DoNotOptimize(peerImage.bgra.data());
  });
  const double captureRatio = getImageSeconds / shmSeconds;
  std::printf("Capture/%dx%d: XShm %.2f ms, XGetImage %.2f ms: XShm %.1fx faster (goal 10x: %s)\n",
              w, h, shmSeconds * 1e3, getImageSeconds * 1e3, captureRatio,
              Verdict(captureRatio >= 10.0));

  std::string text;
  for (int i = 0; i < 8; ++i) text += "The quick brown fox jumps over the lazy dog, 0123456789. ";
  const std::wstring wide(text.begin(), text.end());
  CKeyboardInput keyboard;
  keyboard.m_PauseAfterKeyDown = 0;
  keyboard.m_PauseAfterKeyUp = 0;
  if (!OnPath("xdotool")) {
    std::printf("Type/%zu characters: skipped, the peer xdotool is not installed\n", text.size());
    XCloseDisplay(peer);
    return 0;
  }
  const double ours = SecondsPer(3, [&] { keyboard.TypeString(wide); });
  const double xdotool = SecondsPer(3, [&] {
    if (RunProgram({"xdotool", "type", "--delay", "0", text}) != 0)
      std::fprintf(stderr, "x11_desktop_bench: xdotool failed\n");
  });
  const double typeRatio = xdotool / ours;
  std::printf("Type/%zu characters: ours %.1f ms, xdotool type --delay 0 %.1f ms: ours %.2fx "
              "the speed of xdotool (goal 1x or more: %s)\n",
              text.size(), ours * 1e3, xdotool * 1e3, typeRatio, Verdict(typeRatio >= 1.0));
  XCloseDisplay(peer);
  return 0;
}
