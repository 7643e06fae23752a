// The .xlsx workbook layer against openpyxl: workbooks that openpyxl (or a hand-written
// package shaped like a spreadsheet program's) wrote are read by us, and what we write back is
// read by openpyxl, with every part we did not touch unchanged.
#include "core/data/xlsx_workbook.h"

#include "core/data/xls_conversion.h"
#include "core/data/xlsx_formula.h"
#include "platform/command_line.h"
#include "platform/text_codec.h"
#include "../../test_support.h"
#include "xlsx_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

using kxtest::OracleDump;
using kxtest::OracleParts;
using kxtest::WinPath;

class XlsxWorkbookTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& kind) {
    const std::string path = dir.str() + "/" + kind + ".xlsx";
    EXPECT_TRUE(kxtest::OracleMake(kind, path)) << "openpyxl did not write " << kind;
    return path;
  }
  kxtest::TempDir dir;
};

TEST_F(XlsxWorkbookTest, ReadsEveryKindOfCellThatOpenpyxlWrites) {
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(Make("cells")))) << plat::ToUtf8(book.LastError());
  ASSERT_EQ(book.SheetCount(), 2);
  EXPECT_EQ(book.GetSheet(0)->Name(), L"Intro");
  EXPECT_EQ(book.ActiveSheet(), 1);
  IWorksheet* s = book.GetSheet(1);
  ASSERT_EQ(s->Name(), L"Data");
  EXPECT_EQ(s->FirstCol(), 0);
  EXPECT_EQ(s->LastCol(), 8);
  EXPECT_EQ(s->LastRow(), 8);

  std::wstring text;
  EXPECT_EQ(s->CellType(1, 0), CellKind::String);
  ASSERT_TRUE(s->ReadStr(1, 0, &text));
  EXPECT_EQ(text, L"Ann");
  ASSERT_TRUE(s->ReadStr(2, 0, &text));
  EXPECT_EQ(text, L"Bob  ");
  ASSERT_TRUE(s->ReadStr(0, 7, &text));
  EXPECT_EQ(text, L"\u00dcn\u00efc\u00f8d\u00e9 \u2603");
  ASSERT_TRUE(s->ReadStr(7, 1, &text));
  EXPECT_EQ(text, L"say \"<hi>\" & bye");

  EXPECT_EQ(s->CellType(1, 1), CellKind::Number);
  EXPECT_EQ(s->ReadNum(1, 1), 42);
  EXPECT_FALSE(s->IsDate(1, 1));
  EXPECT_EQ(s->ReadNum(2, 1), -7);

  EXPECT_TRUE(s->IsDate(1, 2));
  int32_t y, mo, d, h, mi, sec, ms;
  ASSERT_TRUE(book.DateUnpack(s->ReadNum(1, 2), &y, &mo, &d, &h, &mi, &sec, &ms));
  EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, sec}),
            std::vector<int32_t>({1984, 3, 7, 14, 30, 5}));
  EXPECT_TRUE(s->IsDate(2, 2));
  EXPECT_TRUE(s->IsDate(1, 6)) << "an elapsed-time format shows a time";
  EXPECT_FALSE(s->IsDate(1, 4)) << "a percentage is no date";

  EXPECT_EQ(s->CellType(1, 3), CellKind::Boolean);
  EXPECT_TRUE(s->ReadBool(1, 3));
  EXPECT_FALSE(s->ReadBool(2, 3));
  ASSERT_TRUE(s->ReadStr(1, 3, &text));
  EXPECT_EQ(text, L"TRUE");

  EXPECT_TRUE(s->IsFormula(1, 5));
  EXPECT_EQ(s->CellType(1, 5), CellKind::Number);
  EXPECT_EQ(s->ReadNum(1, 5), 84);
  EXPECT_TRUE(s->IsFormula(2, 5));
  EXPECT_EQ(s->CellType(2, 5), CellKind::Error);
  ASSERT_TRUE(s->ReadStr(2, 5, &text));
  EXPECT_EQ(text, L"#DIV/0!");

  EXPECT_EQ(s->CellType(3, 0), CellKind::Empty);
  EXPECT_FALSE(s->ReadStr(3, 0, &text));
  int32_t r0, r1, c0, c1;
  ASSERT_TRUE(s->GetMerge(5, 2, &r0, &r1, &c0, &c1));
  EXPECT_EQ(std::vector<int32_t>({r0, r1, c0, c1}), std::vector<int32_t>({4, 5, 0, 2}));
  EXPECT_FALSE(s->GetMerge(6, 0, &r0, &r1, &c0, &c1));
}

TEST_F(XlsxWorkbookTest, ReadsSharedStringsCustomDateFormatsAndThe1904System) {
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(Make("shared")))) << plat::ToUtf8(book.LastError());
  IWorksheet* s = book.GetSheet(book.ActiveSheet());
  ASSERT_EQ(s->Name(), L"Orders");
  std::wstring text;
  ASSERT_TRUE(s->ReadStr(0, 1, &text));
  EXPECT_EQ(text, L"Day");
  ASSERT_TRUE(s->ReadStr(1, 0, &text));
  EXPECT_EQ(text, L"Big box") << "runs joined, phonetic runs left out";
  EXPECT_TRUE(s->IsDate(1, 1));
  int32_t y, mo, d, h, mi, sec, ms;
  ASSERT_TRUE(book.DateUnpack(s->ReadNum(1, 1), &y, &mo, &d, &h, &mi, &sec, &ms));
  EXPECT_EQ(std::vector<int32_t>({y, mo, d}), std::vector<int32_t>({1904, 1, 2}));
  EXPECT_EQ(book.DatePack(1904, 1, 2, 0, 0, 0, 0), 1);
  EXPECT_TRUE(s->IsFormula(0, 2));
  EXPECT_EQ(s->ReadNum(0, 2), 2);
}

TEST_F(XlsxWorkbookTest, SavedCellsAreReadBackByOpenpyxlAndOtherPartsStayAsTheyWere) {
  const std::string path = Make("cells");
  const std::string before = OracleParts(path);
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  IWorksheet* s = book.GetSheet(1);
  IWorkbookFormat* dateFormat = s->CellFormat(1, 2);
  ASSERT_TRUE(s->WriteStr(1, 0, L"Zo\u00eb <&> \"q\"", book.AddFormat(), CellKind::String));
  ASSERT_TRUE(s->WriteStr(1, 8, L"  edges  ", nullptr, CellKind::String));   // new cell, old row
  ASSERT_TRUE(s->WriteNum(3, 1, 12.25, nullptr));                            // new row in between
  ASSERT_TRUE(s->WriteNum(2, 2, book.DatePack(2024, 2, 29, 8, 0, 0, 0), dateFormat));
  ASSERT_TRUE(s->WriteNum(1, 5, 99, nullptr));                               // over a formula
  ASSERT_TRUE(s->WriteStr(11, 0, L"last", nullptr, CellKind::String));       // new last row
  ASSERT_TRUE(book.Save(WinPath(path))) << plat::ToUtf8(book.LastError());

  const std::string dump = OracleDump(path);
  EXPECT_NE(dump.find(R"("A2": ["s", "Zo\u00eb <&> \"q\"", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("I2": ["s", "  edges  ", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("B4": ["n", 12.25, "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("C3": ["d", "2024-02-29T08:00:00", "dd/mm/yyyy hh:mm:ss"])"),
            std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("F2": ["n", 99, "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("A12": ["s", "last", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("F3": ["f", "=1/0", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("A5:C6")"), std::string::npos) << dump;

  // Only the written sheet changed.
  const std::string after = OracleParts(path);
  auto withoutSheet = [](const std::string& parts) {
    std::string out;
    std::istringstream in(parts);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("xl/worksheets/sheet2.xml", 0) != 0) out += line + "\n";
    return out;
  };
  EXPECT_EQ(withoutSheet(after), withoutSheet(before));
  EXPECT_NE(after, before);

  CXlsxWorkbook again;
  ASSERT_TRUE(again.Load(WinPath(path)));
  std::wstring text;
  ASSERT_TRUE(again.GetSheet(1)->ReadStr(1, 8, &text));
  EXPECT_EQ(text, L"  edges  ");
  EXPECT_FALSE(again.GetSheet(1)->IsFormula(1, 5));
  EXPECT_EQ(again.GetSheet(1)->LastRow(), 12);
}

TEST_F(XlsxWorkbookTest, TextsXmlCannotHoldSurviveTheRoundTrip) {
  const std::string path = Make("cells");
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  const std::wstring texts[] = {L"a\x01" L"b\x1f", L"_x0041_ stays", L"two\nlines", L""};
  for (size_t i = 0; i < std::size(texts); ++i)
    ASSERT_TRUE(book.GetSheet(0)->WriteStr(2 + static_cast<int32_t>(i), 0, texts[i], nullptr,
                                           CellKind::String));
  ASSERT_TRUE(book.Save(WinPath(path)));
  EXPECT_NE(OracleDump(path).find("\"Intro\""), std::string::npos) << "openpyxl reads it";
  CXlsxWorkbook again;
  ASSERT_TRUE(again.Load(WinPath(path)));
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::wstring text;
    ASSERT_TRUE(again.GetSheet(0)->ReadStr(2 + static_cast<int32_t>(i), 0, &text));
    EXPECT_EQ(text, texts[i]);
  }
}

TEST_F(XlsxWorkbookTest, OverwrittenFormulaTakesTheCalculationChainAway) {
  const std::string path = Make("shared");
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  ASSERT_TRUE(book.GetSheet(0)->WriteNum(0, 2, 5, nullptr));
  ASSERT_TRUE(book.Save(WinPath(path)));
  const std::string parts = OracleParts(path);
  EXPECT_EQ(parts.find("calcChain"), std::string::npos) << parts;
  EXPECT_NE(parts.find("xl/styles.xml"), std::string::npos) << parts;
  const std::string dump = OracleDump(path);
  EXPECT_NE(dump.find(R"("C1": ["n", 5, "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("A2": ["s", "Big box", "General"])"), std::string::npos) << dump;
}

TEST_F(XlsxWorkbookTest, SavingUnderAnotherNameLeavesTheOriginal) {
  const std::string path = Make("headers");
  const std::string original = kxtest::ReadFile(path);
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  ASSERT_TRUE(book.GetSheet(0)->WriteStr(2, 0, L"Cid", nullptr, CellKind::String));
  const std::string copy = dir.str() + "/copy.xlsx";
  ASSERT_TRUE(book.Save(WinPath(copy)));
  EXPECT_EQ(kxtest::ReadFile(path), original);
  EXPECT_NE(OracleDump(copy).find(R"("A3": ["s", "Cid", "General"])"), std::string::npos);
}

TEST_F(XlsxWorkbookTest, Failures) {
  CXlsxWorkbook book;
  EXPECT_FALSE(book.Load(WinPath(dir.str() + "/missing.xlsx")));
  EXPECT_NE(book.LastError().find(L"cannot open workbook"), std::wstring::npos);
  EXPECT_FALSE(book.Save(WinPath(dir.str() + "/never.xlsx")));
  EXPECT_FALSE(book.FailureIsFinal()) << "a missing file may yet come";
  kxtest::WriteFile(dir.path() / "text.xlsx", "just text");
  EXPECT_FALSE(book.Load(WinPath(dir.str() + "/text.xlsx")));
  EXPECT_TRUE(book.FailureIsFinal());
  // A central-directory entry whose header offset is the 64-bit marker without the 64-bit
  // field: the archive reader answers "no such file", yet the file is there and only damaged,
  // so the load is not retried (each retry waits seconds).
  std::string archive = kxtest::ReadFile(Make("headers"));
  const size_t entry = archive.find("PK\x01\x02");
  ASSERT_NE(entry, std::string::npos);
  archive.replace(entry + 42, 4, "\xff\xff\xff\xff");
  kxtest::WriteFile(dir.path() / "zip64.xlsx", archive);
  EXPECT_FALSE(book.Load(WinPath(dir.str() + "/zip64.xlsx")));
  EXPECT_TRUE(book.FailureIsFinal());
  EXPECT_NE(book.LastError().find(L"is damaged or is no .xlsx workbook"), std::wstring::npos)
      << plat::ToUtf8(book.LastError());
  EXPECT_EQ(book.SheetCount(), 0);
  EXPECT_EQ(book.GetSheet(0), nullptr);

  ASSERT_TRUE(book.Load(WinPath(Make("headers"))));
  IWorksheet* s = book.GetSheet(0);
  EXPECT_FALSE(s->WriteNum(-1, 0, 1, nullptr));
  EXPECT_FALSE(s->WriteStr(0, 16384, L"x", nullptr, CellKind::String));
  EXPECT_FALSE(s->WriteNum(0, 0, std::nan(""), nullptr));
}

TEST_F(XlsxWorkbookTest, OverwritingTheFirstCellOfASharedFormulaGivesTheOthersTheirOwn) {
  const std::string path = Make("sharedformula");
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path))) << plat::ToUtf8(book.LastError());
  IWorksheet* s = book.GetSheet(0);
  ASSERT_TRUE(s->IsFormula(2, 1));
  ASSERT_TRUE(s->WriteNum(0, 1, 7, nullptr));   // B1, the shared formula's first cell
  ASSERT_TRUE(s->WriteNum(2, 0, 30, nullptr));  // A3, an input of B3
  ASSERT_TRUE(book.Save(WinPath(path)));

  const std::string dump = OracleDump(path);
  EXPECT_NE(dump.find(R"("B1": ["n", 7, "General"])"), std::string::npos) << dump;
  for (const char* cell : {R"("B2": ["f", "=A2+$C$1")", R"("B3": ["f", "=A3+$C$1")",
                           R"("B4": ["f", "=A4+$C$1")"})
    EXPECT_NE(dump.find(cell), std::string::npos) << cell << " in " << dump;

  // A spreadsheet program reads the formulas and computes them anew.
  std::string csv, why;
  if (!kxtest::LibreOfficeCsv(path, dir.str(), &csv, &why)) {
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    FAIL() << why;
  }
  EXPECT_EQ(csv, "1,7,100\n2,102,\n30,130,\n4,104,\n");

  // Read back by us, the cells keep their formulas and their values.
  CXlsxWorkbook again;
  ASSERT_TRUE(again.Load(WinPath(path)));
  EXPECT_TRUE(again.GetSheet(0)->IsFormula(3, 1));
  EXPECT_EQ(again.GetSheet(0)->ReadNum(3, 1), 104);
}

// people.xls: what openpyxl wrote (Name, Count / Grüße, 7 / second, 2.5 on sheet "Data"),
// saved as a binary workbook by LibreOffice.
TEST_F(XlsxWorkbookTest, BinaryWorkbooksAreReadAndWrittenBackThroughLibreOffice) {
  const std::string xls = dir.str() + "/people.xls";
  std::filesystem::copy_file(std::string(KX_FIXTURES) + "/excel/people.xls", xls);
  {
    // Without LibreOffice the failure says what to install, and is not retried.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.str() + "/no-programs-here").c_str(), 1);
    CXlsxWorkbook book;
    EXPECT_FALSE(book.Load(WinPath(xls)));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(book.FailureIsFinal());
    EXPECT_NE(book.LastError().find(L"is a binary .xls workbook, which cannot be read: LibreOffice "
                                    L"is needed to read and write binary .xls workbooks: install "
                                    L"the Debian package libreoffice-calc-nogui"),
              std::wstring::npos)
        << plat::ToUtf8(book.LastError());
  }
  if (plat::FindOnPath("soffice").empty()) GTEST_SKIP() << "soffice is not installed";
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(xls))) << plat::ToUtf8(book.LastError());
  IWorksheet* s = book.GetSheet(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Name(), L"Data");
  std::wstring text;
  ASSERT_TRUE(s->ReadStr(1, 0, &text));
  EXPECT_EQ(text, L"Gr\u00fc\u00dfe");
  EXPECT_EQ(s->ReadNum(1, 1), 7);
  EXPECT_EQ(s->ReadNum(2, 1), 2.5);
  ASSERT_TRUE(s->WriteStr(2, 0, L"\u00c4nderung", nullptr, CellKind::String));
  ASSERT_TRUE(s->WriteNum(3, 1, 42, nullptr));
  ASSERT_TRUE(book.Save(WinPath(xls))) << plat::ToUtf8(book.LastError());
  EXPECT_TRUE(xls::IsBinaryWorkbook(xls)) << "written back as another kind of file";

  // LibreOffice reads the file we wrote (its text export of a binary book is in Latin-1).
  std::string csv, why;
  ASSERT_TRUE(kxtest::LibreOfficeCsv(xls, dir.str(), &csv, &why)) << why;
  EXPECT_EQ(csv, "Name,Count\nGr\xfc\xdf" "e,7\n\xc4nderung,2.5\n,42\n");
}

TEST(XlsxFormula, MovesRelativeReferencesOnly) {
  const struct {
    const char* formula;
    int32_t rows, cols;
    const char* moved;  // null: the move leaves the sheet
  } rows[] = {
      {"A1+$C$1", 2, 0, "A3+$C$1"},
      {"$A1+A$1+$A$1+B2", 1, 1, "$A2+B$1+$A$1+C3"},
      {"SUM(A1:B2)*LOG10(C3)", 1, 0, "SUM(A2:B3)*LOG10(C4)"},
      {"Sheet2!A1+'My Sheet'!B$2", 0, 2, "Sheet2!C1+'My Sheet'!D$2"},
      {"\"A1\"&A1&'it''s A1'!A1", 1, 0, "\"A1\"&A2&'it''s A1'!A2"},
      {"SUM(A:B)+SUM($C:D)+SUM(1:2)", 3, 1, "SUM(B:C)+SUM($C:E)+SUM(4:5)"},
      {"Rate*Table1[Amount]+TAB1[x]+[1]Book!A1", 1, 0, "Rate*Table1[Amount]+TAB1[x]+[1]Book!A2"},
      {"1.5E+3+IF(TRUE,#REF!,2)", 5, 5, "1.5E+3+IF(TRUE,#REF!,2)"},
      {"XFD1", 0, 1, nullptr},
      {"A1048576", 1, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.formula);
    std::string moved;
    ASSERT_EQ(ShiftFormulaReferences(row.formula, row.rows, row.cols, &moved),
              row.moved != nullptr);
    if (row.moved) EXPECT_EQ(moved, row.moved);
  }
}

TEST_F(XlsxWorkbookTest, PartsAreReadAsStreamsWithinLimits) {
  // A part that declares almost 4 GB is read as what it holds.
  CXlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(Make("liar")))) << plat::ToUtf8(book.LastError());
  std::wstring text;
  ASSERT_TRUE(book.GetSheet(0)->ReadStr(0, 1, &text));
  EXPECT_EQ(text, L"What");

  // 3 MiB of blanks in 8 KB: over the expansion ratio of 200.
  const std::wstring bomb = WinPath(Make("bomb"));
  EXPECT_FALSE(book.Load(bomb));
  EXPECT_TRUE(book.FailureIsFinal());
  EXPECT_NE(book.LastError().find(L"expands more than 200 times"), std::wstring::npos)
      << plat::ToUtf8(book.LastError());
  {
    kxtest::ScopedSetting ratio(kSettingMaxPartRatio, L"100000");
    EXPECT_TRUE(book.Load(bomb)) << plat::ToUtf8(book.LastError());
    kxtest::ScopedSetting size(kSettingMaxPartBytes, L"1000000");
    EXPECT_FALSE(book.Load(bomb));
    EXPECT_NE(book.LastError().find(L"expands beyond 1000000 bytes"), std::wstring::npos)
        << plat::ToUtf8(book.LastError());
  }
  EXPECT_TRUE(book.Load(WinPath(Make("headers"))));
}

TEST(XlsxDateFormat, TellsDatesAndTimesFromNumbers) {
  const struct {
    const wchar_t* code;
    bool date;
  } rows[] = {
      {L"General", false},         {L"0.00", false},          {L"0.00%", false},
      {L"#,##0 \"days\"", false},  {L"0.00E+00", false},      {L"[Red]0.00", false},
      {L"d-mmm-yy", true},         {L"yyyy-mm-dd", true},     {L"hh:mm AM/PM", true},
      {L"[h]:mm:ss", true},        {L"[$-409]mmmm d, yyyy", true}, {L"\\d0", false},
      {L"0;[Red]-0;\"m\"", false}, {L"_(* #,##0_)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.code));
    EXPECT_EQ(IsDateFormatCode(row.code), row.date);
  }
  EXPECT_TRUE(IsBuiltInDateFormat(14));
  EXPECT_TRUE(IsBuiltInDateFormat(22));
  EXPECT_FALSE(IsBuiltInDateFormat(10));
  EXPECT_FALSE(IsBuiltInDateFormat(49));
}

}  // namespace
