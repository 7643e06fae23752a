// The .xlsx workbook layer against openpyxl: workbooks that openpyxl (or a hand-written
// package shaped like a spreadsheet program's) wrote are read by us, and what we write back is
// read by openpyxl, with every part we did not touch unchanged.
#include "core/data/xlsx_workbook.h"

#include "core/data/xls_conversion.h"
#include "core/data/xlsx_formula.h"
#include "platform/base/settings.h"
#include "platform/process/command_line.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"
#include "xlsx_oracle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(Make("cells")))) << plat::ToUtf8(book.LastError());
  ASSERT_EQ(book.SheetCount(), 2);
  EXPECT_EQ(book.GetSheet(0)->Name(), L"Intro");
  EXPECT_EQ(book.ActiveSheet(), 1);
  Worksheet* s = book.GetSheet(1);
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
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(Make("shared")))) << plat::ToUtf8(book.LastError());
  Worksheet* s = book.GetSheet(book.ActiveSheet());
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
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  Worksheet* s = book.GetSheet(1);
  WorkbookFormat* dateFormat = s->CellFormat(1, 2);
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

  XlsxWorkbook again;
  ASSERT_TRUE(again.Load(WinPath(path)));
  std::wstring text;
  ASSERT_TRUE(again.GetSheet(1)->ReadStr(1, 8, &text));
  EXPECT_EQ(text, L"  edges  ");
  EXPECT_FALSE(again.GetSheet(1)->IsFormula(1, 5));
  EXPECT_EQ(again.GetSheet(1)->LastRow(), 12);
}

TEST_F(XlsxWorkbookTest, TextsXmlCannotHoldSurviveTheRoundTrip) {
  const std::string path = Make("cells");
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  const std::wstring texts[] = {L"a\x01" L"b\x1f", L"_x0041_ stays", L"two\nlines", L""};
  for (size_t i = 0; i < std::size(texts); ++i)
    ASSERT_TRUE(book.GetSheet(0)->WriteStr(2 + static_cast<int32_t>(i), 0, texts[i], nullptr,
                                           CellKind::String));
  ASSERT_TRUE(book.Save(WinPath(path)));
  EXPECT_NE(OracleDump(path).find("\"Intro\""), std::string::npos) << "openpyxl reads it";
  XlsxWorkbook again;
  ASSERT_TRUE(again.Load(WinPath(path)));
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::wstring text;
    ASSERT_TRUE(again.GetSheet(0)->ReadStr(2 + static_cast<int32_t>(i), 0, &text));
    EXPECT_EQ(text, texts[i]);
  }
}

TEST_F(XlsxWorkbookTest, OverwrittenFormulaTakesTheCalculationChainAway) {
  const std::string path = Make("shared");
  XlsxWorkbook book;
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
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path)));
  ASSERT_TRUE(book.GetSheet(0)->WriteStr(2, 0, L"Cid", nullptr, CellKind::String));
  const std::string copy = dir.str() + "/copy.xlsx";
  ASSERT_TRUE(book.Save(WinPath(copy)));
  EXPECT_EQ(kxtest::ReadFile(path), original);
  EXPECT_NE(OracleDump(copy).find(R"("A3": ["s", "Cid", "General"])"), std::string::npos);
}

TEST_F(XlsxWorkbookTest, Failures) {
  XlsxWorkbook book;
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
  Worksheet* s = book.GetSheet(0);
  EXPECT_FALSE(s->WriteNum(-1, 0, 1, nullptr));
  EXPECT_FALSE(s->WriteStr(0, 16384, L"x", nullptr, CellKind::String));
  EXPECT_FALSE(s->WriteNum(0, 0, std::nan(""), nullptr));
}

TEST_F(XlsxWorkbookTest, OverwritingTheFirstCellOfASharedFormulaGivesTheOthersTheirOwn) {
  const std::string path = Make("sharedformula");
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(path))) << plat::ToUtf8(book.LastError());
  Worksheet* s = book.GetSheet(0);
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
  XlsxWorkbook again;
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
    // Without LibreOffice the failure says what to install, and is not retried. The workbook
    // is the same with one free sector more at its end: the process keeps the conversions of
    // the bytes it converted already (an earlier test's), which need no LibreOffice.
    const std::string unconverted = dir.str() + "/unconverted.xls";
    {
      std::filesystem::copy_file(xls, unconverted);
      std::ofstream out(unconverted, std::ios::binary | std::ios::app);
      out << std::string(512, '\0');
    }
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.str() + "/no-programs-here").c_str(), 1);
    XlsxWorkbook book;
    EXPECT_FALSE(book.Load(WinPath(unconverted)));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(book.FailureIsFinal());
    EXPECT_NE(book.LastError().find(L"is a binary .xls workbook, which cannot be read: LibreOffice "
                                    L"is needed to read and write binary .xls workbooks: install "
                                    L"the Debian package libreoffice-calc-nogui"),
              std::wstring::npos)
        << plat::ToUtf8(book.LastError());
  }
  if (plat::FindOnPath("soffice").empty()) GTEST_SKIP() << "soffice is not installed";
  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(xls))) << plat::ToUtf8(book.LastError());
  Worksheet* s = book.GetSheet(0);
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

// A folder with a stand-in "soffice" first on PATH that notes every start (one line per
// argument, "--" after the last) and runs the real converter.
class ConverterLog {
 public:
  explicit ConverterLog(const std::filesystem::path& folder)
      : m_log(folder / "soffice.log"),
        m_path("PATH", (folder / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    kxtest::WriteFile(folder / "bin" / "soffice",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                          m_log.string() + "'\necho -- >> '" + m_log.string() +
                          "'\nexec /usr/bin/soffice \"$@\"\n");
    std::filesystem::permissions(folder / "bin" / "soffice", std::filesystem::perms::owner_all);
  }
  int Starts() const {
    std::istringstream lines(kxtest::ReadFile(m_log));
    int starts = 0;
    for (std::string line; std::getline(lines, line);) starts += line == "--";
    return starts;
  }
  std::string Text() const { return kxtest::ReadFile(m_log); }

 private:
  std::filesystem::path m_log;
  kxtest::ScopedEnv m_path;
};

struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

// The .xls road: the converter never sees the workbook's name, runs once for any number of
// loads of the same bytes and once per save, finds its profile under a temporary folder whose
// path holds a blank, "#" and "%41", and the saved workbook is private whatever the umask.
TEST_F(XlsxWorkbookTest, BinaryRoadKeepsNamesPrivateAndConvertsOncePerLoadAndSave) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice is not installed";
  EXPECT_EQ(xls::FileUrl("/tmp/a b#c%41/\xc3\xa4-_.~"), "file:///tmp/a%20b%23c%2541/%C3%A4-_.~");
  ConverterLog converter(dir.path());
  const std::filesystem::path tmp = dir.path() / "tmp a#b%41";
  std::filesystem::create_directories(tmp);
  kxtest::ScopedEnv tmpdir("TMPDIR", tmp.string());
  ScopedUmask umask(0);
  const std::string xls = dir.str() + "/Secret123.xls";
  std::filesystem::copy_file(std::string(KX_FIXTURES) + "/excel/people.xls", xls);
  int loads = 0;
  {
    // An earlier test of this process may have converted the same bytes already: then no
    // start at all.
    XlsxWorkbook first, second;
    ASSERT_TRUE(first.Load(WinPath(xls))) << plat::ToUtf8(first.LastError());
    loads = converter.Starts();
    EXPECT_LE(loads, 1);
    ASSERT_TRUE(second.Load(WinPath(xls))) << plat::ToUtf8(second.LastError());
    EXPECT_EQ(converter.Starts(), loads);
    EXPECT_EQ(second.GetSheet(0)->ReadNum(1, 1), 7);
    ASSERT_TRUE(first.GetSheet(0)->WriteStr(2, 0, L"\u00c4nderung", nullptr, CellKind::String));
    ASSERT_TRUE(first.Save(WinPath(xls))) << plat::ToUtf8(first.LastError());
    EXPECT_EQ(converter.Starts(), loads + 1);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(xls.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(xls::IsBinaryWorkbook(xls));
  {
    // The file changed: the next load converts it again, once, and reads what was written.
    XlsxWorkbook again;
    ASSERT_TRUE(again.Load(WinPath(xls))) << plat::ToUtf8(again.LastError());
    std::wstring text;
    ASSERT_TRUE(again.GetSheet(0)->ReadStr(2, 0, &text));
    EXPECT_EQ(text, L"\u00c4nderung");
    EXPECT_EQ(converter.Starts(), loads + 2);
  }
  const std::string log = converter.Text();
  EXPECT_EQ(log.find("Secret123"), std::string::npos) << log;
  // The profile's URL names a folder that exists (the conversions worked through it); what the
  // books made is gone with them, and nothing was made beside the temporary folder.
  const size_t at = log.find("-env:UserInstallation=file://");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string url = log.substr(at + 29, log.find('\n', at) - at - 29);
  std::string profile;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      profile += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      profile += url[i];
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(profile)) << profile;
  size_t inTmp = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    ++inTmp;
    EXPECT_EQ(entry.path().string(), profile) << "left behind";
  }
  EXPECT_LE(inTmp, 1u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "tmp a#b%41" || name == "bin" || name == "soffice.log" || name == "Secret123.xls")
        << name;
  }
}

// Another user's links in a folder open to all: a root run neither writes through a link at
// the old fixed name beside the workbook nor replaces a workbook that is the user's link.
TEST_F(XlsxWorkbookTest, BinarySaveFollowsNoLinkOfAnotherUser) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away second user";
  const std::string user = "kxxls" + std::to_string(::getpid() % 100000);
  ASSERT_EQ(std::system(("useradd -M -s /usr/sbin/nologin " + user + " 2>/dev/null").c_str()), 0);
  struct Remove {
    std::string user;
    ~Remove() { std::system(("userdel " + user + " 2>/dev/null").c_str()); }
  } remove{user};
  ::chmod(dir.str().c_str(), 0755);
  const std::filesystem::path shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string victim = dir.str() + "/victim";
  kxtest::WriteFile(victim, "victim");
  const std::string xls = (shared / "book.xls").string();
  std::filesystem::copy_file(std::string(KX_FIXTURES) + "/excel/people.xls", xls);
  const std::string plant = "setpriv --reuid=" + user + " --regid=" + user +
                            " --clear-groups sh -c 'ln -s " + victim + " " + xls + ".kx-new && ln -s " +
                            victim + " " + (shared / "theirs.xls").string() + "'";
  ASSERT_EQ(std::system(plant.c_str()), 0) << plant;

  XlsxWorkbook book;
  ASSERT_TRUE(book.Load(WinPath(xls))) << plat::ToUtf8(book.LastError());
  ASSERT_TRUE(book.GetSheet(0)->WriteNum(3, 1, 42, nullptr));
  EXPECT_FALSE(book.Save(WinPath((shared / "theirs.xls").string())));
  EXPECT_NE(book.LastError().find(L"symbolic link"), std::wstring::npos) << plat::ToUtf8(book.LastError());
  ASSERT_TRUE(book.Save(WinPath(xls))) << plat::ToUtf8(book.LastError());
  EXPECT_EQ(kxtest::ReadFile(victim), "victim");
  struct stat st {};
  ASSERT_EQ(::lstat(xls.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(xls::IsBinaryWorkbook(xls));
  ASSERT_EQ(::lstat((xls + ".kx-new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left as it was";
}

// What carries the compound-file signature but is no whole binary workbook is refused as the
// .xlsx road refuses damage, before any converter is asked (none is on PATH here).
TEST_F(XlsxWorkbookTest, DamagedBinaryWorkbooksAreRefused) {
  const std::string people = kxtest::ReadFile(std::string(KX_FIXTURES) + "/excel/people.xls");
  std::wstring why;
  EXPECT_TRUE(xls::CheckBinaryWorkbook(people, &why)) << plat::ToUtf8(why);
  std::string noise = people.substr(0, 512);
  uint32_t state = 12345;
  while (noise.size() < people.size()) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 16);
  }
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"noise", noise},
      {"half", people.substr(0, people.size() / 2)},
      {"header only", people.substr(0, 512)},
      {"zeros", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')},
      {"last sector cut", people.substr(0, people.size() - 512)},
  };
  kxtest::ScopedEnv path("PATH", dir.str() + "/no-programs-here");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir.str() + "/damaged.xls";
    kxtest::WriteFile(file, row.bytes);
    XlsxWorkbook book;
    EXPECT_FALSE(book.Load(WinPath(file)));
    EXPECT_TRUE(book.FailureIsFinal());
    EXPECT_NE(book.LastError().find(L"workbook " + WinPath(file) + L" is damaged or is no .xlsx workbook ("),
              std::wstring::npos)
        << plat::ToUtf8(book.LastError());
  }
}

// Folders of conversions that ended runs left (a killed run removes nothing) go at the first
// conversion folder of the next run, however short ago the run ended; the ones of a run that
// still holds them, one just being made (not locked yet, under the name it is made with),
// links and other names stay, and nothing outside is touched through a link inside.
TEST_F(XlsxWorkbookTest, StaleConversionFoldersOfEndedRunsAreRemoved) {
  const std::filesystem::path tmp = dir.path() / "tmp";
  const std::filesystem::path outside = dir.path() / "outside";
  kxtest::WriteFile(outside / "keep", "keep");
  const auto make = [&](const char* name) {
    std::filesystem::create_directories(tmp / name / "user");
    kxtest::WriteFile(tmp / name / "user" / "file", "x");
    std::filesystem::create_directory_symlink(outside, tmp / name / "user" / "link");
  };
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const char* name : {"kestrix-xls-Old001", "kestrix-xls-Held01", "kestrix-xls-Long001",
                           "kestrix-xls-new-Made01"}) {
    make(name);
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / name).c_str(), old, 0), 0);
  }
  make("kestrix-xls-New001");
  make("kestrix-xls-new-Made02");
  std::filesystem::create_directory_symlink(outside, tmp / "kestrix-xls-Link01");
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "kestrix-xls-Link01").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  const int held = ::open((tmp / "kestrix-xls-Held01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  kxtest::ScopedEnv tmpdir("TMPDIR", tmp.string());
  std::string made;
  {
    xls::WorkFolder folder;
    std::wstring why;
    ASSERT_TRUE(folder.Make(&why)) << plat::ToUtf8(why);
    made = folder.Path();
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  ::close(held);
  EXPECT_FALSE(std::filesystem::exists(made));
  for (const char* name : {"kestrix-xls-Old001", "kestrix-xls-New001", "kestrix-xls-new-Made01"})
    EXPECT_FALSE(std::filesystem::exists(tmp / name)) << name;
  for (const char* name : {"kestrix-xls-Held01", "kestrix-xls-Long001", "kestrix-xls-new-Made02"})
    EXPECT_TRUE(std::filesystem::exists(tmp / name / "user" / "file")) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "kestrix-xls-Link01"));
  EXPECT_EQ(kxtest::ReadFile(outside / "keep"), "keep");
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
    if (row.moved) { EXPECT_EQ(moved, row.moved); }
  }
}

TEST_F(XlsxWorkbookTest, PartsAreReadAsStreamsWithinLimits) {
  // A part that declares almost 4 GB is read as what it holds.
  XlsxWorkbook book;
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
    kxtest::ScopedSetting ratio(plat::setting::kWorkbookMaxPartRatio, L"100000");
    EXPECT_TRUE(book.Load(bomb)) << plat::ToUtf8(book.LastError());
    kxtest::ScopedSetting size(plat::setting::kWorkbookMaxPartBytes, L"1000000");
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
