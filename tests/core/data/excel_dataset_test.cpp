// Excel data sets over workbooks that openpyxl writes: header names (nested and merged),
// moving and reading the current line into typed variables, writing it back (read again by
// openpyxl), the failures, the data-set manager's entries and the variable manager's
// handle:column names.
#include "core/data/excel_dataset.h"

#include "core/data/csv_manager.h"
#include "core/vars/datetime_variable.h"
#include "core/vars/number_variable.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "../vars/recording_workbook.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "../base/log_capture.h"
#include "../../test_support.h"
#include "xlsx_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

using kxtest::WinPath;

// Supplies workbooks written by openpyxl in a temporary folder and a virtual clock, so that "now"
// is a known moment and pauses between load attempts are recorded.
class ExcelDatasetTest : public ::testing::Test {
 protected:
  // Writes a workbook of the given kind and returns its path in Windows form. Without a name the
  // kind is the file name, so a second call for that kind writes the same path again; a name gives
  // a test its own copy. The function returns a value, which is why it uses EXPECT and not ASSERT.
  std::wstring Make(const std::string& kind, const std::string& name = "") {
    const std::string path = dir.str() + "/" + (name.empty() ? kind : name) + ".xlsx";
    EXPECT_TRUE(kxtest::OracleMake(kind, path)) << "openpyxl did not write " << kind;
    return WinPath(path);
  }
  std::string Native(const std::wstring& path) { return plat::ToNativePath(path); }
  std::wstring Value(CExcelDataset& set, const std::wstring& name) {
    CVariable* v = set.GetVariable(name);
    return v ? v->GetValue() : L"<none>";
  }

  kxtest::TempDir dir;
  plat::VirtualClock clock;
  plat::ScopedClock scoped{clock};
};

TEST_F(ExcelDatasetTest, OpensTheSheetAndReadsTheFirstLineAsTypedVariables) {
  kxtest::LogCapture log(3);
  // The sheet is found although its name is given in another case, and m_SheetName keeps the
  // spelling of the request.
  CExcelDataset set(L"Staff", Make("staff"), L"STAFF", L":", 1, 1);
  ASSERT_TRUE(set.IsLoaded());
  EXPECT_EQ(set.m_SheetName, L"STAFF");
  // Rows count from 0 here: header row 1 of the sheet is index 0, the data rows are 1 to 3, and
  // m_RowBound is one past the last.
  EXPECT_EQ(set.m_FirstDataRow, 1);
  EXPECT_EQ(set.m_CurrentRow, 1);
  EXPECT_EQ(set.m_RowBound, 4);
  // Column names are stored in lower case with the handle in front. The lookup ignores case but
  // needs the handle, so "name" alone is not found.
  EXPECT_TRUE(set.HasColumn(L"Staff:Name"));
  EXPECT_TRUE(set.HasColumn(L"staff:total"));
  EXPECT_FALSE(set.HasColumn(L"name"));
  EXPECT_TRUE(log.Contains(L"Variable Column: staff:name = 0"));

  ASSERT_TRUE(set.ReadCurrentLine(true));
  EXPECT_EQ(Value(set, L"staff:name"), L"Ann");
  EXPECT_EQ(set.GetVariable(L"staff:name")->GetType(), L"string");
  auto* score = dynamic_cast<CNumberVariable*>(set.GetVariable(L"staff:score"));
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->GetValue(), L"3.5");
  // The decimals follow the value that was read: 3.5 gives 1, and 0.25 in the next test gives 2.
  EXPECT_EQ(score->GetDecimals(), 1);
  auto* born = dynamic_cast<CDatetimeVariable*>(set.GetVariable(L"STAFF:BORN"));
  ASSERT_NE(born, nullptr);
  // std::tm counts years from 1900 and months from 0, so 84 and 2 stand for March 1984.
  EXPECT_EQ(born->GetFields().tm_year, 84);
  EXPECT_EQ(born->GetFields().tm_mon, 2);
  EXPECT_EQ(born->GetFields().tm_mday, 7);
  EXPECT_EQ(born->GetFields().tm_hour, 14);
  EXPECT_EQ(born->GetFields().tm_sec, 5);
  EXPECT_EQ(Value(set, L"staff:alive"), L"TRUE");
  EXPECT_EQ(Value(set, L"staff:total"), L"84") << "a formula reads as its last value";
  // Two columns named Age share one variable: the rightmost wins.
  EXPECT_EQ(Value(set, L"staff:age"), L"1");
  EXPECT_TRUE(log.Contains(L"Variable value: %staff:name% = Ann"));
}

TEST_F(ExcelDatasetTest, NumbersDatesAndTimesOfTheOtherLines) {
  // The expected hours are local time. Fixing the zone keeps the clock's 06:22 the same on
  // machines in other zones.
  kxtest::ScopedTimeZone utc("UTC");
  CExcelDataset set(L"Staff", Make("staff"), L"Staff", L":", 1, 1);
  ASSERT_TRUE(set.Traverse(L"next"));
  ASSERT_TRUE(set.ReadCurrentLine(false));
  EXPECT_EQ(Value(set, L"staff:score"), L"0.25");
  EXPECT_EQ(dynamic_cast<CNumberVariable*>(set.GetVariable(L"staff:score"))->GetDecimals(), 2);
  // A time of day is today (the virtual clock's 2022-12-12) at that time.
  const std::tm& t = dynamic_cast<CDatetimeVariable*>(set.GetVariable(L"staff:born"))->GetFields();
  EXPECT_EQ(std::vector<int>({t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min}),
            std::vector<int>({122, 11, 12, 6, 15}));
  EXPECT_EQ(Value(set, L"staff:alive"), L"FALSE");

  kxtest::LogCapture log(3);
  // Directions are matched without regard to case.
  ASSERT_TRUE(set.Traverse(L"LAST"));
  ASSERT_TRUE(set.ReadCurrentLine(false));
  EXPECT_EQ(Value(set, L"staff:name"), L"Cid");
  EXPECT_EQ(Value(set, L"staff:age"), L"3");
  EXPECT_EQ(Value(set, L"staff:score"), L"0") << "below the sixth decimal";
  EXPECT_EQ(Value(set, L"staff:alive"), L"") << "an empty cell";
  // 1850 lies before the date system: the variable keeps the current time.
  const std::tm& now = dynamic_cast<CDatetimeVariable*>(set.GetVariable(L"staff:born"))->GetFields();
  // 122 is 2022 counted from 1900; 6 and 22 are the virtual clock's hour and minute, which shows
  // that the variable fell back to the current time.
  EXPECT_EQ(std::vector<int>({now.tm_year, now.tm_hour, now.tm_min}), std::vector<int>({122, 6, 22}));
  EXPECT_TRUE(log.Contains(L"[WARNING]: Could not update datetime var value; Setting it to NOW"));
}

// Moving and reading treat the ends differently: "previous" stops at the first data row, while
// "next" may step past the last one and leaves it to the read to report the end.
TEST_F(ExcelDatasetTest, TraversingAndReadingPastTheEnd) {
  kxtest::LogCapture log(3);
  CExcelDataset set(L"Staff", Make("staff"), L"", L":", 1, 1);
  ASSERT_TRUE(set.IsLoaded());
  EXPECT_EQ(set.m_SheetName, L"Staff") << "the active sheet, its name filled in";
  EXPECT_TRUE(set.Traverse(L"previous"));
  EXPECT_EQ(set.m_CurrentRow, 1) << "previous stays below the header";
  EXPECT_TRUE(log.Contains(L"Traversed excel Dataset 'Staff' to line: 2"));
  // An unknown or empty direction returns false and leaves the current row alone.
  EXPECT_FALSE(set.Traverse(L"sideways"));
  EXPECT_FALSE(set.Traverse(L""));
  EXPECT_EQ(set.m_CurrentRow, 1);
  ASSERT_TRUE(set.Traverse(L"last"));
  EXPECT_EQ(set.m_CurrentRow, 3);
  // Steps beyond the last row, index 3, and still succeeds. The read then throws kResource instead
  // of returning false, so a loop that steps and reads ends there.
  ASSERT_TRUE(set.Traverse(L"next"));
  kxtest::ExpectQelError([&] { set.ReadCurrentLine(false); }, CQelException::kResource,
                         L"No more lines in Excel => Exit Scenario");
  EXPECT_TRUE(log.Contains(L"No more lines in Excel => Exit Scenario"));
}

TEST_F(ExcelDatasetTest, NestedAndMergedHeaderRowsNameTheColumns) {
  const std::wstring path = Make("headers");
  CExcelDataset two(L"People", path, L"", L":", 1, 2);
  // Two header rows give nested names. The Address header spans two columns, and its text goes in
  // front of both City and Zip from the row below.
  ASSERT_TRUE(two.IsLoaded());
  std::map<int32_t, std::wstring> expected = {
      {0, L"people:name"}, {1, L"people:address:city"}, {2, L"people:address:zip"}};
  EXPECT_EQ(two.m_HeaderNames, expected) << "a number over an empty cell and a formula name none";
  EXPECT_EQ(two.m_FirstDataRow, 2);
  ASSERT_TRUE(two.ReadCurrentLine(false));
  EXPECT_EQ(Value(two, L"people:address:zip"), L"1234");

  // Start row 2 with end row 1 is treated as 2 to 2. Both members count from 0 and therefore hold
  // 1.
  CExcelDataset dashed(L"P", path, L"", L" - ", 2, 1);  // the end row below the start is raised
  EXPECT_EQ(dashed.m_HeaderEndRow, 1);
  EXPECT_EQ(dashed.m_HeaderStartRow, 1);

  // With a single header row the spanning Address names just its first column, 1, and column 2
  // gets no name. The number in column 3 becomes a name with six decimals, "people:7.000000".
  CExcelDataset one(L"People", path, L"", L":", 1, 1);
  expected = {{0, L"people:name"}, {1, L"people:address"}, {3, L"people:7.000000"}};
  EXPECT_EQ(one.m_HeaderNames, expected);
}

// Refusals must leave the set unloaded and without column names, and the error must tell which
// bound was broken.
TEST_F(ExcelDatasetTest, HeaderRowsOutsideTheSheetOrPastTheLimitAreRefused) {
  const std::wstring path = Make("headers");  // four used rows
  const struct {
    int32_t start, end;
    const wchar_t* limit;  // the header-row setting, empty for the default
    const wchar_t* head;   // the error's text up to the workbook's path
    const wchar_t* tail;   // and after it
  } rows[] = {
      {1, 2147483647, L"", L"the last header row 2147483647 is beyond the last used row 4", L""},
      {1, 5, L"", L"the last header row 5 is beyond the last used row 4 of sheet People", L""},
      {-3, 1, L"", L"the first header row -3 of sheet People of ", L" must be 1 or more"},
      {1, 3, L"2", L"the header rows 1 to 3 of sheet People of ",
       L" are more than 2 rows (setting excelmaxheaderrows)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    kxtest::ScopedSetting limit(plat::setting::kExcelMaxHeaderRows, row.limit);
    // Created anew in each round, so a message from an earlier row cannot satisfy the checks.
    kxtest::LogCapture errors(1);
    CExcelDataset set(L"P", path, L"", L":", row.start, row.end);
    EXPECT_FALSE(set.IsLoaded());
    EXPECT_TRUE(set.m_HeaderNames.empty());
    EXPECT_TRUE(errors.Contains(L"[ERROR]: Excel_Data_Set 'P': " + std::wstring(row.head)))
        << errors.Text();
    EXPECT_TRUE(errors.Contains(row.tail)) << errors.Text();
  }
  CExcelDataset last(L"P", path, L"", L":", 1, 4);  // the last used row is still a header row
  EXPECT_TRUE(last.IsLoaded());
}

TEST_F(ExcelDatasetTest, AHeaderManyRowsDeepIsWalkedWithoutExhaustingTheStack) {
  // One level per row, 100000 rows down: far deeper than a thread's stack would take as calls.
  kxtest::ScopedSetting limit(plat::setting::kExcelMaxHeaderRows, L"200000");
  CExcelDataset set(L"Tall", Make("tall"), L"", L":", 1, 100000);
  ASSERT_TRUE(set.IsLoaded());
  // The name has one part from the top and one from the leaf; the rows between them add nothing.
  const std::map<int32_t, std::wstring> expected = {{0, L"tall:top:leaf"}};
  EXPECT_EQ(set.m_HeaderNames, expected);
  ASSERT_TRUE(set.ReadCurrentLine(false));
  EXPECT_EQ(Value(set, L"tall:top:leaf"), L"x");
}

// Writes a line three times and looks at the cells after each save. Cells whose variable still
// holds what was read must stay as they are, formulas included.
TEST_F(ExcelDatasetTest, WritingTheLineBackIsReadByOpenpyxl) {
  const std::wstring path = Make("staff");
  CExcelDataset set(L"Staff", path, L"Staff", L":", 1, 1);
  // Moves to index 2, which is row 3 of the sheet; the cell names below follow from that.
  ASSERT_TRUE(set.Traverse(L"next"));
  ASSERT_TRUE(set.ReadCurrentLine(false));
  set.GetVariable(L"staff:name")->SetValue(L"Bea <&>");
  set.GetVariable(L"staff:score")->SetValue(L"9.75");
  // The map holds raw pointers, so the variable is deleted before its entry is erased. A column
  // without a variable is then written as an empty text, which the dump shows in E3.
  delete set.m_LineVariables[L"staff:alive"];
  set.m_LineVariables.erase(L"staff:alive");
  ASSERT_TRUE(set.WriteCurrentLine());

  const std::string dump = kxtest::OracleDump(Native(path));
  EXPECT_NE(dump.find(R"("A3": ["s", "Bea <&>", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("C3": ["n", 9.75, "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("E3": ["s", "", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("F3": ["f", "=B3*2", "General"])"), std::string::npos)
      << "an unchanged formula stays: " << dump;
  // Both Age columns get the shared variable's value.
  EXPECT_NE(dump.find(R"("B3": ["n", 2, "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("G3": ["n", 2, "General"])"), std::string::npos) << dump;
  // The variable held a full date, today at 06:15, yet the cell still holds a time of day with its
  // own format.
  EXPECT_NE(dump.find(R"("D3": ["d", "06:15:00", "hh:mm"])"), std::string::npos) << dump;

  // Cells the script left alone keep what they hold, beyond what their text showed.
  ASSERT_TRUE(set.Traverse(L"last"));
  ASSERT_TRUE(set.ReadCurrentLine(false));
  EXPECT_EQ(Value(set, L"staff:score"), L"0");
  set.GetVariable(L"staff:name")->SetValue(L"Cy");
  ASSERT_TRUE(set.WriteCurrentLine());
  const std::string last = kxtest::OracleDump(Native(path));
  EXPECT_NE(last.find(R"("A4": ["s", "Cy", "General"])"), std::string::npos) << last;
  // The text read from this cell was "0". Writing that back would have lost 1e-09, so an unchanged
  // column must not be written from its text.
  EXPECT_NE(last.find(R"("C4": ["n", 1e-09, "General"])"), std::string::npos) << last;
  // Differs from E3 above: here the variable exists and is still empty as it was read, so no empty
  // text is put into the cell.
  EXPECT_EQ(last.find(R"("E4")"), std::string::npos) << "an empty cell stays empty: " << last;
  // Goes back from row 4 to row 3, whose formula in F3 is still in place after the first save.
  ASSERT_TRUE(set.Traverse(L"previous"));
  ASSERT_TRUE(set.ReadCurrentLine(false));

  // A changed formula value replaces the formula.
  set.GetVariable(L"staff:total")->SetValue(L"15");
  ASSERT_TRUE(set.WriteCurrentLine());
  // The text "15" goes in as a number, and the formula =B3*2 is gone.
  EXPECT_NE(kxtest::OracleDump(Native(path)).find(R"("F3": ["n", 15, "General"])"),
            std::string::npos);
}

// A line is written as a whole or not at all: one refused value must also hold back the good ones.
TEST_F(ExcelDatasetTest, AValueTheSheetRefusesFailsTheLineAndSavesNothing) {
  const std::wstring path = Make("staff");
  const std::string before = kxtest::ReadFile(Native(path));
  CExcelDataset set(L"Staff", path, L"Staff", L":", 1, 1);
  ASSERT_TRUE(set.ReadCurrentLine(false));
  // A valid change in column A, to the left of the refused one. A partial save would show up as
  // Zed in A2.
  set.GetVariable(L"staff:name")->SetValue(L"Zed");
  auto* score = dynamic_cast<CNumberVariable*>(set.GetVariable(L"staff:score"));
  ASSERT_NE(score, nullptr);
  // The text parses to infinity, which the sheet does not accept as a number. The assertion below
  // confirms this before the write relies on it.
  score->SetValue(L"inf");
  ASSERT_TRUE(std::isinf(score->GetNumber()));
  kxtest::LogCapture errors(1);
  EXPECT_FALSE(set.WriteCurrentLine());
  EXPECT_TRUE(errors.Contains(L"[ERROR]: Excel_Data_Set 'Staff': could not write the value of "
                              L"staff:score into cell C2 of line 2"))
      << errors.Text();
  EXPECT_FALSE(errors.Contains(L"inf")) << "a value is not quoted: it may come from a secret";
  // Equal bytes show that the workbook was not saved at all, not even with the same content.
  EXPECT_EQ(kxtest::ReadFile(Native(path)), before);
  const std::string dump = kxtest::OracleDump(Native(path));
  EXPECT_NE(dump.find(R"("A2": ["s", "Ann", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("C2": ["n", 3.5, "General"])"), std::string::npos) << dump;
}

// A text the script gives to a number or date column is refused: the variable holds 0 or the
// current time for it, which the cell must not take. openpyxl sees the workbook as it was.
TEST_F(ExcelDatasetTest, ANumberOrDateCellGivenATextFailsTheLineAndKeepsTheCell) {
  struct Case {
    const char* what;
    bool lastLine;          // the line whose score reads as 0, so the refused text gives no change
    const wchar_t* column;  // as the script names it
    const wchar_t* text;    // given through the variable manager; null: a text variable instead
    const wchar_t* refusal;
    const char* keptCell;
  };
  const Case cases[] = {
      {"a word into a number", false, L"Staff:Score", L"many",
       L"cell C2 of sheet Staff is a number cell and takes no text (column staff:score)",
       R"("C2": ["n", 3.5, "General"])"},
      {"an empty text into a number", false, L"Staff:Score", L"",
       L"cell C2 of sheet Staff is a number cell", R"("C2": ["n", 3.5, "General"])"},
      {"a word into a number cell that reads as 0", true, L"Staff:score", L"none",
       L"cell C4 of sheet Staff is a number cell", R"("C4": ["n", 1e-09, "General"])"},
      {"a word into a date", false, L"Staff:Born", L"someday",
       L"cell D2 of sheet Staff is a date cell and takes no text (column staff:born)",
       R"("D2": ["d", "1984-03-07T14:30:05", "dd/mm/yyyy hh:mm:ss"])"},
      {"a text variable over a number cell", false, L"staff:age", nullptr,
       L"cell B2 of sheet Staff is a number cell", R"("B2": ["n", 42, "General"])"},
  };
  // The workbook is made once and its bytes are written afresh for each case, since the second
  // write at the end of a case changes the file.
  const std::string before = kxtest::ReadFile(Native(Make("staff")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = WinPath(dir.str() + "/refuse.xlsx");
    kxtest::WriteFile(Native(path), before);
    CExcelDataset set(L"Staff", path, L"Staff", L":", 1, 1);
    if (c.lastLine) { ASSERT_TRUE(set.Traverse(L"last")); }
    ASSERT_TRUE(set.ReadCurrentLine(false));
    CVariableManager vars;
    vars.RegisterExcelDataset(L"Staff", &set);
    // A harmless change to another column of the same line. If cells were written before the check
    // of the whole line, "Changed" would appear in the dump.
    vars.SetVariable(L"Staff:Name", L"Changed", L"script", L"string", L"", false);
    if (c.text != nullptr) {
      vars.SetVariable(c.column, c.text, L"script", L"string", L"", false);
    } else {
      // A reference to the map's slot, so the new variable takes the old one's place. It holds
      // "42", the same text as cell B2, and must still be refused: the variable's kind counts, not
      // just its text.
      CVariable*& slot = set.m_LineVariables[L"staff:age"];
      delete slot;
      slot = new CVariable(L"staff:age", L"42", L"script");
    }
    kxtest::LogCapture errors(1);
    EXPECT_FALSE(set.WriteCurrentLine());
    // WriteRefusal returns the reason without the log's prefix; the log line is checked to be that
    // prefix followed by the same text.
    EXPECT_NE(set.WriteRefusal().find(c.refusal), std::wstring::npos) << plat::ToUtf8(set.WriteRefusal());
    EXPECT_TRUE(errors.Contains(L"[ERROR]: Excel_Data_Set 'Staff': " + set.WriteRefusal()))
        << errors.Text();
    EXPECT_EQ(kxtest::ReadFile(Native(path)), before) << "the workbook is not saved";
    const std::string dump = kxtest::OracleDump(Native(path));
    EXPECT_NE(dump.find(c.keptCell), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Changed"), std::string::npos) << "no other cell of the line is written";

    // A number for the number cell and a date for the date cell still go in.
    if (c.text != nullptr) {
      // The std::wstring makes this a comparison of texts; two plain literals would compare as
      // pointers. The date is given day first, like the cell's format.
      vars.SetVariable(c.column, c.column == std::wstring(L"Staff:Born") ? L"05/06/2001 07:08:09" : L"8.25",
                       L"script", L"string", L"", false);
      EXPECT_TRUE(set.WriteCurrentLine());
      // A successful write must clear the reason left by the refused one.
      EXPECT_EQ(set.WriteRefusal(), L"");
    }
  }
}

TEST_F(ExcelDatasetTest, WorkbooksAndSheetsThatCannotBeOpened) {
  kxtest::LogCapture log(3);
  // A failed open leaves the object as an empty set: no handle name and a row bound of 1. The zero
  // header row further down clears the handle in the same way.
  CExcelDataset missing(L"M", WinPath(dir.str() + "/none.xlsx"), L"", L":", 1, 1);
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.m_HandleName, L"");
  EXPECT_EQ(missing.m_RowBound, 1);

  CExcelDataset noSheet(L"S", Make("staff"), L"Nope", L":", 1, 1);
  EXPECT_FALSE(noSheet.IsLoaded());
  EXPECT_TRUE(log.Contains(L"[ERROR]: could not load sheetNope"));

  // Header rows count from 1, so a start row of 0 is refused although the sheet itself exists.
  CExcelDataset zeroRow(L"Z", Make("staff"), L"", L":", 0, 1);
  EXPECT_FALSE(zeroRow.IsLoaded());
  EXPECT_EQ(zeroRow.m_HandleName, L"");

  // Files that are no workbook fail at the first attempt, and the log at the error level says
  // why. LibreOffice is kept out of reach: a binary book then fails saying what to install.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const struct {
    const char* name;
    std::string bytes;
    const wchar_t* reason;
  } notWorkbooks[] = {
      {"text.xlsx", "plain text", L"is damaged or is no .xlsx workbook"},
      {"empty.xlsx", "", L"is damaged or is no .xlsx workbook"},
      {"old.xls", kxtest::ReadFile(std::string(KX_FIXTURES) + "/excel/people.xls"),
       L"is a binary .xls workbook, which cannot be read: LibreOffice is needed"},
      {"noise.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
       L"is damaged or is no .xlsx workbook"},
      {"cut.xlsx", kxtest::ReadFile(Native(Make("staff", "whole"))).substr(0, 700),
       L"is damaged or is no .xlsx workbook"},
  };
  // The folder is not created, so programs looked up by name are not found. The change affects the
  // whole process and is undone after the loop.
  setenv("PATH", (dir.str() + "/no-programs-here").c_str(), 1);
  for (const auto& row : notWorkbooks) {
    SCOPED_TRACE(row.name);
    kxtest::LogCapture errors(1);
    kxtest::WriteFile(dir.path() / row.name, row.bytes);
    // Empties the record so that the check below sees the pauses of this file alone. None at all
    // means that the load was not tried again.
    clock.ClearSleeps();
    const std::wstring path = WinPath(dir.str() + "/" + row.name);
    CExcelDataset text(L"T", path, L"", L":", 1, 1);
    EXPECT_FALSE(text.IsLoaded());
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_TRUE(errors.Contains(L"[ERROR]: Excel_Data_Set 'T': workbook " + path + L" " +
                                row.reason))
        << errors.Text();
  }
  setenv("PATH", oldPath.c_str(), 1);

  // A book that could not be read (not a content fault) is tried four times with the random
  // back-off between the attempts.
  CExcelDataset retried;
  retried.m_FileName = Make("staff", "busy");
  // The same failed load, once as a fault that may pass and once as a final one. The first gives
  // three pauses, one between each two of the four attempts; the second gives up at once.
  for (const bool final : {false, true}) {
    RecordingWorkbook busy;
    busy.SetLoadResult(false);
    busy.SetFailure(L"busy", final);
    clock.ClearSleeps();
    EXPECT_FALSE(retried.LoadBook(&busy));
    const std::vector<int64_t> sleeps = clock.Sleeps();
    ASSERT_EQ(sleeps.size(), final ? 0u : 3u);
    // The pause grows with the attempt: number k+1 is a multiple of 1000*(k+1) and at most ten
    // times that. The third one, for example, is a multiple of 3000 up to 30000.
    for (size_t k = 0; k < sleeps.size(); ++k) {
      EXPECT_EQ(sleeps[k] % (1000 * static_cast<int64_t>(k + 1)), 0);
      EXPECT_LE(sleeps[k], 10000 * static_cast<int64_t>(k + 1));
    }
  }

  // The workbook goes away after opening: reading and writing fail, nothing is created.
  const std::wstring gone = Make("staff", "gone");
  // The set keeps its columns in memory after the file is deleted, so both calls below must notice
  // for themselves that the workbook is gone. The last check shows that writing did not create a
  // new one.
  CExcelDataset set(L"G", gone, L"", L":", 1, 1);
  ASSERT_TRUE(set.IsLoaded());
  std::filesystem::remove(Native(gone));
  EXPECT_FALSE(set.ReadCurrentLine(false));
  EXPECT_FALSE(set.WriteCurrentLine());
  EXPECT_FALSE(std::filesystem::exists(Native(gone)));
}

// Runs the real Excel sets through the manager, from opening to saved and restored positions.
TEST_F(ExcelDatasetTest, TheManagerOpensHeaderOnlySheetsAndKeepsPositions) {
  CCsvManager manager;
  ExcelDatasetEntry* entry = manager.GetExcelDataset(L"Log", Make("empty"), L"", L":", 1, 1, true);
  ASSERT_NE(entry, nullptr) << "a template of headers alone can be set up";
  CExcelDataset* log = ExcelDatasetOf(entry);
  ASSERT_NE(log, nullptr);
  // The header takes index 0 and the bound is 1, so there is no line to read and no variable is
  // made. The manager must still return the entry instead of treating this as a failure.
  EXPECT_EQ(log->m_RowBound, 1);
  EXPECT_TRUE(log->m_LineVariables.empty());
  // Keeps this entry out of the position file. Staff is saved below without a call to SetPersist,
  // so a real set is persistent from the start.
  entry->SetPersist(false);

  ExcelDatasetEntry* staff =
      manager.GetExcelDataset(L"Staff", Make("staff"), L"", L":", 1, 1, true);
  ASSERT_NE(staff, nullptr);
  // The manager has already read the first line; the test itself has called neither Traverse nor
  // ReadCurrentLine.
  EXPECT_EQ(Value(*ExcelDatasetOf(staff), L"staff:name"), L"Ann");
  staff->Traverse(L"next");
  // With the last argument false, the known entry is returned as it stands: other.xlsx is not
  // opened and the row stays at 2.
  EXPECT_EQ(manager.GetExcelDataset(L"Staff", L"other.xlsx", L"", L":", 1, 1, false), staff);
  EXPECT_EQ(staff->GetCurrentRow(), 2);
  const ExcelDatasetOpening opening = staff->GetOpening();
  // The sheet was asked for with an empty name. The opening gives the name that was found, so a
  // restore does not depend on which sheet is active by then.
  EXPECT_EQ(opening.sheetName, L"Staff");
  // The opening counts header rows from 1, as they were passed in, unlike m_HeaderStartRow and
  // m_HeaderEndRow.
  EXPECT_EQ(opening.headersStartRow, 1);
  EXPECT_EQ(opening.headersEndRow, 1);
  EXPECT_EQ(manager.GetExcelDataset(L"Bad", L"", L"", L":", 1, 1, true), nullptr);
  EXPECT_EQ(manager.GetExcelDataset(L"Bad", WinPath(dir.str() + "/no.xlsx"), L"", L":", 1, 1, true),
            nullptr);

  // Saved and restored in a fresh manager: the same line comes next.
  const std::wstring positions = WinPath(dir.str() + "/pos_csv.xml");
  manager.SavePositions(positions);
  // Built directly and not through GetInstance, so it starts without data sets and loading has to
  // open the workbook itself.
  CCsvManager restored;
  restored.LoadPositions(positions);
  ASSERT_EQ(restored.m_ExcelMap.count(L"Staff"), 1u);
  // Row 2 was saved. Loading sets it, steps to 3 and reads that line, so Cid is already in the
  // variables.
  EXPECT_EQ(restored.m_ExcelMap[L"Staff"]->GetCurrentRow(), 3);
  EXPECT_EQ(Value(*ExcelDatasetOf(restored.m_ExcelMap[L"Staff"]), L"staff:name"), L"Cid");
}

// A name with a registered handle in front goes to the data set's own variables, for reading and
// for writing.
TEST_F(ExcelDatasetTest, TheVariableManagerReadsAndWritesHandleColumnNames) {
  CExcelDataset set(L"Staff", Make("staff"), L"", L":", 1, 1);
  ASSERT_TRUE(set.ReadCurrentLine(false));
  CVariableManager vars;
  vars.RegisterExcelDataset(L"Staff", &set);
  std::wstring value;
  EXPECT_EQ(vars.GetVariableValue(value, L"Staff:Name"), L"Ann");
  // Just the part after the colon ignores case: "Staff:Name" finds the column stored as
  // staff:name, while the handle "staff" is unknown and gives an empty text.
  EXPECT_EQ(vars.GetVariableValue(value, L"staff:name"), L"") << "handles are case-sensitive";
  vars.SetVariable(L"Staff:Name", L"Ada", L"script", L"string", L"", false);
  // The value is read from the set itself, which shows that the manager changed the column's
  // variable and did not create one of its own beside it.
  EXPECT_EQ(Value(set, L"staff:name"), L"Ada");
  EXPECT_TRUE(vars.EnsureVariable(L"Staff:Score"));
}

}  // namespace
