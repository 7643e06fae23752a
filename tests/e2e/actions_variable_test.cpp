// The variable actions played from scenario files by kestrix-play: one table per action.
#include "play_runner.h"

namespace {

using kxtest::LogHolds;

// Level 3 lines (arithmetic, values set, skipped steps' reasons) reach the log.
const std::vector<std::string> kFullLog = {"--log-level", "zoltdebug"};

// Arithmetic that can't be done leaves the text as it was: with a=41, div stays 41/0 and two stays
// 41+2+3, while ref becomes 42. A value already formatted as currency is text as well, hence
// ($1,234.56)+1.
TEST(SetVariablePlayed, ArithmeticFormatsAndEncryptedValues) {
  // The second list given to LogHolds holds texts that must not appear, here the plain forms of
  // the encrypted values. The variables come back masked too, so the row for decrypted values
  // can't compare them directly: it hands the plain texts in as plain1 and plain2 and reads the
  // scenario's own verdict from pwdok and greetok.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"arithmetic where it applies; a step without variable is skipped",
       "setvariable.xml",
       {{"a", "41"}},
       {{"plain", "3+4"},
        {"num", "7"},
        {"ref", "42"},
        {"frac", "3.500000"},
        {"div", "41/0"},
        {"two", "41+2+3"},
        {"neg", "-5"},
        {"zero", "1"},  // 0.0 is a number, whatever its value
        {"times", "82"},
        {"g", "kept"},
        {"last", "done"}},
       {},
       0,
       kFullLog,
       LogHolds({"Arithmatic Evaluation Error: Divide by zero not allowed",
                 "Arithmatic Evaluation Error: Can't calculate more than one operation",
                 "Arithmatic Evaluation Error: the first variable is not a number ()",
                 "The error message: variable parameter is empty ", "%ref% = 42"})},
      {"number formats: decimals, grouping, separators, currency and negative marks",
       "setvariable_number.xml",
       {{"x", "1.5"}},
       {{"money", "($1,234.56)"},
        {"euro", "1.234.567,89"},
        {"quarter", "2.5000"},  // four decimals unless the step says otherwise
        {"blocks", "123 4567.00"},
        {"neg", "-5"},
        {"notnum", "0"},
        {"capped", "4.500000"},  // at most six decimals
        {"sum", "($1,234.56)+1"}},
       {},
       0},
      {"date and time formats",
       "setvariable_date.xml",
       {{"d", "7 March 2026"}, {"f", "d MMMM yyyy"}},
       {{"day", "05/03/2026"},
        {"long", "7 March 2026"},
        {"us", "12/25/2026"},
        {"clock", "07:05:09"}},
       {},
       0},
      {"an encrypted value, its copies and operations on it never show in clear",
       "setvariable_encrypted.xml",
       {{"hex", "DE0639DCE47F530D55189443AE43DD25"}},
       {{"pwd", "*****"}, {"greet", "*****"}, {"copy", "*****"}, {"sum", "*****-1"},
        {"last", "done"}},
       {},
       0,
       kFullLog,
       LogHolds({"-> Step   1: Set variable pwd to *****", "%pwd% = *****", "%greet% = *****",
                 "%copy% = *****", "%sum% = *****-1"},
                {"Secret123", "Grüße"})},
      {"encrypted values decrypt to their plain texts",
       "setvariable_decrypted.xml",
       {{"plain1", "Secret123"}, {"plain2", "Grüße 2026!"}},
       {{"pwd", "*****"}, {"greet", "*****"}, {"pwdok", "yes"}, {"greetok", "yes"}},
       {},
       0},
  });
}

// A number step that can't calculate falls back to its first operand, or to 0 when that is no
// number: 1+2+3 gives 1, 2*abc gives 2, 8/0 gives 8, and abc*2 gives 0. A text step keeps its
// whole text, 10.00+2+3, without a warning. The warnings quote line and step, so adding or moving
// lines in setvariable_total.xml means changing the expected texts here.
TEST(SetVariablePlayed, NumbersAddUpFromZeroAndANumberNotCalculatedIsAWarning) {
  // At the default log level: a number step that calculated nothing says so there.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"a running total from 0.00; operands that give no number; two operations",
       "setvariable_total.xml",
       {},
       {{"total", "10.00"},
        {"zero", "1"},
        {"times", "0"},
        {"notnum", "0"},
        {"two", "1"},
        {"second", "2"},
        {"div", "8"},
        {"word", "0"},
        {"neg", "-5"},
        {"text", "10.00+2+3"}},
       {},
       0,
       {},
       LogHolds({"[WARNING]: setvariable: the first operand of 'abc*2' is not a number, so "
                 "%notnum% = 0 (line 10, step 6)",
                 "[WARNING]: setvariable: more than one operation in '1+2+3', where only one can "
                 "be calculated, so %two% = 1 (line 12, step 7)",
                 "[WARNING]: setvariable: the second operand of '2*abc' is not a number, so "
                 "%second% = 2 (line 13, step 8)",
                 "[WARNING]: setvariable: division by zero in '8/0', so %div% = 8 (line 14, step 9)",
                 "[WARNING]: setvariable: 'abc' is not a number, so %word% = 0 (line 15, step 10)"},
                {"so %total%", "so %zero%", "so %times%", "so %neg%", "so %text%"})},
  });
}

// The sum wraps at 32 bits: big starts at 2147483647, the greatest value, and ends at -2147483648
// instead of growing or failing. The price keeps its two decimals as 3.00.
TEST(IncVariablePlayed, LeadingIntegersIn32Bits) {
  // The value of which is itself a variable's name, and it is apples that goes from 3 to 13. The
  // steps skipped for a missing attribute do not change the exit code, so they are looked for in
  // the full log.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"leading integers, 32 bits, a number keeps its format, steps without attributes skipped",
       "incvariable.xml",
       {{"n", "7"}, {"big", "2147483647"}, {"which", "apples"}, {"apples", "3"}},
       {{"n", "5"},
        {"t", "5"},
        {"fresh", "5"},
        {"big", "-2147483648"},
        {"price", "3.00"},
        {"apples", "13"}},
       {},
       0,
       kFullLog,
       LogHolds({"New value is 5", "The error message: Expression parameter is empty",
                 "The error message: Variable parameter is empty"})},
  });
}

// A function that fails does not end the run: the code stays 0 and the failure variable gets a
// message with the function's name in quotes. An unknown function and a trim on a missing variable
// give the same form of message, so the log is where to look for more.
TEST(VariableFunctionsPlayed, TextDateAndPatternFunctions) {
  // Dates show the day first unless the step gives a format: 29/02/2020 can be read in no other
  // order, while moved comes out as 2026-04-04. The leap days also pin that February has 29 days
  // in 2020 and 2024.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"trim, split on a tab escape, patterns, a failing function",
       "varfunc.xml",
       {},
       {{"s", "padded"},
        {"second", "b"},
        {"id", "42"},
        {"item", "Widget"},
        {"failure", "Failed to execute variable function: \"nosuch\""}},
       {},
       0,
       kFullLog,
       LogHolds({"[ERROR]: Variable function failed: nosuch",
                 "Variable function succeeded: trim(%s%)"})},
      {"text functions, a value taken from the variable named, a missing variable, steps "
       "without function or variable skipped",
       "varfunc_text.xml",
       {},
       {{"name", "ADA LOVELACE"},
        {"pointer", "pointed at"},
        {"first", "one"},
        {"failure", "Failed to execute variable function: \"trim\""},
        {"last", "done"}},
       {},
       0,
       kFullLog,
       LogHolds({"The error message: Function name and RegEx are empty",
                 "The error message: variable parameter is empty "})},
      {"date arithmetic carries into the next unit; a format given changes the display",
       "varfunc_date.xml",
       {{"one", "1"}},
       {{"due", "03/03/2021"},
        {"leap", "29/02/2020"},
        {"eom", "29/02/2024"},
        {"moved", "2026-04-04"},
        {"t", "00:15:00"}},
       {},
       0},
  });
}

}  // namespace
