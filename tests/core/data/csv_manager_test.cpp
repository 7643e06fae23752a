/*
 * Exercises the manager that hands out the data sets of one scenario and saves and restores their
 * current lines in an XML position file. CSV files are real ones in a temporary folder, while
 * Excel sets are a fake, built through the factory hook, whose static journal shows which calls
 * the manager made and in what order. The fixture points the program's current directory at that
 * folder, so bare names such as pos_csv.xml resolve there. A round trip runs from the requested
 * data sets through SavePositions to LoadPositions in a second manager. Saved files are also read
 * by Python's XML parser, so the writer is not judged by its own reader alone.
 */
#include "core/data/csv_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/csv_dataset.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace {

// An Excel data set as the manager sees it, with a journal of what was asked of it.
class FakeExcel : public ExcelDatasetEntry {
 public:
  // Static because the manager creates the instances itself and a test has no object to ask
  // beforehand. It outlives a test, so SetUp clears it, and tests clear it again just before the
  // calls they compare.
  static inline std::vector<std::wstring> journal;
  // Result of the next Open. Setting it to false plays a workbook that fails to load.
  static inline bool loads = true;
  // One past the last row: with headers ending at row 1, a bound of 10 gives the data rows 1 to 9,
  // counted from 0.
  static inline int32_t rowBound = 10;

  // A plain static function, so that its address can be given to SetExcelDatasetFactory.
  static ExcelDatasetEntry* Make() { return new FakeExcel(); }

  // Journals the request before the outcome is known, so a failed open leaves an entry as well.
  // The opening is kept whole because GetOpening returns it and the position file is expected to
  // hold its fields.
  bool Open(const ExcelDatasetOpening& opening) override {
    m_opening = opening;
    journal.push_back(L"open " + opening.handleName + L" " + opening.fileName + L" [" +
                      opening.sheetName + L"] " + opening.delimiter + L" " +
                      std::to_wstring(opening.headersStartRow) + L"-" +
                      std::to_wstring(opening.headersEndRow));
    m_loaded = loads;
    m_row = opening.headersEndRow;  // the header's last row, 0-based: one before the first data row
    return m_loaded;
  }
  bool IsLoaded() const override { return m_loaded; }
  ExcelDatasetOpening GetOpening() const override { return m_opening; }
  bool GetPersist() const override { return m_persist; }
  void SetPersist(bool persist) override { m_persist = persist; }
  int32_t GetCurrentRow() const override { return m_row; }
  void SetCurrentRow(int32_t row) override { m_row = row; }
  // Header rows count from 1 and data rows from 0, so the number of the last header row is also
  // the index of the row below it: headers 2-3 give 3, the sheet's fourth row.
  int32_t GetFirstDataRow() const override { return m_opening.headersEndRow; }
  int32_t GetRowBound() const override { return rowBound; }
  // Moves for "first" and "next"; other directions are journaled without a move. The journal holds
  // the row after the move, and "next" is not stopped at rowBound.
  bool Traverse(const std::wstring& direction) override {
    if (direction == L"first") m_row = GetFirstDataRow();
    if (direction == L"next") ++m_row;
    journal.push_back(L"traverse " + direction + L" -> " + std::to_wstring(m_row));
    return true;
  }
  void ReadCurrentLine(bool) override { journal.push_back(L"read " + std::to_wstring(m_row)); }

 private:
  ExcelDatasetOpening m_opening;
  bool m_loaded = false;
  bool m_persist = false;
  int32_t m_row = 0;
};

class CsvManagerTest : public ::testing::Test {
 protected:
  // The old current directory is read before it is replaced, since TearDown puts it back. The
  // fake's statics are reset here because a test may have changed them. The log level goes up to 3
  // for the tests that look for messages on the console.
  void SetUp() override {
    previous = CFileManager::GetInstance()->GetMyCurrentDirectory();
    CFileManager::GetInstance()->SetMyCurrentDirectory(Windows(dir.path()));
    SetExcelDatasetFactory(&FakeExcel::Make);
    FakeExcel::journal.clear();
    FakeExcel::loads = true;
    FakeExcel::rowBound = 10;
    CLogManager::s_logLevel = 3;
    CLogManager::GetInstance()->Open(Windows(dir.path() / "run.log"));
  }
  // Runs before the fixture's members are destroyed, so the log is closed while the temporary
  // folder still exists. The factory, log level and current directory are shared by the whole
  // process and would otherwise leak into later tests.
  void TearDown() override {
    CLogManager::GetInstance()->Close();
    CLogManager::s_logLevel = 1;
    SetExcelDatasetFactory(nullptr);
    CFileManager::GetInstance()->SetMyCurrentDirectory(previous);
  }

  // The manager is given paths in Windows form, while std::filesystem works with native ones.
  static std::wstring Windows(const std::filesystem::path& path) {
    return plat::FromNativePath(path.string());
  }
  // A manager of its own for each test: the registry lives as long as the process.
  CCsvManager* NewManager() {
    return CCsvManager::GetInstance(
        L"scenario_" + plat::FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        L".xml");
  }
  // The position file as Python's xml.etree reads it: one line for the root and one per child,
  // tag then attributes in document order.
  std::string ReadWithPython(const std::filesystem::path& file) {
    // repr(e.tail) makes the white space after an element visible: '\n\t' between two children and
    // None after the last one. Attributes keep their document order, so a reordered writer would
    // fail too.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.tag, sorted(root.attrib.items()))\n"
        "for e in root:\n"
        "    print(e.tag, ' '.join(k + '=' + v for k, v in e.attrib.items()), repr(e.tail))\n";
    kxtest::WriteFile(dir.path() / "read.py", script);
    return kxtest::RunCommand("python3 " + (dir.path() / "read.py").string() + " " + file.string());
  }

  kxtest::TempDir dir;
  std::wstring previous;
  plat::VirtualClock clock;
  // Declared after clock, which it takes in its constructor: members are built in this order and
  // destroyed in reverse.
  plat::ScopedClock useClock{clock};
};

// The registry ignores case in scenario file names: Main.XML and main.xml give the same pointer.
// An empty name throws with code 0 instead of making a manager.
TEST_F(CsvManagerTest, OneManagerPerScenarioFileName) {
  CCsvManager* manager = CCsvManager::GetInstance(L"Main.XML");
  EXPECT_EQ(CCsvManager::GetInstance(L"main.xml"), manager);
  EXPECT_NE(CCsvManager::GetInstance(L"other.xml"), manager);
  kxtest::ExpectQelError([] { CCsvManager::GetInstance(L""); }, 0,
                         L"empty scenariofilename in csvmanager");
}

TEST_F(CsvManagerTest, DataSetsAreSharedByFileNameWithAWarning) {
  kxtest::WriteFile(dir.path() / "a" / "data.csv", "h\nfrom a\n");
  kxtest::WriteFile(dir.path() / "b" / "data.csv", "h\nfrom b\n");
  CCsvManager* manager = NewManager();
  // The first path asked for under a file name decides which file is read. Later requests for
  // data.csv in another folder get this same object, still on folder a.
  CCsvDataset* first = manager->GetCsvDataset(Windows(dir.path() / "a" / "data.csv"));

  testing::internal::CaptureStdout();
  CCsvDataset* second = manager->GetCsvDataset(Windows(dir.path() / "b" / "data.csv"));
  // Asking for b again and then for a must add nothing to the console: the captured text is
  // compared whole and holds a single warning.
  manager->GetCsvDataset(Windows(dir.path() / "b" / "data.csv"));
  manager->GetCsvDataset(Windows(dir.path() / "a" / "data.csv"));
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(first, second);
  EXPECT_EQ(manager->m_CsvList.size(), 1u);
  EXPECT_EQ(first->m_FilePath, Windows(dir.path() / "a" / "data.csv"));
  EXPECT_EQ(console, "[WARNING]: " + plat::ToUtf8(Windows(dir.path() / "b" / "data.csv")) +
                         " is served by the data set of " +
                         plat::ToUtf8(Windows(dir.path() / "a" / "data.csv")) +
                         ": data sets of one scenario are shared by file name\n");
}

// The list and the map are checked separately, because an entry left in either would let a later
// request find a data set that was not opened.
TEST_F(CsvManagerTest, FailedOpenRegistersNothing) {
  CCsvManager* manager = NewManager();
  kxtest::ExpectQelError([&] { manager->GetCsvDataset(L"missing.csv"); }, 0, testing::_);
  EXPECT_TRUE(manager->m_CsvList.empty());
  EXPECT_TRUE(manager->m_CsvMap.empty());
}

// Covers the escaping of & and < in names, the choice of what is saved, the order of the elements
// and the replacement of an older file.
TEST_F(CsvManagerTest, PositionFileReadByPythonXml) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n3\n");
  kxtest::WriteFile(dir.path() / "two & <more>.csv", "h\n1\n");
  kxtest::WriteFile(dir.path() / "loop.csv", "h\n1\n");
  CCsvManager* manager = NewManager();
  CCsvDataset* one = manager->GetCsvDataset(L"one.csv");
  manager->GetCsvDataset(L"two & <more>.csv");
  // A CSV set is saved unless m_Persist is cleared, so loop.csv must be missing from the output.
  // The fake Excel sets start the other way round: Hidden is left out because nobody calls
  // SetPersist(true) on it.
  manager->GetCsvDataset(L"loop.csv")->m_Persist = false;
  one->NextLine();
  one->NextLine();
  // Zeta is requested before Alpha, yet the file lists Alpha first: Excel sets come out by handle,
  // CSV sets in the order they were requested. Their rows are where opening left them, 2 for
  // headers 1-2 and 1 for headers 1-1.
  manager->GetExcelDataset(L"Zeta", L"z.xlsx", L"S", L";", 1, 2, false)->SetPersist(true);
  manager->GetExcelDataset(L"Alpha", L"a.xls", L"", L":", 1, 1, false)->SetPersist(true);
  manager->GetExcelDataset(L"Hidden", L"h.xls", L"", L":", 1, 1, false);

  kxtest::WriteFile(dir.path() / "main_csv.xml", "old content");
  manager->SavePositions(L"main_csv.xml");

  const std::string folder = plat::ToUtf8(Windows(dir.path()));
  EXPECT_EQ(ReadWithPython(dir.path() / "main_csv.xml"),
            "csvmanager []\n"
            "csvfile name=" + folder + "\\one.csv lastlineused=2 '\\n\\t'\n"
            "csvfile name=" + folder + "\\two & <more>.csv lastlineused=-1 '\\n\\t'\n"
            "excelfile filename=a.xls handlename=Alpha sheetname= delimiter=: headersstartrow=1 "
            "headersendrow=1 lastusedrow=1 '\\n\\t'\n"
            "excelfile filename=z.xlsx handlename=Zeta sheetname=S delimiter=; headersstartrow=1 "
            "headersendrow=2 lastusedrow=2 None\n");
  const std::string text = kxtest::ReadFile(dir.path() / "main_csv.xml");
  // rfind with position 0 can match at the start alone, so this tests that the text begins with
  // the XML declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u);
  // A finished save must leave no .tmp file beside the position file.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(CsvManagerTest, SaveFailureIsReportedAndKeepsTheOldFile) {
  CCsvManager* manager = NewManager();
  // A folder in the way is not a position file: it is neither replaced nor written into.
  std::filesystem::create_directory(dir.path() / "taken_csv.xml");
  kxtest::ExpectQelError([&] { manager->SavePositions(L"taken_csv.xml"); }, CQelException::kSystem,
                         testing::StartsWith(L"cannot write the data-set position file "
                                             L"taken_csv.xml: checking the file failed: "));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken_csv.xml"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // With the folder missing, the save fails at a different step than above, so the message says
  // "creating" and not "checking".
  kxtest::ExpectQelError([&] { manager->SavePositions(L"no\\such\\folder_csv.xml"); },
                         CQelException::kSystem, testing::HasSubstr(L"creating"));
}

// Saves two CSV sets and one Excel set, deletes one CSV file, and restores the rest in a manager
// that knows none of them.
TEST_F(CsvManagerTest, PositionsSurviveARoundTrip) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n3\n");
  kxtest::WriteFile(dir.path() / "gone.csv", "h\n1\n");
  CCsvManager* saving = NewManager();
  CCsvDataset* one = saving->GetCsvDataset(L"one.csv");
  one->NextLine();
  one->NextLine();
  saving->GetCsvDataset(L"gone.csv")->NextLine();
  saving->GetExcelDataset(L"Book", L"b.xlsx", L"Sheet1", L"/", 2, 3, false)->SetPersist(true);
  // The handle is already known, so the empty file name and zero header rows are ignored and the
  // existing entry comes back. This is the way to reach it and set its row to 6.
  saving->GetExcelDataset(L"Book", L"", L"", L"", 0, 0, false)->SetCurrentRow(6);
  saving->SavePositions(L"pos_csv.xml");
  std::filesystem::remove(dir.path() / "gone.csv");

  CCsvManager* restoring = CCsvManager::GetInstance(L"restoring_round_trip.xml");
  FakeExcel::journal.clear();
  restoring->LoadPositions(L"pos_csv.xml");
  ASSERT_EQ(restoring->m_CsvList.size(), 1u) << "the vanished file is skipped";
  EXPECT_EQ(restoring->m_CsvList[0]->m_CurrentLine, 2);
  // Row 6 lies within the fake's range of 3 to 9 and is taken over; the manager then steps to 7
  // and reads it, so the script goes on with the line after the saved one. No "traverse first" may
  // appear.
  EXPECT_EQ(FakeExcel::journal, (std::vector<std::wstring>{L"open Book b.xlsx [Sheet1] / 2-3",
                                                           L"traverse next -> 7", L"read 7"}));
  ASSERT_EQ(restoring->m_ExcelMap.count(L"Book"), 1u);
  // The restored set must be persistent again, or the next save would drop it.
  EXPECT_TRUE(restoring->m_ExcelMap[L"Book"]->GetPersist());

  // A known handle only gets its row back.
  FakeExcel::journal.clear();
  // Row 3 differs from the saved 6, so the check below shows that loading set the row. The empty
  // journal shows that it neither reopened, stepped nor read.
  restoring->m_ExcelMap[L"Book"]->SetCurrentRow(3);
  restoring->LoadPositions(L"pos_csv.xml");
  EXPECT_TRUE(FakeExcel::journal.empty());
  EXPECT_EQ(restoring->m_ExcelMap[L"Book"]->GetCurrentRow(), 6);
}

TEST_F(CsvManagerTest, UnchangedPositionsAreNotWrittenAgain) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n");
  CCsvManager* manager = NewManager();
  CCsvDataset* one = manager->GetCsvDataset(L"one.csv");
  one->NextLine();
  const auto file = dir.path() / "same_csv.xml";
  // Identifies the file itself. Comparing bytes could not tell a skipped write from a rewrite with
  // the same content.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return st.st_ino;
  };
  manager->SavePositions(L"same_csv.xml");
  const std::string first = kxtest::ReadFile(file);
  const auto written = inode();
  // The same positions: the file stays the one written (a rename would bring another inode).
  manager->SavePositions(L"same_csv.xml");
  EXPECT_EQ(inode(), written);
  EXPECT_EQ(kxtest::ReadFile(file), first);
  // A moved line replaces it.
  one->NextLine();
  manager->SavePositions(L"same_csv.xml");
  EXPECT_NE(inode(), written);
  EXPECT_NE(kxtest::ReadFile(file).find("lastlineused=\"2\""), std::string::npos) << kxtest::ReadFile(file);
}

// The document saved last serves the same positions again, but the file is still checked: one
// changed or removed since is written anew, with the bytes the first save wrote.
TEST_F(CsvManagerTest, SamePositionsRewriteAFileChangedSince) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n");
  CCsvManager* manager = NewManager();
  manager->GetCsvDataset(L"one.csv")->NextLine();
  const auto file = dir.path() / "kept_csv.xml";
  manager->SavePositions(L"kept_csv.xml");
  const std::string first = kxtest::ReadFile(file);
  // Makes sure the reference bytes hold the position; the comparisons below would otherwise prove
  // little.
  ASSERT_NE(first.find("lastlineused=\"1\""), std::string::npos) << first;
  // Well-formed XML with no entries, so nothing but a comparison with the file's content can show
  // that it is out of date.
  kxtest::WriteFile(file, "<?xml version=\"1.0\"?>\n<csvmanager/>\n");
  manager->SavePositions(L"kept_csv.xml");
  EXPECT_EQ(kxtest::ReadFile(file), first);
  std::filesystem::remove(file);
  manager->SavePositions(L"kept_csv.xml");
  EXPECT_EQ(kxtest::ReadFile(file), first);
  // Another file of the same positions gets the same bytes.
  manager->SavePositions(L"other_csv.xml");
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "other_csv.xml"), first);
}

// Loading must neither throw nor move a line when the file is absent, cut off in the middle of a
// tag, or names its data set through an XML entity.
TEST_F(CsvManagerTest, MissingOrBrokenPositionFileRestoresNothing) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n");
  CCsvManager* manager = NewManager();
  CCsvDataset* one = manager->GetCsvDataset(L"one.csv");
  one->m_CurrentLine = 1;
  manager->LoadPositions(L"absent_csv.xml");
  kxtest::WriteFile(dir.path() / "broken_csv.xml", "<csvmanager><csvfile name=\"one.csv\"");
  manager->LoadPositions(L"broken_csv.xml");
  kxtest::WriteFile(dir.path() / "entity_csv.xml",
                    "<?xml version=\"1.0\"?><!DOCTYPE csvmanager [<!ENTITY n \"one.csv\">]>"
                    "<csvmanager><csvfile name=\"&n;\" lastlineused=\"0\"/></csvmanager>");
  manager->LoadPositions(L"entity_csv.xml");
  EXPECT_EQ(one->m_CurrentLine, 1);
}

// The reader passes over text, comments and elements of other names, accepts attribute names in
// any case, and takes the leading digits of a number: "2abc" gives 2. The data set is not open
// beforehand, so loading creates it.
TEST_F(CsvManagerTest, ReadingPositionElements) {
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n");
  kxtest::WriteFile(dir.path() / "pos_csv.xml",
                    "<?xml version=\"1.0\"?>\n<csvmanager>text<other name=\"one.csv\" lastlineused=\"1\"/>"
                    "<!-- note --><csvfile NAME=\"one.csv\" LastLineUsed=\"2abc\"/></csvmanager>");
  CCsvManager* manager = NewManager();
  manager->LoadPositions(L"pos_csv.xml");
  ASSERT_EQ(manager->m_CsvList.size(), 1u);
  EXPECT_EQ(manager->m_CsvList[0]->m_CurrentLine, 2);
}

TEST_F(CsvManagerTest, ExcelDataSets) {
  CCsvManager* manager = NewManager();
  // An unknown handle with an empty file name gives null. An open that fails gives null as well
  // and leaves the map empty, so the handle can be used again below.
  EXPECT_EQ(manager->GetExcelDataset(L"H", L"", L"", L":", 1, 1, false), nullptr);
  FakeExcel::loads = false;
  EXPECT_EQ(manager->GetExcelDataset(L"H", L"x.xls", L"", L":", 1, 1, false), nullptr);
  EXPECT_TRUE(manager->m_ExcelMap.empty());
  FakeExcel::loads = true;
  FakeExcel::journal.clear();
  ExcelDatasetEntry* first = manager->GetExcelDataset(L"H", L"x.xls", L"", L":", 1, 1, false);
  EXPECT_EQ(FakeExcel::journal, (std::vector<std::wstring>{L"open H x.xls [] : 1-1",
                                                           L"traverse first -> 1", L"read 1"}));
  // With the last argument false, a known handle wins over the new file name. With true, as in the
  // next call, y.xls takes its place under the same handle and the map stays at one entry.
  EXPECT_EQ(manager->GetExcelDataset(L"H", L"y.xls", L"", L":", 1, 1, false), first);
  ExcelDatasetEntry* redefined = manager->GetExcelDataset(L"H", L"y.xls", L"", L":", 1, 1, true);
  EXPECT_EQ(redefined->GetOpening().fileName, L"y.xls");
  EXPECT_EQ(manager->m_ExcelMap.size(), 1u);
}

// With data rows 1 to 9, a saved row from 1 to 8 is taken as it is. 9 is the last row, so the
// result is 0, one before the first data row, and the next step starts over at 1. Saved values 0,
// 10 and -1 are out of range and keep the current row 5.
TEST(RestoredExcelRow, Rule) {
  struct Case {
    int32_t v, current, expected;
  } cases[] = {{1, 5, 1}, {8, 5, 8}, {9, 5, 0}, {0, 5, 5}, {10, 5, 5}, {-1, 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(RestoredExcelRow(c.v, c.current, /*firstDataRow=*/1, /*rowBound=*/10), c.expected);
  }
}

}  // namespace

namespace {

// Saved lines no run can write (beyond the int range's end, below -1, past the last row) are a
// corrupted entry: logged, and the data set starts over at its first data line.
TEST_F(CsvManagerTest, OutOfRangeSavedLinesStartOver) {
  struct Row {
    const char* saved;
    int32_t restored;
    bool logged;
  };
  const Row rows[] = {
      {"2147483647", -1, true}, {"-4", -1, true}, {"-2", -1, true}, {"4", -1, true},
      {"-1", -1, false},        {"3", 3, false},  {"0", 0, false},
  };
  kxtest::WriteFile(dir.path() / "one.csv", "h\n1\n2\n3\n");
  CCsvManager* manager = NewManager();
  CCsvDataset* one = manager->GetCsvDataset(L"one.csv");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saved);
    kxtest::WriteFile(dir.path() / "pos_csv.xml",
                      std::string("<csvmanager><csvfile name=\"one.csv\" lastlineused=\"") +
                          row.saved + "\"/></csvmanager>");
    // 2 is not among the expected results, so a load that left the line untouched would be
    // noticed.
    one->m_CurrentLine = 2;
    testing::internal::CaptureStdout();
    manager->LoadPositions(L"pos_csv.xml");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(one->m_CurrentLine, row.restored);
    EXPECT_EQ(console.find("Corrupted entry in the data-set position file") != std::string::npos,
              row.logged)
        << console;
    // Whatever was restored, the next step must land on a real data line. From 3 that means going
    // back into the file instead of on to 4.
    one->NextLine();
    EXPECT_GE(one->m_CurrentLine, 1);
    EXPECT_LE(one->m_CurrentLine, 3);
  }
}

}  // namespace
