// What a user of kestrix-play sees of the HTTP client action against the loopback fixture
// server: a 201 or 204 passes the run, a string in a JSON array reaches --vars without its
// quotes, a path that matches nothing is warned about at the default level, and the warning
// of ignorecerterrors shows an encrypted value of the URL masked, also at --log-level none.
#include "../e2e/play_runner.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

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

}  // namespace
