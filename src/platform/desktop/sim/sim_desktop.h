// The simulated desktop: an in-memory desktop for tests and headless runs. It keeps windows,
// a screen image, keyboard layouts, key states, the cursor, the clipboard and a journal of
// every input event and window operation; it turns the key events of the focused window
// into typed text. It is set up by code or from a scene file (docs/desktop-scene.md) and
// writes its journal to a file (docs/desktop-journal.md). Time is the clock service's, so a
// virtual clock drives it in tests. Any kind of operation can be told to fail at its Nth
// call with a given Windows error number.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/process/process.h"

namespace plat::sim {

struct KeyboardLayout;

/// One window of the simulated desktop.
struct SimWindow {
  Hwnd handle = kNullWindow;
  Hwnd parent = kNullWindow;  // the desktop window for a top-level window
  std::vector<Hwnd> children; // Z order, topmost first
  std::wstring className;
  std::wstring title;
  uint32_t pid = 0;
  uint32_t tid = 0;
  Rect rect;         // screen coordinates; the restored place while minimised or maximised
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool refuseClose = false;  // a close request is ignored (the program asks to save)
  uint32_t color = 0xFFFFFF; // drawn where the window has no own pixels
  Image pixels;              // own picture, top-left at rect's corner; may be smaller
};

/// A window that stands for a remote desktop session (docs/desktop-scene.md): its keyboard
/// input opens the session's start menu, its run box, and starts the typed command line as
/// a program of the session, with the session's drive map and a simulated desktop of its own.
struct SimSessionSpec {
  std::wstring driveMap;     ///< the session's drive map (the setting's format)
  std::string scene;         ///< native path of the scene of the started programs' desktop
  std::string journal;       ///< native path of that desktop's journal
  std::wstring logoff;       ///< the started programs' log-off command
};

/// What a scene or a test says about a new window.
struct WindowSpec {
  std::wstring className;
  std::wstring title;
  uint32_t pid = 0;
  Rect rect{0, 0, 100, 100};
  Hwnd parent = kNullWindow;  // null: top-level
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool refuseClose = false;
  uint32_t color = 0xFFFFFF;
  Image pixels;
};

/// One line of the journal: virtual-clock milliseconds since the desktop was made, the
/// kind ("key", "unicode", "mouse", "cursor", "window", "clipboard", "system", "msgbox",
/// "fail") and the details, as written in docs/desktop-journal.md.
struct JournalEntry {
  int64_t ms = 0;
  std::wstring kind;
  std::wstring text;
  std::wstring Line() const;
};

class SimDesktop : public Desktop {
 public:
  /// A 1024 x 768 screen of colour 0x008080, layout "00000409", num lock on, no windows.
  SimDesktop() : SimDesktop(1024, 768) {}
  /// The same with a first screen of another size: a program that makes a desktop per scene
  /// it reads (the scene sets its own screen) need not paint a full screen each time first.
  SimDesktop(int screenWidth, int screenHeight);
  ~SimDesktop() override;
  const wchar_t* BackendName() const override { return kSimBackend; }

  // ---- setting the stage (test instrument) ----------------------------------------------
  /// Loads a scene file (native path); throws std::runtime_error "<file>: why" (the line in
  /// the why when a line is wrong).
  void LoadScene(const std::string& nativePath);
  /// Loads scene text; relative image paths are taken from baseDir (native).
  void LoadSceneText(const std::string& utf8Text, const std::string& baseDir = ".");
  /// Writes the journal (and the typed text of every window) to a native path; false when
  /// the file cannot be written.
  bool WriteJournal(const std::string& nativePath) const;
  /// Writes the journal to this path at every Finish and when the desktop is destroyed.
  void SetJournalFile(const std::string& nativePath) { m_journalFile = nativePath; }
  void Finish() override;

  Hwnd AddWindow(const WindowSpec& spec);
  /// The window's record (null for an unknown handle); valid until the window is destroyed.
  SimWindow* Window(Hwnd handle);
  /// The handle of the first window with this title (exact), or null.
  Hwnd WindowByTitle(const std::wstring& title);
  void AddProcess(uint32_t pid, const std::wstring& imagePath, bool accessDenied = false);
  /// Replaces the screen: new size and background picture.
  void SetScreen(const Image& background);
  void FillScreen(const Rect& area, uint32_t rgb);
  /// The screen as it shows now (background and windows).
  Image ComposeScreen();
  /// The next Nth operation of this kind (1 = the next one) fails with this Windows error.
  void FailNth(DesktopOp op, int n, uint32_t error);
  /// Answers for the next message boxes, in order (mb::kId*).
  void QueueMessageBoxAnswer(int answer);
  /// Another program holds the clipboard open (OpenClipboard fails) while set.
  void HoldClipboardElsewhere(bool held);
  /// The screen image reaches the clipboard this long after the print-screen key.
  void SetPrintScreenDelayMs(int64_t ms) { m_printScreenDelayMs = ms; }
  /// The user breaks the input lock with the secure attention sequence.
  void BreakInputLock();
  void SetToggle(uint8_t vkCode, bool on);
  void SetFocusWindow(Hwnd window);
  /// Makes the window a simulated remote session.
  void AddSession(Hwnd window, SimSessionSpec spec);
  /// The processes the session window started, in order.
  std::vector<ProcessHandle> SessionProcesses(Hwnd window) const;

  // ---- looking at what happened ---------------------------------------------------------
  std::vector<JournalEntry> Journal() const;
  /// Journal lines of one kind without their time ("down vk=0x41 scan=0x1E ...").
  std::vector<std::wstring> JournalOf(const std::wstring& kind) const;
  void ClearJournal();
  /// The text the key events typed into a window (the desktop window when nothing had the
  /// focus).
  std::wstring TypedText(Hwnd window) const;
  void ClearTypedText();
  bool InputBlocked() const;
  bool WorkstationLocked() const;
  bool ClipboardOpen() const;

 protected:
  uint32_t DoSendInput(const std::vector<InputEvent>& events) override;
  void DoNoteHeldRelease(size_t count, bool all) override;
  int16_t DoVkKeyScan(wchar_t ch) override;
  uint32_t DoMapVirtualKey(uint32_t code, uint32_t mapType) override;
  int16_t DoGetKeyState(int vkCode, bool async) override;
  std::wstring DoKeyboardLayoutName() override;
  bool DoActivateKeyboardLayout(const std::wstring& name) override;
  bool DoBlockInput(bool block) override;
  bool DoLockWorkStation() override;
  bool DoGetCursorPos(Point& pos) override;
  bool DoSetCursorPos(int x, int y) override;
  Hwnd DoGetDesktopWindow() override;
  bool DoEnumWindows(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) override;
  Hwnd DoGetWindow(Hwnd window, WindowRelation relation) override;
  Hwnd DoGetParent(Hwnd window) override;
  Hwnd DoFindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                      const std::wstring* title) override;
  bool DoIsWindow(Hwnd window) override;
  uint32_t DoGetWindowStyle(Hwnd window) override;
  bool DoGetWindowText(Hwnd window, std::wstring& text) override;
  bool DoGetClassName(Hwnd window, std::wstring& name) override;
  uint32_t DoGetWindowThreadProcessId(Hwnd window, uint32_t& pid) override;
  bool DoQueryProcessImageName(uint32_t pid, std::wstring& path) override;
  bool DoGetWindowRect(Hwnd window, Rect& rect) override;
  Hwnd DoWindowFromPoint(Point p) override;
  Hwnd DoGetForegroundWindow() override;
  bool DoSetForegroundWindow(Hwnd window) override;
  bool DoBringWindowToTop(Hwnd window) override;
  Hwnd DoGetFocus() override;
  bool DoShowWindow(Hwnd window, ShowCommand command) override;
  bool DoMoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) override;
  bool DoPostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam) override;
  bool DoScreenSize(int& width, int& height) override;
  bool DoCaptureScreen(const Rect& area, Image& out) override;
  bool DoCaptureWindow(Hwnd window, Image& out, bool& screenArea) override;
  /// Records one drawing of the marker's cross ("marker cross x=X y=Y"); the click marker
  /// draws it again every 100 ms for a second, so a marked click has about eleven. The screen
  /// image is left as it was, as the windows beneath would repaint it.
  bool DoDrawClickMarker(Point at) override;
  bool DoOpenClipboard(Hwnd owner) override;
  bool DoCloseClipboard() override;
  bool DoEmptyClipboard() override;
  bool DoIsClipboardFormatAvailable(uint32_t format) override;
  uint32_t DoGetClipboardSequenceNumber() override;
  bool DoSetClipboardText(uint32_t format, const std::wstring& text) override;
  bool DoGetClipboardText(uint32_t format, std::wstring& text) override;
  bool DoSetClipboardBitmap(const Image& image) override;
  bool DoGetClipboardBitmap(Image& image) override;
  int DoMessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                   uint32_t timeoutMs) override;

 private:
  friend class SceneReader;

  // sim_desktop.cpp: journal and failures
  void Record(const wchar_t* kind, std::wstring text);
  /// Counts one operation of the kind; true (with the error set) when it is to fail.
  bool Injected(DesktopOp op);
  int64_t Now() const;

  // sim_keyboard.cpp
  void KeyInput(const InputEvent& e);
  void TypeChar(wchar_t ch);
  bool KeyDown(int vkCode) const;

  // sim_session.cpp
  struct Session {
    enum class State { kDesktop, kStartMenu, kRunBox };
    SimSessionSpec spec;
    State state = State::kDesktop;
    std::wstring line;
    std::vector<ProcessHandle> started;
  };
  /// The session of the window that has the keyboard focus, or null.
  Session* FocusedSession();
  /// A key going down in the session: the start-menu chords and Esc.
  void SessionKey(Session& session, int vkCode);
  /// A character typed in the session; Enter acts on the menu or the run box.
  void SessionChar(Session& session, wchar_t ch);
  void SessionStart(Session& session);

  // sim_mouse.cpp
  void MouseInput(const InputEvent& e);

  // sim_windows.cpp
  SimWindow* Find(Hwnd handle);
  const SimWindow* Find(Hwnd handle) const;
  std::vector<Hwnd>& Siblings(const SimWindow& w);
  void Raise(SimWindow& w);
  void Destroy(Hwnd handle);
  void ActivateNextAfter(Hwnd gone);
  Hwnd TopLevelOf(Hwnd handle) const;
  void Collect(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) const;
  Rect ShownRect(const SimWindow& w) const;
  bool ApplyShow(Hwnd window, ShowCommand command);

  // sim_screen.cpp
  void Draw(Image& target, int originX, int originY, const SimWindow& w) const;
  void PrintScreen(bool window);
  void DeliverPendingPrintScreen();

  // sim_clipboard.cpp
  void ClipboardChanged();

  mutable std::recursive_mutex m_lock;
  int64_t m_start = 0;

  // journal and failures
  std::vector<JournalEntry> m_journal;
  struct PendingFailure {
    int countdown = 0;  // 0: none
    uint32_t error = 0;
  };
  PendingFailure m_failures[static_cast<int>(DesktopOp::kCount)];
  std::string m_journalFile;

  // keyboard
  const KeyboardLayout* m_layout = nullptr;
  bool m_down[256] = {};
  bool m_toggled[256] = {};
  wchar_t m_pendingDead = 0;
  uint16_t m_highSurrogate = 0;  // first half of a Unicode input pair
  std::wstring m_altDigits;  // numeric-keypad digits typed while Alt is held
  bool m_inputBlocked = false;
  bool m_locked = false;
  std::map<Hwnd, std::wstring> m_typed;

  // mouse
  Point m_cursor{512, 384};

  // remote sessions
  std::map<Hwnd, Session> m_sessions;

  // windows
  Hwnd m_desktop = 0;
  Hwnd m_nextHandle = 0;
  std::map<Hwnd, SimWindow> m_windows;
  Hwnd m_foreground = kNullWindow;
  Hwnd m_focus = kNullWindow;
  struct Process {
    std::wstring imagePath;
    bool accessDenied = false;
  };
  std::map<uint32_t, Process> m_processes;

  // screen: its size at once, its pixels (the background colour) only when a capture or a
  // fill first needs them, so that a run that never looks at the screen does not hold them.
  Image m_screen;
  static constexpr uint32_t kScreenColor = 0x008080;
  Image& Screen();

  // clipboard
  bool m_clipOpen = false;
  Hwnd m_clipOwner = kNullWindow;
  bool m_clipHeldElsewhere = false;
  uint32_t m_clipSequence = 1;
  bool m_clipHasText = false;
  uint32_t m_clipTextFormat = 0;
  std::wstring m_clipText;
  bool m_clipHasBitmap = false;
  Image m_clipBitmap;
  int64_t m_printScreenDelayMs = 0;
  bool m_printScreenPending = false;
  int64_t m_printScreenDue = 0;
  Image m_printScreenImage;

  // message boxes
  std::vector<int> m_answers;
};

/// The sim as the backend table creates it: a scene from the "desktopscene" setting when
/// set (SceneUnloadable when it cannot be loaded), the journal written to the
/// "desktopjournal" setting's file at the end when set.
std::unique_ptr<Desktop> CreateSimDesktopFromSettings();

/// Reads binary PPM (P6, maxval 255) pictures, the scene's image format. Only a regular file
/// is read, of sides up to `maxSide`.
bool ReadPpm(const std::string& nativePath, Image& out, std::string& why, long maxSide = 16384);

}  // namespace plat::sim
