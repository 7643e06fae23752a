// The variable manager: special values (on the virtual clock, under two time zones), setting
// and reading variables, name forms, data-set read-through through stand-in data sets, secrets
// and the built-in error variables.
#include "core/vars/variable_manager.h"

#include "core/vars/collection_variable.h"
#include "core/vars/dataset.h"
#include "core/vars/datetime_variable.h"
#include "core/vars/list_variable.h"
#include "core/base/log_manager.h"
#include "core/vars/number_variable.h"
#include "core/vars/pointer_variable.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/base/text_codec.h"

#include "../../test_support.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 2022-12-31 23:30:00 UTC: one zone is still in 2022, the other already in 2023.
constexpr int64_t kNewYearsEveUtc = 1672529400000;

// A manager whose log goes to a file of its own, so that tests can read what it wrote.
class VariableManagerTest : public ::testing::Test {
 protected:
  // The log level is a static shared by all log managers, so it is saved here and put back in
  // TearDown. Level 5 is set so that the lines the tests look for reach the file.
  void SetUp() override {
    m_path = (m_dir.path() / "variables.log").string();
    m_savedLevel = CLogManager::s_logLevel;
    CLogManager::s_logLevel = 5;
    m_log.Open(plat::FromNativePath(m_path));
    m_vars.SetLogManager(&m_log);
    // A fixed seed makes the random draws of each test the same from run to run.
    plat::SeedRandom(1140);
  }
  void TearDown() override {
    m_log.Close();
    CLogManager::s_logLevel = m_savedLevel;
  }

  // Reads the file anew at each call, so a test can compare the log before and after a step.
  std::wstring LogText() { return plat::FromUtf8(kxtest::ReadFile(m_path)); }
  bool Logged(const std::wstring& text) { return LogText().find(text) != std::wstring::npos; }

  // The result is copied into the return value, so it does not depend on the local text once the
  // function ends.
  std::wstring Value(const std::wstring& name) {
    std::wstring out;
    return m_vars.GetVariableValue(out, name);
  }
  // The last argument, false, asks for a normal set. Tests that want an update of the existing
  // object call SetVariable themselves with true.
  void Set(const std::wstring& name, const std::wstring& value,
           const std::wstring& type = L"string") {
    m_vars.SetVariable(name, value, L"script", type, L"", false);
  }

  // Gathers the flag and the three outputs of ResolveSpecialValue, so that a row can check them
  // together.
  struct Resolved {
    bool special;
    std::wstring value, type, format;
  };
  // The type starts as "string", the word a plain set would pass, so a resolver that leaves the
  // type alone shows up as "string".
  Resolved Resolve(const std::wstring& text) {
    Resolved r{false, L"", L"string", L""};
    r.special = m_vars.ResolveSpecialValue(text, r.value, r.type, r.format);
    return r;
  }

  // Declared first and therefore destroyed last, after the log that writes into it. The manager
  // comes after the log for the same reason: it holds a pointer to it.
  kxtest::TempDir m_dir;
  std::string m_path;
  int m_savedLevel = 0;
  CLogManager m_log;
  CVariableManager m_vars;
};

// Stand-in data sets with the behaviour the manager relies on.
class FakeCsv : public CsvDatasetView {
 public:
  // The line may lack a column that the header names, which is how a test builds a data set that
  // knows a column but has no value for it.
  FakeCsv(std::vector<std::wstring> header, std::map<std::wstring, std::wstring> line)
      : m_header(std::move(header)), m_line(std::move(line)) {}
  // An empty header is reported as null, the answer of a data set that has none.
  const std::vector<std::wstring>* GetHeader() const override {
    return m_header.empty() ? nullptr : &m_header;
  }
  // Leaves the value untouched when the column is missing, since the manager's callers check for
  // that.
  bool GetValue(const std::wstring& column, std::wstring& value) override {
    auto it = m_line.find(column);
    if (it == m_line.end()) return false;
    value = it->second;
    return true;
  }

 private:
  std::vector<std::wstring> m_header;
  std::map<std::wstring, std::wstring> m_line;
};

class FakeExcel : public ExcelDatasetView {
 public:
  // The loaded flag is fixed for the object's life; a data set that is not loaded can still hold
  // columns, so a test can prove they are ignored.
  explicit FakeExcel(bool loaded) : m_loaded(loaded) {}
  // The key is the full "handle:column" name and must already be lower-case, because the lookups
  // lower the name they are asked for and not the stored key.
  void AddColumn(const std::wstring& lowerName, const std::wstring& value) {
    m_cells[lowerName] = std::make_unique<CVariable>(lowerName, value, L"script");
  }
  bool IsLoaded() const override { return m_loaded; }
  bool HasColumn(std::wstring name) const override {
    return m_cells.count(plat::ToLowerAscii(name)) != 0;
  }
  // Hands out the variable itself, still owned here, so a value set through the manager changes
  // this data set.
  CVariable* GetVariable(std::wstring name) const override {
    auto it = m_cells.find(plat::ToLowerAscii(name));
    return it == m_cells.end() ? nullptr : it->second.get();
  }

 private:
  bool m_loaded;
  std::map<std::wstring, std::unique_ptr<CVariable>> m_cells;
};

}  // namespace

// ---- special values ------------------------------------------------------------------------

TEST_F(VariableManagerTest, RandomNumberWordsStayInTheirRanges) {
  struct Row {
    const wchar_t* word;
    int64_t max;
  };
  // The upper bounds are inclusive and the lowest draw is 0, so a "2-Digit" number may well have a
  // single digit.
  const Row rows[] = {{L"[2-Digit Random Number]", 98},
                      {L"[3-Digit Random Number]", 998},
                      {L"[4-Digit Random Number]", 9998},
                      {L"[6-Digit Random Number]", 989998},
                      {L"[8-Digit Random Number]", 99989998}};
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.word));
    // With 3000 draws, a bound that is off by one has a good chance to show for the short words,
    // less so for the long ones.
    for (int i = 0; i < 3000; ++i) {
      Resolved r = Resolve(row.word);
      ASSERT_TRUE(r.special);
      EXPECT_EQ(r.type, L"number");
      int64_t n = std::stoll(r.value);
      ASSERT_GE(n, 0);
      ASSERT_LE(n, row.max);
      EXPECT_EQ(std::to_wstring(n), r.value);  // no leading zeros
    }
  }
  EXPECT_FALSE(Resolve(L"[2-digit random number]").special);  // words are case-sensitive
}

TEST_F(VariableManagerTest, RandomSourceIsFixedBySeed) {
  // Seeding again with the same number must restart the sequence, so the first draw after each
  // seeding is the same.
  plat::SeedRandom(7);
  std::wstring first = Resolve(L"[8-Digit Random Number]").value;
  plat::SeedRandom(7);
  EXPECT_EQ(Resolve(L"[8-Digit Random Number]").value, first);
}

TEST_F(VariableManagerTest, RangesYieldNumbersBetweenTheirBounds) {
  for (int i = 0; i < 200; ++i) {
    // Equal bounds leave a single possible value, which other tests use to get a special value
    // with a known result.
    EXPECT_EQ(Resolve(L"[3-3]").value, L"3");
    // Blanks around the bracket and the bounds are allowed, and so is text after the closing
    // bracket.
    Resolved r = Resolve(L" [ 2 - 4 ] items");
    ASSERT_TRUE(r.special);
    EXPECT_EQ(r.type, L"number");
    EXPECT_TRUE(r.value == L"2" || r.value == L"3" || r.value == L"4") << plat::ToUtf8(r.value);
    // The upper bound is the largest 64-bit value, so code that added one to it would overflow.
    int64_t big = std::stoll(Resolve(L"[9223372036854775000-9223372036854775807]").value);
    EXPECT_GE(big, 9223372036854775000);
  }
}

// A random source with too few values would stay near the lower bound. For 1 to 100000 the highest
// draw must pass 87494, which a source of 32768 values added to the lower bound could not reach.
TEST_F(VariableManagerTest, WideRangesReachTheirWholeSpan) {
  struct Row {
    const wchar_t* range;
    int64_t lower, upper;
  };
  const Row rows[] = {
      {L"[1-100000]", 1, 100000},
      {L"[0-4294967296]", 0, 4294967296},
      {L"[0-9223372036854775807]", 0, 9223372036854775807},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.range));
    // Tracks the highest draw only. The check below divides the span by 8 before multiplying by 7,
    // as the other order would overflow for the widest range.
    int64_t highest = row.lower;
    for (int i = 0; i < 400; ++i) {
      const int64_t n = std::stoll(Resolve(row.range).value);
      ASSERT_GE(n, row.lower);
      ASSERT_LE(n, row.upper);
      highest = std::max(highest, n);
    }
    // 400 uniform draws all miss the top eighth with a chance of (7/8)^400, below 10^-23.
    EXPECT_GT(highest, row.lower + (row.upper - row.lower) / 8 * 7);
  }
}

TEST_F(VariableManagerTest, RangeErrors) {
  struct Row {
    const wchar_t* value;
    const wchar_t* message;
  };
  const Row rows[] = {
      {L"[7-3]", L"the first value in the range is bigger than the second"},
      {L"[1-99999999999999999999]", L"the value 99999999999999999999 in the range is too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.value));
    // A known value goes in first, so that the check after the error proves the failed set changed
    // nothing.
    Set(L"r", L"kept");
    // The range is resolved before the variable is touched, so the error leaves through
    // SetVariable as an execution error.
    kxtest::ExpectQelError([&] { Set(L"r", row.value); }, CQelException::kExecution, row.message);
    EXPECT_EQ(Value(L"r"), L"kept");
  }
}

// The range pattern is matched by hand; on short texts it must agree with the regular
// expression it stands for.
TEST(VariableManagerRangePattern, AgreesWithStdRegexOnShortTexts) {
  // The trailing ".*" does not cross line ends, so "[1-2]x" matches but "[1-2]" followed by a
  // newline does not.
  const std::wregex pattern(L"\\s*\\[\\s*\\d+\\s*-\\s*\\d+\\s*\\].*");
  // Besides near misses, the texts hold other kinds of blanks, a line separator and a digit
  // outside ASCII, where a hand-written check for characters could part from the expression.
  const wchar_t* const texts[] = {
      L"[1-2]", L" [ 2 - 4 ] items", L"\t[10-20]\t", L"[1-2]x", L"[1-2]\nx", L"[1-2]\r",
      L"[1 -2]", L"[-2]", L"[1-]", L"[1-2", L"1-2]", L"[a-2]", L"[1-b]", L"[1--2]", L"[ 1 - 2 ]",
      L"x[1-2]", L"[12-345]abc def", L"", L"[]", L"[1-2]]", L"[\v1-2\f]", L"[1-2]\u2028",
      L"[\u0661-2]", L"[1\u00a0-2]", L"  [0-0]"};
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(plat::ToUtf8(text));
    std::wstring lower, upper;
    // Compares only the verdict. The two bounds are outputs that the range tests above check
    // through the resolved values.
    EXPECT_EQ(CVariableManager::MatchRangePattern(text, lower, upper),
              std::regex_match(std::wstring(text), pattern));
  }
}

TEST_F(VariableManagerTest, LongValuesAreScannedWithoutRecursion) {
  // A libstdc++ regex would recurse once per character here and overflow the stack.
  std::wstring longTail = L"[1-2]" + std::wstring(2000000, L'x');
  // A valid range followed by two million characters, all of which the pattern has to accept as
  // its tail.
  Resolved r = Resolve(longTail);
  EXPECT_TRUE(r.special);
  // Here the digits run on for two million characters and no dash follows, so the scan fails only
  // at its end.
  std::wstring notRange = L" [" + std::wstring(2000000, L'1') + L" x";
  EXPECT_FALSE(Resolve(notRange).special);
  std::wstring picture;
  // Builds 100000 units with one offset apiece, which also tests that taking the offsets out copes
  // with a long picture. Only the flag is checked, not the resulting text.
  for (int i = 0; i < 100000; ++i) picture += L"d+1";
  Resolved date = Resolve(L"[Time " + picture + L"]");
  EXPECT_TRUE(date.special);
}

TEST(VariableManagerOffsets, ExtractUnitOffsets) {
  struct Row {
    const wchar_t* picture;
    const wchar_t* rest;
    std::vector<std::pair<wchar_t, int64_t>> offsets;
  };
  // A pair holds the character before the sign and the signed amount. A sign without digits counts
  // as 0 and is still removed, so "yyyy-MM-dd" loses its dashes. Plus signs are handled before
  // minus signs, amounts stop at 99999999, and a text that begins with a sign is left as it is.
  const Row rows[] = {
      {L"MM/dd+1/yyyy", L"MM/dd/yyyy", {{L'd', 1}}},
      {L"HH+2:mm", L"HH:mm", {{L'H', 2}}},
      {L"yyyy-MM-dd", L"yyyyMMdd", {{L'y', 0}, {L'M', 0}}},
      {L"d-2+1", L"d", {{L'2', 1}, {L'd', -2}}},  // all "+" first: "+1" follows the 2
      {L"d+1+2", L"d", {{L'd', 1}, {L'd', 2}}},
      {L"+1d+2", L"+1d+2", {}},
      {L"dd+3-x", L"ddx", {{L'd', 3}, {L'd', 0}}},
      {L"yy+99999999999", L"yy", {{L'y', 99999999}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.picture));
    std::wstring picture = row.picture;
    // The call rewrites its argument, so the check of the remaining picture must follow it.
    EXPECT_EQ(CVariableManager::ExtractUnitOffsets(picture), row.offsets);
    EXPECT_EQ(picture, row.rest);
  }
}

TEST_F(VariableManagerTest, DateAndTimeValuesFollowTheLocalClock) {
  struct Row {
    const wchar_t* value;
    const wchar_t* type;
    const wchar_t* format;
    const wchar_t* utc;
    const wchar_t* berlin;
  };
  // The value follows the picture as written, while the format handed on doubles single letters:
  // "M/d/yyyy" shows 1/1/2023 but gives "MM/dd/yyyy". Month offsets keep to the length of the
  // month, so 31 December plus two months is 28 February, and minutes carry into the hour, so
  // 23:30 plus 45 is 0:15.
  const Row rows[] = {
      {L"[Date MM/dd+1/yyyy]", L"date", L"MM/dd/yyyy", L"01/01/2023", L"01/02/2023"},
      {L"[Date M/d/yyyy]", L"date", L"MM/dd/yyyy", L"12/31/2022", L"1/1/2023"},
      {L"[Date yyyy-MM-dd]", L"date", L"yyyyMMdd", L"20221231", L"20230101"},
      {L"[Date dddd, MMMM d, yyyy]", L"date", L"dddd, MMMM dd, yyyy", L"Saturday, December 31, 2022",
       L"Sunday, January 1, 2023"},
      {L"[Date ddd dd MMM yy]", L"date", L"dddd dd MMMM yy", L"Sat 31 Dec 22", L"Sun 01 Jan 23"},
      {L"[Date dd.MM+2.yyyy]", L"date", L"dd.MM.yyyy", L"28.02.2023", L"01.03.2023"},
      {L"[Date MMM yyyy+1]", L"date", L"MMMM yyyy", L"Dec 2023", L"Jan 2024"},
      {L"[Date dd/MM+13/yyyy]", L"date", L"dd/MM/yyyy", L"31/01/2024", L"01/02/2024"},
      {L"[Date 'day' d]", L"date", L"'dday' dd", L"day 31", L"day 1"},
      {L"[Time HH+2:mm]", L"time", L"HH:mm", L"01:30", L"02:30"},
      {L"[Time hh:mm:ss tt]", L"time", L"hh:mm:ss tt", L"23:30:00 PM", L"00:30:00 AM"},
      {L"[Time H:m+45]", L"time", L"HH:mm", L"0:15", L"1:15"},
  };
  // Stops the time at 23:30 UTC, which is 00:30 of the next day in Berlin, so a result computed in
  // the wrong zone shows a wrong day, month and year.
  plat::VirtualClock clock(kNewYearsEveUtc);
  plat::ScopedClock scoped(clock);
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    // Lives for one round of the loop, so that the next zone starts from the original setting.
    kxtest::ScopedTimeZone inZone(zone);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(zone) + " " + plat::ToUtf8(row.value));
      Resolved r = Resolve(row.value);
      EXPECT_TRUE(r.special);
      EXPECT_EQ(r.type, row.type);
      EXPECT_EQ(r.format, row.format);
      EXPECT_EQ(r.value, std::string(zone) == "UTC" ? row.utc : row.berlin);
    }
  }
}

TEST_F(VariableManagerTest, DateValueCreatesADateVariableAndLogsIt) {
  plat::VirtualClock clock(kNewYearsEveUtc);
  plat::ScopedClock scoped(clock);
  // The call passes the type word "string"; the resolved value brings its own type, which decides
  // the class of the variable.
  Set(L"due", L"[Date MM/dd+1/yyyy]");
  CVariable* due = m_vars.FindVariable(L"due");
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->GetType(), L"date");
  EXPECT_NE(dynamic_cast<CDatetimeVariable*>(due), nullptr);
  // This log line marks a set whose value was resolved first. Other tests check that it is missing
  // for plain texts.
  EXPECT_TRUE(Logged(L"LEGACY SET %due% = "));
}

TEST_F(VariableManagerTest, EnvironmentValues) {
  // The value is given as UTF-8 bytes, so the check below also covers the decoding: the two bytes
  // c3 a9 become one character.
  setenv("KX_VM_TEST_VALUE", "caf\xc3\xa9", 1);
  Resolved r = Resolve(L"[Env KX_VM_TEST_VALUE]");
  EXPECT_TRUE(r.special);
  EXPECT_EQ(r.value, L"caf\u00e9");
  EXPECT_EQ(r.type, L"string");
  unsetenv("KX_VM_TEST_VALUE");
  // A variable that does not exist is a resource error and not an empty value.
  kxtest::ExpectQelError([&] { Resolve(L"[Env KX_VM_TEST_VALUE]"); }, CQelException::kResource,
                         L"cannot find enviromnent variable: KX_VM_TEST_VALUE in the system");
}

TEST_F(VariableManagerTest, TextsThatAreNotSpecial) {
  // Unlike a range, a date in brackets must end the text, so "[Date M] x" is plain. An unknown
  // word in brackets is plain as well.
  for (const wchar_t* text : {L"[Date M] x", L"plain", L"[Unknown]", L"", L"[", L"]"}) {
    SCOPED_TRACE(plat::ToUtf8(text));
    Resolved r = Resolve(text);
    EXPECT_FALSE(r.special);
    // For a plain text the value output holds the text itself, so a caller can use it without
    // looking at the flag.
    EXPECT_EQ(r.value, text);
  }
  Set(L"v", L"[Date M] x");
  EXPECT_EQ(Value(L"v"), L"[Date M] x");
  EXPECT_FALSE(Logged(L"LEGACY SET"));
}

// ---- setting and reading ---------------------------------------------------------------------

TEST(VariableManagerFactory, TypeWordsChooseTheClass) {
  struct Row {
    const wchar_t* type;
    const wchar_t* expectedType;
  };
  // The words are case-sensitive, and an empty or unknown one falls back to a string, as "Number"
  // does.
  const Row rows[] = {{L"date", L"date"},   {L"time", L"time"},       {L"number", L"number"},
                      {L"list", L"list"},   {L"pointer", L"pointer"}, {L"collection", L"collection"},
                      {L"string", L"string"}, {L"", L"string"},       {L"Number", L"string"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.type));
    // CreateVariable hands the object over to the caller, hence the unique_ptr.
    std::unique_ptr<CVariable> v(
        CVariableManager::CreateVariable(L"x", L"", L"script", row.type, L""));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), row.expectedType);
  }
  std::unique_ptr<CVariable> list(CVariableManager::CreateVariable(L"x", L"", L"", L"list", L""));
  // The type word alone would not prove the class, because a plain variable can carry any word.
  EXPECT_NE(dynamic_cast<CListVariable*>(list.get()), nullptr);
  std::unique_ptr<CVariable> pointer(
      CVariableManager::CreateVariable(L"x", L"", L"", L"pointer", L""));
  EXPECT_NE(dynamic_cast<CPointerVariable*>(pointer.get()), nullptr);
  std::unique_ptr<CVariable> collection(
      CVariableManager::CreateVariable(L"x", L"", L"", L"collection", L""));
  EXPECT_NE(dynamic_cast<CCollectionVariable*>(collection.get()), nullptr);
  // Without a name no object is made, so callers must be ready for null.
  EXPECT_EQ(CVariableManager::CreateVariable(L"", L"v", L"", L"string", L""), nullptr);
}

TEST_F(VariableManagerTest, SetAndGetPlainVariables) {
  // Names are case-sensitive, so these are two variables. The set with an empty name is dropped
  // without an error.
  Set(L"Name", L"upper");
  Set(L"name", L"lower");
  Set(L"", L"ignored");
  EXPECT_EQ(Value(L"Name"), L"upper");
  EXPECT_EQ(Value(L"name"), L"lower");
  // Reading an unknown or empty name gives an empty text and raises no error.
  EXPECT_EQ(Value(L"missing"), L"");
  EXPECT_EQ(Value(L""), L"");
  Set(L"x[2]", L"plain");  // an element reference is a plain name to SetVariable
  EXPECT_EQ(Value(L"x[2]"), L"plain");
  EXPECT_EQ(m_vars.FindVariable(L"x"), nullptr);
  m_vars.RemoveVariable(L"name");
  EXPECT_EQ(m_vars.FindVariable(L"name"), nullptr);
}

TEST_F(VariableManagerTest, ListsEveryVariableInNameOrder) {
  // Names in the order of their characters' codes, whatever order they were set in; a removed
  // variable is not listed, a replaced one is listed once with its new object.
  const std::vector<std::wstring> names = {L"zeta", L"Alpha", L"_step", L"alpha", L"a[1]",
                                           L"\u00e9t\u00e9", L"a", L"B", L"gone"};
  for (const std::wstring& name : names) Set(name, L"v " + name);
  Set(L"B", L"12", L"number");
  m_vars.RemoveVariable(L"gone");
  std::vector<std::wstring> listed;
  // An entry is a name with a pointer to its object, and the object must be the one a lookup
  // finds.
  for (const auto* entry : m_vars.GetVariables()) {
    listed.push_back(entry->first);
    EXPECT_EQ(entry->second, m_vars.FindVariable(entry->first));
  }
  // Upper-case letters come before the underscore and that before lower-case ones. "a[1]" precedes
  // "alpha" because the bracket has a lower code than "l", and the accented name comes last.
  const std::vector<std::wstring> want = {L"Alpha", L"B", L"_step", L"a", L"a[1]", L"alpha",
                                          L"zeta", L"\u00e9t\u00e9"};
  EXPECT_EQ(listed, want);
  EXPECT_EQ(Value(L"B"), L"12");
}

TEST_F(VariableManagerTest, FailedUpdateInPlaceReplacesTheVariable) {
  Set(L"n", L"5", L"number");
  // The sixth argument, true, asks to change the existing object. A number cannot hold "abc", so a
  // string variable takes its place and a warning is logged.
  m_vars.SetVariable(L"n", L"abc", L"script", L"string", L"", true);
  CVariable* n = m_vars.FindVariable(L"n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->GetType(), L"string");
  EXPECT_EQ(Value(L"n"), L"abc");
  EXPECT_TRUE(Logged(L"Trying to set %n% = abc"));
  EXPECT_TRUE(
      Logged(L"[WARNING]: %n% was not updated correctly. Creating a new String Variable"));
}

TEST_F(VariableManagerTest, UpdateInPlaceKeepsTheObject) {
  Set(L"s", L"old");
  CVariable* before = m_vars.FindVariable(L"s");
  m_vars.SetVariable(L"s", L"[3-3]", L"script", L"number", L"", true);
  // The address is compared, since the value alone would look the same after a replacement.
  EXPECT_EQ(m_vars.FindVariable(L"s"), before);
  EXPECT_EQ(Value(L"s"), L"[3-3]");  // special values are not resolved on this path
  EXPECT_TRUE(Logged(L"**Updated value %s% = [3-3]"));
}

// A variable set again is what a first set of the same value, scope and type makes, whatever
// the variable was before: a string kept in place, a number or date made anew.
TEST_F(VariableManagerTest, SettingAgainGivesWhatAFirstSetGives) {
  struct Case {
    const wchar_t* firstType;
    const wchar_t* scope;
    const wchar_t* type;
    const wchar_t* value;
    const wchar_t* wantType;
    const wchar_t* wantScope;
    const wchar_t* wantValue;
  };
  // An empty type word means a string, and scopes are stored in lower case. In the last row the
  // value decides: the resolved range turns a string into a number.
  const Case cases[] = {
      {L"string", L"script", L"string", L"second", L"string", L"script", L"second"},
      {L"string", L"GLOBAL", L"", L"second", L"string", L"global", L"second"},
      {L"string", L"script", L"number", L"12", L"number", L"script", L"12"},
      {L"number", L"script", L"string", L"abc", L"string", L"script", L"abc"},
      {L"string", L"script", L"list", L"", L"list", L"script", L""},
      {L"string", L"script", L"string", L"[3-3]", L"number", L"script", L"3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.firstType) + L" then " + c.type + L" " + c.value);
    // Removes the object of the former case, so that the first set below starts from nothing.
    m_vars.RemoveVariable(L"again");
    Set(L"again", L"first", c.firstType);
    m_vars.SetVariable(L"again", c.value, c.scope, c.type, L"", false);
    CVariable* v = m_vars.FindVariable(L"again");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), c.wantType);
    EXPECT_EQ(v->GetScope(), c.wantScope);
    EXPECT_EQ(Value(L"again"), c.wantValue);
  }
}

// Texts a step keeps, handed over to be shared, give the variable that SetVariable gives from
// copies of them, whatever was there before.
TEST_F(VariableManagerTest, SettingFromSharedTextsGivesWhatSetVariableGives) {
  struct Case {
    const wchar_t* first;  // the type of a variable set before, or null for none
    const wchar_t* name;
    const wchar_t* scope;
    const wchar_t* type;
    const wchar_t* value;
  };
  const Case cases[] = {
      {nullptr, L"v", L"script", L"string", L"value 1"},
      {L"string", L"v", L"script", L"string", L"value 2"},
      {L"string", L"v", L"GLOBAL", L"", L"other scope"},
      {L"number", L"v", L"script", L"string", L"now a text"},
      {L"string", L"v", L"script", L"number", L"12"},
      {nullptr, L"v", L"script", L"string", L"[3-3]"},
      {nullptr, L"h:col", L"script", L"string", L"not a variable"},
      {nullptr, L"", L"script", L"string", L"no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.name) + L" = " + c.value);
    // Two separate managers get the same start, so the only difference between them is which
    // setter is called.
    CVariableManager copied, shared;
    if (c.first != nullptr) {
      copied.SetVariable(c.name, L"7", L"script", c.first, L"", false);
      shared.SetVariable(c.name, L"7", L"script", c.first, L"", false);
    }
    copied.SetVariable(c.name, c.value, c.scope, c.type, L"", false);
    // These own the texts for the shared setter and stay alive until the comparison is done.
    const SlimText name(c.name), value(c.value);
    shared.SetSharedVariable(name, value, c.scope, c.type, L"");
    const CVariable* want = copied.FindVariable(c.name);
    const CVariable* got = shared.FindVariable(c.name);
    // In the rows with an unknown data set or an empty name nothing is stored, and both managers
    // must agree on that as well.
    ASSERT_EQ(got == nullptr, want == nullptr);
    if (want == nullptr) continue;
    // Compares the exact class, because the type word could agree while the objects differ.
    EXPECT_EQ(typeid(*got), typeid(*want));
    EXPECT_EQ(got->GetType(), want->GetType());
    EXPECT_EQ(got->GetScope(), want->GetScope());
    EXPECT_EQ(got->GetValue(), want->GetValue());
    // The listings are compared too, so that a name stored from a shared text sorts and reads like
    // a copied one.
    const auto names = [](CVariableManager& m) {
      std::vector<std::wstring> listed;
      for (const auto* entry : m.GetVariables()) listed.push_back(entry->first);
      return listed;
    };
    EXPECT_EQ(names(shared), names(copied));
  }
}

// A shared text changes on one side only: the step reading a new value leaves the variable as
// it was, and a function applied to the variable leaves the step's text.
TEST_F(VariableManagerTest, ASharedTextChangesOnOneSideOnly) {
  SlimText name(L"order"), value(L"  three pens  ");
  m_vars.SetSharedVariable(name, value, L"script", L"string", L"");
  // Editing must first give this side a text of its own; otherwise the stored value would grow by
  // "and ink" too.
  value.Edit().append(L"and ink");
  name = L"other";
  EXPECT_EQ(Value(L"order"), L"  three pens  ");
  ASSERT_TRUE(m_vars.ApplyVariableFunction(L"order", L"trim", L"", L"", std::nullopt));
  // Two functions run in turn on the variable: trimming gives "three pens", then come the
  // capitals. The step's own text keeps its blanks.
  ASSERT_TRUE(m_vars.ApplyVariableFunction(L"order", L"touppercase", L"", L"", std::nullopt));
  EXPECT_EQ(Value(L"order"), L"THREE PENS");
  EXPECT_EQ(value, L"  three pens  and ink");

  // Set again from the step's texts, then the step's value read anew in place.
  SlimText again(L"four pens");
  // This time the variable exists already, so the path that replaces the text of an existing
  // string is covered.
  m_vars.SetSharedVariable(SlimText(L"order"), again, L"script", L"string", L"");
  again.Edit()[0] = L'F';
  EXPECT_EQ(Value(L"order"), L"four pens");
  EXPECT_EQ(again, L"Four pens");
}

TEST_F(VariableManagerTest, EnsureVariableCreatesUnknownNamesWithAWarning) {
  struct Row {
    const wchar_t* name;
    bool longVariant;
  };
  // The hint about lower case is left out only for a name made of the letters a to z. A capital, a
  // digit, an underscore or an accented letter brings it.
  const Row rows[] = {{L"total", false}, {L"Total", true}, {L"x_1", true}, {L"caf\u00e9", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.name));
    EXPECT_TRUE(m_vars.EnsureVariable(row.name));
    CVariable* v = m_vars.FindVariable(row.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetType(), L"string");
    EXPECT_EQ(v->GetScope(), L"script");
    EXPECT_EQ(v->GetValue(), L"");
    std::wstring warning =
        std::wstring(L"[WARNING]: Variable was not initialized ") + row.name + L" is set to EMPTY.";
    // The short form is checked with its line end, which proves that no hint follows the sentence.
    EXPECT_TRUE(Logged(warning + (row.longVariant ? L" Consider using varname all lowercase."
                                                  : L"\r\n")));
  }
  Set(L"known", L"v");
  // The log is compared whole, so any new line for a known name would fail the test.
  std::wstring before = LogText();
  m_vars.EnsureVariable(L"known");
  EXPECT_EQ(LogText(), before);
}

TEST_F(VariableManagerTest, ResetBuiltinVariables) {
  m_vars.ResetBuiltinVariables();
  // The warning is reset to an empty text, whereas the variables in the loop are reset to "N/A".
  EXPECT_EQ(Value(L"_warning"), L"");
  for (const wchar_t* name : {L"_timeout", L"_error", L"_block", L"_step", L"_scenario",
                              L"_action", L"_FailureCode"}) {
    SCOPED_TRACE(plat::ToUtf8(name));
    EXPECT_EQ(Value(name), L"N/A");
    EXPECT_EQ(m_vars.FindVariable(name)->GetScope(), L"script");
  }
}

TEST_F(VariableManagerTest, ValueInReadsTheNamedVariable) {
  Set(L"which", L"target");
  Set(L"target", L"hello");
  // The value of "which" is taken as a name: it holds "target", so it receives that variable's
  // value, "hello".
  EXPECT_TRUE(m_vars.ApplyVariableFunction(L"which", L"valuein", L"", L"", std::nullopt));
  EXPECT_EQ(Value(L"which"), L"hello");
  // An unknown variable and an unknown function both give false and raise no error.
  EXPECT_FALSE(m_vars.ApplyVariableFunction(L"nobody", L"valuein", L"", L"", std::nullopt));
  EXPECT_FALSE(m_vars.ApplyVariableFunction(L"which", L"nosuchfunction", L"", L"", std::nullopt));
}

// ---- data sets -------------------------------------------------------------------------------

TEST_F(VariableManagerTest, CsvColumnsAnswerFromTheInnermostDataSet) {
  // The data sets form a stack searched from the one pushed last. One without a header is passed
  // over, and one that names the column but has no value lets the search go on.
  FakeCsv outer({L"city", L"zip"}, {{L"city", L"Berlin"}, {L"zip", L"10115"}});
  FakeCsv empty({}, {});
  FakeCsv inner({L"city"}, {{L"city", L"Hamburg"}});
  FakeCsv innermostWithoutValue({L"zip"}, {});
  m_vars.PushDataSet(&outer);
  m_vars.PushDataSet(&empty);
  m_vars.PushDataSet(&inner);
  m_vars.PushDataSet(&innermostWithoutValue);
  std::wstring value = L"untouched";
  EXPECT_TRUE(m_vars.GetDataSetValue(L"city", value));
  EXPECT_EQ(value, L"Hamburg");
  EXPECT_TRUE(m_vars.GetDataSetValue(L"zip", value));  // the inner zip gives none: outer answers
  EXPECT_EQ(value, L"10115");
  value = L"untouched";
  // A failed lookup must leave the caller's text alone, hence the marker value set just before.
  EXPECT_FALSE(m_vars.GetDataSetValue(L"City", value));  // header names are case-sensitive
  EXPECT_EQ(value, L"untouched");
  // Two pops take off the data set without a value and the Hamburg one. The empty one is then on
  // top, so the search reaches Berlin.
  m_vars.PopDataSet();
  m_vars.PopDataSet();
  EXPECT_TRUE(m_vars.GetDataSetValue(L"city", value));
  EXPECT_EQ(value, L"Berlin");
  // The last two pops empty the stack, as the manager holds plain pointers to data sets that end
  // with this test.
  m_vars.PopDataSet();
  m_vars.PopDataSet();
  EXPECT_FALSE(m_vars.GetDataSetValue(L"city", value));
}

TEST_F(VariableManagerTest, ExcelColumnsByHandleName) {
  FakeExcel loaded(true);
  loaded.AddColumn(L"book:name", L"Ada");
  FakeExcel notLoaded(false);
  notLoaded.AddColumn(L"old:name", L"stale");
  m_vars.RegisterExcelDataset(L"book", &loaded);
  m_vars.RegisterExcelDataset(L"old", &notLoaded);
  m_vars.RegisterExcelDataset(L"null", nullptr);

  // Existing plain variables of the same names.
  m_vars.SetStringVariable(L"book:age", L"plain", L"script");
  m_vars.SetStringVariable(L"other:x", L"plain other", L"script");
  m_vars.SetStringVariable(L"old:name", L"plain old", L"script");

  EXPECT_EQ(Value(L"book:name"), L"Ada");
  EXPECT_EQ(Value(L"BOOK:Name"), L"");  // the handle is exact; not registered: plain lookup
  EXPECT_EQ(Value(L"book:NAME"), L"Ada");  // the column is lower-cased
  EXPECT_EQ(Value(L"book:age"), L"");      // loaded but no such column: empty, no plain lookup
  EXPECT_EQ(Value(L"other:x"), L"plain other");
  // A data set that is not loaded is treated as if it were not registered, so the plain variable
  // answers and "stale" does not.
  EXPECT_EQ(Value(L"old:name"), L"plain old");
  EXPECT_EQ(Value(L"null:name"), L"");

  // Goes into the data set's own variable; no plain variable of that name is needed.
  Set(L"book:name", L"Grace");
  EXPECT_EQ(Value(L"book:name"), L"Grace");
  Set(L"nowhere:col", L"v");  // no data set: nothing is stored
  EXPECT_EQ(m_vars.FindVariable(L"nowhere:col"), nullptr);

  std::wstring before = LogText();
  EXPECT_TRUE(m_vars.EnsureVariable(L"book:name"));
  EXPECT_EQ(LogText(), before);
  // The answer is true although nothing was created: the warning is the only trace.
  EXPECT_TRUE(m_vars.EnsureVariable(L"nowhere:col"));
  EXPECT_TRUE(Logged(L"Variable was not initialized nowhere:col is set to EMPTY."));
  EXPECT_EQ(m_vars.FindVariable(L"nowhere:col"), nullptr);

  // ":x" and "x:" are plain names.
  Set(L":x", L"colon first");
  Set(L"x:", L"colon last");
  EXPECT_EQ(Value(L":x"), L"colon first");
  EXPECT_EQ(Value(L"x:"), L"colon last");
}

// ---- secrets ---------------------------------------------------------------------------------

TEST_F(VariableManagerTest, SecretValuesAreNeverLogged) {
  Set(L"pw", L"old");
  // The last two arguments ask for an update in place and for secrecy. The value must stay
  // readable while the log shows asterisks.
  m_vars.SetVariable(L"pw", L"Hunter2-secret", L"script", L"string", L"", true, true);
  EXPECT_EQ(Value(L"pw"), L"Hunter2-secret");
  EXPECT_TRUE(m_vars.IsSecret(L"pw"));
  // The elements of a secret count as secret, but a name that merely starts alike does not.
  EXPECT_TRUE(m_vars.IsSecret(L"pw[1]"));
  EXPECT_FALSE(m_vars.IsSecret(L"pwx"));
  EXPECT_TRUE(Logged(L"Trying to set %pw% = *****"));
  EXPECT_TRUE(Logged(L"**Updated value %pw% = *****"));

  // Covers the path that resolves special values, which writes its own log line.
  m_vars.SetVariable(L"pin", L"[3-3]", L"script", L"string", L"", false, true);
  EXPECT_TRUE(Logged(L"LEGACY SET %pin% = *****"));

  // The mark may be set before the variable exists. It has to be, because creating the list
  // already logs its elements.
  m_vars.MarkSecret(L"words");
  m_vars.CreateListVariable(L"words", L"", {L"alpha-secret", L"beta-secret"}, L"script");
  EXPECT_TRUE(Logged(L"%words[1]% = *****"));
  m_vars.MarkSecret(L"login");
  m_vars.CreateCollectionVariable(L"login", L"top-secret", {{L"login[pw]", L"member-secret"}},
                                  L"script");
  EXPECT_TRUE(Logged(L"New variable value: %login% = *****"));
  EXPECT_TRUE(Logged(L"New variable value: %login[pw]% = *****"));

  EXPECT_EQ(m_vars.ShownValue(L"pw", L"x"), L"*****");
  EXPECT_EQ(m_vars.ShownValue(L"other", L"x"), L"x");

  // The text values used here contain the word "secret" and no variable name does, so one search
  // covers them together.
  EXPECT_EQ(LogText().find(L"secret"), std::wstring::npos);
  // Removing the variable also drops its mark, so a later variable of the same name starts as an
  // ordinary one.
  m_vars.RemoveVariable(L"pw");
  EXPECT_FALSE(m_vars.IsSecret(L"pw"));
}

// A value built from a secret shows its recorded twin, and only while it is the value the twin
// was made for; a fresh value drops the record.
TEST_F(VariableManagerTest, ValuesBuiltFromASecretShowTheirTwin) {
  Set(L"greeting", L"hello Hunter2");
  m_vars.SetShownValue(L"greeting", L"hello *****");
  EXPECT_EQ(m_vars.ShownValue(L"greeting", L"hello Hunter2"), L"hello *****");
  // Changed in place since (a function over it): the whole value stays hidden.
  EXPECT_EQ(m_vars.ShownValue(L"greeting", L"HELLO HUNTER2"), L"*****");
  // A set with a new value drops the record, so the value is shown even though the name had a twin
  // before.
  Set(L"greeting", L"hello there");
  EXPECT_EQ(m_vars.ShownValue(L"greeting", L"hello there"), L"hello there");
  // A twin equal to the value is no record at all.
  m_vars.SetShownValue(L"greeting", L"hello there");
  // With a record in place, this differing value would have come back as asterisks.
  EXPECT_EQ(m_vars.ShownValue(L"greeting", L"other"), L"other");
  m_vars.SetShownValue(L"greeting", L"*****");
  // The record goes with the variable, just as the secret mark does.
  m_vars.RemoveVariable(L"greeting");
  EXPECT_EQ(m_vars.ShownValue(L"greeting", L"hello there"), L"hello there");
}

// ---- error variables -------------------------------------------------------------------------

TEST_F(VariableManagerTest, ErrorVariablesArePublishedAsTheyStand) {
  // An older failure code is planted to prove that an error without a code of its own overwrites
  // it with "N/A".
  m_vars.SetStringVariable(L"_FailureCode", L"earlier", L"script");
  // The error lives on the heap and is released with DeleteQelException at the end of the test.
  CQelException* error = new CQelException(1, L"[Env KX_NO_SUCH_VARIABLE]", 0, L"");
  error->SetScenario(L"C:\\work\\login.xml");
  // From here on the error knows the manager, so the setters called below publish their values at
  // once.
  error->FillErrorVariables(&m_vars);  // must not resolve the message as a special value
  EXPECT_EQ(Value(L"_error"), L"[Env KX_NO_SUCH_VARIABLE]");
  EXPECT_EQ(Value(L"_type"), L"execution type error: the test did not succeed");
  EXPECT_EQ(Value(L"_warning"), L"");
  EXPECT_EQ(Value(L"_FailureCode"), L"N/A");
  // Only the file name of the scenario path is published.
  EXPECT_EQ(Value(L"_scenario"), L"login.xml");
  EXPECT_EQ(Value(L"_step"), L"");
  // The time differs from run to run, so only its length is checked: 23 characters, down to the
  // millisecond.
  EXPECT_EQ(Value(L"_time").size(), std::wstring(L"2022-12-12 06:22:42.007").size());

  error->SetStep(4);
  EXPECT_EQ(Value(L"_step"), L"4");
  // The first step number stays: once 4 is set, a later 7 does not replace it.
  error->SetStep(7);
  EXPECT_EQ(Value(L"_step"), L"4");
  error->SetAction(L"FindBitmap");
  // This action is published under another name than the one given.
  EXPECT_EQ(Value(L"_action"), L"FindImage");
  error->SetBlock(L"main");
  EXPECT_EQ(Value(L"_block"), L"main");
  EXPECT_EQ(m_vars.FindVariable(L"_block")->GetScope(), L"script");
  EXPECT_FALSE(Logged(L"_block"));
  DeleteQelException(error);
}

TEST_F(VariableManagerTest, WarningAndFailureCodeArePublishedWhenPresent) {
  CQelException* error = new CQelException(2, L"boom", 0, L"E42");
  // Set before the fill, which is when the warning is published.
  error->m_Warning = L"careful";
  error->FillErrorVariables(&m_vars);
  EXPECT_EQ(Value(L"_warning"), L"careful");
  EXPECT_EQ(Value(L"_FailureCode"), L"E42");
  EXPECT_EQ(Value(L"_timeout"), L"N/A");
  DeleteQelException(error);
}

TEST_F(VariableManagerTest, DatesOutsideTheFormattersRangeGiveEmptyText) {
  plat::VirtualClock clock(kNewYearsEveUtc);
  plat::ScopedClock scoped(clock);
  std::wstring manyDays;
  // The offsets add up to about 2 * 10^12 days. That exceeds 32 bits and, counted in milliseconds,
  // 64 bits as well, so the sum must be checked and not just the single amounts.
  for (int i = 0; i < 20000; ++i) manyDays += L"d+99999999";
  for (const wchar_t* value : {L"[Date yyyy+99999999]", L"[Date yyyy-9999]",
                               L"[Date dd+99999999]", L"[Time HH+99999999]"}) {
    SCOPED_TRACE(plat::ToUtf8(value));
    Resolved r = Resolve(value);
    EXPECT_TRUE(r.special);
    // The value still counts as special; only its text is empty.
    EXPECT_EQ(r.value, L"");
  }
  EXPECT_EQ(Resolve(L"[Date " + manyDays + L"]").value, L"");
  // 2022 plus 7977 is 9999, the last year that is still formatted.
  EXPECT_EQ(Resolve(L"[Date yyyy+7977]").value, L"9999");
}

// ---- lists, pointers, collections ------------------------------------------------------------

TEST_F(VariableManagerTest, ListsAndElementReferences) {
  // Elements are numbered from 1. The second argument is the value of the list itself and need not
  // relate to the elements.
  m_vars.CreateListVariable(L"lst", L"three", {L"a", L"b", L"c"}, L"script");
  EXPECT_TRUE(Logged(L"%lst[1]% = a"));
  EXPECT_TRUE(Logged(L"%lst[3]% = c"));
  EXPECT_EQ(Value(L"lst"), L"three");
  EXPECT_EQ(Value(L"lst[2]"), L"b");
  EXPECT_EQ(Value(L"lst[9]"), L"");
  Set(L"lst[2]", L"plain");  // a plain variable of that name is found before the list
  EXPECT_EQ(Value(L"lst[2]"), L"plain");
  // A missing element is not an error and no variable is made for it, unlike a missing plain name.
  EXPECT_TRUE(m_vars.EnsureVariable(L"lst[7]"));
  EXPECT_EQ(m_vars.FindVariable(L"lst[7]"), nullptr);

  m_vars.CreateListVariable(L"", L"", {L"x"}, L"script");
  EXPECT_EQ(m_vars.FindVariable(L""), nullptr);
}

TEST_F(VariableManagerTest, PointersToListElements) {
  m_vars.CreateListVariable(L"lst", L"", {L"a", L"b", L"c"}, L"script");
  // The pointer reads as the element it points to, while its own text names that element.
  m_vars.CreatePointerVariable(L"p", L"lst", 2, L"script");
  EXPECT_EQ(Value(L"p"), L"b");
  EXPECT_EQ(m_vars.FindVariable(L"p")->GetValueText(), L"lst[2]");
  EXPECT_TRUE(Logged(L"%p% = %lst[2]%"));

  // An index past the end still makes the pointer, with its text but no target, and logs nothing.
  m_vars.CreatePointerVariable(L"far", L"lst", 5, L"script");
  CVariable* far = m_vars.FindVariable(L"far");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->GetValueText(), L"lst[5]");
  EXPECT_EQ(dynamic_cast<CPointerVariable*>(far)->GetTarget(), nullptr);
  EXPECT_FALSE(Logged(L"%far%"));

  Set(L"text", L"not a list");
  // A source that is no list, or an index of 0, makes no pointer at all.
  m_vars.CreatePointerVariable(L"bad", L"text", 1, L"script");
  m_vars.CreatePointerVariable(L"zero", L"lst", 0, L"script");
  EXPECT_EQ(m_vars.FindVariable(L"bad"), nullptr);
  EXPECT_EQ(m_vars.FindVariable(L"zero"), nullptr);

  // A pointer may take the list's own name; its element stays readable.
  m_vars.CreatePointerVariable(L"lst", L"lst", 3, L"script");
  EXPECT_EQ(Value(L"lst"), L"c");
  EXPECT_EQ(m_vars.FindVariable(L"lst")->GetType(), L"pointer");
}

TEST_F(VariableManagerTest, CollectionsAndListsOfCollections) {
  // The members come with their full names, brackets included. The key inside the brackets is
  // case-sensitive.
  m_vars.CreateCollectionVariable(L"login", L"SUCCESS",
                                  {{L"login[URL]", L"https://store.example"}, {L"login[Id]", L"7"}},
                                  L"script");
  EXPECT_EQ(Value(L"login"), L"SUCCESS");
  EXPECT_EQ(Value(L"login[URL]"), L"https://store.example");
  EXPECT_EQ(Value(L"login[url]"), L"");
  EXPECT_TRUE(Logged(L"New variable value: %login% = SUCCESS"));
  EXPECT_TRUE(Logged(L"New variable value: %login[Id]% = 7"));

  // One collection is made per group of members. An empty group gives "FAILURE" and one with
  // members "SUCCESS". The members carry only "[name]" and are reached through the element, as
  // "res[2][name]".
  m_vars.CreateCollectionListVariable(L"res", L"2", {{}, {{L"[name]", L"Desktop"}}}, L"script");
  EXPECT_EQ(Value(L"res"), L"2");
  auto* res = dynamic_cast<CListVariable*>(m_vars.FindVariable(L"res"));
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(res->GetElementCount(), 2);
  EXPECT_EQ(res->GetElement(1)->GetValue(), L"FAILURE");
  EXPECT_EQ(res->GetElement(2)->GetValue(), L"SUCCESS");
  EXPECT_EQ(res->GetElement(2)->GetType(), L"collection");
  EXPECT_EQ(Value(L"res[2][name]"), L"Desktop");
  // The element itself is the collection's value.
  EXPECT_EQ(Value(L"res[2]"), L"SUCCESS");
  EXPECT_EQ(Value(L"res[1]"), L"FAILURE");
  EXPECT_TRUE(Logged(L"New variable value: %res[1]% = FAILURE"));
  EXPECT_FALSE(Logged(L"%res[2]% = SUCCESS"));  // the list itself is built without logging

  // A member can also be reached through a pointer: "cur" stands for the second element, so
  // "cur[name]" reads its name.
  m_vars.CreatePointerVariable(L"cur", L"res", 2, L"script");
  EXPECT_EQ(Value(L"cur[name]"), L"Desktop");
}

TEST_F(VariableManagerTest, SplitReplacesTheVariableByAList) {
  Set(L"csv", L"a,b,c");
  // The list takes the variable's place and keeps the whole text as its own value; the pieces
  // become its elements.
  EXPECT_TRUE(m_vars.ApplyVariableFunction(L"csv", L"split", L",", L"", std::nullopt));
  CVariable* csv = m_vars.FindVariable(L"csv");
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(csv->GetType(), L"list");
  EXPECT_EQ(Value(L"csv"), L"a,b,c");
  EXPECT_EQ(Value(L"csv[3]"), L"c");
  EXPECT_TRUE(Logged(L"%csv[1]% = a"));

  Set(L"word", L"  padded ");
  // A function that yields a single text leaves the variable a string.
  EXPECT_TRUE(m_vars.ApplyVariableFunction(L"word", L"trim", L"", L"", std::nullopt));
  EXPECT_EQ(Value(L"word"), L"padded");
  EXPECT_EQ(m_vars.FindVariable(L"word")->GetType(), L"string");
}

TEST_F(VariableManagerTest, NumberFormatReachesNumberVariablesOnly) {
  Set(L"n", L"1234.5", L"number");
  // The format changes how the stored number is shown, so 1234.5 reads as "1,234.50" without being
  // set again.
  m_vars.SetNumberFormat(L"n", 2, 3, L".", L",", L"", L"");
  EXPECT_EQ(Value(L"n"), L"1,234.50");
  Set(L"s", L"1234.5");
  m_vars.SetNumberFormat(L"s", 2, 3, L".", L",", L"", L"");
  EXPECT_EQ(Value(L"s"), L"1234.5");

  FakeExcel book(true);
  m_vars.RegisterExcelDataset(L"book", &book);
  // The data set is loaded but has no columns, so the lookup finds no variable and the call must
  // simply return.
  m_vars.SetNumberFormat(L"book:none", 2, 3, L".", L",", L"", L"");  // no column: nothing
}

TEST_F(VariableManagerTest, DateValueReadsBackInBothZones) {
  plat::VirtualClock clock(kNewYearsEveUtc);
  plat::ScopedClock scoped(clock);
  for (const auto& [zone, expected] :
       {std::pair{"UTC", L"01/01/2023"}, std::pair{"Europe/Berlin", L"01/02/2023"}}) {
    SCOPED_TRACE(zone);
    kxtest::ScopedTimeZone inZone(zone);
    // The same name is used in both zones, so the second round also replaces an existing date.
    Set(L"due", L"[Date MM/dd+1/yyyy]");
    EXPECT_EQ(Value(L"due"), expected);
    auto* due = dynamic_cast<CDatetimeVariable*>(m_vars.FindVariable(L"due"));
    // The cast must succeed first, as IsValid belongs to the date class and not to the base.
    ASSERT_NE(due, nullptr);
    EXPECT_TRUE(due->IsValid());
  }
}

// The step loop's own setter against SetVariable with the same words, from each state the
// variable can be in: absent, a plain script string (updated in place), another type or scope,
// a value twin of a secret, a special value, and a data-set member form.
TEST_F(VariableManagerTest, ScriptTextSetsWhatSetVariableSets) {
  struct Row {
    const wchar_t* before;  // type of the variable before, null: absent
    const wchar_t* scope;
    bool shownTwin;
    const wchar_t* value;
  };
  // The scope and the twin describe the variable before the call. The new value is set as a script
  // string in every row.
  const Row rows[] = {
      {nullptr, L"script", false, L"12"},        {L"string", L"script", false, L"13"},
      {L"number", L"script", false, L"14"},      {L"string", L"global", false, L"15"},
      {L"string", L"script", true, L"16"},       {L"string", L"script", false, L"[5-5]"},
      {L"string", L"script", false, L"[Date dd]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << plat::ToUtf8(row.value));
    CVariableManager expected;
    CVariableManager actual;
    expected.SetLogManager(&m_log);
    actual.SetLogManager(&m_log);
    // Both managers get the same preparation, so a later difference can only come from the setter.
    for (CVariableManager* vars : {&expected, &actual}) {
      if (row.before) vars->SetVariable(L"v", L"7", row.scope, row.before, L"", false);
      if (row.shownTwin) vars->SetShownValue(L"v", L"*****");
    }
    // Kept to compare addresses later. It must not be read after the set, which may have replaced
    // the object.
    const CVariable* old = actual.FindVariable(L"v");
    // A plain string variable takes a value that is not special in place, whatever its scope
    // and display twin were.
    const bool inPlace = old && std::wstring(row.before) == L"string" &&
                         std::wstring(row.value).find(L'[') == std::wstring::npos;
    expected.SetVariable(L"v", row.value, L"script", L"string", L"", false);
    actual.SetScriptText(L"v", row.value);
    const CVariable* want = expected.FindVariable(L"v");
    const CVariable* got = actual.FindVariable(L"v");
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->GetValue(), want->GetValue());
    EXPECT_EQ(got->GetType(), want->GetType());
    EXPECT_EQ(got->GetScope(), want->GetScope());
    EXPECT_EQ(typeid(*got), typeid(*want));
    EXPECT_EQ(actual.ShownValue(L"v", got->GetValue()), expected.ShownValue(L"v", want->GetValue()));
    EXPECT_EQ(got == old, inPlace);
  }
  CVariableManager vars;
  // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
  // applied. It tests the longest step number, eleven characters.
  vars.SetStepNumber(-2147483647 - 1);
  EXPECT_EQ(vars.FindVariable(L"_step")->GetValue(), L"-2147483648");
  vars.SetStepNumber(7);
  EXPECT_EQ(vars.FindVariable(L"_step")->GetValue(), L"7");
}

// ---- the step variable and the store -------------------------------------------------------

namespace {

// A manager with a log of its own, so that two managers given the same calls can be compared
// line for line.
struct LoggedManager {
  explicit LoggedManager(const std::filesystem::path& file) : path(file.string()) {
    // The tests reuse the same file names for each row, so lines of an earlier row must not
    // remain.
    std::filesystem::remove(file);
    log.Open(plat::FromNativePath(path));
    vars.SetLogManager(&log);
  }
  ~LoggedManager() { log.Close(); }
  // The lines without their time stamps ("date time  thread  text").
  std::wstring LogText() {
    // Closing brings the whole log into the file, so call this last: what the manager logs
    // afterwards is not part of the text.
    log.Close();
    std::istringstream lines(kxtest::ReadFile(path));
    std::wstring text;
    for (std::string line; std::getline(lines, line);) {
      // Drops everything up to the first pair of blanks and ten characters more, which takes out
      // the time and the thread, as these differ between two managers. A line without such a pair
      // is kept whole.
      const size_t stamp = line.find("  ");
      text += plat::FromUtf8(stamp == std::string::npos ? line : line.substr(stamp + 10)) + L"\n";
    }
    return text;
  }
  std::string path;
  CLogManager log;
  // Declared after the log and so destroyed before it, as the manager points to it.
  CVariableManager vars;
};

// What a test can see of a variable through the manager.
struct Seen {
  bool present;
  std::wstring type, scope, value, shown, appended;
  bool secret;
  bool stringClass;
  // Compares all members, so a new field takes part in the tests by itself; PrintTo must be
  // extended by hand.
  bool operator==(const Seen&) const = default;
};

Seen SeeVariable(CVariableManager& vars, const std::wstring& name) {
  // Starts from false and empty texts, so an absent variable compares equal to another absent one.
  Seen seen{};
  const CVariable* v = vars.FindVariable(name);
  seen.present = v != nullptr;
  if (v) {
    seen.type = v->GetType();
    seen.scope = v->GetScope();
    // Tells a plain string object from a derived one whose type word happens to say the same.
    seen.stringClass = typeid(*v) == typeid(CVariable);
  }
  vars.GetVariableValue(seen.value, name);
  seen.shown = vars.ShownValue(name, seen.value);
  // A second way to get the shown text, kept beside ShownValue so that both are compared.
  vars.AppendShownValueOf(seen.appended, name);
  seen.secret = vars.IsSecret(name);
  return seen;
}

// GoogleTest finds this by its name and argument and uses it to print the two sides of a failed
// comparison.
void PrintTo(const Seen& s, std::ostream* out) {
  *out << (s.present ? "present " : "absent ") << plat::ToUtf8(s.type) << " "
       << plat::ToUtf8(s.scope) << " value=" << plat::ToUtf8(s.value)
       << " shown=" << plat::ToUtf8(s.shown) << " appended=" << plat::ToUtf8(s.appended)
       << (s.secret ? " secret" : "") << (s.stringClass ? " string-class" : "");
}

}  // namespace

// The step number goes into the _step object kept from the step before; whatever happened to
// _step in between, the steps give what setting the digits as a script string gives.
TEST_F(VariableManagerTest, StepNumberGivesWhatSettingTheDigitsGives) {
  // Declared before the managers, which keep a plain pointer to it after the data-set row has run.
  FakeCsv csv({L"_step", L"item"}, {{L"_step", L"from the data set"}, {L"item", L"pens"}});
  struct Row {
    const char* what;
    std::function<void(CVariableManager&)> change;
  };
  // The rows cover the ways in which a kept _step object can go stale: replaced, removed, made
  // secret, given a twin, or changed directly through a pointer that the manager handed out.
  const Row rows[] = {
      {"nothing", [](CVariableManager&) {}},
      {"replaced by a number",
       [](CVariableManager& v) { v.SetVariable(L"_step", L"12", L"script", L"number", L"", false); }},
      {"replaced by a list",
       [](CVariableManager& v) { v.CreateListVariable(L"_step", L"", {L"a", L"b"}, L"script"); }},
      {"split into a list",
       [](CVariableManager& v) {
         v.SetVariable(L"_step", L"a,b", L"script", L"string", L"", false);
         v.ApplyVariableFunction(L"_step", L"split", L",", L"", std::nullopt);
       }},
      {"removed", [](CVariableManager& v) { v.RemoveVariable(L"_step"); }},
      {"removed and made again",
       [](CVariableManager& v) {
         v.RemoveVariable(L"_step");
         v.SetVariable(L"_step", L"again", L"script", L"string", L"", false);
       }},
      {"marked secret", [](CVariableManager& v) { v.MarkSecret(L"_step"); }},
      {"set as a secret",
       [](CVariableManager& v) {
         v.SetVariable(L"_step", L"Hunter2", L"script", L"string", L"", false, true);
       }},
      {"given a shown twin", [](CVariableManager& v) { v.SetShownValue(L"_step", L"*****"); }},
      {"set in the global scope",
       [](CVariableManager& v) { v.SetVariable(L"_step", L"3", L"global", L"string", L"", false); }},
      {"its type word changed",
       [](CVariableManager& v) { v.FindVariable(L"_step")->SetType(L"number"); }},
      {"published as an error variable",
       [](CVariableManager& v) { v.SetStringVariable(L"_step", L"boom", L"internal"); }},
      {"set to a special value",
       [](CVariableManager& v) {
         v.SetVariable(L"_step", L"[4-4]", L"script", L"string", L"", false);
       }},
      {"set from a data set",
       [&csv](CVariableManager& v) {
         v.PushDataSet(&csv);
         std::wstring value;
         v.GetDataSetValue(L"_step", value);
         v.SetVariable(L"_step", value, L"script", L"string", L"", false);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoggedManager fast(m_dir.path() / "fast.log");
    LoggedManager general(m_dir.path() / "general.log");
    // Makes the object that later steps may reuse. Without it, the change below would find nothing
    // to disturb.
    fast.vars.SetStepNumber(1);
    general.vars.SetVariable(L"_step", L"1", L"script", L"string", L"", false);
    row.change(fast.vars);
    row.change(general.vars);
    // Compared before the next step too, so a difference caused by the first step is not taken for
    // one of the later steps.
    EXPECT_EQ(SeeVariable(fast.vars, L"_step"), SeeVariable(general.vars, L"_step"));
    // The first step after the change may have to make the object anew, and the following ones
    // then reuse it. A negative number covers the sign.
    for (int32_t step : {2, 30, -4}) {
      fast.vars.SetStepNumber(step);
      general.vars.SetVariable(L"_step", std::to_wstring(step), L"script", L"string", L"", false);
      EXPECT_EQ(SeeVariable(fast.vars, L"_step"), SeeVariable(general.vars, L"_step"));
    }
    // The data set still answers for its own column.
    std::wstring fromDataSet;
    EXPECT_EQ(fast.vars.GetDataSetValue(L"_step", fromDataSet),
              general.vars.GetDataSetValue(L"_step", fromDataSet));
    // The logs come last because reading them closes them. They show whether the short way also
    // writes the lines of the general one.
    EXPECT_EQ(fast.LogText(), general.LogText());
  }
}

// A script text set into a name is what SetVariable makes of it, also after the variable's object
// changed behind a text set before: the plain set reads the shown twin, the secret mark and the
// class afresh every time.
TEST_F(VariableManagerTest, ScriptTextAfterChangesGivesWhatSetVariableGives) {
  struct Row {
    const char* what;
    std::function<void(CVariableManager&)> change;
  };
  const Row rows[] = {
      {"a shown twin", [](CVariableManager& v) { v.SetShownValue(L"_scenario", L"*****"); }},
      {"a secret mark", [](CVariableManager& v) { v.MarkSecret(L"_scenario"); }},
      {"a date",
       [](CVariableManager& v) {
         v.SetVariable(L"_scenario", L"[Date dd]", L"script", L"string", L"", false);
       }},
      {"removed", [](CVariableManager& v) { v.RemoveVariable(L"_scenario"); }},
      {"an upper-case scope",
       [](CVariableManager& v) {
         v.SetVariable(L"_scenario", L"x", L"GLOBAL", L"string", L"", false);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoggedManager fast(m_dir.path() / "fast.log");
    LoggedManager general(m_dir.path() / "general.log");
    // A first text puts a string object in place, so that the change happens behind an earlier use
    // of this setter.
    fast.vars.SetScriptText(L"_scenario", L"first");
    general.vars.SetVariable(L"_scenario", L"first", L"script", L"string", L"", false);
    row.change(fast.vars);
    row.change(general.vars);
    // "third [x]" holds a bracket without being a special value, so it must end up as the text
    // itself.
    for (const wchar_t* value : {L"second", L"third [x]", L"fourth"}) {
      fast.vars.SetScriptText(L"_scenario", value);
      general.vars.SetVariable(L"_scenario", value, L"script", L"string", L"", false);
      EXPECT_EQ(SeeVariable(fast.vars, L"_scenario"), SeeVariable(general.vars, L"_scenario"));
    }
    EXPECT_EQ(fast.LogText(), general.LogText());
  }
}

// Many names set, replaced by other types and removed in a random order: the manager finds each
// name as a sorted map of the same names does, and lists them in the map's order.
TEST_F(VariableManagerTest, StoreAgreesWithASortedMapThroughManyChanges) {
  // Turns the log off for the many sets to come; TearDown restores the level.
  CLogManager::s_logLevel = 0;
  std::map<std::wstring, std::wstring> model;
  // The standard fixes the output of this generator for a given seed, so a failure can be
  // repeated.
  std::mt19937 random(42);
  // Few enough names that the same ones come back after their removal; some share long
  // prefixes, some are not ASCII.
  const auto nameOf = [](uint32_t k) {
    // Every seventh name begins with a non-ASCII letter. The others differ only at their end, so a
    // comparison that stopped early would mix them up.
    return k % 7 == 0 ? L"\u00e9l\u00e8ve " + std::to_wstring(k)
                      : L"name_with_a_long_common_prefix_" + std::to_wstring(k);
  };
  for (int i = 0; i < 20000; ++i) {
    // 20000 changes over 3000 names touch a name between six and seven times on average, enough
    // for removals and returns.
    const std::wstring name = nameOf(random() % 3000);
    const std::wstring value = std::to_wstring(random() % 1000);
    switch (random() % 4) {
      case 0:
        // The name is often absent at this point, and removing it must then do nothing, like erase
        // on the map.
        m_vars.RemoveVariable(name);
        model.erase(name);
        break;
      case 1:
        m_vars.SetVariable(name, value, L"script", L"number", L"", false);
        model[name] = value;
        break;
      case 2:
        m_vars.SetStringVariable(name, value, L"script");
        model[name] = value;
        break;
      default:
        m_vars.SetScriptText(name, value);
        model[name] = value;
        break;
    }
  }
  std::vector<std::pair<std::wstring, std::wstring>> listed;
  for (const auto* entry : m_vars.GetVariables()) {
    ASSERT_NE(entry->second, nullptr);
    // The name in the entry and the one in the object are compared, as a replacement has to keep
    // them together.
    EXPECT_EQ(entry->first, entry->second->GetName());
    listed.emplace_back(entry->first, entry->second->GetValue());
  }
  // The map sorts wide texts by character code, the order the listing must have, so both can be
  // compared element by element.
  const std::vector<std::pair<std::wstring, std::wstring>> want(model.begin(), model.end());
  EXPECT_EQ(listed, want);
  // Asks for every possible name, so that removed names and names that were not drawn must be
  // reported as missing.
  for (uint32_t k = 0; k < 3000; ++k) {
    const auto it = model.find(nameOf(k));
    const CVariable* found = m_vars.FindVariable(nameOf(k));
    ASSERT_EQ(found != nullptr, it != model.end()) << k;
    if (found) {
      EXPECT_EQ(found->GetValue(), it->second);
    }
  }
}

// A listing's entries follow their names: a replaced variable is listed with its new object, a
// removed one with none; a new listing shows the store as it is.
TEST_F(VariableManagerTest, ListingEntriesFollowReplacementsAndRemovals) {
  Set(L"a", L"1");
  Set(L"b", L"2");
  Set(L"c", L"3");
  // Taken before the changes on purpose: the entries belong to the store, and the listing must
  // stay usable while variables are replaced and removed.
  const auto entries = m_vars.GetVariables();
  ASSERT_EQ(entries.size(), 3u);
  Set(L"b", L"20", L"number");
  EXPECT_EQ(entries[1]->second, m_vars.FindVariable(L"b"));
  EXPECT_EQ(entries[1]->second->GetType(), L"number");
  m_vars.RemoveVariable(L"c");
  // The entry outlives its variable with a null object, so code that walks a listing while
  // variables change must check for null.
  EXPECT_EQ(entries[2]->second, nullptr);
  EXPECT_EQ(entries[0]->second, m_vars.FindVariable(L"a"));
  std::vector<std::wstring> names;
  // A fresh listing leaves the removed name out and does not show it with a null object.
  for (const auto* entry : m_vars.GetVariables()) names.push_back(entry->first);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b"}));
}
