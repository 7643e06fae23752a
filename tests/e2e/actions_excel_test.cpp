// The Excel actions played by kestrix-play on workbooks made and read back by openpyxl.
#include "play_runner.h"

#include "../core/data/xlsx_oracle.h"

namespace {

// A sheet of headers alone is a template for new rows: the values the scenario sets into its
// columns are the line that writing puts into the workbook, row after row.
TEST(ExcelActionsPlayed, ValuesSetIntoATemplateOfHeadersAloneAreWritten) {
  kxtest::TempDir dir;
  const std::string book = (dir.path() / "log.xlsx").string();
  ASSERT_TRUE(kxtest::OracleMake("empty", book));
  const kxtest::VarsRun result = kxtest::PlayForVars(
      kxtest::ActionFixtures("varact") + "/excel_template.xml", {{"dir", dir.str()}});
  EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
  EXPECT_EQ(result.vars.at("seen"), "Köln");
  EXPECT_EQ(result.vars.at("last"), "done");
  const std::string dump = kxtest::OracleDump(book);
  for (const char* cell : {R"("A1": ["s", "When")", R"("B1": ["s", "What")",
                           R"("A2": ["s", "P-100")", R"("B2": ["s", "K\u00f6ln")",
                           R"("A3": ["s", "P-101")", R"("B3": ["s", "K\u00f6ln")"}) {
    EXPECT_NE(dump.find(cell), std::string::npos) << cell << "\n" << dump;
  }
}

}  // namespace
