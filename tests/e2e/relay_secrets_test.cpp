// One secret on every road a value can take, played by kestrix-play with a real kestrix agent
// in the simulated remote session: after the run neither the player's log, standard output,
// standard error and --vars listing, nor the agent's log and output and the channel folder
// hold its clear text in any letter case. The same scenario played with a plain value shows
// that value in clear on the same roads, so that a road that lost its text altogether does
// not pass for a masked one.
#include <gtest/gtest.h>

#include "../support/channel_writer.h"
#include "../web/fixture_server.h"
#include "play_runner.h"

#include <regex>

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// The relay road (the player's relay lines, the agent's log, the channel file) is masked by
// the agent's side of the work; until it is, its rows are skipped and left out of the run.
constexpr bool kRelayRoadPending = false;

const char kSecret[] = "Secret123";  // the clear text of kEncrypted
const char kEncrypted[] = "2DCCC88E59DCEFFDE6C3BDE3254A8872";
const char kPlain[] = "Plain456";

enum class Where { kLog, kVars };

struct Road {
  const char* name;
  std::string steps;   ///< the steps of the road; %pwd% is the value, @DIR@ the run's folder
  Where where;
  std::string plain;   ///< what `where` shows with the plain value
  std::string masked;  ///< what it shows with the secret
  bool relay = false;  ///< a road through the agent
};

const std::vector<Road>& Roads() {
  static const std::vector<Road> roads = {
      // ---- the local roads ----
      {"readxml missing file",
       R"(<command type="readxml" continueonfail="1" filepath="/nonexistent/%pwd%.xml" variable="rx"><variable path="/a"/></command>)",
       Where::kLog, "[ERROR]: Cannot find XML file: \"/nonexistent/Plain456.xml\"",
       "[ERROR]: Cannot find XML file: \"/nonexistent/*****.xml\""},
      {"clipboard read back",
       R"(<command type="clipboard" variable="pwd" choice="write"/>)"
       R"(<command type="clipboard" variable="clip" choice="read"/>)"
       R"(<command type="setvariable" variable="clipcopy" expression="c%clip%c"/>)",
       Where::kVars, "clipcopy=cPlain456c", "clipcopy=c*****c"},
      {"command output captured",
       R"(<command type="execute" commandline="echo got-%pwd%-end"><expression expression="got-#out#-end"/></command>)"
       R"(<command type="setvariable" variable="outcopy" expression="o%out%o"/>)",
       Where::kVars, "outcopy=oPlain456o", "outcopy=o*****o"},
      {"external program output",
       R"(<command type="execexternal" externalfilename="@DIR@/echo.bat" param1="%pwd%" variable="ext"/>)",
       Where::kVars, "ext=ext-Plain456-end", "ext=*****"},
      {"split pieces",
       R"(<command type="setvariable" variable="parts" expression="a,%pwd%,b"/>)"
       R"(<command type="varfunc" variable="parts" varfunction="split" delimiter=","/>)",
       Where::kLog, "%parts[2]% = Plain456", "%parts[2]% = *****"},
      {"expected web answer",
       R"(<command type="httpclient" continueonfail="1" name="web" url="@URL@" method="get"><responsepayload>ok-%pwd%</responsepayload></command>)",
       Where::kLog, "ok-Plain456", "ok-*****"},
      {"screenshot file name",
       R"(<command type="takescreenshot" filename="shot-%pwd%" directory="@DIR@"/>)",
       Where::kLog, "Save a screenshot to the file shot-Plain456",
       "Save a screenshot to the file shot-*****"},
      // ---- the roads of the round before ----
      {"command line",
       R"(<command type="execute" continueonfail="1" commandline="false %pwd%"/>)",
       Where::kLog, "Thread started to run command line: false Plain456",
       "Thread started to run command line: false *****"},
      {"excel file name",
       R"(<command type="setupexcel" continueonfail="1" filename="%pwd%.xlsx" handlename="h"/>)",
       Where::kLog, "Error: could not find excel file Plain456.xlsx",
       "Error: could not find excel file *****.xlsx"},
      {"application arguments",
       R"(<command type="openapplication" continueonfail="1" arguments="--pw %pwd%"><Application>/bin/true</Application></command>)",
       Where::kLog, "ARGS: --pw Plain456", "ARGS: --pw *****"},
      {"window name",
       R"(<command type="windowaction" continueonfail="1" action="close"><window windowsname="%pwd%"/></command>)",
       Where::kLog, "The window name is: Plain456", "The window name is: *****"},
      {"value built from it",
       R"(<command type="setvariable" variable="both" expression="a %pwd% b"/>)", Where::kVars,
       "both=a Plain456 b", "both=a ***** b"},
      // ---- the relay road ----
      {"remote command line",
       R"(<command type="execute" isremote="1" commandline="cmd /c echo got-%pwd%-end"><expression expression="got-#rout#-end"/></command>)",
       Where::kLog, "Info: cmd params: commandline=cmd /c echo got-Plain456-end",
       "Info: cmd params: commandline=cmd /c echo got-*****-end", true},
      {"remote command output",
       R"(<command type="setvariable" variable="routcopy" expression="r%rout%r"/>)", Where::kVars,
       "routcopy=rPlain456r", "routcopy=r*****r", true},
      {"remote application",
       R"(<command type="openapplication" isremote="1" arguments="--pw %pwd%"><Application>/bin/true</Application></command>)",
       Where::kLog, "--pw Plain456", "--pw *****", true},
      {"remote window",
       R"(<command type="windowaction" isremote="1" continueonfail="1" action="close" timeout="500"><WindowsName>w%pwd%</WindowsName></command>)",
       Where::kLog, "wPlain456", "w*****", true},
      {"remote typed text",
       R"(<command type="keyboardtypetext" isremote="1"><Text>t%pwd%</Text></command>)",
       Where::kLog, "Info: Type text executed successfully on remote session",
       "Info: Type text executed successfully on remote session", true},
      // ---- last: the run ends on it, its error in _error, the console and the exit line ----
      {"missing jump label", R"(<command type="skipto" label="L%pwd%"/>)", Where::kVars,
       "_error=Cannot find label 'LPlain456' after execution of goto",
       "_error=Cannot find label 'L*****' after execution of goto"},
  };
  return roads;
}

bool IsPlayed(const Road& road) { return !(road.relay && kRelayRoadPending); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What one run left behind.
struct Outcome {
  int code = -1;
  std::map<std::string, std::string> texts;  ///< by place: log, stdout, stderr, vars, agent...
  bool shotNamedAsAsked = false;
};

// Plays the roads with the value set from `setValue` against a running agent.
Outcome PlayRoads(AgentProgram& agent, const std::string& workName, const std::string& setValue,
                  const std::string& url, const std::string& shotName) {
  PlayRunner runner;
  const fs::path dir = runner.folder();
  WriteFile(dir / "echo.bat", "echo ext-$1-end\n");
  ::chmod((dir / "echo.bat").c_str(), 0700);
  const std::string cpath = "\\\\TSCLIENT\\C" +
                            std::regex_replace((agent.Root() / "prog").string(), std::regex("/"), "\\\\") +
                            "\\";
  std::string scenario = "<scenario type=\"scenario\" name=\"roads\">\n"
                         "  <command type=\"kestrix\" cpath=\"" + cpath + "\" remoteinitid=\"" +
                         workName + "\"/>\n  " + setValue + "\n";
  for (const Road& road : Roads()) {
    if (IsPlayed(road))
      scenario += "  " + Replaced(Replaced(road.steps, "@DIR@", dir.string()), "@URL@", url) + "\n";
  }
  scenario += "</scenario>\n";
  // Every step gets its number.
  const std::string numbered = [&] {
    std::string text = scenario;
    int step = 1;
    const std::string word = "<command type=";
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      text.insert(at + std::string("<command").size(), " step=\"" + std::to_string(step++) + "\"");
    return text;
  }();
  WriteFile(dir / "roads.xml", numbered);
  WriteFile(dir / "player.scene", "window id=rdp class=Remote title=Remote\nfocus rdp\n");
  const PlayRun run = runner.Run({"--desktop", "sim", "--scene", (dir / "player.scene").string(),
                                  "--log", (dir / "player.log").string(), "--log-level",
                                  "zoltdebug", "--vars", (dir / "vars.txt").string(),
                                  (dir / "roads.xml").string()});
  Outcome outcome;
  outcome.code = run.code;
  outcome.texts["player log"] = ReadFile(dir / "player.log");
  outcome.texts["stdout"] = run.out;
  outcome.texts["stderr"] = run.err;
  outcome.texts["vars"] = ReadFile(dir / "vars.txt");
  outcome.shotNamedAsAsked = fs::exists(dir / (shotName + ".jpg"));
  return outcome;
}

TEST(SecretRoads, OneSecretOnEveryRoadIsNowhereInClear) {
  Outcome secret;
  Outcome plain;
  {
    TempDir agentRoot;
    AgentProgram agent(agentRoot);
    const pid_t pid = agent.StartReady("bot9");
    FixtureServer server({}, 10, 120);
    const std::string url = plat::ToUtf8(server.Url("/answer"));
    secret = PlayRoads(agent, "BOT9",
                       std::string("<command type=\"setvariable\" variable=\"pwd\" encrypted=\"1\" "
                                   "expression=\"") + kEncrypted + "\"/>",
                       url, std::string("shot-") + kSecret);
    plain = PlayRoads(agent, "BOT9",
                      std::string("<command type=\"setvariable\" variable=\"pwd\" expression=\"") +
                          kPlain + "\"/>",
                      url, std::string("shot-") + kPlain);
    // The agent's side after both runs: its log, its output and every file of its folder.
    std::string agentLog = ReadFile(agent.Root() / "prog" / "work" / "bot9.log");
    agentLog += ReadFile(agent.Output(pid));
    std::string channel;
    for (const auto& entry : fs::recursive_directory_iterator(agent.Folder("bot9"))) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = ReadFile(entry.path());
      std::erase(bytes, '\0');  // the channel file is UTF-16LE: ASCII text stays findable
      channel += entry.path().string() + "\n" + bytes + "\n";
    }
    secret.texts["agent log"] = agentLog;
    secret.texts["channel folder"] = channel;
  }
  EXPECT_EQ(secret.code, 1) << secret.texts.at("stderr");
  EXPECT_EQ(plain.code, 1) << plain.texts.at("stderr");

  // Every road shows the plain value in clear and the secret masked.
  for (const Road& road : Roads()) {
    if (!IsPlayed(road)) continue;
    SCOPED_TRACE(road.name);
    const char* place = road.where == Where::kLog ? "player log" : "vars";
    EXPECT_NE(plain.texts.at(place).find(road.plain), std::string::npos)
        << road.plain << "\n---\n" << plain.texts.at(place);
    EXPECT_NE(secret.texts.at(place).find(road.masked), std::string::npos)
        << road.masked << "\n---\n" << secret.texts.at(place);
  }
  // The picture itself is named as asked.
  EXPECT_TRUE(secret.shotNamedAsAsked);

  std::string lower = kSecret;
  std::string upper = kSecret;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& clear : {std::string(kSecret), lower, upper}) {
    for (const auto& [where, text] : secret.texts) {
      const size_t at = text.find(clear);
      EXPECT_EQ(at, std::string::npos)
          << clear << " in " << where << ": "
          << (at == std::string::npos ? "" : text.substr(text.rfind('\n', at) + 1, 200));
    }
  }
}

// The rows of the relay road, while they are left out of the run above.
TEST(SecretRoads, RelayRoadRows) {
  std::string rows;
  for (const Road& road : Roads()) {
    if (!IsPlayed(road)) rows += std::string(rows.empty() ? "" : ", ") + road.name;
  }
  if (!rows.empty()) {
    GTEST_SKIP() << "the relay road does not mask its values yet (relay log lines, the agent's "
                    "log, the channel file); left out: " << rows;
  }
}

}  // namespace
}  // namespace kxtest
