// Plays the example scenarios of examples/ with the built kestrix-play, as a user would, so that
// none of them rots: the data-driven run that writes an Excel workbook (read back by
// openpyxl), the find-word and find-image clicks on the simulated desktop, the HTTP calls
// against the loopback fixture server, and the typing into a real window of the X test client
// under an Xvfb of the test's own.
#include "../web/fixture_server.h"
#include "../platform/desktop/x11/x11_fixture.h"
#include "play_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Example(const std::string& path) { return std::string(KX_SOURCE_DIR) + "/examples/" + path; }

/// Plays one example in the runner's folder; the variables it left and its log.
kxtest::VarsRun PlayExample(kxtest::PlayRunner& runner, std::vector<std::string> args,
                            const std::string& environment = "") {
  std::vector<std::string> all = {"--log", "run.log", "--vars", "vars.txt"};
  all.insert(all.end(), args.begin(), args.end());
  kxtest::VarsRun result;
  result.run = runner.Run(all, environment);
  result.vars = kxtest::ReadVars(runner.folder() / "vars.txt");
  result.log = kxtest::ReadFile(runner.folder() / "run.log");
  return result;
}

TEST(Examples, OrdersWriteTheirExcelWorkbook) {
  kxtest::PlayRunner runner;
  const std::string templateBytes = kxtest::ReadFile(Example("orders-excel/variables/orders-report.xlsx"));
  const fs::path documents = runner.folder() / "documents";
  fs::create_directories(documents);
  const auto played =
      PlayExample(runner, {"--desktop", "sim", Example("orders-excel/scenarios/orders.xml")},
                  "XDG_DOCUMENTS_DIR=" + kxtest::ShellQuote(documents.string()));
  ASSERT_EQ(played.run.code, 0) << played.run.out << played.run.err << played.log;
  // The workbook as another reader of the format sees it.
  const fs::path workbook = documents / "orders-report.xlsx";
  ASSERT_TRUE(fs::exists(workbook));
  const std::string dump = (runner.folder() / "dump.txt").string();
  const std::string command =
      "/usr/bin/python3 -c 'import openpyxl,sys\n"
      "for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True):\n"
      "    print(\"|\".join(\"\" if v is None else str(v) for v in row))' " +
      kxtest::ShellQuote(workbook.string()) + " > " + kxtest::ShellQuote(dump);
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(kxtest::ReadFile(dump),
            "customer|item|quantity|total\nAda|pencils|3|6\nGrace|notebooks, A5|2|8\n"
            "Linus|erasers|5|5\n");
  // The template the run copied from stays as it was.
  EXPECT_EQ(kxtest::ReadFile(Example("orders-excel/variables/orders-report.xlsx")), templateBytes);
}

TEST(Examples, FindAWordAndAnImageAndClickThem) {
  kxtest::PlayRunner runner;
  const auto played = PlayExample(
      runner, {"--desktop", "sim", "--scene", Example("find-and-click/scene.txt"), "--journal",
               "journal.txt", Example("find-and-click/scenarios/find.xml")});
  ASSERT_EQ(played.run.code, 0) << played.run.out << played.run.err << played.log;
  // The word "Invoice" stands in the window at 20,20 (280 x 60), left of its middle.
  const int wordX = std::stoi(played.vars.at("word x"));
  const int wordY = std::stoi(played.vars.at("word y"));
  EXPECT_GT(wordX, 20);
  EXPECT_LT(wordX, 160);
  EXPECT_GT(wordY, 20);
  EXPECT_LT(wordY, 80);
  // The button is the window at 300,200: clicked on its corner plus one pixel.
  const std::string journal = kxtest::ReadFile(runner.folder() / "journal.txt");
  EXPECT_NE(journal.find("mouse leftdown x=" + std::to_string(wordX) + " y=" + std::to_string(wordY)),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("mouse leftdown x=301 y=201"), std::string::npos) << journal;
}

TEST(Examples, HttpCallsMapJsonAndXmlAnswers) {
  kxtest::FixtureServer server{{"--root", Example("http/answers")}};
  kxtest::PlayRunner runner;
  const auto played = PlayExample(
      runner, {"--desktop", "sim", "--set", "base=" + plat::ToUtf8(server.Url("/file")),
               Example("http/http.xml")});
  ASSERT_EQ(played.run.code, 0) << played.run.out << played.run.err << played.log;
  // The list members as --vars writes them.
  EXPECT_EQ(played.vars.at("quote[1]"), "pencils");
  EXPECT_EQ(played.vars.at("quote[2]"), "2.5");
  EXPECT_EQ(played.vars.at("quote[3]"), "40");
  EXPECT_EQ(played.vars.at("order[1]"), "Ada");
  EXPECT_EQ(played.vars.at("order[2]"), "EUR");
  EXPECT_EQ(played.vars.at("order[3]"), "17");
  EXPECT_EQ(played.vars.at("summary"), "Ada ordered pencils at 2.5 EUR");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].Header("Accept"), std::vector<std::string>{"application/json"});
}

TEST(Examples, TypingAndKeyCombinationsReachARealWindow) {
  x11test::XServer server;
  server.Start(true);
  if (HasFatalFailure()) return;
  {
    x11test::TestClient client({"--title", "Kestrix typing example"});
    ASSERT_NE(client.Window(), 0u);
    kxtest::PlayRunner runner;
    const auto played = PlayExample(runner, {"--desktop", "x11", "--set",
                                             "title=Kestrix typing example",
                                             Example("typing-x11/typing.xml")},
                                    "DISPLAY=" + server.display());
    EXPECT_EQ(played.run.code, 0) << played.run.out << played.run.err << played.log;
    // The client's log keeps a line per typed text; the Enter's own text is a line break.
    EXPECT_TRUE(x11test::WaitUntil(10000, [&] { return client.Text() == "Hello from KestrixK"; }))
        << client.Text();
    const std::vector<std::string> lines = client.Lines();
    const auto enter = std::find(lines.begin(), lines.end(), "key press Return");
    ASSERT_NE(enter, lines.end());
    // Shift+K after the Enter, then Ctrl+A as one combination: the a pressed while Control is
    // down, which types nothing.
    const auto shift = std::find(enter, lines.end(), "key press Shift_L");
    ASSERT_NE(shift, lines.end());
    EXPECT_NE(std::find(shift, lines.end(), "key press K"), lines.end());
    const auto control = std::find(shift, lines.end(), "key press Control_L");
    ASSERT_NE(control, lines.end());
    EXPECT_NE(std::find(control, lines.end(), "key press a"), lines.end());
  }
  server.StopAll();
}

}  // namespace
