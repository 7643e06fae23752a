// The window action on the x11 desktop under openbox, with X test clients as the programs: a
// window found and then replaced by its program with another of the same title (as an office
// suite does with its first frame) is looked up again, and the new one takes the action; xprop
// tells which window is active.
#include "x11_fixture.h"

#include <functional>

#include "../../../actions/action_fixture.h"
#include "../../../test_support.h"
#include "core/script/scenario_command_container.h"
#include "desktop/window_action_command.h"

namespace {

using x11test::TestClient;

class X11WindowAction : public x11test::DesktopFixture<> {
 protected:
  /// The window id that xprop names as the active one (0 when it names none).
  unsigned long ActiveWindow() {
    const std::string out = x11test::TempPath("active.txt");
    const int rc = x11test::Run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, out);
    const std::string text = x11test::ReadFile(out);
    std::remove(out.c_str());
    const size_t hash = text.find("# ");
    return rc != 0 || hash == std::string::npos ? 0 : std::stoul(text.substr(hash + 2), nullptr, 16);
  }
};

TEST_F(X11WindowAction, FocusTakesTheWindowThatReplacedTheOneFound) {
  StartDesktop(true);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> args = {"--title", "Kx Frame", "--x", "300", "--y", "200"};
  auto first = std::make_unique<TestClient>(args);
  ASSERT_NE(first->Window(), 0u);
  TestClient other({"--title", "Kx Other", "--x", "900", "--y", "200"});
  ASSERT_NE(other.Window(), 0u);
  ASSERT_TRUE(x11test::WaitUntil(10000, [&] { return ActiveWindow() == other.Window(); }));

  // During the pause after the search the program shows another window and ends the first
  // (the new one is shown first, so that it does not take the first one's id).
  const plat::Hwnd found = first->Window();
  std::unique_ptr<TestClient> second;
  kxtest::PauseHook clock;
  clock.atPause = [&](int pause) {
    if (pause != 1) return;
    second = std::make_unique<TestClient>(args);
    second->Window();
    first.reset();
    EXPECT_TRUE(x11test::WaitUntil(10000, [&] { return !m_desktop->IsWindow(found); }));
  };
  plat::ScopedClock scopedClock(clock);
  kxtest::ActionRun run;
  CScenarioCommandContainer scenario;
  run.host.m_BalloonMode = 2;
  run.host.m_ScenarioStack.push_back(&scenario);
  auto action = run.Load<CWindowActionCommand>(
      L"<command type='windowaction' action='focus' timeout='30000' sleeptime='500'>"
      L"<window windowsname='Kx Frame'/></command>");
  kxtest::ExpectNoQelError([&] { run.Run(*action); });
  run.host.m_ScenarioStack.clear();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->Window(), found);
  EXPECT_TRUE(x11test::WaitUntil(5000, [&] { return ActiveWindow() == second->Window(); }))
      << std::hex << ActiveWindow() << " is active, not 0x" << second->Window();
}

}  // namespace
