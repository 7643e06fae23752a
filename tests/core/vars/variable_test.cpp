// The string variable: scope and type words, the text functions and the comparison of two
// variables as numbers, dates, times or texts.
#include "core/vars/variable.h"

#include "core/vars/number_variable.h"
#include "recording_workbook.h"
#include "platform/base/ascii.h"
#include "core/vars/datetime_variable.h"
#include "form_expressions.h"
#include "variable_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// GetScope lower-cases the given word. The words that come back as themselves are global and
// internal; an empty or unknown word such as user falls back to script. "Script " with its
// trailing blank gives script too, whether it is trimmed or merely unknown.
TEST(Variable, ScopeAndTypeWordsAreNormalised) {
  struct Row {
    const wchar_t* given;
    const wchar_t* scope;
  } scopes[] = {{L"GLOBAL", L"global"}, {L"Internal", L"internal"}, {L"", L"script"},
                {L"user", L"script"},   {L"Script ", L"script"}};
  for (const Row& row : scopes) {
    SCOPED_TRACE(Narrow(row.given));
    CVariable v(L"x", L"", row.given);
    EXPECT_EQ(v.GetScope(), row.scope);
    EXPECT_EQ(v.GetType(), L"string");
  }
  CVariable v(L"x", L"1", L"");
  v.SetType(L"Number");
  EXPECT_EQ(v.GetType(), L"number");
  EXPECT_EQ(v.GetValue(), L"1");  // still a string variable
  // An unsupported type word does not leave the earlier one standing: after number, integer puts
  // the type back to string, as the empty word does.
  v.SetType(L"integer");
  EXPECT_EQ(v.GetType(), L"string");
  v.SetType(L"");
  EXPECT_EQ(v.GetType(), L"string");
}

// One split case. The entry parts[i] is the value expected under the name x[i+1], since the
// indexes in the names start at 1.
struct SplitRow {
  const char* name;
  std::wstring value;
  std::wstring separator;
  std::vector<std::wstring> parts;
};

// Line ends are stripped from every part but the last: "a\r\nb\r\n" split at b gives "a\r\n" and
// "\r\n", and the first becomes "a" while the second stays. Empty parts between or after
// separators are kept, so "a;" gives two parts, and an empty value still gives one.
TEST(Variable, SplitMakesNumberedParts) {
  const SplitRow rows[] = {
      {"commas", L"a,b,,c", L",", {L"a", L"b", L"", L"c"}},
      {"no separator in value", L"abc", L";", {L"abc"}},
      {"line ends removed except last", L"a\r\nb\r\n", L"b", {L"a", L"\r\n"}},
      {"trailing separator", L"a;", L";", {L"a", L""}},
      {"empty value", L"", L",", {L""}},
      {"empty separator gives one part", L"a,b", L"", {L"a,b"}},
      {"long separator", L"x--y--z", L"--", {L"x", L"y", L"z"}},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.name);
    CVariable v(L"x", row.value, L"global");
    // The list starts with a leftover pointer. Split has to replace the contents, or the size
    // check below would count one part too many, and it must not delete the old entry, which lives
    // on the stack.
    CVariable stale(L"stale", L"", L"");
    std::vector<CVariable*> parts = {&stale};
    ASSERT_TRUE(v.ApplyFunction(L"split", row.separator, L"", std::nullopt, &parts));
    ASSERT_EQ(parts.size(), row.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      // The parts come back as heap objects owned by the caller, so each is taken into a
      // unique_ptr before it is checked.
      std::unique_ptr<CVariable> part(parts[i]);
      EXPECT_EQ(part->GetName(), L"x[" + std::to_wstring(i + 1) + L"]");
      EXPECT_EQ(part->GetValue(), row.parts[i]);
      EXPECT_EQ(part->GetScope(), L"global");
    }
  }
}

// Truncate counts from the left for a positive number and from the right for a negative one: 3
// keeps abc of abcdef, -2 keeps ef. A count beyond the length changes nothing. Firstcapital raises
// the first letter of each word and leaves the rest as it is, so hELLO becomes HELLO. The case
// functions touch ASCII letters alone, and a text of nothing but blanks survives trim.
TEST(Variable, TextFunctionsTable) {
  struct Row {
    const char* name;
    std::wstring value;
    std::wstring function;
    // An absent number and 0 are different inputs with the same outcome for truncate: the text
    // stays whole.
    std::optional<int32_t> number;
    std::wstring expected;
    // False goes with a function word that is not recognised. The words are matched with their
    // case, so TRIM is refused and the value must stay as it was.
    bool result;
  } rows[] = {
      {"truncate 3", L"abcdef", L"truncate", 3, L"abc", true},
      {"truncate -2", L"abcdef", L"truncate", -2, L"ef", true},
      {"truncate 10", L"abcdef", L"truncate", 10, L"abcdef", true},
      {"truncate -10", L"abcdef", L"truncate", -10, L"abcdef", true},
      {"truncate 0", L"abcdef", L"truncate", 0, L"abcdef", true},
      {"truncate absent", L"abcdef", L"truncate", std::nullopt, L"abcdef", true},
      {"firstcapital words", L"  new york\tcity", L"firstcapital", {}, L"  New York\tCity", true},
      {"firstcapital mixed", L"hELLO wORLD", L"firstcapital", {}, L"HELLO WORLD", true},
      {"firstcapital apostrophe", L"o'neil", L"firstcapital", {}, L"O'neil", true},
      {"firstcapital digit and bracket", L"1st (abc", L"firstcapital", {}, L"1st (abc", true},
      {"firstcapital outside ascii", L"\u00e9clair", L"firstcapital", {}, L"\u00e9clair", true},
      {"upper", L"ab\u00e9z1", L"touppercase", {}, L"AB\u00e9Z1", true},
      {"lower", L"AB\u00c9Z1", L"tolowercase", {}, L"ab\u00c9z1", true},
      {"trim", L" \tx y \r\n", L"trim", {}, L"x y", true},
      {"trim blanks only", L"   ", L"trim", {}, L"   ", true},
      {"unknown word", L"abc", L"reverse", {}, L"abc", false},
      {"word case counts", L"abc", L"TRIM", {}, L"abc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CVariable v(L"x", row.value, L"");
    // No row asks for split, the one function here that returns parts, so the list may be null.
    EXPECT_EQ(v.ApplyFunction(row.function, L"", L"", row.number, nullptr), row.result);
    EXPECT_EQ(v.GetValue(), row.expected);
  }
}

// With two decimals, groups of three and "," between groups, 1234.5 is shown as 1,234.50.
// Splitting at "," therefore cuts at the group separator and gives 1 and 234.50; the stored number
// written plainly would hold no comma and give one part. The variable keeps its own value
// afterwards.
TEST(Variable, SplitOfANumberSplitsTheShownText) {
  CNumberVariable n(L"n", L"", L"");
  n.SetFormat(2, 3, L".", L",", L"", L"");
  n.SetValue(L"1234.5");
  std::vector<CVariable*> parts;
  ASSERT_TRUE(n.ApplyFunction(L"split", L",", L"", std::nullopt, &parts));
  ASSERT_EQ(parts.size(), 2u);
  std::unique_ptr<CVariable> first(parts[0]), second(parts[1]);
  EXPECT_EQ(first->GetValue(), L"1");
  EXPECT_EQ(second->GetValue(), L"234.50");
  EXPECT_EQ(n.GetValue(), L"1,234.50");
}

// The given format is f1, and each successful write adds one more, f2 and then f3, which makes the
// count of 3. The two calls with a null book or sheet must return before they add a format, or the
// count would be higher.
TEST(Variable, WriteToCellWritesTextWithANewFormat) {
  RecordingWorkbook book;
  RecordingSheet* sheet = book.AddSheet(L"Sheet1");
  WorkbookFormat* given = book.AddFormat();
  CVariable v(L"x", L"hello", L"");
  EXPECT_FALSE(v.WriteToCell(nullptr, sheet, 1, 2, given));
  EXPECT_FALSE(v.WriteToCell(&book, nullptr, 1, 2, given));
  ASSERT_TRUE(v.WriteToCell(&book, sheet, 1, 2, given));
  ASSERT_TRUE(v.WriteToCell(&book, sheet, 1, 3, given));
  EXPECT_EQ(book.FormatCount(), 3);  // one new format per string cell
  ASSERT_EQ(sheet->Journal().size(), 2u);
  EXPECT_EQ(sheet->Journal()[0], L"str 1,2 \"hello\" f2 k2");
  EXPECT_EQ(sheet->Journal()[1], L"str 1,3 \"hello\" f3 k2");
  // A write that the sheet refuses has to come back as false instead of being swallowed.
  sheet->FailWrites(true);
  EXPECT_FALSE(v.WriteToCell(&book, sheet, 1, 4, given));
}

// A separate suite name over LoggedTest, whose SetUp opens the log at level 5, so that the
// comparisons write the lines these tests look for.
class VariableCompare : public LoggedTest {};

struct CompareRow {
  const char* name;
  std::wstring a;
  std::wstring b;
  int32_t expected;
  const char* logged;  // a text the log must hold
};

// The logged text shows which path was taken, which the result alone often cannot: 400 nines are
// greater than 1 both as number and as text, but they overflow a double and must go the text way.
// Texts that are identical as given end early with "Matching two values", while ABC and abc differ
// until they are folded and so reach the string comparison. In "dates own patterns" 13/01/2020 is
// 13 January and 12/01/2020 is 1 December, hence -1; reading both day first would give 1.
TEST_F(VariableCompare, TableOfValueTexts) {
  const CompareRow rows[] = {
      {"numbers", L"10", L"9", 1, "  Comparing two numbers: \"10.000000\", \"9.000000\""},
      {"text order", L"10", L"9a", -1, "  Comparing two strings: \"10\", \"9a\""},
      {"case folded", L"ABC", L"abc", 0, "  Comparing two strings: \"abc\", \"abc\""},
      {"identical", L"abc", L"abc", 0, "  Matching two values: \"abc\", \"abc\""},
      {"both empty", L"", L"", 0, "  Matching two values: \"\", \"\""},
      {"numbers equal", L"1.0", L"1", 0, "\"1.000000\", \"1.000000\""},
      {"brackets", L"(x)", L"^x^", 0, "  Comparing two strings: \"^x^\", \"^x^\""},
      {"upper greater", L"B", L"a", 1, "Comparing two strings"},
      {"prefix first", L"ab", L"abc", -1, "Comparing two strings"},
      {"sign alone is text", L"+", L"1", -1, "  Comparing two strings: \"+\", \"1\""},
      {"huge is text", std::wstring(400, L'9'), L"1", 1, "Comparing two strings"},
      {"dates", L"12/31/2020", L"2021-01-01", -1,
       "  Date Object: \"12/31/2020\" format: \"MM/dd/yyyy\""},
      {"dates own patterns", L"13/01/2020", L"12/01/2020", -1,
       "  Date Object: \"13/01/2020\" format: \"dd/MM/yyyy\""},
      {"dates equal", L"2021-03-05", L"3/5/2021", 0, "  Comparing two Date Objects"},
      {"times", L"9:05 PM", L"21:05", 0, "  Time Object: \"9:05 PM\" format: \"hh:mm tt\""},
      {"times order", L"9:05 AM", L"21:05", -1, "  Time Object: \"21:05\" format: \"HH:mm\""},
      {"date and time are text", L"2021-03-05", L"10:30", 1, "Comparing two strings"},
  };
  for (const CompareRow& row : rows) {
    SCOPED_TRACE(row.name);
    CVariable a(L"a", row.a, L"");
    CVariable b(L"b", row.b, L"");
    // Capture begins after both variables exist, so the log holds the lines of this one
    // comparison.
    StartCapture();
    const int32_t result = a.Compare(b);
    const std::string log = StopCapture();
    EXPECT_EQ(result, row.expected);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
  }
}

// The result 1 proves a numeric comparison, as the text "10" would sort before "2" and give -1.
// With the sides swapped the sign must flip.
TEST_F(VariableCompare, AgainstANumberVariableDelegatesAndNegates) {
  CVariable text(L"t", L"10", L"");
  CNumberVariable number(L"n", L"2", L"");
  EXPECT_EQ(text.Compare(number), 1);
  EXPECT_EQ(number.Compare(text), -1);
  // A string variable whose type word says number has no number of its own: compared by text,
  // and the comparison ends.
  CVariable posing(L"p", L"abc", L"");
  posing.SetType(L"number");
  CVariable other(L"o", L"abd", L"");
  other.SetType(L"number");
  EXPECT_EQ(posing.Compare(other), -1);
}

// Texts at the edges of the number, date and time forms: blanks around them, signs, decimal
// separators, long digit runs, near dates and times, the empty text.
std::vector<std::wstring> EdgeTexts() {
  // The long texts sit at the limits of a double: 1 with 308 zeros is still finite, with 309 zeros
  // it overflows, and 1 after 330 decimal zeros underflows to zero. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold exactly, so it tests rounding.
  std::vector<std::wstring> texts = {
      L"", L" ", L"0", L"-0", L"+0", L"+", L"-", L".", L"5.", L".5", L"-.5", L"+.5", L" 7",
      L"7 ", L" 7 ", L"1,000", L"1,5", L"1e3", L"0x10", L"inf", L"nan", L"007", L"00.100",
      L"1.2.3", L"--1", L"+-1", L"123456789012345", L"1234567890123456", L"9007199254740993",
      L"0.1", L"0.3", L"1.000000000000001", L"0.000000000000001", L"0.0000000000000001",
      L"123456789.123456", L"99999999999999.9", L"99999999999999.99", L"-999999999999999",
      L"2.5", L"-2.5", L"1000000", L"999999", std::wstring(30, L'9'),
      L"1" + std::wstring(308, L'0'), L"1" + std::wstring(309, L'0'),
      L"0." + std::wstring(330, L'0') + L"1", L"12/31/2020", L"2020-12-31", L"31-12-2020",
      L"1/2/2021", L"01/02/2021", L"13/13/2020", L"12/31/1899", L"12/31/3000", L"1-1-1900",
      L"2021-1-1", L"2021/01/01", L"12/31/20201", L"12/31/202", L" 12/31/2020",
      L"12/31/2020 ", L"-12/31/2020", L"12-31/2020", L"0/1/2020", L"10/10/2010", L"9:05",
      L"09:05", L"23:59", L"24:00", L"9:5", L"9:05:07", L"9:05 PM", L"9:05PM", L"9:05   am",
      L"12:00:00 aM", L"13:00 PM", L"0:00", L"9:60", L" 9:05", L"9:05 ", L":", L"1:", L"a:b",
      L"9:05:07 pm", L"10:30", L"abc", L"ABC", L"(x)", L"^x^", L"empty", L"\u00e9", L"1\u0660"};
  // Every shape of field around the date and time separators.
  const std::vector<std::wstring> fields = {L"",  L"1",  L"9",  L"01", L"12",  L"13",
                                            L"31", L"32", L"59", L"60", L"001", L"2021"};
  // Twelve fields on each side, three separators and four shapes add 1728 texts. They are appended
  // after the hand-written ones, and the tests that take the first 110 short texts rely on that:
  // the hand-written edge cases must stay in front to be among them.
  for (const std::wstring& a : fields)
    for (const std::wstring& b : fields)
      for (const wchar_t* sep : {L"/", L"-", L":"}) {
        texts.push_back(a + sep + b + sep + L"2021");
        texts.push_back(L"1999" + std::wstring(sep) + a + sep + b);
        texts.push_back(a + sep + b);
        texts.push_back(a + sep + b + L" am");
      }
  return texts;
}

// The patterns of the expressions that match the whole text, in their order.
class FormOracle {
 public:
  // Taking the array by reference lets the compiler deduce its length N, so a table can grow
  // without a count to maintain. The expressions are compiled once here, because every text is run
  // against all of them.
  template <size_t N>
  explicit FormOracle(const FormExpression (&forms)[N]) {
    for (const FormExpression& form : forms) m_forms.push_back({form.pattern, std::wregex(form.expression, std::regex::ECMAScript)});
  }
  // A text may fit several patterns, and all of them are returned in table order. The order
  // matters because the test compares whole lists with those of the recognition functions.
  std::vector<std::wstring> Patterns(const std::wstring& text) const {
    std::vector<std::wstring> patterns;
    for (const auto& [pattern, expression] : m_forms) {
      if (std::regex_match(text, expression)) patterns.push_back(pattern);
    }
    return patterns;
  }

 private:
  std::vector<std::pair<std::wstring, std::wregex>> m_forms;
};

// The recognition's quick refusal of texts that cannot be a date or a time gives the answer of
// the expressions themselves.
TEST(VariableRecognition, DatesAndTimesAsTheExpressionsSay) {
  const FormOracle dateForms(kDateExpressions), timeForms(kTimeExpressions);
  int dates = 0, times = 0;
  for (const std::wstring& text : EdgeTexts()) {
    SCOPED_TRACE(Narrow(text));
    // The list is shared by the date call and the time call and is not emptied between them. Each
    // call must therefore overwrite it: after a text that is a date and no time, the second call
    // has to leave it empty.
    std::vector<std::wstring> found;
    const std::vector<std::wstring> date = dateForms.Patterns(text);
    EXPECT_EQ(GetDatePatterns(text, found), !date.empty());
    EXPECT_EQ(found, date);
    const std::vector<std::wstring> time = timeForms.Patterns(text);
    EXPECT_EQ(GetTimePatterns(text, found), !time.empty());
    EXPECT_EQ(found, time);
    dates += !date.empty();
    times += !time.empty();
  }
  // If no text were recognised, both sides would agree on nothing and the test would still pass.
  // These floors make sure that enough real dates and times were among the texts.
  EXPECT_GT(dates, 10);
  EXPECT_GT(times, 10);
}

// Every number text reads as Python's float reads it, bit for bit (the short ones are read
// without the full decimal conversion); a text that gives no finite
// number (a sign alone, a magnitude beyond a double) is refused.
TEST(VariableRecognition, NumberTextsReadAsPythonReadsThem) {
  kxtest::TempDir dir;
  std::vector<std::wstring> numbers;
  std::string lines;
  for (const std::wstring& text : EdgeTexts()) {
    if (!IsNumberText(text)) continue;
    // The list and the file lines grow together, so that answer n of the script belongs to
    // numbers[n]. A text skipped in one but not in the other would shift every later comparison.
    numbers.push_back(text);
    lines += Narrow(text) + "\n";
  }
  ASSERT_GT(numbers.size(), 30u);
  kxtest::WriteFile(dir.path() / "numbers.txt", lines);
  // The script prints exactly one line per input, also for a text that float refuses or reads as
  // infinite, which keeps the answers aligned. Packing with '>d' puts the most significant byte
  // first, the same digit order as the %016llx used below.
  kxtest::WriteFile(dir.path() / "read.py",
                    "import math, struct, sys\n"
                    "for line in open(sys.argv[1]):\n"
                    "    try:\n"
                    "        x = float(line.strip('\\n'))\n"
                    "        print(struct.pack('>d', x).hex() if math.isfinite(x) else 'none')\n"
                    "    except ValueError:\n"
                    "        print('none')\n");
  std::istringstream answers(kxtest::RunCommand("/usr/bin/python3 " + (dir.path() / "read.py").string() +
                                                " " + (dir.path() / "numbers.txt").string()));
  for (const std::wstring& text : numbers) {
    SCOPED_TRACE(Narrow(text));
    std::string expected;
    ASSERT_TRUE(std::getline(answers, expected));
    double read = 0;
    const bool ok = ReadNumberText(text, &read);
    uint64_t bits = 0;
    // Comparing the bits is stricter than comparing the values: -0 must give 8000000000000000,
    // although it equals 0 as a double, and an error in the last binary place shows as well.
    std::memcpy(&bits, &read, sizeof bits);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    const std::string got = ok ? hex : "none";
    EXPECT_EQ(got, expected);
  }
}

// Without the log lines a comparison gives what it gives with them, for value texts of every
// kind and for typed variables on either side.
TEST_F(VariableCompare, QuietAndLoggedAgree) {
  std::vector<std::wstring> texts;
  for (const std::wstring& text : EdgeTexts()) {
    // Every text is paired with every other, so the list is kept to 110 texts, about 12,100 pairs,
    // each compared twice.
    if (text.size() < 40) texts.push_back(text);
  }
  texts.resize(std::min<size_t>(texts.size(), 110));
  CNumberVariable number(L"n", L"12", L"");
  CDatetimeVariable date(L"d", L"12/31/2020", L"", L"date", L"MM/dd/yyyy");
  std::vector<std::string> differing;
  // Differences are collected instead of being reported on the spot, because standard output is
  // captured while the loops run and a failure message printed there would be thrown away with the
  // log lines.
  const auto both = [&](const CVariable& a, const CVariable& b) {
    CLogManager::s_logLevel = 0;
    const int32_t quiet = a.Compare(b);
    CLogManager::s_logLevel = 5;
    if (a.Compare(b) != quiet) differing.push_back(Narrow(a.GetValue()) + " against " + Narrow(b.GetValue()));
  };
  StartCapture();  // the logged lines are not looked at here
  for (const std::wstring& x : texts) {
    CVariable a(L"a", x, L"");
    for (const std::wstring& y : texts) both(a, CVariable(L"b", y, L""));
    // The casts give both pointers one common type, which the braced list needs. Each typed
    // variable is tried on both sides, since the left one decides whose Compare runs.
    for (const CVariable* typed : {static_cast<const CVariable*>(&number), static_cast<const CVariable*>(&date)}) {
      both(a, *typed);
      both(*typed, a);
    }
  }
  StopCapture();
  EXPECT_EQ(differing, std::vector<std::string>{});
}

// Texts compare in the order of their folded copies: ASCII letters lower-cased, "(" and ")" read
// as "^", then code unit by code unit with a prefix first.
TEST_F(VariableCompare, TextOrderIsThatOfTheFoldedCopies) {
  // A plain model of the order under test: zebra( and ZEBRA^ both become zebra^ and must compare
  // as equal.
  const auto fold = [](std::wstring text) {
    plat::LowerAsciiInPlace(text);
    for (wchar_t& c : text) c = c == L'(' || c == L')' ? L'^' : c;
    return text;
  };
  std::vector<std::wstring> texts;
  for (const std::wstring& text : EdgeTexts()) {
    if (text.size() < 40 && texts.size() < 110) texts.push_back(text);
  }
  // "[" and "`" lie between the upper-case and the lower-case letters in ASCII, so folding to
  // upper case instead would change their order against letters. The accented texts must stay
  // unfolded. U+1F600 and U+FFFF change places if units are 16 bits wide, as the first would then
  // be a surrogate pair starting below U+FFFF.
  texts.insert(texts.end(), {L"Zebra", L"zebra(", L"ZEBRA^", L"[a]", L"`", L"@", L"\u00c9t\u00e9",
                             L"\u00e9T\u00c9", L"\U0001F600", L"\uFFFF"});
  CLogManager::s_logLevel = 0;  // the log lines are not looked at here
  for (const std::wstring& a : texts) {
    for (const std::wstring& b : texts) {
      const int order = fold(a).compare(fold(b));
      // The library's compare may return any negative or positive number, so its sign is reduced
      // to -1, 0 or 1 before it is matched with CompareStrings.
      ASSERT_EQ(CompareStrings(a, b), order == 0 ? 0 : order < 0 ? -1 : 1) << Narrow(a) << " against " << Narrow(b);
    }
  }
}

}  // namespace
