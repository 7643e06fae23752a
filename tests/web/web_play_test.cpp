// What a user of kestrix-play sees of the HTTP client action against the loopback fixture
// server: a 201 or 204 passes the run, a string in a JSON array reaches --vars without its
// quotes, a path that matches nothing is warned about at the default level, the warning
// of ignorecerterrors shows an encrypted value of the URL masked, also at --log-level none, an
// unknown method fails its step and sends nothing, and several players at once never wait on
// their kept connections.
#include "../e2e/play_runner.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

std::string Fixtures() { return std::string(KX_FIXTURES) + "/web"; }

TEST(WebPlay, SuccessValuesAndUnmatchedPaths) {
  kxtest::FixtureServer server{{"--root", Fixtures()}};
  kxtest::TempDir dir;
  const std::filesystem::path scenario = dir.path() / "rest.xml";
  kxtest::WriteFile(scenario, R"(<scenario type="scenario" name="rest">
  <command type="httpclient" step="1" name="created" method="post" url="%url%/status/201"/>
  <command type="httpclient" step="2" name="gone" method="delete" url="%url%/status/204"/>
  <command type="httpclient" step="3" name="tags" url="%url%/file/answer.json" responseformat="json">
    <variable path='["data"]["items"][1]'/>
    <variable path='["data"]["item"][0]["name"]'/>
  </command>
  <command type="setvariable" step="4" variable="body" expression='{"tag": "%tags[1]%"}'/>
</scenario>
)");
  const kxtest::VarsRun result =
      kxtest::PlayForVars(scenario.string(), {{"url", plat::ToUtf8(server.Url(""))}});
  EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
  EXPECT_EQ(result.vars.at("created"), "status 201");
  EXPECT_EQ(result.vars.at("gone"), "");
  EXPECT_EQ(result.vars.at("tags[1]"), "x");
  EXPECT_EQ(result.vars.at("tags[2]"), "");
  EXPECT_EQ(result.vars.at("body"), "{\"tag\": \"x\"}");
  const std::string warning =
      "[WARNING]: the path [\"data\"][\"item\"][0][\"name\"] matches nothing in the JSON answer of "
      "tags (line 4, step 3); its element is left empty";
  EXPECT_NE(result.run.out.find(warning), std::string::npos) << result.run.out;
  EXPECT_NE(result.log.find(warning), std::string::npos);
}

TEST(WebPlay, TheCertificateWarningShowsAnEncryptedValueMasked) {
  kxtest::FixtureServer server;
  kxtest::TempDir dir;
  const std::filesystem::path scenario = dir.path() / "masked.xml";
  // 2DCCC88E59DCEFFDE6C3BDE3254A8872 is "Secret123" enciphered under the default key.
  kxtest::WriteFile(scenario, R"(<scenario type="scenario" name="masked">
  <command type="setvariable" step="1" variable="key" encrypted="1" expression="2DCCC88E59DCEFFDE6C3BDE3254A8872"/>
  <command type="httpclient" step="2" name="out" url="%url%/?key=%key%" ignorecerterrors="1"/>
</scenario>
)");
  for (const char* level : {"info", "none", "zoltdebug"}) {
    SCOPED_TRACE(level);
    const kxtest::VarsRun result = kxtest::PlayForVars(
        scenario.string(), {{"url", plat::ToUtf8(server.Url(""))}}, {"--log-level", level});
    EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
    const std::string warning = "[WARNING]: The server certificate is not checked for this request "
                                "(ignorecerterrors): " + plat::ToUtf8(server.Url("/?key=*****"));
    EXPECT_NE(result.run.out.find(warning), std::string::npos) << result.run.out;
    for (const std::string& text : {result.run.out, result.run.err, result.log}) {
      EXPECT_EQ(text.find("Secret123"), std::string::npos) << text;
    }
  }
  // The request itself carries the value.
  EXPECT_EQ(server.Requests().at(0).path, "/?key=Secret123");
}

// A method the action does not send fails the step, naming it, before anything goes out; a
// missing or empty one is GET, and the attribute is read in any case.
TEST(WebPlay, AnUnknownMethodFailsItsStepAndSendsNothing) {
  kxtest::FixtureServer server;
  kxtest::TempDir dir;
  const struct {
    const char* method;  // the attribute as written; null: none
    const char* sent;    // what the server receives; null: nothing
    const char* named;   // the failure's text for the value
  } rows[] = {{"pots", nullptr, "Unknown method \"pots\" (the closest known: post, put)"},
              {"Patch", nullptr, "Unknown method \"patch\""},
              {"", "GET", ""},
              {nullptr, "GET", ""},
              {"POST", "POST", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method ? row.method : "(none)");
    const std::filesystem::path scenario = dir.path() / "method.xml";
    const std::string method = row.method ? std::string(" method=\"") + row.method + "\"" : "";
    kxtest::WriteFile(scenario, "<scenario type=\"scenario\" name=\"method\">\n"
                                "  <command type=\"httpclient\" step=\"1\" name=\"out\"" + method +
                                    " url=\"%url%/m\"><payload>order 7</payload></command>\n"
                                "</scenario>\n");
    const size_t before = server.Requests().size();
    const kxtest::VarsRun result =
        kxtest::PlayForVars(scenario.string(), {{"url", plat::ToUtf8(server.Url(""))}});
    const auto requests = server.Requests();
    if (row.sent) {
      EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().method, row.sent);
    } else {
      EXPECT_EQ(result.run.code, 1) << result.run.out;
      EXPECT_EQ(requests.size(), before);
      EXPECT_NE(result.run.out.find(row.named), std::string::npos) << result.run.out;
      EXPECT_NE(result.run.out.find("sends get, post, put, delete or head, and sent nothing"),
                std::string::npos);
    }
  }
}

// Several players at once play steps in a row, each on its kept connection to one server that
// serves connections side by side: every step takes its answer's time, never the relay's idle
// time of 5 s (a step slower than a second waited for something else).
TEST(WebPlay, KeptAliveStepsOfSeveralPlayersAtOnceNeverWait) {
  constexpr int kPlayers = 4;
  constexpr int kSteps = 300;
  kxtest::FixtureServer server({"--quiet-log"}, kPlayers * kSteps + 10, 300);
  kxtest::TempDir dir;
  std::string text = "<scenario type=\"scenario\" name=\"many\">\n";
  for (int step = 1; step <= kSteps; ++step) {
    text += "  <command type=\"httpclient\" step=\"" + std::to_string(step) +
            "\" name=\"out\" url=\"%url%/s" + std::to_string(step) + "\"/>\n";
  }
  kxtest::WriteFile(dir.path() / "many.xml", text + "</scenario>\n");
  std::vector<kxtest::VarsRun> results(kPlayers);
  std::vector<std::thread> players;
  for (kxtest::VarsRun& result : results) {
    players.emplace_back([&] {
      result = kxtest::PlayForVars((dir.path() / "many.xml").string(),
                                   {{"url", plat::ToUtf8(server.Url(""))}}, {"--log-level", "zoltdebug"});
    });
  }
  for (std::thread& player : players) player.join();
  const std::regex took("Web Service Client response time: ([0-9]+) millisecond");
  for (const kxtest::VarsRun& result : results) {
    EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
    int steps = 0;
    for (auto it = std::sregex_iterator(result.log.begin(), result.log.end(), took);
         it != std::sregex_iterator(); ++it, ++steps) {
      EXPECT_LT(std::stoi((*it)[1]), 1000) << "step " << steps + 1;
    }
    EXPECT_EQ(steps, kSteps);
  }
}

}  // namespace
