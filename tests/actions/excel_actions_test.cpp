// The Excel actions over workbooks that openpyxl writes: setting a data set up (file names,
// templates, redefinition), moving, reading and writing its line, the for-each over its lines,
// a block's own Excel data set across iterations, and the errors of each action.
#include "actions/for_each_line_excel_command.h"
#include "actions/read_from_excel.h"
#include "actions/setup_excel.h"
#include "actions/traverse_excel.h"
#include "actions/write_to_excel.h"
#include "core/script/block_command_container.h"
#include "core/data/excel_dataset.h"
#include "core/base/file_manager.h"
#include "core/script/scenario_command_container.h"
#include "action_fixture.h"
#include "../core/base/log_capture.h"
#include "../core/data/xlsx_oracle.h"

#include <cstdlib>
#include <filesystem>
#include <typeinfo>

namespace kxtest {
namespace {

// Plays Excel actions one after another on workbooks in a temporary folder and checks the error
// text, the registered data set, the variables and the cells in the file. Make writes a workbook,
// Setup registers it under the handle Staff, and later Play calls find it again by that handle.
// The data set and its current line carry over from one Play to the next within a test, so the
// order of the calls is part of what is tested.
class ExcelActionsTest : public FlowStage {
 protected:
  void SetUp() override {
    FlowStage::SetUp();
    // Static, so each test's scenario in this process gets another file name: excel_actions_1.xml,
    // then excel_actions_2.xml and so on.
    static int counter = 0;
    scenario.m_FileName = L"excel_actions_" + std::to_wstring(++counter) + L".xml";
    host.m_ScenarioStack.push_back(&scenario);
    Set(L"trace", L"");
  }
  void TearDown() override {
    // The stack holds a pointer to this fixture's own scenario member, so it is emptied before the
    // base class tears down and before the member is destroyed.
    host.m_ScenarioStack.clear();
    FlowStage::TearDown();
  }
  // Without a name the kind also names the file, so a second Make of one kind writes to the same
  // path. A failed write only marks the test as failed; the path is returned all the same.
  std::wstring Make(const std::string& kind, const std::string& name = "") {
    const std::string path = dir.str() + "/" + (name.empty() ? kind : name) + ".xlsx";
    EXPECT_TRUE(OracleMake(kind, path)) << "openpyxl did not write " << kind;
    return WinPath(path);
  }
  /// Loads and runs one action; the error text, or "" when it passed.
  std::wstring Play(const std::wstring& xmlText) {
    // Load puts the new action in the fixture's command member, which is why tests can ask command
    // for its log description right after Play.
    Load(xmlText);
    auto error = Run();
    return error ? error->GetErrorText() : L"";
  }
  // The extra text goes into the element as written, so it must be whole attributes in single
  // quotes.
  std::wstring Setup(const std::wstring& file, const std::wstring& extra = L"") {
    return Play(L"<command type='setupexcel' filename='" + file + L"' handlename='Staff' " +
                extra + L"/>");
  }
  // Uses find, so asking for an unknown handle adds no entry. Null means either that the handle is
  // absent or that its entry is not a CExcelDataset.
  CExcelDataset* Registered(const std::wstring& handle) {
    auto& table = variables.GetExcelDatasets();
    auto it = table.find(handle);
    return it == table.end() ? nullptr : dynamic_cast<CExcelDataset*>(it->second);
  }

  TempDir dir;
  CScenarioCommandContainer scenario;
};

TEST_F(ExcelActionsTest, TheFiveWordsBuildTheirClasses) {
  const struct {
    const wchar_t* word;
    const char* className;
    const wchar_t* typeName;
  } rows[] = {
      {L"setupexcel", typeid(CSetupExcel).name(), L"SetupExcel"},
      {L"traverseexcel", typeid(CTraverseExcel).name(), L"TraversExcel"},
      {L"writetoexcel", typeid(CWriteToExcel).name(), L"WriteExcel"},
      {L"readfromexcel", typeid(CReadFromExcel).name(), L"ReadExcel"},
      {L"foreachline", typeid(CForEachLineExcelCommand).name(), L"Excel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.word));
    // The element has no attributes but its type. Building the action does not check the required
    // ones; that happens when its parameters are loaded.
    IQelCommand* command = Load(L"<command type='" + std::wstring(row.word) + L"'/>");
    ASSERT_NE(command, nullptr);
    // typeid of the dereferenced pointer gives the class of the object itself, so a class derived
    // from the expected one would not pass.
    EXPECT_STREQ(typeid(*command).name(), row.className);
    EXPECT_EQ(command->GetTypeName(), row.typeName);
    EXPECT_TRUE(command->m_CommandWait);
  }
}

TEST_F(ExcelActionsTest, SetUpReadMoveAndWriteBack) {
  const std::wstring path = Make("staff");
  // The sheet is called Staff, as the write error in the next test spells it, so the capitals show
  // that sheet names match without regard to case.
  EXPECT_EQ(Setup(path, L"sheetname='STAFF'"), L"");
  // The description shows the path with forward slashes, not in the Windows form that was passed
  // in.
  EXPECT_EQ(command->GetLogDescription(),
            L"Define Excel Worksheet: " + plat::FromUtf8(dir.str() + "/staff.xlsx"));
  CExcelDataset* set = Registered(L"Staff");
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->m_Persist) << "set up by the action: not in the position file";
  EXPECT_EQ(Var(L"Staff:Name"), L"Ann") << "the first line is read on set-up";

  EXPECT_EQ(Play(L"<command type='traverseexcel' handlename='Staff' traverseto='NEXT'/>"), L"");
  EXPECT_EQ(command->GetLogDescription(), L"GoTo 'next' Line");
  EXPECT_EQ(Var(L"Staff:Name"), L"Ann") << "moving does not read";
  EXPECT_EQ(Play(L"<command type='readfromexcel' handlename='Staff'/>"), L"");
  EXPECT_EQ(command->GetLogDescription(), L"Read From Excel: Staff");
  EXPECT_EQ(Var(L"Staff:Name"), L"Bob");
  EXPECT_EQ(Var(L"Staff:Age"), L"2");

  // Changes the variable alone; the workbook gets the new name only when the write action copies
  // the line's variables into its cells.
  variables.SetVariable(L"Staff:Name", L"Bea", L"script", L"string", L"", false);
  EXPECT_EQ(Play(L"<command type='writetoexcel' handlename='Staff'/>"), L"");
  EXPECT_EQ(command->GetLogDescription(), L"Write To Excel: Staff");
  const std::string dump = OracleDump(plat::ToNativePath(path));
  EXPECT_NE(dump.find(R"("A3": ["s", "Bea", "General"])"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("A2": ["s", "Ann", "General"])"), std::string::npos) << dump;
}

TEST_F(ExcelActionsTest, ATextForANumberCellIsAFailedWriteOfTypeOne) {
  const std::wstring path = Make("staff");
  ASSERT_EQ(Setup(path), L"");
  // The text comes from a secret: the error names the cell and its type, never the value.
  variables.SetVariable(L"Staff:Age", L"forty", L"script", L"string", L"", false, true);
  // The comma drops the result of Load and keeps the error from Run, because this test needs the
  // type and flags that Play would reduce to text.
  auto error = (Load(L"<command type='writetoexcel' handlename='Staff'/>"), Run());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  EXPECT_EQ(error->m_UseMessageAsIs, 1);
  EXPECT_EQ(error->GetErrorText(),
            L"Could not write data to Excel Dataset: Staff: cell B2 of sheet Staff is a number "
            L"cell and takes no text (column staff:age)");
  const std::string dump = OracleDump(plat::ToNativePath(path));
  // The number is still in the file, so the refused write did not blank or convert the cell.
  EXPECT_NE(dump.find(R"("B2": ["n", 42, "General"])"), std::string::npos) << dump;
}

TEST_F(ExcelActionsTest, FileNamesWithoutFolderOrExtension) {
  const std::string docs = dir.str() + "/docs";
  std::filesystem::create_directories(docs);
  ASSERT_TRUE(OracleMake("staff", docs + "/orders.xlsx"));
  ASSERT_TRUE(OracleMake("staff", dir.str() + "/orders.xls"));
  // A file name without a folder is looked up in the documents folder, which this variable points
  // at the test's own docs folder.
  kxtest::ScopedEnv documents("XDG_DOCUMENTS_DIR", docs);

  // Three cases: a bare name gets both the documents folder and .xlsx, a name with a folder gets
  // only .xlsx, and a name with an extension stays as it is.
  const struct {
    std::wstring written;
    std::wstring used;
  } rows[] = {
      {L"orders", WinPath(docs) + L"\\orders.xlsx"},
      {WinPath(dir.str()) + L"\\orders", WinPath(dir.str()) + L"\\orders.xlsx"},
      {WinPath(dir.str()) + L"\\orders.xls", WinPath(dir.str()) + L"\\orders.xls"},
  };
  // The second row needs this file to exist. With orders.xls beside it, the third row also shows
  // that a written extension is not swapped for .xlsx.
  ASSERT_TRUE(OracleMake("staff", dir.str() + "/orders.xlsx"));
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.written));
    EXPECT_EQ(Setup(row.written), L"");
    // The completed name must reach both the action and the registered data set. All rows share
    // one handle, which works because a set-up redefines an existing data set unless told
    // otherwise.
    EXPECT_EQ(dynamic_cast<CSetupExcel*>(command.get())->m_FileName, row.used);
    ASSERT_NE(Registered(L"Staff"), nullptr);
    EXPECT_EQ(Registered(L"Staff")->m_FileName, row.used);
  }
}

TEST_F(ExcelActionsTest, AMissingWorkbookIsMadeFromItsTemplate) {
  std::filesystem::create_directories(dir.path() / "variables");
  // The template sits in the variables folder of the project and has the same file name as the
  // wanted workbook, report.xlsx.
  ASSERT_TRUE(OracleMake("empty", dir.str() + "/variables/report.xlsx"));
  CFileManager* files = CFileManager::GetInstance();
  // Must come before the set-up, since the template is searched for below the project folder.
  files->SetProjectFolder(WinPath(dir.str()));
  std::filesystem::create_directories(dir.path() / "out");
  const std::wstring target = WinPath(dir.str()) + L"\\out\\report";

  EXPECT_EQ(Setup(target), L"");
  // The contents are equal, so the new workbook is a plain copy of the template.
  EXPECT_EQ(ReadFile(dir.path() / "out" / "report.xlsx"),
            ReadFile(dir.path() / "variables" / "report.xlsx"));
  ASSERT_NE(Registered(L"Staff"), nullptr) << "a template of headers alone sets up";
  EXPECT_EQ(Registered(L"Staff")->m_RowBound, 1);

  LogCapture log(3);
  // No template has this name, so the set-up fails. The message gives the file name without its
  // folder, and the same text goes to the log.
  EXPECT_EQ(Setup(WinPath(dir.str()) + L"\\out\\nothere.xlsx"),
            L"Error: could not find excel file nothere.xlsx");
  EXPECT_TRUE(log.Contains(L"Error: could not find excel file nothere.xlsx"));
  // The file manager is a singleton, so a project folder left set would reach later tests in the
  // same process.
  files->SetProjectFolder(L"");
}

TEST_F(ExcelActionsTest, RedefiningStartsAgainAndKeepingKeepsTheLine) {
  const std::wstring path = Make("staff");
  ASSERT_EQ(Setup(path), L"");
  ASSERT_EQ(Play(L"<command type='traverseexcel' handlename='Staff' traverseto='last'/>"), L"");
  // With redefinedataset='0' an existing handle wins: the new file name is ignored and both the
  // old workbook and its current line stay.
  ASSERT_EQ(Setup(Make("headers"), L"redefinedataset='0'"), L"");
  EXPECT_EQ(Registered(L"Staff")->m_CurrentRow, 3) << "kept, even for another workbook";
  EXPECT_EQ(Registered(L"Staff")->m_FileName, path);
  ASSERT_EQ(Setup(path), L"");
  EXPECT_EQ(Registered(L"Staff")->m_CurrentRow, 1);
  EXPECT_EQ(Var(L"Staff:Name"), L"Ann");

  // A redefinition that does not open leaves no data set behind under the handle.
  WriteFile(dir.path() / "plain.txt", "no workbook");
  // The file exists, so the look-up succeeds and the failure comes from opening it; hence a
  // different text from that of a missing workbook.
  EXPECT_EQ(Setup(WinPath(dir.str()) + L"\\plain.txt"),
            L"Could not initialize Excel Dataset from file: " + plat::FromUtf8(dir.str()) +
                L"/plain.txt");
  EXPECT_EQ(Registered(L"Staff"), nullptr);
  EXPECT_EQ(Play(L"<command type='readfromexcel' handlename='Staff'/>"),
            L"Could not find Excel Dataset: Staff");
}

TEST_F(ExcelActionsTest, Failures) {
  Load(L"<command type='setupexcel' handlename='Staff'/>");
  ExpectParameterError(L"Filename parameter is empty");
  // No x.xlsx is made, yet the error is about the handle: parameters are checked before the file
  // is looked for.
  Load(L"<command type='setupexcel' filename='x.xlsx' handlename=''/>");
  ExpectParameterError(L"Excel Dataset Name parameter is empty");
  for (const wchar_t* word : {L"traverseexcel", L"writetoexcel", L"readfromexcel", L"foreachline"}) {
    SCOPED_TRACE(plat::ToUtf8(word));
    Load(L"<command type='" + std::wstring(word) + L"'/>");
    ExpectParameterError(L"Excel Dataset Name parameter is empty");
  }
  Load(L"<command type='foreachline' handlename='Staff' onfail='skip'/>");
  // The option is checked while parameters load, so a wrong word fails although no data set Staff
  // exists yet.
  ExpectQelError([&] { command->LoadParameters(&parser, command->m_pNode); },
                 CQelException::kResource, L"Unrecognized onfail option:  skip");

  ASSERT_EQ(Setup(Make("staff")), L"");
  // Handles are matched with regard to case, unlike sheet names.
  EXPECT_EQ(Play(L"<command type='readfromexcel' handlename='staff'/>"),
            L"Could not find Excel Dataset: staff");
  // A missing direction is not a parameter error. It fails as a move to nowhere, so the text ends
  // right after "to".
  EXPECT_EQ(Play(L"<command type='traverseexcel' handlename='Staff'/>"),
            L"Could not traverse Excel Dataset: Staff to ");
  auto error = (Load(L"<command type='traverseexcel' handlename='Staff' traverseto='up'/>"), Run());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  EXPECT_EQ(error->m_UseMessageAsIs, 1);

  ASSERT_EQ(Play(L"<command type='traverseexcel' handlename='Staff' traverseto='last'/>"), L"");
  // Stepping past the last line succeeds; the end is reported only by the read that follows.
  ASSERT_EQ(Play(L"<command type='traverseexcel' handlename='Staff' traverseto='next'/>"), L"");
  EXPECT_EQ(Play(L"<command type='readfromexcel' handlename='Staff'/>"),
            L"No more lines in Excel => Exit Scenario");
  // Takes the file away while the data set stays registered. Both actions then fail on the file,
  // and the read no longer reports the end of the lines though the position is still past it.
  std::filesystem::remove(plat::ToNativePath(Registered(L"Staff")->m_FileName));
  EXPECT_EQ(Play(L"<command type='writetoexcel' handlename='Staff'/>"),
            L"Could not write data to Excel Dataset: Staff");
  EXPECT_EQ(Play(L"<command type='readfromexcel' handlename='Staff'/>"),
            L"Could not read data line from Excel Dataset: Staff");
}

TEST_F(ExcelActionsTest, ForEachLinePlaysItsChildrenPerLine) {
  ASSERT_EQ(Setup(Make("staff")), L"");
  // Each child block adds its mark and a semicolon to trace, and fails when the variable fail_
  // plus its mark is set. The name in the mark is resolved anew for each line.
  const std::wstring loop =
      L"<command type='foreachline' handlename='Staff' %s><command type='block' "
      L"mark='%Staff:Name%'/></command>";
  auto with = [&](const std::wstring& attributes) {
    std::wstring text = loop;
    // Replaces only the first match, which is the placeholder: %Staff:Name% has a capital S and
    // comes later.
    text.replace(text.find(L"%s"), 2, attributes);
    return text;
  };
  EXPECT_EQ(Play(with(L"")), L"");
  EXPECT_EQ(command->GetLogDescription(), L"Excel ForEach Line in Staff");
  EXPECT_EQ(Var(L"trace"), L"Ann;Bob;Cid;");

  Set(L"trace", L"");
  Set(L"fail_Bob", L"yes");
  // The loop begins at the first line again although the run before it ended at the last. Bob is
  // in the trace because a block records its mark before it fails.
  EXPECT_EQ(Play(with(L"")), L"") << "a failing line is dropped";
  EXPECT_EQ(Var(L"trace"), L"Ann;Bob;Cid;");
  Set(L"trace", L"");
  // With onfail set to exit, in any case of letters, Bob's failure ends the loop and is passed up,
  // so Cid is not played.
  EXPECT_EQ(Play(with(L"onfail='Exit'")), L"failed Bob");
  EXPECT_EQ(Var(L"trace"), L"Ann;Bob;");

  Set(L"fail_Bob", L"");
  Set(L"fail_Cid", L"yes");
  Set(L"trace", L"");
  // A failure is dropped only when another line follows; on the last line it leaves the loop even
  // without onfail.
  EXPECT_EQ(Play(with(L"")), L"failed Cid") << "the last line's failure passes up";
  Set(L"fail_Cid", L"");
  // The value exit makes the block raise a loop exit instead of a failure. The for-each takes it
  // as its own end and reports no error.
  Set(L"fail_Bob", L"exit");
  Set(L"trace", L"");
  EXPECT_EQ(Play(with(L"")), L"") << "exit loop ends the for-each";
  EXPECT_EQ(Var(L"trace"), L"Ann;Bob;");

  // Headers alone: no child plays.
  ASSERT_EQ(Play(L"<command type='setupexcel' filename='" + Make("empty") +
                 L"' handlename='Log'/>"),
            L"");
  Set(L"trace", L"");
  EXPECT_EQ(Play(L"<command type='foreachline' handlename='Log'><command type='block' "
                 L"mark='x'/></command>"),
            L"");
  EXPECT_EQ(Var(L"trace"), L"");
}

TEST_F(ExcelActionsTest, ABlockMovesItsDataSetFromTheSecondIterationOn) {
  // Removes the test creator, so that block builds the real CBlockCommandContainer and not the one
  // that records marks.
  ASSERT_TRUE(CCommandFactory::SetCreatorForTesting(L"block", nullptr));
  const std::wstring path = Make("staff");
  auto* block = LoadAs<CBlockCommandContainer>(
      L"<command type='block' name='B' excelfilename='" + path +
      L"' excelhandlename='Staff' excelsheetname='staff'/>");
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->m_pExcelSetup, nullptr);
  std::vector<std::wstring> names;
  // The same block object runs each time and only the host's iteration number changes. Iteration 1
  // sets the data set up and reads Ann; 2 and 3 move one line on and read Bob and Cid.
  for (int32_t iteration = 1; iteration <= 3; ++iteration) {
    host.m_CurrentIteration = iteration;
    ASSERT_EQ(Run(), nullptr);
    names.push_back(Var(L"Staff:Name"));
  }
  EXPECT_EQ(names, std::vector<std::wstring>({L"Ann", L"Bob", L"Cid"}));
  // The block switches its own redefinition off after the set-up; otherwise a later iteration
  // would start again at Ann.
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"excelredefinedataset"), L"0");
  ExcelDatasetEntry* entry = scenario.GetDataSetManager()->m_ExcelMap[L"Staff"];
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->GetPersist()) << "a block's data set goes into the position file";
  // The workbook has three lines, so the fourth iteration moves past the end and gets the same
  // error as a separate read.
  host.m_CurrentIteration = 4;
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"No more lines in Excel => Exit Scenario");
}

}  // namespace
}  // namespace kxtest
