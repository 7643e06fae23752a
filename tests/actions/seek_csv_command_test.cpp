// The seek action on a real CSV file: the lines it checks, where it leaves the data set, and
// that repeated seeks keep one entry of it on the stack of active data sets.
#include "action_fixture.h"

#include "core/data/csv_dataset.h"
#include "core/data/csv_manager.h"
#include "core/script/scenario_command_container.h"
#include "platform/base/paths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kxtest {
namespace {

// Each test writes its CSV files into a folder of its own, runs the action on them and then looks
// at the same data set object that the action moved. The scenario on the host's stack owns the
// manager that hands out this object, so it must be pushed before an action runs. The age in each
// line equals its line number, so reading "age" through the variables shows which line is current.
class SeekCsvTest : public FlowStage {
 protected:
  void SetUp() override {
    FlowStage::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("kx_seek_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "people.csv") << "name,age\na,1\nb,2\nc,3\nd,4\ne,5\n";
    std::ofstream(folder / "empty.csv") << "name,age\n";
    // Data-set managers live for the process, one per scenario file name: one name per test.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scenario.m_FileName = std::wstring(test.begin(), test.end()) + L".xml";
    host.m_ScenarioStack.push_back(&scenario);
  }
  void TearDown() override {
    // The stack holds a bare pointer to a member of this fixture, and members are destroyed before
    // the base class, so it must be taken off first.
    host.m_ScenarioStack.clear();
    FlowStage::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::wstring CsvPath(const char* name) {
    return plat::FromNativePath((folder / name).string());
  }
  CCsvDataset* DataSet() {
    return scenario.GetDataSetManager()->GetCsvDataset(CsvPath("people.csv"));
  }
  // Values stand in single quotes, so an expression may not contain one. The extra text is added
  // as it is and has to be complete attributes.
  void LoadSeek(const std::wstring& expression, const wchar_t* extra = L"") {
    Load(L"<command type='seekcsv' csvfilename='" + CsvPath("people.csv") + L"' expression='" +
         expression + L"' " + extra + L"/>");
  }

  std::filesystem::path folder;
  CScenarioCommandContainer scenario;
};

TEST_F(SeekCsvTest, SearchesFromTheNextLineAndWraps) {
  struct Row {
    const wchar_t* name;
    const wchar_t* expression;
    int32_t current;
    int32_t expected;
  } rows[] = {
      {L"after the current line", L"%age% > 3", 3, 4},
      {L"on line 5", L"%name% == e", 3, 5},
      {L"wraps to line 1", L"%name% == a", 3, 1},
      {L"its own line last", L"%name% == c", 3, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The data set outlives a row, so its position is set again before every seek.
    DataSet()->m_CurrentLine = row.current;
    LoadSeek(row.expression);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(DataSet()->m_CurrentLine, row.expected);
    std::wstring value;
    EXPECT_TRUE(variables.GetDataSetValue(L"age", value));
    EXPECT_EQ(value, std::to_wstring(row.expected));
    EXPECT_FALSE(DataSet()->m_Persist);
  }
}

TEST_F(SeekCsvTest, RepeatedSeeksStackTheDataSetOnce) {
  LoadSeek(L"%name% == b");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(variables.GetInnermostDataSet(), DataSet());
  // The current line already matches, so this seek goes all the way round and ends on it again,
  // without adding a second entry to the stack.
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Run(), nullptr);
  variables.PopDataSet();  // one pop leaves no copy of it behind
  EXPECT_EQ(variables.GetInnermostDataSet(), nullptr);
}

TEST_F(SeekCsvTest, NoMatch) {
  LoadSeek(L"%name% == zz");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  EXPECT_EQ(error->GetErrorText(),
            L"Could not find CSV line that match the condition in :" + CsvPath("people.csv"));
  EXPECT_EQ(DataSet()->m_CurrentLine, 1);
  // Clears the entry of the failed seek, so the second case begins without it.
  variables.PopDataSet();
  LoadSeek(L"%name% == zz", L"continueonfail='1'");
  // With continueonfail the same miss is no error.
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(DataSet()->m_CurrentLine, 1);
}

TEST_F(SeekCsvTest, FilesWithoutDataLines) {
  // Without a file name the message ends at the colon. A file with just a header fails in the same
  // way, since there is no line to stand on.
  Load(L"<command type='seekcsv' expression='1 == 1'/>");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Could initialize CSV file reader for:");
  Load(L"<command type='seekcsv' csvfilename='" + CsvPath("empty.csv") +
       L"' expression='1 == 1'/>");
  error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Could initialize CSV file reader for:" + CsvPath("empty.csv"));
  EXPECT_EQ(variables.GetInnermostDataSet(), nullptr);
}

TEST_F(SeekCsvTest, LoopStepsThroughTheDataSet) {
  Set(L"trace", L"");
  Load(L"<command type='loop' iterations='3' csvfilename='" + CsvPath("people.csv") +
       L"'><command type='block' mark='%name%'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"a;b;c;");
  EXPECT_EQ(variables.GetInnermostDataSet(), nullptr);
}

}  // namespace
}  // namespace kxtest
