// Desktop actions run as steps while the simulated desktop fails their first, second, third...
// operation of one kind, for every kind, until the failure comes after their last operation.
// Each run ends in a player error with a text, or in success with the action's effect made;
// none crashes, lets another exception out or leaks (the sanitizer build sees that), and none
// leaves a key or button down, the clipboard open or the input blocked. Once the failure is
// past the last operation, the action succeeds.
#include "../recognition/image_fixture.h"

#include <fmt/format.h>

#include <functional>
#include <set>

#include "platform/base/win_error.h"

namespace kxtest {
namespace {

using plat::DesktopOp;

constexpr int kMaxOperations = 400;  // more operations of one kind than any action here makes

struct SweepAction {
  const char* name;
  std::wstring element;  // {needle} stands for the needle picture's path
  // Whether the action's effect is there after a success (the desktop, the run's variables). The
  // mouse actions click one pixel right of and below the point they are given.
  std::function<bool(plat::sim::SimDesktop&, CVariableManager&)> done;
};

class FailureSweep : public ImageStage {
 protected:
  void SetUp() override {
    needle = Pattern(20, 16, 7);
    needlePath = WriteBmp(needle, "needle.bmp");
    Paint(needle, 200, 100);
  }

  /// A desktop as each run finds it: the needle on the screen, the target window in front
  /// with the keyboard, text on the clipboard, the cursor away from everything.
  std::unique_ptr<plat::sim::SimDesktop> FreshDesktop() {
    auto d = std::make_unique<plat::sim::SimDesktop>(screen.width, screen.height);
    d->SetScreen(screen);
    plat::sim::WindowSpec spec;
    spec.className = L"KxSweep";
    spec.title = L"Sweep Target";
    spec.rect = {20, 20, 120, 80};
    target = d->AddWindow(spec);
    d->SetForegroundWindow(target);
    d->OpenClipboard(plat::kNullWindow);
    d->EmptyClipboard();
    d->SetClipboardText(plat::cf::kUnicodeText, L"on the clipboard");
    d->CloseClipboard();
    d->SetCursorPos(5, 5);
    d->ClearJournal();
    return d;
  }

  /// What is still held or open after a run (empty when nothing).
  static std::string Leftovers(plat::sim::SimDesktop& d) {
    std::string left;
    for (int v = 1; v < 256; ++v) {
      if (d.GetAsyncKeyState(v) & 0x8000) left += fmt::format("key 0x{:02X} down; ", v);
    }
    int buttons = 0;
    for (const std::wstring& line : d.JournalOf(L"mouse")) {
      if (line.find(L"down ") != std::wstring::npos) ++buttons;
      if (line.find(L"up ") != std::wstring::npos) --buttons;
    }
    if (buttons != 0) left += fmt::format("{} button(s) down; ", buttons);
    if (d.ClipboardOpen()) left += "clipboard open; ";
    if (d.InputBlocked()) left += "input blocked; ";
    return left;
  }

  struct Outcome {
    bool fired = false;     // the injected failure happened
    bool escaped = false;   // something other than a player error left the step
    QelErrorPtr error{nullptr, &DeleteQelException};
    std::string leftovers;
    bool done = false;
  };

  /// Plays the action as a step on a fresh desktop whose nth operation of the kind fails.
  Outcome RunOnce(const SweepAction& action, DesktopOp kind, int n) {
    auto d = FreshDesktop();
    plat::ScopedDesktop installed(*d);
    variables.SetStringVariable(L"v", L"Kx written", L"script");
    variables.SetStringVariable(L"got", L"", L"script");
    std::wstring element = action.element;
    if (const size_t at = element.find(L"{needle}"); at != std::wstring::npos)
      element.replace(at, 8, needlePath);
    Outcome out;
    IQelCommand* step = Load(element);
    if (step == nullptr) return out;
    d->FailNth(kind, n, plat::winerr::kAccessDenied);
    try {
      out.error = CatchQelError([&] { step->ExecuteStep(&host); });
    } catch (...) {
      out.escaped = true;
    }
    d->FailNth(kind, 0, 0);
    out.fired = !d->JournalOf(L"fail").empty();
    out.leftovers = Leftovers(*d);
    out.done = !out.error && action.done(*d, variables);
    command.reset();
    host.ResetFoundImages();
    return out;
  }

  plat::Image needle;
  std::wstring needlePath;
  plat::Hwnd target = plat::kNullWindow;
};

const SweepAction kActions[] = {
    {"type text",
     L"<command type='keyboardtypetext' step='1' cleanup=''><Text>Kx sweep</Text></command>",
     [](plat::sim::SimDesktop& d, CVariableManager&) {
       return d.TypedText(d.WindowByTitle(L"Sweep Target")) == L"Kx sweep";
     }},
    {"mouse click",
     L"<command type='moveclickmouse' step='1' button='left' action='click'><coords x='60' y='50'/></command>",
     [](plat::sim::SimDesktop& d, CVariableManager&) {
       const std::vector<std::wstring> m = d.JournalOf(L"mouse");
       return std::count_if(m.begin(), m.end(), [](const std::wstring& l) {
                return l.rfind(L"leftdown x=61 y=51", 0) == 0 || l.rfind(L"leftup x=61 y=51", 0) == 0;
              }) == 2;
     }},
    {"click on image",
     L"<command type='clickonimage' step='1' sleeptime='100' timeout='300' mousebutton='left' "
     L"clicktype='click' anchorx='center' anchory='center'><bitmapname xpos='0' ypos='0'>{needle}"
     L"</bitmapname></command>",
     [](plat::sim::SimDesktop& d, CVariableManager&) {
       const std::vector<std::wstring> m = d.JournalOf(L"mouse");
       return std::any_of(m.begin(), m.end(),
                          [](const std::wstring& l) { return l.rfind(L"leftdown x=211 y=109", 0) == 0; });
     }},
    {"find image",
     L"<command type='findbitmap' step='1' sleeptime='100' timeout='300' anchorx='left' "
     L"anchory='top'><bitmapname xpos='0' "
     L"ypos='0'>{needle}</bitmapname></command>",
     [](plat::sim::SimDesktop&, CVariableManager& vars) {
       std::wstring x, y;
       return vars.GetVariableValue(x, L"img_x") == L"200" && vars.GetVariableValue(y, L"img_y") == L"100";
     }},
    {"window close",
     L"<command type='windowaction' step='1' action='close' timeout='300' sleeptime='100'>"
     L"<WindowsName>Sweep Target</WindowsName></command>",
     [](plat::sim::SimDesktop& d, CVariableManager&) {
       return d.WindowByTitle(L"Sweep Target") == plat::kNullWindow;
     }},
    {"clipboard write",
     L"<command type='clipboard' step='1' variable='v' choice='write'/>",
     [](plat::sim::SimDesktop& d, CVariableManager&) {
       std::wstring text;
       const bool has = d.OpenClipboard(plat::kNullWindow) && d.GetClipboardText(plat::cf::kUnicodeText, &text);
       d.CloseClipboard();
       return has && text == L"Kx written";
     }},
    {"clipboard read",
     L"<command type='clipboard' step='1' variable='got' choice='read'/>",
     [](plat::sim::SimDesktop&, CVariableManager& vars) {
       std::wstring got;
       return vars.GetVariableValue(got, L"got") == L"on the clipboard";
     }},
};

TEST_F(FailureSweep, EveryFailingOperationEndsInACleanErrorOrTheEffect) {
  for (const SweepAction& action : kActions) {
    for (int k = 0; k < static_cast<int>(DesktopOp::kCount); ++k) {
      const DesktopOp kind = static_cast<DesktopOp>(k);
      for (int n = 1;; ++n) {
        const std::string where =
            fmt::format("{}, {} operation {} failing", action.name, plat::ToUtf8(plat::DesktopOpName(kind)), n);
        SCOPED_TRACE(where);
        ASSERT_LE(n, kMaxOperations) << "the failure never came after the last operation";
        Outcome out = RunOnce(action, kind, n);
        EXPECT_FALSE(out.escaped) << "something other than a player error left the step";
        EXPECT_EQ(out.leftovers, "");
        if (out.error) {
          EXPECT_TRUE(out.fired) << "error without a failure: "
                                 << plat::ToUtf8(out.error->GetErrorText());
          EXPECT_FALSE(out.error->GetErrorText().empty()) << "an error without a text";
        } else {
          EXPECT_TRUE(out.done) << "success, but the effect is not there";
        }
        if (!out.fired) break;  // past the last operation of this kind: that run succeeded
      }
    }
  }
}

}  // namespace
}  // namespace kxtest
