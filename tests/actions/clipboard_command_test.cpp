// The clipboard action on the simulated clipboard: reading into a variable, writing a value
// whole as Unicode text, resetting, and the clipboard closed on every way out.
#include "actions/clipboard_command.h"

#include "action_fixture.h"

#include <functional>
#include <optional>

namespace kxtest {
namespace {

// Runs the clipboard action against the simulated clipboard of SysActStage. A test puts text there
// with PutText, loads an action from its attributes, runs it through run.Run, and reads the result
// back with Text, from the variables or from the log. PutText and Text open and close the
// clipboard themselves, so a check that it is closed tells about the action only when nothing has
// left it held before. Text separates three outcomes: the text, no text, and a clipboard that
// would not open.
class ClipboardTest : public SysActStage {
 protected:
  std::unique_ptr<CClipboardCommand> Load(const std::wstring& attributes) {
    return run.Load<CClipboardCommand>(L"<command type='clipboard' " + attributes + L"/>");
  }
  // The assertions return from this helper alone. The calling test records the failure but goes
  // on.
  void PutText(const std::wstring& text) {
    ASSERT_TRUE(desktop.OpenClipboard(plat::kNullWindow));
    desktop.EmptyClipboard();
    ASSERT_TRUE(desktop.SetClipboardText(plat::cf::kUnicodeText, text));
    desktop.CloseClipboard();
  }
  /// The clipboard's Unicode text, or none when it holds no text.
  std::optional<std::wstring> Text() {
    // The marker text keeps a clipboard that cannot be opened apart from an empty one. Returning
    // nullopt here would let the tests that expect an emptied clipboard pass wrongly.
    if (!desktop.OpenClipboard(plat::kNullWindow)) return std::wstring(L"<cannot open>");
    std::wstring text;
    const bool has = desktop.GetClipboardText(plat::cf::kUnicodeText, &text);
    desktop.CloseClipboard();
    if (!has) return std::nullopt;
    return text;
  }
};

TEST_F(ClipboardTest, ReadCopiesTheTextIntoAScriptVariable) {
  PutText(L"Grü\u20ac \U0001F600");
  // The variable attribute is itself a reference and is expanded when the step runs, so `which`
  // may be set after loading. The text then lands in `copied`. The upper-case choice shows that
  // case does not matter.
  auto action = Load(L"variable='%which%' choice='READ'");
  run.variables.SetStringVariable(L"which", L"copied", L"script");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"copied"), L"Grü\u20ac \U0001F600");
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *action, L"e_text"), L"%copied% = Grü\u20ac \U0001F600");
  EXPECT_TRUE(log.Contains(L"Read from clipboard: %copied% = Grü"));
  EXPECT_EQ(Text(), L"Grü\u20ac \U0001F600");  // left as it was
  EXPECT_FALSE(desktop.ClipboardOpen());
  EXPECT_EQ(action->GetLogDescription(), L"Read From Clipboard To: %copied%");
}

TEST_F(ClipboardTest, ReadWithResetEmptiesTheClipboard) {
  PutText(L"once");
  auto action = Load(L"variable='v' choice='read' resetclipboard='1'");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"v"), L"once");
  // Without resetclipboard the text stays, as the test before this one checks. Here nothing may
  // remain.
  EXPECT_EQ(Text(), std::nullopt);
  EXPECT_TRUE(log.Contains(L"Resetting clipboard value to empty"));
  EXPECT_FALSE(desktop.ClipboardOpen());
}

TEST_F(ClipboardTest, WriteKeepsTheTextWhole) {
  const std::wstring value = L"a\u00e9\u20ac \u2014 \u2713 \u6771\u4eac \U0001F600";
  run.variables.SetStringVariable(L"v", value, L"script");
  // The old text makes sure that the value found afterwards was put there by the action.
  PutText(L"old");
  auto action = Load(L"variable='v' choice='write'");
  run.Run(*action);
  EXPECT_EQ(Text(), value);
  // The write must leave the kText format on offer too, for readers that do not ask for Unicode.
  EXPECT_TRUE(desktop.IsClipboardFormatAvailable(plat::cf::kText));
  // Read back through the action, as a scenario does.
  auto read = Load(L"variable='back' choice='read'");
  run.Run(*read);
  EXPECT_EQ(run.Value(L"back"), value);
  // A write records the bare value in e_text, while a read records it behind the variable's name,
  // as in "%copied% = ...".
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *action, L"e_text"), value);
  EXPECT_TRUE(log.Contains(L"Wrote to clipboard: a"));
  EXPECT_FALSE(desktop.ClipboardOpen());
  EXPECT_EQ(action->GetLogDescription(), L"Write to clipboard: %v%");
  EXPECT_EQ(action->GetBalloonText(), L"Write to clipboard: %v%");
}

// An unknown name is no error for a write: the variable comes into being empty, the old text goes,
// and a warning is logged.
TEST_F(ClipboardTest, WriteOfAnUnknownVariableCreatesItAndEmptiesTheClipboard) {
  PutText(L"old");
  auto action = Load(L"variable='unknown' choice='write'");
  run.Run(*action);
  EXPECT_NE(run.variables.FindVariable(L"unknown"), nullptr);
  EXPECT_EQ(Text(), std::nullopt);
  EXPECT_TRUE(log.Contains(L"Warning: Writing into clipboard an empty value"));
  EXPECT_FALSE(desktop.ClipboardOpen());
}

TEST_F(ClipboardTest, ChoiceOfEachExecutionCounts) {
  // The choice comes from a variable that changes between two executions of one action.
  auto action = Load(L"variable='v' choice='%mode%'");
  PutText(L"from the clipboard");
  run.variables.SetStringVariable(L"mode", L"read", L"script");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"v"), L"from the clipboard");
  // The variable now differs from the clipboard, so the next check can only hold if the second run
  // really wrote instead of reading again.
  run.variables.SetStringVariable(L"v", L"from the variable", L"script");
  run.variables.SetStringVariable(L"mode", L"write", L"script");
  run.Run(*action);
  EXPECT_EQ(Text(), L"from the variable");
  // An empty choice must not fall back on the one from the run before; it fails like an unknown
  // word.
  run.variables.SetStringVariable(L"mode", L"", L"script");
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Invalid Choice (Choose to Read or Write from Clipboard)");
}

TEST_F(ClipboardTest, Issue35ASecretReadBackStaysSecretWhileTheClipboardHoldsIt) {
  run.variables.SetVariable(L"pwd", L"Secret123", L"script", L"string", L"", false, true);
  run.variables.SetStringVariable(L"plain", L"Plain456", L"script");
  auto write = Load(L"variable='%from%' choice='write'");
  auto read = Load(L"variable='back' choice='read'");
  struct Row {
    const char* name;
    const wchar_t* from;
    // PutText plays the other program. It goes straight to the desktop, so the action has no part
    // in the change and must notice by itself that its secret is gone.
    const wchar_t* replacedBy;  // what another program puts there before the read; none: null
    bool secret;
  } rows[] = {
      {"the secret, read back", L"pwd", nullptr, true},
      {"the secret, replaced since", L"pwd", L"another text", false},
      {"a plain value written after it", L"plain", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run.variables.SetStringVariable(L"from", row.from, L"script");
    // Removing `back` keeps the masking of one row from carrying over into the next. The first row
    // leaves it secret, and the second expects a plain value.
    run.variables.RemoveVariable(L"back");
    run.Run(*write);
    if (row.replacedBy) PutText(row.replacedBy);
    run.Run(*read);
    const std::wstring value = run.Value(L"back");
    // Both sides are booleans: the value is shown as stars exactly when the row calls it secret.
    // For the replaced text, ShownValue has to give something other than "*****".
    EXPECT_EQ(run.variables.ShownValue(L"back", value) == L"*****", row.secret);
    EXPECT_EQ(kxtest::StepAttribute(run.parser, *read, L"e_text"), L"%back% = " + (row.secret ? L"*****" : value));
  }
}

TEST_F(ClipboardTest, Failures) {
  struct Row {
    const char* name;
    const wchar_t* attributes;
    // Brings the clipboard into the state that makes the step fail. It runs before the action is
    // loaded and executed.
    std::function<void()> stage;
    const wchar_t* error;
  } rows[] = {
      {"no text to read", L"choice='read'", [&] {
         ASSERT_TRUE(desktop.OpenClipboard(plat::kNullWindow));
         desktop.EmptyClipboard();
         desktop.CloseClipboard();
       },
       L"Cannot copy from the clipboard"},
      {"held by another program", L"choice='read'", [&] { desktop.HoldClipboardElsewhere(true); },
       L"Cannot open the clipboard"},
      {"held, writing", L"choice='write'", [&] { desktop.HoldClipboardElsewhere(true); },
       L"Cannot open the clipboard"},
      // open, empty, then the text itself fails
      {"text refused", L"choice='write'",
       [&] { desktop.FailNth(plat::DesktopOp::kClipboard, 3, 8); },
       L"Cannot write to the clipboard"},
      {"no choice", L"choice='copy'", [] {}, L"Invalid Choice (Choose to Read or Write from Clipboard)"},
      {"choice missing", L"", [] {}, L"Invalid Choice (Choose to Read or Write from Clipboard)"},
  };
  // The write rows need a value to put. With an empty one the clipboard is merely left without
  // text, as the test of the unknown variable shows.
  run.variables.SetStringVariable(L"v", L"value", L"script");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row may leave the clipboard held elsewhere, and the next stage may have to open it, so the
    // hold is released first.
    desktop.HoldClipboardElsewhere(false);
    row.stage();
    auto action = Load(L"variable='v' " + std::wstring(row.attributes));
    ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution, row.error);
    // Holds after each kind of failure, including the refused text, where the action had already
    // opened and emptied the clipboard.
    EXPECT_FALSE(desktop.ClipboardOpen());
  }
  desktop.HoldClipboardElsewhere(false);
}

TEST_F(ClipboardTest, VariableNameIsRequired) {
  // The name is missing in two ways: the attribute is absent, or it is a reference that expands to
  // nothing. Both count as empty.
  for (const wchar_t* attributes : {L"choice='read'", L"variable='%empty%' choice='write'"}) {
    SCOPED_TRACE(plat::ToUtf8(attributes));
    auto action = Load(attributes);
    // Only the parameters are read, so the error has to come before the action touches the
    // clipboard. Its type also differs from the kExecution of the failures above.
    ExpectQelError([&] { action->LoadParameters(&run.parser, action->m_pNode); },
                   CQelException::kParameterNotDefined, L"'Variable Name' parameter is empty");
  }
}

}  // namespace
}  // namespace kxtest
