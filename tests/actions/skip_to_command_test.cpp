// The jump and label actions: what they ask of the step loop.
#include "action_fixture.h"

namespace kxtest {
namespace {

// Adds nothing to FlowStage: it gives the tests their suite name, and the host, the parser and the
// load and run helpers come from the base.
class SkipToTest : public FlowStage {};

TEST_F(SkipToTest, LabelsSetOrKeepThePendingLabel) {
  struct Row {
    const wchar_t* name;
    const wchar_t* label;
    const wchar_t* pendingAfter;
    // True only for the exact words "Previous Action", compared with their capitals; the
    // lower-case row is an ordinary label.
    bool stepBack;
  } rows[] = {
      {L"plain", L"end", L"end", false},
      {L"next action leaves the pending label", L"Next Action", L"before", false},
      {L"previous action steps back", L"Previous Action", L"Previous Action", true},
      {L"lower case is a plain label", L"previous action", L"previous action", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A known label is pending before every row, so "left alone" can be told from "cleared": Next
    // Action must still show "before" afterwards.
    host.m_PendingLabel = L"before";
    auto* jump = LoadAs<CSkipToCommand>(std::wstring(L"<command type='skipto' label='") +
                                        row.label + L"'/>");
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(host.m_PendingLabel, row.pendingAfter);
    // Stepping back is asked for through this flag, in addition to the label that becomes pending.
    // The other rows must leave it off, or the step loop would go back for a plain jump.
    EXPECT_EQ(jump->m_JumpRequested, row.stepBack);
    EXPECT_EQ(jump->GetTypeName(), L"GoTo");
    EXPECT_FALSE(jump->m_CommandWait);
  }
}

TEST_F(SkipToTest, LabelExpandsVariables) {
  Set(L"where", L"finish");
  auto* jump = LoadAs<CSkipToCommand>(L"<command type='skipto' label='at_%where%'/>");
  EXPECT_EQ(Run(), nullptr);
  // The text around the reference is kept: "at_" plus the value "finish". The descriptions below
  // show the same expanded label.
  EXPECT_EQ(host.m_PendingLabel, L"at_finish");
  EXPECT_EQ(jump->GetLogDescription(), L"Skip to at_finish");
  EXPECT_EQ(jump->GetBalloonText(), L"Skip to at_finish");
}

TEST_F(SkipToTest, EmptyLabelIsAParameterError) {
  // An absent attribute and an empty one count alike, and the label action makes the same demand
  // as the jump.
  for (const wchar_t* text : {L"<command type='skipto'/>", L"<command type='skipto' label=''/>",
                              L"<command type='label'/>"}) {
    SCOPED_TRACE(text);
    Load(text);
    ExpectParameterError(L"label parameter is empty ");
  }
}

TEST_F(SkipToTest, LabelEndsOnlyItsOwnJump) {
  // The comparison is exact: "here" is cleared when its label is reached, while "Here" and "other"
  // stay pending so that play can go on looking for them. With nothing pending the label changes
  // nothing.
  struct Row {
    const wchar_t* pending;
    const wchar_t* after;
  } rows[] = {{L"here", L""}, {L"Here", L"Here"}, {L"other", L"other"}, {L"", L""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pending);
    host.m_PendingLabel = row.pending;
    auto* label = LoadAs<CLabelCommand>(L"<command type='label' label='here'/>");
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(host.m_PendingLabel, row.after);
    EXPECT_EQ(label->GetLogDescription(), L"Set label here");
    EXPECT_EQ(label->GetTypeName(), L"Label");
  }
}

TEST_F(SkipToTest, JumpBackFindsALabelPassedBefore) {
  // The trace starts empty so that it holds only the marks this play adds.
  Set(L"trace", L"");
  Set(L"where", L"top");
  Load(L"<command type='block' mark='outer'>"
       L"<command type='label' label='%where%'/><command type='block' mark='x'/>"
       L"<command type='skipto' label='top'/><command type='block' mark='after'/></command>");
  // The label lies before the jump, so the search has to go back to the start of the block. The
  // first pass writes x once and three jumps back write it three times more; the fourth request is
  // not followed, and "after" is played.
  command->Play(&host);
  // Three jumps back at most: the step between runs four times, then play goes on.
  EXPECT_EQ(Var(L"trace"), L"x;x;x;x;after;");
  // Nothing may stay pending once the jumps are used up, or steps after the block would be skipped
  // in search of "top".
  EXPECT_EQ(host.m_PendingLabel, L"");
  // The label step is named by its expanded text, "top" and not "%where%".
  EXPECT_EQ(command->GetChild(0)->GetName(), L"top");
}

TEST_F(SkipToTest, CommentShowsValuesAndFillerDoesNothing) {
  Set(L"who", L"Ann");
  auto* comment = LoadAs<CCommentCommand>(L"<command type='comment' comment='hi %who%'/>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(comment->GetLogDescription(), L"Comment hi Ann");
  // The e_text attribute is the display form: it keeps the reference and puts the current value
  // beside it, while the log description shows the value alone.
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"hi %who (Ann)%");
  EXPECT_EQ(comment->GetChildCount(), 0);
  auto* filler = LoadAs<CFillerCommand>(L"<command type='filler'/>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(filler->GetLogDescription(), L"Filler");
  EXPECT_EQ(filler->GetChildCount(), 0);
}

TEST_F(SkipToTest, ACommentReadsItsElementAgainOnceTheDocumentChanged) {
  Set(L"who", L"Ann");
  auto* comment = LoadAs<CCommentCommand>(L"<command type='comment' comment='plain'/>");
  // Several runs over an unchanged document must give the same result each time, whether or not
  // the element is read again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(comment->GetLogDescription(), L"Comment plain");
    EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"plain");
  }
  // Its display form changed from outside is written again at the next run.
  parser.SetAttribute(comment->m_pNode, L"e_text", L"edited");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"plain");
  // A change of the source attribute has to reach both the description and the display form, now
  // with a reference where there was none.
  parser.SetAttribute(comment->m_pNode, L"comment", L"now %who%");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(comment->GetLogDescription(), L"Comment now Ann");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"now %who (Ann)%");
  // Here only the variable changes and the document does not. A comment that holds a reference
  // must still be expanded anew, or it would go on showing Ann.
  Set(L"who", L"Bo");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(comment->GetLogDescription(), L"Comment now Bo");
}

TEST_F(SkipToTest, ACommentWithoutReferencesShowsItsTextAsWrittenUntilItReadsAgain) {
  auto* comment = LoadAs<CCommentCommand>(
      L"<command type='comment' comment='caf\u00e9 \u20ac \U0001F600 &amp; more'/>");
  EXPECT_EQ(Run(), nullptr);
  // The entity has become a plain ampersand, and the characters beyond ASCII, one of them outside
  // the basic plane, come through unchanged.
  const std::wstring shown = L"Comment caf\u00e9 \u20ac \U0001F600 & more";
  EXPECT_EQ(comment->GetLogDescription(), shown);
  EXPECT_EQ(comment->GetBalloonText(), shown);
  // Filled beforehand to show that WriteLogDescription replaces what the string held and does not
  // append to it.
  std::wstring out = L"left over";
  comment->WriteLogDescription(out);
  EXPECT_EQ(out, shown);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"caf\u00e9 \u20ac \U0001F600 & more");
  // An edit of the attribute shows at the next run, not before.
  parser.SetAttribute(comment->m_pNode, L"comment", L"second");
  EXPECT_EQ(comment->GetLogDescription(), shown);
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(comment->GetLogDescription(), L"Comment second");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"second");
  // An empty comment is allowed, unlike an empty label: the description keeps its fixed word and
  // space, and the display form is emptied instead of keeping "second".
  parser.SetAttribute(comment->m_pNode, L"comment", L"");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(comment->GetLogDescription(), L"Comment ");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"");
}

TEST_F(SkipToTest, ACommentReadFromAnotherElementKeepsItsOwnCopy) {
  auto* comment = LoadAs<CCommentCommand>(L"<command type='comment' comment='own'/>");
  {
    // Lives only in this block and is destroyed before the description is read. A step that kept a
    // view into the element's text would then read freed memory.
    xml::Document other;
    ASSERT_TRUE(other.LoadBytes("<command comment=\"from elsewhere\"/>"));
    comment->LoadParameters(&parser, other.DocumentElement());
  }
  // The other document is gone: the step still shows what it read.
  EXPECT_EQ(comment->GetLogDescription(), L"Comment from elsewhere");
}

}  // namespace
}  // namespace kxtest

namespace {

// A label built from a secret jumps to the secret's label, but the step's description and
// balloon show it masked.
TEST(SkipToCommandSecret, LabelFromASecretIsMaskedInItsDescription) {
  kxtest::ActionRun run;
  // The flags at the end of this call make the value a secret one for the descriptions below.
  run.variables.SetVariable(L"pwd", L"Secret123", L"script", L"string", L"", false, true);
  auto action = run.Load<CSkipToCommand>(L"<command type='skipto' label='at %pwd%'/>");
  run.Run(*action);
  // The jump needs the real value to find its label. Only the secret part is masked in the texts;
  // the literal "at " before it stays readable.
  EXPECT_EQ(run.host.m_PendingLabel, L"at Secret123");
  EXPECT_EQ(action->GetLogDescription(), L"Skip to at *****");
  EXPECT_EQ(action->GetBalloonText(), L"Skip to at *****");
}

}  // namespace
