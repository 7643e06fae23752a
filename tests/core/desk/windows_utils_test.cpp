// Window lookup against a scene of about ten windows on the simulated desktop.
#include "core/desk/windows_utils.h"

#include <gtest/gtest.h>

#include "core/desk/context_sleep.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "../script/test_host.h"
#include "../../test_support.h"

namespace {

using plat::Hwnd;

// Fixture that puts a virtual clock and a simulated desktop with the ten-window scene in place for
// each test, so searches and waits need neither a real screen nor real time.
class WindowsUtilsTest : public ::testing::Test {
 protected:
  WindowsUtilsTest() : m_useClock(m_clock), m_useDesk(m_desk) {
    m_desk.LoadScene(std::string(KX_FIXTURES) + "/desktop/ten_windows.scene");
  }
  Hwnd W(const wchar_t* title) { return m_desk.WindowByTitle(title); }
  // Walks the top-level windows from the first one on, each step asking for the window after h,
  // and returns the first that has exactly this title and is visible, or 0. The title alone is not
  // enough, because a hidden window may carry it too.
  Hwnd Visible(const wchar_t* title) {
    for (Hwnd h = m_desk.FindWindow(nullptr, nullptr); h; h = m_desk.FindWindowEx(0, h, nullptr, nullptr)) {
      if (m_desk.GetWindowText(h) == title && m_desk.IsWindowVisible(h)) return h;
    }
    return 0;
  }

  // Order matters: each scoped guard refers to the object declared above it. Members are destroyed
  // in reverse, so a guard goes before its clock or desktop does.
  plat::VirtualClock m_clock;
  plat::ScopedClock m_useClock;
  plat::sim::SimDesktop m_desk;
  plat::ScopedDesktop m_useDesk;
};

TEST_F(WindowsUtilsTest, ByProcessName) {
  const Hwnd hidden = m_desk.FindWindow(nullptr, nullptr);  // topmost: the hidden notepad
  const Hwnd pad = Visible(L"Untitled - Notepad");
  // The first two rows below differ only in visibleOnly. They would prove nothing if both handles
  // named the same window.
  ASSERT_NE(hidden, pad);
  struct Row {
    const char* name;
    const wchar_t* process;
    const wchar_t* filter;
    bool includeHidden, visibleOnly;
    Hwnd expected;
  };
  // A filter in square brackets is compared with the whole title, one without them with a part of
  // it, both regardless of case. So "[report]" finds nothing, while "report" finds "Report -
  // Notepad".
  const Row rows[] = {
      {"without .exe, hidden ones count", L"notepad", L"", false, false, hidden},
      {"visible only skips hidden", L"notepad", L"", false, true, pad},
      {"extension in other case", L"Notepad.EXE", L"", false, true, pad},
      {"whole-title filter", L"notepad.exe", L"[REPORT - notepad]", false, true, W(L"Report - Notepad")},
      {"whole-title filter needs all", L"notepad.exe", L"[report]", false, false, 0},
      {"part filter", L"notepad.exe", L"report", false, false, W(L"Report - Notepad")},
      {"minimised passed over", L"notepad", L"minimised", false, true, 0},
      {"both flags find minimised", L"notepad", L"minimised", true, true, W(L"Minimised notes - Notepad")},
      {"include hidden alone has no effect", L"notepad", L"minimised", true, false, W(L"Minimised notes - Notepad")},
      {"upper-case image path", L"winword", L"", false, true, W(L"Document1 - Word")},
      {"process cannot be opened", L"vault", L"", false, false, 0},
      {"empty title never matches a filter", L"explorer", L"x", false, false, 0},
      {"empty process name", L"", L"", false, false, 0},
      {"unknown process", L"calc", L"", false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CWindowsUtils::FindWindowByProcessName(r.process, r.filter, r.includeHidden,
                                                     r.visibleOnly),
              r.expected);
  }
}

TEST_F(WindowsUtilsTest, ByClassAndName) {
  const Hwnd pad = Visible(L"Untitled - Notepad");
  struct Row {
    const char* name;
    const wchar_t* cls;
    const wchar_t* title;
    bool advanced;
    int minLength;
    bool partial, visibleOnly;
    Hwnd expected;
  };
  // minLength bounds how far the longer text may be cut. "report - notepad++" has 18 characters
  // and the title "Report - Notepad" 16, so two must go: allowed with a minimum of 4, refused with
  // 10000, which serves in the other rows to switch shortening off.
  const Row rows[] = {
      {"exact stage takes the first visible", L"Notepad", L"untitled - notepad", false, 10000, false, false, pad},
      {"exact stage without class", L"", L"Untitled - Notepad", false, 10000, false, false, pad},
      {"exact stage ignores visible only", L"GhostWnd", L"Ghost Window", false, 10000, false, true, 0},
      {"fuzzy finds hidden without visible only", L"ghostwnd", L"ghost", false, 10000, true, false, W(L"Ghost Window")},
      {"shortening the longer text", L"notepad", L"report - notepad++", false, 4, false, true, W(L"Report - Notepad")},
      {"no shortening with 10000", L"notepad", L"report - notepad++", false, 10000, false, true, 0},
      {"authoring window kept out", L"", L"tessaron", false, 10000, true, true, 0},
      {"authoring prefix asked for", L"", L"tessaron - [", false, 10000, true, true, W(L"Tessaron - [main.xml]")},
      {"tree finds a child", L"edit", L"body", true, 10000, true, true, W(L"Body text")},
      {"tree skips the authoring window's children", L"edit", L"tessaron child", true, 10000, false, true, 0},
      {"top level does not see children", L"edit", L"body text", false, 10000, false, true, 0},
      {"empty texts match the first titled window", L"", L"", false, 1, false, true, pad},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CWindowsUtils::FindWindowByClassAndName(r.cls, r.title, r.advanced, r.minLength,
                                                      r.partial, r.visibleOnly),
              r.expected);
  }
}

TEST_F(WindowsUtilsTest, TreeSearchTakesDescendantsBeforeAncestors) {
  // "notepad" occurs in the class of the parent and, by the shortened name, nowhere else:
  // the child of "Untitled - Notepad" is tested before the window itself.
  EXPECT_EQ(CWindowsUtils::FindWindowByClassAndName(L"", L"t", true, 10000, true, true),
            W(L"Body text"));
}

TEST_F(WindowsUtilsTest, WaitFailsAtOnceWithTimeOutZero) {
  kxtest::ExpectQelError(
      [] { CWindowsUtils::WaitForWindow(L"Calc", L"Calculator", false, 0, 500, nullptr); }, 1,
      L"Cannot find window with class Calc and name Calculator");
  // A time-out of 0 still makes one search but must not pause, even though a poll interval of 500
  // is given.
  EXPECT_TRUE(m_clock.Sleeps().empty());
}

TEST_F(WindowsUtilsTest, WaitPollsOnTheClockUntilItsTimeOut) {
  kxtest::ExpectQelError(
      [] { CWindowsUtils::WaitForWindow(L"Calc", L"Calculator", false, 3000, 500, nullptr); },
      testing::_, testing::_);
  // 3000 ms in polls of 500 ms make exactly six pauses, and without a context they go straight to
  // the installed clock.
  EXPECT_EQ(m_clock.Sleeps(), (std::vector<int64_t>{500, 500, 500, 500, 500, 500}));
}

// The pause hook is a plain function and cannot capture anything, so its stage and its counter
// live here. A test that installs the hook must set both first.
plat::sim::SimDesktop* g_stage = nullptr;
int g_sleeps = 0;

// Stands in for the context's pause. It moves the clock first, so the wait still nears its
// time-out, and adds the window during the second pause, so that the next look finds it.
void AppearOnSecondPoll(CPlayerContext*, int32_t ms) {
  plat::GetClock().SleepMs(ms);
  if (++g_sleeps == 2) {
    plat::sim::WindowSpec s;
    s.className = L"CalcFrame";
    s.title = L"Calculator";
    g_stage->AddWindow(s);
  }
}

TEST_F(WindowsUtilsTest, WaitFindsAWindowThatAppearsAndPausesThroughTheContext) {
  g_stage = &m_desk;
  g_sleeps = 0;
  const ContextSleepFunction before = SetContextSleep(&AppearOnSecondPoll);
  // The pointer really addresses the desktop, so nothing may read through it. The hook above
  // leaves its context parameter unnamed for that reason.
  auto* context = reinterpret_cast<CPlayerContext*>(&m_desk);  // only passed through
  const Hwnd found = CWindowsUtils::WaitForWindow(L"calc", L"calcul", false, 5000, 250, context);
  // Put back before the checks: a later test must not pause through a hook whose g_stage points to
  // a destroyed desktop.
  SetContextSleep(before);
  EXPECT_EQ(found, m_desk.WindowByTitle(L"Calculator"));
  EXPECT_EQ(g_sleeps, 2);
}

// A window that never appears: the wait polls through the context's own pause (which asks
// the host whether it pauses) and ends after its time-out on the steady clock, though the
// wall clock is set back an hour during the first poll.
TEST_F(WindowsUtilsTest, WaitTimesOutOnTheSteadyClockPausingThroughTheContext) {
  plat::sim::SimDesktop empty;  // no window that a shortened name could match
  plat::ScopedDesktop useEmpty(empty);
  kxtest::TestHost host;
  host.clock = &m_clock;
  // The list of sleeps is empty only during the first poll, so the wall clock jumps back once, by
  // 3,600,000 ms. A wait measured on the wall clock would then run about an hour longer than its
  // 3000 ms.
  host.onWait = [this] {
    if (m_clock.Sleeps().empty()) m_clock.SetWallMillis(m_clock.UnixMillis() - 3600 * 1000);
  };
  kxtest::ExpectQelError(
      [&] {
        CWindowsUtils::WaitForWindow(L"NoSuchClass", L"No such window", false, 3000, 250, &host);
      },
      testing::_, L"Cannot find window with class NoSuchClass and name No such window");
  EXPECT_EQ(m_clock.Sleeps().size(), 12u);  // 3000 ms in polls of 250 ms
  // One question to the host per poll: a wait that slept without asking it would ignore a pause of
  // the script.
  EXPECT_EQ(host.CallsOf("WaitWhilePaused").size(), 12u);
}

}  // namespace
