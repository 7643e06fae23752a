/*
 * Drives RichBalloon against a simulated window that journals each operation, so the tests can
 * check both the balloon's members and the exact order of the window calls. The fixture fills in
 * the members directly instead of creating a real window. From that state the tests go through
 * showing, hiding, closing, hiding by position and setting texts. The last two cover a balloon
 * that has no window and window operations that fail.
 */
#include "core/script/rich_balloon.h"

#include <gtest/gtest.h>

#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "platform/desktop/balloon.h"
#include "../base/log_capture.h"
#include "test_host.h"

namespace {

using Op = plat::SimBalloonWindow::Op;

// The window is declared before the balloon that points to it, so it is destroyed after the
// balloon.
class RichBalloonTest : public ::testing::Test {
 protected:
  // The table tests call this again for each row to bring back the mode and picture that a hiding
  // row sets to 0. It touches neither m_Hidden nor the journal, so those tests reset what they
  // need of these themselves.
  void SetUp() override {
    balloon.m_WindowCreated = true;
    balloon.m_hWnd = &window;
    balloon.m_pPictureControl = &window;
    balloon.m_Mode = 2;
    balloon.m_TextWidth = 300;
    balloon.m_WindowHeight = 40;
    balloon.m_AnchorX = 500;
    balloon.m_AnchorY = 20;
    balloon.m_hPicture = 0x2a;
  }

  plat::SimBalloonWindow window;
  RichBalloon balloon;
};

// With the fixture's numbers the left edge lies 40 before the anchor (500 to 460), the top is the
// anchor's 20, and the width is the text width plus 40 (300 to 340). The picture follows as a
// separate operation after the window is shown.
TEST_F(RichBalloonTest, ShowPlacesTheWindowLeftOfTheAnchorWithItsPicture) {
  EXPECT_EQ(balloon.Show(), 0);
  EXPECT_EQ(window.Journal(), (std::vector<std::wstring>{L"show 460,20 340x40", L"picture 0x2a"}));
  const auto state = window.GetState();
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.topmost);
  EXPECT_TRUE(state.pictureVisible);
}

// Hiding keeps the mode and the picture handle, which is why the second show can repeat the same
// two operations.
TEST_F(RichBalloonTest, HideThenShowRestoresPlaceAndPicture) {
  balloon.Show();
  window.ClearJournal();
  EXPECT_EQ(balloon.Hide(), 0);
  EXPECT_TRUE(balloon.m_Hidden);
  EXPECT_FALSE(window.GetState().visible);
  EXPECT_EQ(balloon.Show(), 0);
  EXPECT_FALSE(balloon.m_Hidden);
  EXPECT_EQ(window.Journal(),
            (std::vector<std::wstring>{L"hide", L"show 460,20 340x40", L"picture 0x2a"}));
}

// The picture handle is still set here; mode 1 alone keeps it from being shown.
TEST_F(RichBalloonTest, TextModeShowsNoPicture) {
  balloon.m_Mode = 1;
  balloon.Show();
  EXPECT_EQ(window.Journal(), (std::vector<std::wstring>{L"show 460,20 340x40"}));
}

// Closing sets the mode to 0, and from then on Show and Hide return 1 without touching the window.
// Show still clears m_Hidden on that path. A second Close returns 0 but adds no operation, so the
// journal holds just the hide of the first one.
TEST_F(RichBalloonTest, ShowAfterCloseReturnsOneAndShowsNothing) {
  balloon.Show();
  window.ClearJournal();
  EXPECT_EQ(balloon.Close(), 0);
  EXPECT_EQ(balloon.m_Mode, 0);
  EXPECT_EQ(balloon.m_hPicture, 0u);
  EXPECT_FALSE(balloon.m_Hidden);  // closing is not hiding
  balloon.m_Hidden = true;
  EXPECT_EQ(balloon.Show(), 1);
  EXPECT_FALSE(balloon.m_Hidden);
  EXPECT_EQ(balloon.Hide(), 1);
  EXPECT_EQ(balloon.Close(), 0);
  EXPECT_EQ(window.Journal(), (std::vector<std::wstring>{L"hide"}));
}

// Both coordinates must be strictly greater than the anchor at 500,20: 501,21 hides, while 501,20
// and 500,21 do not. A hide made this way clears mode and picture as Close does, but unlike Close
// it also sets m_Hidden.
TEST_F(RichBalloonTest, HideIfCoveredOnlyRightOfAndBelowTheAnchor) {
  struct Case {
    const char* name;
    int x, y;
    bool hides;
  } cases[] = {
      {"on the anchor", 500, 20, false},     {"one right, one below", 501, 21, true},
      {"right, on the row", 501, 20, false}, {"below, on the column", 500, 21, false},
      {"left and above", 10, 5, false},      {"far right and below", 2000, 900, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    balloon.m_Hidden = false;
    window.ClearJournal();
    EXPECT_EQ(balloon.HideIfCovered(c.x, c.y), 0);
    EXPECT_EQ(balloon.m_Hidden, c.hides);
    EXPECT_EQ(balloon.m_Mode, c.hides ? 0 : 2);
    EXPECT_EQ(balloon.m_hPicture, c.hides ? 0u : 0x2au);
    EXPECT_EQ(window.Journal().size(), c.hides ? 1u : 0u);
  }
}

TEST_F(RichBalloonTest, SetTextStoresTextsAndTheInnermostScenarioName) {
  balloon.m_Hidden = true;
  EXPECT_EQ(balloon.SetText(L"Click OK", L"Step 3", true), 0);
  EXPECT_FALSE(balloon.m_Hidden);
  EXPECT_EQ(balloon.m_Text1, L"Click OK");
  EXPECT_EQ(balloon.m_Text2, L"Step 3");
  EXPECT_TRUE(balloon.m_TextFlag);
  EXPECT_EQ(balloon.m_ScenarioName, L"");
  // The journal entry lists both texts, the scenario name, empty here, and the flag as 1.
  EXPECT_EQ(window.Journal(), (std::vector<std::wstring>{L"texts 'Click OK' 'Step 3' '' 1"}));
  EXPECT_FALSE(window.GetState().visible);  // texts neither show nor move the window

  // With a running scenario its base name is taken; without one it stays empty.
  kxtest::TestHost host;
  // A context with an empty scenario stack gives the same empty name as no context at all.
  balloon.m_pContext = &host;
  balloon.SetText(L"a", L"b", false);
  EXPECT_EQ(balloon.m_ScenarioName, L"");
  CScenarioCommandContainer scenario;
  scenario.m_BaseName = L"login";
  host.m_ScenarioStack.push_back(&scenario);
  balloon.SetText(L"a", L"b", false);
  EXPECT_EQ(balloon.m_ScenarioName, L"login");
  EXPECT_EQ(window.GetState().scenarioName, L"login");
}

// The missing window is not reported: the calls return 0, not the 1 of a closed balloon. Even Show
// leaves m_Hidden set here, and the point 900,900 would otherwise hide the balloon.
TEST_F(RichBalloonTest, WithoutAWindowNothingHappens) {
  balloon.m_WindowCreated = false;
  balloon.m_Hidden = true;
  EXPECT_EQ(balloon.Show(), 0);
  EXPECT_EQ(balloon.Hide(), 0);
  EXPECT_EQ(balloon.Close(), 0);
  EXPECT_EQ(balloon.HideIfCovered(900, 900), 0);
  EXPECT_TRUE(balloon.m_Hidden);
  EXPECT_EQ(balloon.m_Mode, 2);
  EXPECT_TRUE(window.Journal().empty());
}

// A failing window operation does not reach the caller: the call returns 0 and logs a code that
// tells which method failed, 2 for Show up to 5 for HideIfCovered. Mode, picture and m_Hidden keep
// their values, so a failed hide or close does not count as done.
TEST_F(RichBalloonTest, AWindowFailureIsLoggedAndLeavesTheMembers) {
  kxtest::LogCapture log(0);
  struct Case {
    const char* name;
    Op fail;
    // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
    int (*call)(RichBalloon&);
    const wchar_t* line;
  } cases[] = {
      {"show", Op::kShow, [](RichBalloon& b) { return b.Show(); },
       L"ERROR: Problem in RichBalloon thread(code: 2)"},
      {"show picture", Op::kPicture, [](RichBalloon& b) { return b.Show(); },
       L"ERROR: Problem in RichBalloon thread(code: 2)"},
      {"hide", Op::kHide, [](RichBalloon& b) { return b.Hide(); },
       L"ERROR: Problem in RichBalloon thread(code: 3)"},
      {"close", Op::kHide, [](RichBalloon& b) { return b.Close(); },
       L"ERROR: Problem in RichBalloon thread(code: 4)"},
      {"hide if covered", Op::kHide, [](RichBalloon& b) { return b.HideIfCovered(900, 900); },
       L"ERROR: Problem in RichBalloon thread(code: 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    balloon.m_Hidden = false;
    window.FailNext(c.fail);
    EXPECT_EQ(c.call(balloon), 0);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_FALSE(balloon.m_Hidden);
    EXPECT_EQ(balloon.m_Mode, 2);
    EXPECT_EQ(balloon.m_hPicture, 0x2au);
  }
}

}  // namespace
