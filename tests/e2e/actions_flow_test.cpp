// The flow actions played from scenario files by kestrix-play: jumps and labels, exits, the
// raise-failure, comment and filler actions, conditions and resumed steps.
#include "play_runner.h"

namespace {

// Plays small flow scenarios and reads the path each one took from the variables it leaves behind:
// a marker that is set was reached, one that is absent was passed over. A row gives a title, the
// scenario file, the starting variables, the variables expected afterwards, the names that must
// stay unset, the exit code and, where needed, extra arguments. Several rows share one scenario
// and steer it through a starting variable such as target or word, so editing a scenario can
// change the outcome of every row that plays it.
const std::string kFlow = kxtest::ActionFixtures("flow");

// A jump still looking for its label skips every step on its way, so target "b" leaves all four
// markers unset and ends with exit code 1. In the backward rows n is 4 because the first pass is
// followed by three jumps; the run then goes on past the jump, which is why after is set.
TEST(FlowActionsPlayed, SkipToAndLabel) {
  kxtest::CheckScenarioRows(kFlow, {
      {"a forward jump skips to the label; Next Action and an empty label go on",
       "skipto.xml",
       {{"target", "B"}},
       {{"afterB", "ran"}, {"afterNext", "ran"}, {"afterEmpty", "ran"}},
       {"skipped"},
       0},
      {"labels match with their case: a label never reached fails the scenario at its end",
       "skipto.xml",
       {{"target", "b"}},
       {{"_error", "Cannot find label 'b' after execution of goto"}},
       {"skipped", "afterB", "afterNext", "afterEmpty"},
       1},
      {"a jump back runs at most three times, so does Previous Action; its lower-case "
       "spelling is an ordinary label",
       "skipto_back.xml",
       {{"n", "0"}, {"m", "0"}},
       {{"n", "4"},
        {"m", "4"},
        {"after", "ran"},
        {"_error", "Cannot find label 'previous action' after execution of goto"}},
       {"last"},
       1},
      {"a label not found in a branch stays pending for the enclosing steps",
       "skipto_nested.xml",
       {},
       {{"after", "ran"}},
       {"inner", "between"},
       0},
  });
}

// The variable word names the container to leave. With --iterations 3, _iteration tells two
// similar exits apart: 3 after leaving the scenario, 1 after leaving the automation, both with
// _error at N/A. In exit_fail.xml, type 1 is handled as a failure and play reaches failure2, while
// type 0 ends the scenario before it, still with exit code 0.
TEST(FlowActionsPlayed, Exit) {
  kxtest::CheckScenarioRows(kFlow, {
      {"exit loop leaves the loop in its first pass, the scenario goes on",
       "exit_loop.xml",
       {{"n", "0"}},
       {{"n", "1"}, {"after", "ran"}},
       {"inloop"},
       0},
      {"exit block leaves the innermost block only",
       "exit_block.xml",
       {{"word", "block"}},
       {{"before", "ran"}, {"after", "ran"}},
       {"inblock"},
       0},
      {"Component reads as block",
       "exit_block.xml",
       {{"word", "Component"}},
       {{"before", "ran"}, {"after", "ran"}},
       {"inblock"},
       0},
      {"exit scenario ends the scenario without an error, the next iteration still plays",
       "exit_block.xml",
       {{"word", "scenario"}},
       {{"before", "ran"}, {"_error", "N/A"}, {"_iteration", "3"}},
       {"inblock", "after"},
       0,
       {"--iterations", "3"}},
      {"exit automation ends the scenario without an error and finishes the run",
       "exit_block.xml",
       {{"word", "automation"}},
       {{"before", "ran"}, {"_error", "N/A"}, {"_iteration", "1"}},
       {"inblock", "after"},
       0,
       {"--iterations", "3"}},
      {"an exit no container takes fails the scenario",
       "exit_block.xml",
       {{"word", "nowhere"}},
       {{"before", "ran"}, {"_error", "'Exit' nowhere command."}},
       {"inblock", "after"},
       1},
      {"an empty container skips the step",
       "exit_block.xml",
       {{"word", ""}},
       {{"before", "ran"}, {"inblock", "ran"}, {"after", "ran"}},
       {},
       0},
      {"exit type 1 is an execution failure with its message, or the default message",
       "exit_fail.xml",
       {{"msg", "gave up"}, {"type", "1"}},
       {{"failure", "gave up"}, {"failure2", "'Exit' block command"}},
       {},
       0},
      {"exit type 0 named block at the top ends the scenario, which is a block itself",
       "exit_fail.xml",
       {{"msg", "first"}, {"type", "0"}},
       {{"failure", "first"}},
       {"failure2"},
       0},
  });
}

// The marker before shows that the outer throwerror let play continue. Raising again inside the
// handler keeps the original text, so handled and _error both hold "first failure" and the exit
// code is 1.
TEST(FlowActionsPlayed, ThrowErrorCommentAndFiller) {
  kxtest::CheckScenarioRows(kFlow, {
      {"throwerror does nothing outside an on-failure section and raises the failure being "
       "handled inside one",
       "throwerror.xml",
       {},
       {{"before", "ran"}, {"handled", "first failure"}, {"_error", "first failure"}},
       {"after", "afterthrow"},
       1},
      {"comment and filler do nothing, a comment's children are not played",
       "comment_filler.xml",
       {{"x", "1"}},
       {{"after", "ran"}},
       {"commentchild"},
       0},
  });
}

// Counting trailing up from 0 to exactly 1 proves that the extra action ran once, whichever way
// the condition went. The marker empty is "else" for both values of x, so that result does not
// depend on x.
TEST(FlowActionsPlayed, If) {
  kxtest::CheckScenarioRows(kFlow, {
      {"true: the then branch; direct children played; a trailing action element is played "
       "once after the branch",
       "if.xml",
       {{"x", "1"}, {"trailing", "0"}},
       {{"branch", "then"},
        {"empty", "else"},
        {"child", "ran"},
        {"t4", "ran"},
        {"trailing", "1"},
        {"failure", "then failed"}},
       {"e4"},
       0},
      {"false: the else branch, which a trailing action element replaces",
       "if.xml",
       {{"x", "2"}, {"trailing", "0"}},
       {{"branch", "else"},
        {"empty", "else"},
        {"child", "ran"},
        {"trailing", "1"},
        {"failure", "else failed"}},
       {"t4", "e4"},
       0},
  });
}

// Here n counts the runs of the failing step: the first run plus its retries, so 3 gives 4, and 0
// gives 2, the same as no retries attribute. Over two iterations n reaches 3, not 4: two runs in
// the first and one in the second, whose failure finds the retry already used.
TEST(FlowActionsPlayed, Resume) {
  kxtest::CheckScenarioRows(kFlow, {
      {"retries 3: the failed step runs again three times, then the on-failure section goes on",
       "resume.xml",
       {{"n", "0"}, {"retries", "3"}},
       {{"n", "4"}, {"afterresume", "ran"}, {"_error", "still failing"}},
       {"after"},
       0},
      {"retries 0 still runs the failed step once more",
       "resume.xml",
       {{"n", "0"}, {"retries", "0"}},
       {{"n", "2"}, {"afterresume", "ran"}},
       {"after"},
       0},
      {"without retries the failed step runs once more",
       "resume_default.xml",
       {{"n", "0"}},
       {{"n", "2"}, {"afterresume", "ran"}},
       {},
       0},
      {"a resume action that used its retries does not retry a later failure of the same "
       "loaded scenario",
       "resume_default.xml",
       {{"n", "0"}},
       {{"n", "3"}, {"afterresume", "ran"}},
       {},
       0,
       {"--iterations", "2"}},
      {"a resume outside an on-failure section stops the scenario",
       "resume_outside.xml",
       {},
       {},
       {"after"},
       1},
  });
}

}  // namespace
