// Real components of the x11 tests: an Xvfb of our own (a free display chosen by the server
// through -displayfd, 1920x1080x24, black root, its built-in fonts), optionally openbox for the
// EWMH cases, the X test client and outside programs (xclip, setxkbmap), all started here and
// ended by pid; real applications and openbox start in surroundings of their own
// (AppEnvironment).
// Every wait polls the real server with a deadline and says what it waited for.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../../../support/spawn.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/x11/x11_backend.h"

namespace x11test {

inline bool WaitUntil(int ms, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// Starts a program (found on PATH) with the given arguments; stdout to a file when given.
/// Descriptors without close-on-exec, such as -displayfd's pipe, are inherited.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutFile = {},
                   const std::string& stdinFile = {}) {
  kxtest::SpawnSpec spec;
  spec.argv = args;
  spec.stdoutFile = stdoutFile;
  spec.stdoutMode = 0644;
  spec.stdinFile = stdinFile;
  return kxtest::SpawnProcess(spec);
}

/// Ends a started program by its pid and reaps it.
inline void Stop(pid_t& pid) { kxtest::StopProcess(pid, 3000); }

/// Runs a program to its end (bounded); its exit code, -1 when it had to be killed.
inline int Run(const std::vector<std::string>& args, const std::string& stdoutFile = {},
               const std::string& stdinFile = {}, int timeoutMs = 10000) {
  pid_t pid = Spawn(args, stdoutFile, stdinFile);
  if (pid <= 0) return -1;
  int status = 0;
  if (!kxtest::WaitProcess(pid, timeoutMs, &status)) {
    Stop(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kx-x11-" + std::to_string(getpid()) + "-" + name;
}

/// A real application's own surroundings, so that what it shows is the same on every machine:
/// a HOME of its own (no recent files, bookmarks, settings or fonts of the machine's user) with
/// its XDG folders inside it, a runtime folder, the C.UTF-8 locale and UTC, fonts only from the
/// packages that scripts/install-deps installs, the toolkits on the X server of $DISPLAY with
/// their software renderer, GLib's settings in a key file of that HOME, and no session bus (a
/// bus address that leads nowhere, so that no bus is started on the application's behalf
/// either). The folders go with the object.
class AppEnvironment {
 public:
  AppEnvironment() : m_root(TempPath("app-" + std::to_string(++Counter()))) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(m_root, ec);
    for (const char* dir : {"/home/.config", "/home/.local/share", "/home/.cache",
                            "/home/Documents", "/run", "/fontconfig"}) {
      fs::create_directories(m_root + dir);
    }
    fs::permissions(m_root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    // The rendering rules of the installed fontconfig, over the one folder of fonts that the
    // project installs itself.
    std::ofstream(m_root + "/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
           "  <cachedir>" << m_root << "/fontconfig</cachedir>\n"
           "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
  }
  ~AppEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  std::string Home() const { return m_root + "/home"; }

  /// Settings that GLib's applications read, in the key file's own form: a "[path/of/schema]"
  /// line, then "key=value" lines with values as GVariant text ("refresh-interval=0").
  void SetGSettings(const std::string& keyFileText) const {
    const std::string folder = Home() + "/.config/glib-2.0/settings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/keyfile", std::ios::app) << keyFileText;
  }

  /// This process's environment without what reaches the machine's user, session, locale,
  /// time zone and toolkit settings, and with ours in their place ($DISPLAY stays).
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = kxtest::EnvironmentWithout(
        {"HOME=", "XDG_", "LANG=", "LANGUAGE=", "LC_", "TZ=", "DBUS_", "FONTCONFIG_", "GTK_",
         "GDK_", "GSK_", "QT_", "GSETTINGS_", "GIO_", "NO_AT_BRIDGE=", "WAYLAND_DISPLAY=",
         "SESSION_MANAGER=", "XMODIFIERS=", "DESKTOP_SESSION="});
    const std::string home = Home();
    for (const std::string& entry : {
             "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
             "XDG_RUNTIME_DIR=" + m_root + "/run", "XDG_DOCUMENTS_DIR=" + home + "/Documents",
             std::string("XDG_DATA_DIRS=/usr/share"), std::string("XDG_CONFIG_DIRS=/etc/xdg"),
             std::string("LANG=C.UTF-8"), std::string("LC_ALL=C.UTF-8"), std::string("TZ=UTC"),
             "FONTCONFIG_FILE=" + m_root + "/fonts.conf",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_root + "/run/no-bus",
             // GTK 4 draws without OpenGL, whose output depends on the machine's drivers.
             std::string("GDK_BACKEND=x11"), std::string("GSK_RENDERER=cairo"),
             std::string("QT_QPA_PLATFORM=xcb"), std::string("GSETTINGS_BACKEND=keyfile"),
             std::string("NO_AT_BRIDGE=1")}) {
      env.push_back(entry);
    }
    return env;
  }

  /// Starts the program (found on PATH) in the working folder (HOME when empty) with
  /// Environment(); its pid, or -1. Standard output and error go to the files when given.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& workingDir = {},
              const std::string& stdoutFile = {}, const std::string& stderrFile = {}) const {
    kxtest::SpawnSpec spec;
    // env enters the folder and replaces itself by the program: the pid is the program's.
    spec.argv = {"env", "-C", workingDir.empty() ? Home() : workingDir, "--"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = Environment();
    spec.stdoutFile = stdoutFile;
    spec.stderrFile = stderrFile;
    return kxtest::SpawnProcess(spec);
  }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::string m_root;
};

/// An Xvfb of our own, with openbox on request; $DISPLAY points at it while it runs.
/// extraArgs go to Xvfb after ours (e.g. "-extension", "MIT-SHM" to run it without shared
/// memory).
class XServer {
 public:
  void Start(bool windowManager, const std::vector<std::string>& extraArgs = {}) {
    // Threads of the desktop share Xlib: it must know before the first connection opens.
    XInitThreads();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24",
                                     "-br", "-nolisten", "tcp", "-noreset"};
    // The server's built-in fonts only: a core font that a client asks for by a pattern
    // (xmessage's default) would otherwise come from whatever X fonts the machine holds.
    args.insert(args.end(), {"-fp", "built-ins"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_xvfb = Spawn(args);
    close(fds[1]);
    ASSERT_GT(m_xvfb, 0) << "Xvfb could not be started";
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) > 0) {
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
      }
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not announce its display";
    m_display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", m_display.c_str(), 1);
    if (windowManager) {
      // openbox announces EWMH support early in its start, before it handles the first
      // request: a window mapped in between is never managed (its map request is lost), so
      // the wait is for openbox's own word that it runs, its start-up command.
      const std::string up = TempPath("openbox-up" + m_display.substr(1));
      std::remove(up.c_str());
      // openbox draws the title bars that captures of a window hold: its theme, its
      // configuration and its fonts are those of surroundings of its own, as an
      // application's.
      m_wmEnvironment = std::make_unique<AppEnvironment>();
      m_wm = m_wmEnvironment->Spawn({"openbox", "--sm-disable", "--startup", "touch " + up});
      ASSERT_GT(m_wm, 0) << "openbox could not be started";
      ASSERT_TRUE(WaitUntil(30000, [&] { return access(up.c_str(), F_OK) == 0; }))
          << "openbox did not finish its start on " << m_display;
      std::remove(up.c_str());
      ASSERT_TRUE(ManagerRuns()) << "openbox did not announce EWMH support on " << m_display;
    }
  }

  void StopAll() {
    Stop(m_wm);
    m_wmEnvironment.reset();
    Stop(m_xvfb);
  }
  /// Kills the X server at once (SIGKILL), as a server that crashes goes away.
  void KillServer() {
    if (m_xvfb <= 0) return;
    kill(m_xvfb, SIGKILL);
    kxtest::WaitProcess(m_xvfb, -1);
    m_xvfb = -1;
  }

  const std::string& display() const { return m_display; }
  /// The window manager's pid (-1 without one), for a test that holds it up.
  pid_t wmPid() const { return m_wm; }

 private:
  // The manager announces itself on the root window.
  bool ManagerRuns() {
    Display* d = XOpenDisplay(m_display.c_str());
    if (!d) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                       0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    const bool found = data && count == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return found;
  }

  pid_t m_xvfb = -1;
  pid_t m_wm = -1;
  std::unique_ptr<AppEnvironment> m_wmEnvironment;
  std::string m_display;
};

/// A test fixture base: an X server (with openbox when asked) and the x11 desktop on it,
/// installed as the process's desktop until the test ends.
template <class Base = ::testing::Test>
class DesktopFixture : public Base {
 protected:
  void StartDesktop(bool windowManager) {
    m_server.Start(windowManager);
    if (::testing::Test::HasFatalFailure()) return;
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
    m_installed = std::make_unique<plat::ScopedDesktop>(*m_desktop);
  }
  void TearDown() override {
    m_installed.reset();
    m_desktop.reset();
    m_server.StopAll();
  }

  XServer m_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::unique_ptr<plat::ScopedDesktop> m_installed;
};

/// The keycodes that the server holds down now (XQueryKeymap), and whether any pointer
/// button is down.
inline std::vector<int> KeysDown(const std::string& display, bool* buttonDown = nullptr) {
  std::vector<int> down;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return down;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (int kc = 8; kc < 256; ++kc) {
    if (keys[kc / 8] & (1 << (kc % 8))) down.push_back(kc);
  }
  if (buttonDown) {
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
    *buttonDown = (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
  }
  XCloseDisplay(d);
  return down;
}

// The root's child of class KestrixBalloon, and what the server says about it.
struct Seen {
  Window window = 0;
  bool viewable = false;
  bool overrideRedirect = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
};

inline Seen FindBalloon(const std::string& display) {
  Seen seen;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return seen;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !seen.window; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    if (hint.res_class && std::string(hint.res_class) == "KestrixBalloon") seen.window = children[i];
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (children) XFree(children);
  if (seen.window) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, seen.window, &a);
    seen.viewable = a.map_state == IsViewable;
    seen.overrideRedirect = a.override_redirect;
    seen.x = a.x;
    seen.y = a.y;
    seen.width = a.width;
    seen.height = a.height;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, seen.window, XInternAtom(d, "_KESTRIX_BALLOON_TEXT", False), 0, 1024,
                       False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) seen.text.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
  }
  XCloseDisplay(d);
  return seen;
}

// The root's child that holds the window (the manager's frame) and where the server has it.
inline plat::Rect FrameOf(const std::string& display, plat::Hwnd client) {
  Display* d = XOpenDisplay(display.c_str());
  plat::Rect rect;
  if (!d) return rect;
  Window w = static_cast<Window>(client);
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) {
    rect = plat::Rect{x, y, x + static_cast<int>(width + 2 * border), y + static_cast<int>(height + 2 * border)};
  }
  XCloseDisplay(d);
  return rect;
}

/// Whether the server holds the window maximised (both _NET_WM_STATE atoms), as xprop shows it.
inline bool MaximizedOnServer(const std::string& display, plat::Hwnd client) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int found = 0;
  if (XGetWindowProperty(d, static_cast<Window>(client), XInternAtom(d, "_NET_WM_STATE", False), 0,
                         64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found += atoms[i] == vert || atoms[i] == horz;
    XFree(data);
  }
  XCloseDisplay(d);
  return found == 2;
}

/// The test client, started with its arguments; its log is read line by line.
class TestClient {
 public:
  explicit TestClient(std::vector<std::string> args) {
    m_log = TempPath("client-" + std::to_string(++Counter()) + ".log");
    std::remove(m_log.c_str());
    args.insert(args.begin(), {KX_X11_CLIENT, "--log", m_log});
    m_pid = Spawn(args);
  }
  ~TestClient() {
    Stop(m_pid);
    std::remove(m_log.c_str());
  }
  pid_t pid() const { return m_pid; }
  std::vector<std::string> Lines() const { return ReadLines(m_log); }
  /// Waits until a line starting with prefix is logged; the line, empty on time-out.
  std::string WaitLine(const std::string& prefix, int ms = 10000) const {
    std::string found;
    WaitUntil(ms, [&] {
      for (const std::string& l : Lines()) {
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  /// The window id from the "ready" line.
  plat::Hwnd Window() const {
    const std::string ready = WaitLine("ready ", 30000);
    if (ready.empty()) ADD_FAILURE() << "the client's window was not mapped; its log:\n" << ReadFile(m_log);
    return ready.empty() ? 0 : std::stoull(ready.substr(6), nullptr, 16);
  }
  /// Every typed text, joined.
  std::string Text() const {
    std::string text;
    for (const std::string& l : Lines()) {
      if (l.rfind("text ", 0) == 0) text += l.substr(5);
    }
    return text;
  }
  bool Exited() {
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
    return m_pid <= 0;
  }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::string m_log;
  pid_t m_pid = -1;
};

}  // namespace x11test
