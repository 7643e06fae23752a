// The x11 desktop's creation: the display opened once, the extensions (the root's children
// redirected where Composite is) and the window manager probed once (what is missing is said once, on stderr), the X error trap, input
// blocking and the workstation lock.
#include "platform/desktop/x11/x11_desktop.h"

#include <cstdlib>

#include "platform/process/process.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/desktop/x11/x11_backend.h"
#include "platform/desktop/x11/x11_clipboard.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace plat::x11 {
namespace {

// The first error caught by the innermost trap; X errors arrive on the thread that made
// the request, inside XSync.
thread_local int t_trapped = 0;
thread_local int t_trapDepth = 0;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (t_trapDepth > 0) {
    if (t_trapped == 0) t_trapped = event->error_code;
    return 0;
  }
  // An error outside a trap is a failed request of ours: logged, never fatal.
  char text[160] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  fmt::print(stderr, "x11: request {} failed for resource 0x{:x}: {}\n",
             static_cast<int>(event->request_code), event->resourceid, text);
  return 0;
}

std::once_flag g_threadsInit;

// Set once a connection of the process to the X server has broken, with the display's name.
std::atomic<bool> g_serverLost{false};
std::mutex g_lostLock;
std::string g_lostDisplay;

// Xlib's I/O error handler, for every connection of the process: the thread that met the
// broken connection notes it and goes on; the call it made fails, as every later call does.
int OnConnectionLost(Display* display) {
  {
    std::lock_guard<std::mutex> guard(g_lostLock);
    if (!g_serverLost.load()) g_lostDisplay = display ? DisplayString(display) : "";
    g_serverLost.store(true);
  }
#if !defined(KX_HAVE_XIO_EXIT_HANDLER)
  // This Xlib ends the process after the handler returns, from whichever thread met the
  // error, while the others run on: it ends at once instead, before anything is destroyed.
  fmt::print(stderr, "x11: the connection to the X server {} is lost\n", g_lostDisplay);
  _exit(1);
#endif
  return 0;
}

#if defined(KX_HAVE_XIO_EXIT_HANDLER)
// Called by Xlib after OnConnectionLost in place of its exit(1). Xlib leaves the display's
// user lock taken by the thread that met the error: it is given back, so that another thread's
// call on the same display fails as well instead of waiting for ever.
void AfterConnectionLost(Display* display, void*) { XUnlockDisplay(display); }
#endif

}  // namespace

bool ServerLost() { return g_serverLost.load(); }

std::string ServerLostReason() {
  if (!g_serverLost.load()) return {};
  std::lock_guard<std::mutex> guard(g_lostLock);
  return fmt::format("the connection to the X server {} is lost", g_lostDisplay);
}

}  // namespace plat::x11

#if defined(KX_HAVE_XIO_EXIT_HANDLER)
// Every display the program opens (the desktop's, the clipboard's, the balloon's, a message
// box's) is opened through here, the link wrapping XOpenDisplay: a broken connection then ends
// the run through the player's own failure road instead of Xlib's exit(1).
extern "C" Display* __real_XOpenDisplay(const char* name);
extern "C" Display* __wrap_XOpenDisplay(const char* name) {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetIOErrorHandler(&plat::x11::OnConnectionLost); });
  Display* display = __real_XOpenDisplay(name);
  if (display) XSetIOErrorExitHandler(display, &plat::x11::AfterConnectionLost, nullptr);
  return display;
}
#endif

namespace plat::x11 {

ErrorTrap::ErrorTrap(Display* display) : m_display(display) {
  XSync(m_display, False);
  if (t_trapDepth++ == 0) t_trapped = 0;
  m_previous = XSetErrorHandler(&TrapHandler);
}

ErrorTrap::~ErrorTrap() {
  XSync(m_display, False);
  --t_trapDepth;
}

int ErrorTrap::Check() {
  XSync(m_display, False);
  return t_trapped;
}

void Atoms::Intern(Display* d) {
  const char* names[] = {"_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST",
                         "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME",
                         "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                         "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                         "_NET_WM_STATE_ABOVE", "_NET_FRAME_EXTENTS", "_NET_MOVERESIZE_WINDOW",
                         "_NET_CLOSE_WINDOW", "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                         "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE",
                         "WM_CHANGE_STATE", "CLIPBOARD", "TARGETS", "TEXT",
                         "text/plain;charset=utf-8", "image/bmp", "image/png", "INCR",
                         "_XKB_RULES_NAMES", "KESTRIX_SELECTION", "_NET_WM_PING"};
  Atom* fields[] = {&netSupported, &netSupportingWmCheck, &netClientList,
                    &netClientListStacking, &netActiveWindow, &netWmName, &netWmPid,
                    &netWmState, &netWmStateHidden, &netWmStateMaxVert, &netWmStateMaxHorz,
                    &netWmStateAbove, &netFrameExtents, &netMoveResizeWindow, &netCloseWindow,
                    &netWmWindowType, &netWmWindowTypeDialog, &netWmWindowTypeNotification,
                    &utf8String, &wmProtocols, &wmDeleteWindow, &wmState, &wmChangeState,
                    &clipboard, &targets, &text, &textPlain, &imageBmp, &imagePng, &incr,
                    &xkbRulesNames, &kestrixSelection, &netWmPing};
  static_assert(std::size(names) == std::size(fields), "one field per atom name");
  Atom values[std::size(names)];
  XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, values);
  for (size_t i = 0; i < std::size(names); ++i) *fields[i] = values[i];
}

X11Desktop::X11Desktop(Display* display, std::string displayName)
    : m_dpy(display), m_displayName(std::move(displayName)) {
  m_screen = DefaultScreen(m_dpy);
  m_root = RootWindow(m_dpy, m_screen);
  XSetErrorHandler(&TrapHandler);
  m_atoms.Intern(m_dpy);
  // The root's property changes (active window, client list) wake the waits for a change.
  XSelectInput(m_dpy, m_root, PropertyChangeMask);
  Probe();
  m_clipboard = std::make_unique<X11Clipboard>(*this);
}

X11Desktop::~X11Desktop() {
  DoReleaseHeldInput();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_clipboard.reset();
  if (m_marker) XDestroyWindow(m_dpy, m_marker);
  RestoreSpareKeys();
  DetachPixels(true);
  ReleaseShm();
  if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
  XCloseDisplay(m_dpy);
}

void X11Desktop::Probe() {
  int event = 0, error = 0, major = 0, minor = 0;
  m_hasXTest = XTestQueryExtension(m_dpy, &event, &error, &major, &minor);
  if (!m_hasXTest) {
    fmt::print(stderr,
               "x11: the XTEST extension is missing on {}: keyboard and mouse input are not "
               "supported\n",
               m_displayName);
  }
  m_hasShm = XShmQueryExtension(m_dpy);
  if (!m_hasShm) fmt::print(stderr, "x11: no MIT-SHM on {}: captures use XGetImage\n", m_displayName);
  m_hasXFixes = XFixesQueryExtension(m_dpy, &event, &error);
  if (!m_hasXFixes) {
    fmt::print(stderr, "x11: no XFIXES on {}: the clipboard sequence number sees only our own "
                       "changes\n", m_displayName);
  }
  // Redirected automatically, the root's children keep their own pixels off the screen (the
  // server still shows them as ever), so that a covered window can be captured.
  int compositeMajor = 0, compositeMinor = 2;
  if (XCompositeQueryExtension(m_dpy, &event, &error) &&
      XCompositeQueryVersion(m_dpy, &compositeMajor, &compositeMinor) &&
      (compositeMajor > 0 || compositeMinor >= 2)) {
    ErrorTrap trap(m_dpy);
    XCompositeRedirectSubwindows(m_dpy, m_root, CompositeRedirectAutomatic);
    m_hasComposite = trap.Check() == 0;
  }
  if (!m_hasComposite) {
    fmt::print(stderr, "x11: no Composite on {}: window captures show the window's area of the "
                       "screen\n", m_displayName);
  }
  int opcode = 0, xkbError = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(m_dpy, &opcode, &m_xkbEventBase, &xkbError, &major, &minor)) {
    fmt::print(stderr, "x11: no XKB on {}: the keyboard map is the core one\n", m_displayName);
  } else {
    XkbSelectEvents(m_dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    XkbSelectEventDetails(m_dpy, XkbUseCoreKbd, XkbStateNotify,
                          XkbGroupStateMask | XkbModifierBaseMask,
                          XkbGroupStateMask | XkbModifierBaseMask);
  }
  if (!HasWm()) {
    fmt::print(stderr, "x11: no EWMH window manager on {}: windows are driven with plain X\n",
               m_displayName);
  }
}

bool X11Desktop::HasWm() {
  std::vector<unsigned long> check;
  if (!ReadCardinals(m_root, m_atoms.netSupportingWmCheck, XA_WINDOW, check) || check.empty())
    return false;
  std::vector<unsigned long> again;
  ErrorTrap trap(m_dpy);
  const bool alive = ReadCardinals(check[0], m_atoms.netSupportingWmCheck, XA_WINDOW, again) &&
                     !again.empty() && again[0] == check[0];
  return trap.Check() == 0 && alive;
}

bool X11Desktop::WmSupports(Atom atom) { return HasWm() && HasAtomInList(m_root, m_atoms.netSupported, atom); }

// Between two checks of the condition the wait sleeps on the connection, so it wakes at the
// server's next event (a property of the root, such as the active window or the client list,
// or a property, map or configure change of a watched window) instead of on a timer. The
// slice bounds a wait for a change that no event announces.
bool X11Desktop::WaitFor(int ms, const std::function<bool()>& condition) {
  constexpr int kSliceMs = 250;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (condition()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    DrainEvents();  // also sends what is buffered
    pollfd wake{ConnectionNumber(m_dpy), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
  }
}

void X11Desktop::Watch(Window w) {
  if (!w || w == m_root) return;
  ErrorTrap trap(m_dpy);  // a window that is gone is no error here
  XSelectInput(m_dpy, w, PropertyChangeMask | StructureNotifyMask);
  trap.Check();
}

bool X11Desktop::DoBlockInput(bool) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A grab would hold back our own synthetic events as well: X has no way to let them
  // through while the user's input is held back.
  if (!m_warnedBlock) {
    fmt::print(stderr, "x11: input blocking is not supported on X: the user's input is not "
                       "blocked\n");
    m_warnedBlock = true;
  }
  return Fail(deskerr::kCallNotImplemented);
}

bool X11Desktop::DoLockWorkStation() {
  std::wstring command = Settings::Instance().Get(setting::kLockCommand);
  if (command.empty()) {
    if (access("/usr/bin/loginctl", X_OK) != 0 && access("/bin/loginctl", X_OK) != 0) {
      fmt::print(stderr, "x11: cannot lock the workstation: loginctl is missing and the "
                         "lockcommand setting is empty\n");
      return Fail(winerr::kFileNotFound);
    }
    command = L"loginctl lock-session";
  }
  // The command comes from the settings, written by whoever set up the machine.
  const std::string narrow = ToUtf8(command);
  SpawnRequest request;
  request.program = "/bin/sh";
  request.argv = {"/bin/sh", "-c", narrow};
  request.stdoutFd = STDOUT_FILENO;  // what the command says lands beside our own messages
  request.stderrFd = STDERR_FILENO;
  uint32_t error = 0;
  ProcessHandle lock = Spawn(request, error);
  if (!lock) return Fail(winerr::kFileNotFound);
  int exitCode = 0;
  if (!lock->Wait(-1, &exitCode) || exitCode != 0) {
    fmt::print(stderr, "x11: the lock command '{}' failed\n", narrow);
    return Fail(winerr::kGenFailure);
  }
  return true;
}

std::unique_ptr<Desktop> CreateX11Desktop(const std::string& displayName) {
  std::string name = displayName;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env) name = env;
  }
  if (name.empty()) {
    throw DesktopUnavailable(
        "x11 not available: no display: $DISPLAY is not set; start an X server (or Xvfb) and "
        "set DISPLAY, or use --desktop sim");
  }
  std::call_once(g_threadsInit, [] {
    XInitThreads();
    XSetIOErrorHandler(&OnConnectionLost);
  });
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    throw DesktopUnavailable(fmt::format(
        "x11 not available: cannot open display '{}': is an X server running there and may "
        "this user connect to it?", name));
  }
  return std::make_unique<X11Desktop>(display, name);
}

}  // namespace plat::x11
