// The remote roads of the desktop actions end to end: kestrix-play, on a simulated desktop of
// its own, meets a real kestrix agent that the test started on another simulated desktop
// ("remoteinitid"), and every "isremote" action of the scenario travels through the channel
// file; the agent's journal shows the effects (programs it starts, the opened application and
// a browser stand-in, leave files), the player's journal shows none of them.
#include <gtest/gtest.h>

#include "../support/channel_writer.h"
#include "../e2e/play_runner.h"

#include <regex>

namespace kxtest {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct RemoteRow {
  const char* name;
  std::string step;          ///< the scenario's command, "isremote" set
  std::vector<std::string> agentJournal;  ///< line parts the agent's journal holds, in order
  std::string playerLog;     ///< a line part the player's log must hold
  std::filesystem::path file = {};  ///< a file that a program started by the agent writes
  std::string fileText = {};        ///< and what it holds
};

TEST(RemoteRoads, DesktopActionsPlayedThroughTheAgent) {
  TempDir agentRoot;
  AgentProgram agent(agentRoot);
  const auto agentScene = agentRoot.path() / "agent.scene";
  // The editor has the focus (the agent presses keys only into a titled window); the
  // calculator is the window acted on.
  WriteFile(agentScene,
            "screen 1024 768 #008080\n"
            "window id=ed class=Editor title=\"Notes - Editor\" rect=100,50,400,300\n"
            "window id=calc class=CalcFrame title=\"Calculator\" rect=600,400,200,100\n"
            "focus ed\n");
  const pid_t pid = agent.StartReady("bot3", agentScene.string());
  const auto marker = agentRoot.path() / "opened-by-agent";
  // A browser stand-in that records its arguments.
  const auto browser = agentRoot.path() / "browser.sh";
  const auto browserArgs = agentRoot.path() / "browser-args";
  WriteFile(browser, "#!/bin/sh\necho \"$@\" > '" + browserArgs.string() + "'\n");
  ::chmod(browser.c_str(), 0700);

  const std::vector<RemoteRow> rows = {
      {"type-text",
       R"(<command type="keyboardtypetext" isremote="1" delay="2"><Text>Grüße 😀 К</Text></command>)",
       {"typed 0x10020 \"Grüße 😀 К\""}, "Info: Type text executed successfully on remote session"},
      {"keyboard-key press",
       R"(<command type="keyboardkey" action="press" isremote="1"><key key1="f5"/></command>)",
       {"key down vk=0x74", "key up vk=0x74"}, "Info: Function Keys executed successfully to remote session"},
      {"key combination",
       R"(<command type="keyboardkey" action="combination" isremote="1"><key key1="ctrl" key2="s"/></command>)",
       {"key down vk=0x11", "key down vk=0x53", "key up vk=0x53", "key up vk=0x11"}, "Info: Function Keys executed successfully to remote session"},
      {"window minimise",
       R"(<command type="windowaction" action="minimize" isremote="1" timeout="5000"><WindowsName>Calculator</WindowsName></command>)",
       {"window show 0x10030 cmd=6"}, "Info: minimize window action sent successfully to remote session"},
      {"window close",
       R"(<command type="windowaction" action="close" isremote="1" timeout="5000"><WindowsName>Calculator</WindowsName></command>)",
       {"window destroyed 0x10030"}, "Info: close window action sent successfully to remote session"},
      {"open application",
       R"(<command type="openapplication" isremote="1" arguments=")" + marker.string() +
           R"("><Application>/usr/bin/touch</Application></command>)",
       {}, "Info: app: /usr/bin/touch started successfully on remote session", marker, ""},
      {"open URL",
       R"(<command type="openurl" isremote="1" url="http://127.0.0.1:9/page?q=1&amp;r=2"><browserpath>)" +
           browser.string() + "</browserpath></command>",
       {}, "Info: openurl: app=" + browser.string() + " http://127.0.0.1:9/page?q=1&r=2||openurl=1 started successfully",
       browserArgs, "http://127.0.0.1:9/page?q=1&r=2\n"},
  };

  // The channel folder as the session names it, through the client drive.
  const std::string cpath = "\\\\TSCLIENT\\C" +
                            std::regex_replace((agentRoot.path() / "prog").string(), std::regex("/"), "\\\\") +
                            "\\";
  std::string scenario = "<scenario type=\"scenario\" name=\"remote roads\">\n"
                         "  <command type=\"kestrix\" cpath=\"" + cpath + "\" remoteinitid=\"BOT3\" step=\"1\"/>\n";
  int step = 2;
  for (const RemoteRow& row : rows) {
    std::string command = row.step;
    command.insert(command.find(' '), " step=\"" + std::to_string(step++) + "\"");
    scenario += "  " + command + "\n";
  }
  scenario += "</scenario>\n";

  PlayRunner runner;
  WriteFile(runner.folder() / "remote.xml", scenario);
  WriteFile(runner.folder() / "player.scene", "window id=rdp class=Remote title=Remote\nfocus rdp\n");
  const PlayRun run = runner.Run({"--desktop", "sim", "--scene", (runner.folder() / "player.scene").string(),
                                  "--journal", (runner.folder() / "journal.txt").string(), "--log",
                                  (runner.folder() / "player.log").string(), "--log-level", "zoltdebug",
                                  (runner.folder() / "remote.xml").string()});
  const std::string playerLog = ReadFile(runner.folder() / "player.log");
  const std::string agentLog = ReadFile(agentRoot.path() / "prog" / "work" / "bot3.log");
  ASSERT_EQ(run.code, 0) << run.out << run.err << playerLog << agentLog;

  const std::string journal = ReadFile(agent.Journal());
  for (const RemoteRow& row : rows) {
    SCOPED_TRACE(row.name);
    size_t at = 0;
    for (const std::string& part : row.agentJournal) {
      at = journal.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n" << journal;
      if (at == std::string::npos) break;
    }
    EXPECT_TRUE(Contains(playerLog, row.playerLog)) << playerLog;
    if (!row.file.empty()) {
      EXPECT_TRUE(WaitFor([&] { return ReadFile(row.file) == row.fileText && std::filesystem::exists(row.file); }, 5000))
          << ReadFile(row.file);
    }
  }
  // The player's own desktop saw none of it: nothing typed, pressed or acted on there.
  const std::string local = ReadFile(runner.folder() / "journal.txt");
  for (const char* kind : {"key ", "unicode ", "typed ", "window show", "window destroyed"})
    EXPECT_FALSE(Contains(local, kind)) << kind << "\n" << local;
  EXPECT_EQ(::kill(pid, 0), 0) << "the agent ended";
}

}  // namespace
}  // namespace kxtest
