// kestrix-play's command line: usage errors, files that cannot be loaded, and what the
// program still leaves behind then (the closing status line, the --vars file).
#include <gtest/gtest.h>

#include "play_runner.h"

namespace {

using kxtest::Fixture;
using kxtest::PlayRunner;

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(HostOptions, UsageErrorsExit64WithTheirMessage) {
  const std::string scenario = Fixture("simple.xml");
  const std::vector<UsageCase> cases = {
      {{}, "no scenario file given"},
      {{"--bogus", scenario}, "unknown option --bogus"},
      {{scenario, "--vars"}, "--vars needs a value"},
      {{"--set", "novalue", scenario}, "--set needs NAME=VALUE"},
      {{"--set", "=x", scenario}, "--set needs NAME=VALUE"},
      {{"--iterations", "0", scenario}, "--iterations needs a whole number"},
      {{"--iterations", "3x", scenario}, "--iterations needs a whole number"},
      {{"--iterations", "99999999999", scenario}, "--iterations needs a whole number"},
      {{"--desktop", "wayland", scenario}, "unknown desktop backend \"wayland\" (known: sim, x11)"},
      {{"--desktop", "x11", "--scene", "s.txt", scenario}, "--scene and --journal belong to the sim desktop"},
      {{scenario, scenario}, "one scenario only"},
      {{"--log-level", "verbose", scenario},
       "--log-level is one of none, error, warning, info, debug, zoltdebug, not \"verbose\""},
      {{"--log-level", "INFO", scenario}, "--log-level is one of"},
  };
  PlayRunner runner;
  for (const UsageCase& c : cases) {
    const kxtest::PlayRun result = runner.Run(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(result.code, 64) << line;
    EXPECT_NE(result.err.find("kestrix-play: " + c.message), std::string::npos)
        << line << "\n" << result.err;
    EXPECT_NE(result.err.find("usage: kestrix-play [options] SCENARIO"), std::string::npos);
  }
}

// A backend name the list does not hold is a usage error whether the option or the desktop
// setting's variable gave it: the option's with the usage text, the setting's in one line that
// names the setting; a known name is taken without regard to case.
TEST(HostOptions, UnknownDesktopBackendIsAUsageErrorOnEveryRoad) {
  const std::string scenario = Fixture("simple.xml");
  PlayRunner runner;
  const kxtest::PlayRun option = runner.Run({"--desktop", "wayland", scenario});
  EXPECT_EQ(option.code, 64) << option.err;
  EXPECT_EQ(option.err.rfind("kestrix-play: unknown desktop backend \"wayland\" (known: sim, x11)\n", 0), 0u)
      << option.err;
  EXPECT_NE(option.err.find("                         x11  X11 desktop"), std::string::npos) << option.err;
  const kxtest::PlayRun variable = runner.Run({scenario}, "KESTRIX_DESKTOP=wayland");
  EXPECT_EQ(variable.code, 64) << variable.err;
  EXPECT_EQ(variable.err,
            "kestrix-play: invalid value 'wayland' for the setting 'desktop': the desktop backend is "
            "one of sim, x11\n");
  EXPECT_EQ(runner.Run({"--desktop", "SIM", scenario}).code, 0);
  EXPECT_EQ(runner.Run({scenario}, "KESTRIX_DESKTOP=Sim").code, 0);
  // The option wins over the setting, which then is not looked at.
  EXPECT_EQ(runner.Run({"--desktop", "sim", scenario}, "KESTRIX_DESKTOP=wayland").code, 0);
}

// Each setting the program cannot take stops it at start with one line that names the setting,
// its value and what it accepts, and no usage text: the command line was right.
TEST(HostOptions, ABadSettingIsOneLineNamingTheSettingItsValueAndWhatItTakes) {
  const std::string drivemapAccepts =
      " is no entry of it: entries, separated by ';', are a drive letter with its colon (C:) or "
      "a UNC prefix (\\\\host\\share), then '=' and an absolute native folder (/mnt/c)";
  struct Row {
    const char* setting;
    const char* value;
    std::string message;  // empty: taken
  };
  const Row rows[] = {
      {"DESKTOP", "wayland", "invalid value 'wayland' for the setting 'desktop': the desktop backend is one of sim, x11"},
      {"DRIVEMAP", "C=/mnt/c", "invalid value 'C=/mnt/c' for the setting 'drivemap': 'C=/mnt/c'" + drivemapAccepts},
      {"DRIVEMAP", "C:=/;D:", "invalid value 'C:=/;D:' for the setting 'drivemap': 'D:'" + drivemapAccepts},
      {"DRIVEMAP", "C:=mnt/c", "invalid value 'C:=mnt/c' for the setting 'drivemap': 'C:=mnt/c'" + drivemapAccepts},
      {"DRIVEMAP", "C:=", "invalid value 'C:=' for the setting 'drivemap': 'C:='" + drivemapAccepts},
      {"DRIVEMAP", "CD:=/", "invalid value 'CD:=/' for the setting 'drivemap': 'CD:=/'" + drivemapAccepts},
      {"DRIVEMAP", "\\\\TSCLIENT=/", "invalid value '\\\\TSCLIENT=/' for the setting 'drivemap': '\\\\TSCLIENT=/'" + drivemapAccepts},
      {"DRIVEMAP", "C:=/;\\\\TSCLIENT\\C=/;//client/c=/;d:=/tmp;", ""},
      {"CODEPAGE", "utf-8", "invalid value 'utf-8' for the setting 'codepage': the ANSI code page is one of 1250 to 1258 (Windows-125x)"},
  };
  PlayRunner runner;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setting) + "=" + row.value);
    const kxtest::PlayRun run = runner.Run(
        {Fixture("simple.xml")},
        kxtest::ShellQuote(std::string("KESTRIX_") + row.setting + "=" + row.value));
    if (row.message.empty()) {
      EXPECT_EQ(run.code, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.code, 64);
    EXPECT_EQ(run.err, "kestrix-play: " + row.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// Each name --help lists keeps the log to its level: the step lines are level 1, the child
// count of the step loop is level 3.
TEST(HostOptions, LogLevelNamesSelectTheLinesOfTheLog) {
  struct Row {
    const char* level;
    bool stepLines;
    bool detail;
  };
  const Row rows[] = {
      {"none", false, false},  {"error", false, false}, {"warning", false, false},
      {"info", true, false},   {"debug", true, false},  {"zoltdebug", true, true},
  };
  PlayRunner runner;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    const std::string log = std::string(row.level) + ".log";
    const kxtest::PlayRun result =
        runner.Run({"--log-level", row.level, "--log", log, Fixture("simple.xml")});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string text = kxtest::ReadFile(runner.folder() / log);
    EXPECT_NE(text.find("Start executing scenario: simple"), std::string::npos);
    EXPECT_EQ(text.find("-> Step   1: ") != std::string::npos, row.stepLines);
    EXPECT_EQ(text.find("Number of child commands to execute") != std::string::npos, row.detail);
  }
}


TEST(HostOptions, MissingFileExits2AndStillWritesTheVariables) {
  PlayRunner runner;
  const kxtest::PlayRun result =
      runner.Run({"--set", "who=Anna", "--vars", "vars.txt", "nothere.xml"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("cannot load nothere.xml"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("File not found"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("kestrix-play: nothere.xml: NOT LOADED"), std::string::npos)
      << result.out;
  const std::string vars = kxtest::ReadFile(runner.folder() / "vars.txt");
  EXPECT_NE(vars.find("\nwho=Anna\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("_error=N/A\n"), std::string::npos) << vars;
  // No run folder, and no log in one, for a scenario that is not there.
  EXPECT_FALSE(std::filesystem::exists(runner.folder() / "nothere"));
}

TEST(HostOptions, VarsValuesStayOnTheirLine) {
  PlayRunner runner;
  const kxtest::PlayRun result = runner.Run(
      {"--set", "multi=line1\nevil=injected", "--set", "path=C:\\data\\n1", "--set",
       "cr=a\r\nb\\", "--vars", "vars.txt", "nothere.xml"});
  EXPECT_EQ(result.code, 2);
  const std::string vars = kxtest::ReadFile(runner.folder() / "vars.txt");
  EXPECT_NE(vars.find("\nmulti=line1\\nevil=injected\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("\npath=C:\\\\data\\\\n1\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("\ncr=a\\r\\nb\\\\\n"), std::string::npos) << vars;
  EXPECT_EQ(vars.find("\nevil="), std::string::npos) << vars;
  const auto read = kxtest::ReadVars(runner.folder() / "vars.txt");
  EXPECT_EQ(read.at("multi"), "line1\nevil=injected");
  EXPECT_EQ(read.at("path"), "C:\\data\\n1");
  EXPECT_EQ(read.at("cr"), "a\r\nb\\");
  EXPECT_EQ(read.count("evil"), 0u);

  const kxtest::PlayRun help = runner.Run({"--help"});
  EXPECT_NE(help.out.find("\\\\, \\r and \\n stand for backslash, CR and LF"), std::string::npos)
      << help.out;
}

TEST(HostOptions, FileThatIsNoScenarioExits2) {
  PlayRunner runner;
  for (const char* name : {"bad_root_type.xml", "bad_not_well_formed.xml", "bad_unknown_type.xml"}) {
    const kxtest::PlayRun result =
        runner.Run({"--log", "run.log", std::string(KX_FIXTURES) + "/scenarios/" + name});
    EXPECT_EQ(result.code, 2) << name;
    EXPECT_NE(result.err.find("cannot load"), std::string::npos) << name << result.err;
    EXPECT_NE(result.out.find("NOT LOADED"), std::string::npos) << name;
    // The reason is in the log as well.
    EXPECT_NE(kxtest::ReadFile(runner.folder() / "run.log").find("cannot load"), std::string::npos)
        << name;
  }
}

}  // namespace

namespace {

TEST(HostIterations, EachIterationPlaysTheScenarioUntilTheScenarioFinishesTheRun) {
  PlayRunner runner;
  const kxtest::PlayRun all = runner.Run({"--iterations", "3", "--set", "played=10", "--vars",
                                          "vars.txt", Fixture("finish_run.xml")});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find(": OK (3 iterations)"), std::string::npos) << all.out;
  EXPECT_NE(kxtest::ReadFile(runner.folder() / "vars.txt").find("\nplayed=13\n"),
            std::string::npos);

  // An exit of the automation in the second iteration makes it the last one.
  const kxtest::PlayRun finished =
      runner.Run({"--iterations", "5", "--vars", "vars.txt", Fixture("finish_run.xml")});
  EXPECT_EQ(finished.code, 0) << finished.err;
  EXPECT_NE(finished.out.find(": OK (2 of 5 iterations, the scenario finished the run)"),
            std::string::npos)
      << finished.out;
  EXPECT_NE(kxtest::ReadFile(runner.folder() / "vars.txt").find("\nplayed=2\n"),
            std::string::npos);
}

}  // namespace
