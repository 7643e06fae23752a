// The relay end to end with real processes: kestrix-play plays scenarios on the simulated
// desktop whose focused window is a simulated remote session; the relay types the agent's
// command line there, the session starts a copy of the real kestrix program, and the
// requests of the scenario travel through the channel file. A second run sets up the channel
// to an agent that the test started itself ("remoteinitid").
#include <gtest/gtest.h>

#include "play_runner.h"
#include "../support/spawn.h"

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Whether the process still runs (a zombie has ended).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

template <class Predicate>
bool WaitFor(Predicate predicate, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return predicate();
}

void Link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

/// A program folder with kestrix-play and the agent (as "Kestrix", the Windows program
/// Kestrix.exe), a private runtime folder, an opener and a log-off recorder.
class Stage {
 public:
  Stage() {
    fs::create_directories(prog());
    fs::create_directories(root() / "run");
    ::chmod((root() / "run").c_str(), 0700);
    Link(std::string(KX_BINARY_DIR) + "/src/kestrix-play", prog() / "kestrix-play");
    Link(KX_KESTRIX, prog() / "Kestrix");
    Script("logoff.sh", "echo \"logoff $*\" >> '" + (root() / "logoff-calls").string() + "'");
    Script("opener.sh", "echo \"opened $1\" >> '" + (root() / "opened").string() + "'");
    kxtest::WriteFile(root() / "doc.txt", "a document\n");
  }
  ~Stage() {
    for (pid_t pid : pids) {
      if (Running(pid)) ::kill(pid, SIGKILL);
    }
  }
  const fs::path& root() const { return m_dir.path(); }
  fs::path prog() const { return root() / "prog"; }
  fs::path work(const std::string& name) const { return prog() / "work" / name; }

  /// The environment of every program of the run.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = kxtest::EnvironmentWithout({"XDG_RUNTIME_DIR=", "KESTRIX_"});
    env.push_back("XDG_RUNTIME_DIR=" + (root() / "run").string());
    env.push_back("KESTRIX_OPENER=" + (root() / "opener.sh").string());
    env.push_back("KESTRIX_CHANNELNAME=bot1");
    env.push_back("KESTRIX_CHANNELANSWERTIMEOUT=20000");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
  }

  pid_t Spawn(std::vector<std::string> argv, const fs::path& out) {
    kxtest::SpawnSpec spec;
    spec.argv = std::move(argv);
    spec.env = Environment();
    spec.stdoutFile = out.string();
    spec.stderrFile = out.string() + ".err";
    const pid_t pid = kxtest::SpawnProcess(spec);
    EXPECT_GT(pid, 0) << spec.argv[0];
    pids.push_back(pid);
    return pid;
  }

  /// Plays the scenario text with kestrix-play from the program folder (with the options
  /// given); its exit code.
  int Play(const std::string& scenario, const std::string& scene,
           const std::vector<std::string>& options = {}) {
    kxtest::WriteFile(root() / "scenario.xml", scenario);
    kxtest::WriteFile(root() / "scene.txt", scene);
    std::vector<std::string> argv = {(prog() / "kestrix-play").string(), "--desktop", "sim", "--scene",
                                     (root() / "scene.txt").string(), "--journal",
                                     (root() / "player-journal.txt").string(), "--log",
                                     (root() / "player.log").string(), "--log-level", "zoltdebug",
                                     "--vars", (root() / "vars.txt").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((root() / "scenario.xml").string());
    const pid_t pid = Spawn(argv, root() / "player-out.txt");
    int status = 0;
    if (!kxtest::WaitProcess(pid, -1, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const fs::path& file) const { return kxtest::ReadFile(file); }
  std::vector<pid_t> pids;

 private:
  void Script(const std::string& name, const std::string& body) {
    kxtest::WriteFile(root() / name, "#!/bin/sh\n" + body + "\n");
    ::chmod((root() / name).c_str(), 0700);
  }
  kxtest::TempDir m_dir;
};

TEST(RelaySession, ThePlayerStartsTheAgentInTheSessionAndRelaysToIt) {
  Stage stage;
  // An old metrics file of the work name goes before the metrics script is asked for.
  fs::create_directories(stage.prog() / "work" / "Metrics");
  kxtest::WriteFile(stage.prog() / "work" / "Metrics" / "bot1.csv", "old\n");
  const std::string doc = "C:" + stage.root().string() + "/doc.txt";
  const std::string scenario =
      "<scenario type=\"scenario\" name=\"relay\">\n"
      "  <command type=\"kestrix\" zoltmetrics=\"metrics.ps1\" step=\"1\"/>\n"
      "  <command type=\"execute\" isremote=\"1\" step=\"2\"\n"
      "           commandline=\"cmd /c echo 'alpha:beta|gamma' &amp;&amp; echo 'second line'\">\n"
      "    <expression expression=\"#first#:#rest#\"/>\n"
      "  </command>\n"
      "  <command type=\"execute\" isremote=\"1\" open=\"" + doc + "\" step=\"3\"/>\n"
      "  <command type=\"kestrix\" logoff=\"1\" step=\"4\"/>\n"
      "</scenario>\n";
  const std::string scene =
      "window id=rdp class=TscShellContainerClass title=\"Remote Desktop\" rect=0,0,1024,768\n"
      "session rdp drivemap='C:=/;\\\\TSCLIENT\\C=/' journal=agent-journal.txt logoff='" +
      (stage.root() / "logoff.sh").string() + " recorded'\n"
      "focus rdp\n";
  const int code = stage.Play(scenario, scene);
  const std::string playerLog = stage.Read(stage.root() / "player.log");
  const std::string agentLog = stage.Read(stage.work("bot1").string() + ".log");
  ASSERT_EQ(code, 0) << stage.Read(stage.root() / "player-out.txt") << playerLog << agentLog;

  // What the session saw: the start menu, the run box, and the agent's command line through
  // the client drive, whose program it started.
  const std::string journal = stage.Read(stage.root() / "player-journal.txt");
  EXPECT_TRUE(Contains(journal, "session startmenu")) << journal;
  EXPECT_TRUE(Contains(journal, "session runbox")) << journal;
  const std::string typed = "\\\\\\\\TSCLIENT\\\\C" + std::regex_replace(stage.prog().string(), std::regex("/"), "\\\\") +
                            "\\\\Kestrix.exe\\\" \\\"bot1\\\"";
  std::smatch started;
  ASSERT_TRUE(std::regex_search(journal, started, std::regex("session start \"(.*) pid=([0-9]+)")))
      << journal;
  EXPECT_TRUE(Contains(started[1].str(), typed)) << started[1].str() << "\n" << typed;
  const pid_t agent = static_cast<pid_t>(std::stol(started[2].str()));
  stage.pids.push_back(agent);

  // The answers and the variables they made.
  const auto vars = kxtest::ReadVars(stage.root() / "vars.txt");
  EXPECT_EQ(vars.at("first"), "alpha");
  // The agent sends the output without the shell's last line end; the lines before it stay.
  EXPECT_EQ(vars.at("rest"), "beta|gamma\nsecond line");
  EXPECT_TRUE(Contains(playerLog, "Info: Kestrix started successfully on remote session"));
  EXPECT_TRUE(Contains(playerLog, "removing old metric file "));
  EXPECT_TRUE(Contains(playerLog, "KRX: Got response: SUCCESS|")) << playerLog;
  EXPECT_TRUE(Contains(playerLog, "Info: cmd params: commandline=cmd /c echo 'alpha:beta|gamma' && echo "
                                  "'second line'||expression=#output# sent successfully to remote session"));
  EXPECT_FALSE(fs::exists(stage.prog() / "work" / "Metrics" / "bot1.csv"));
  EXPECT_EQ(stage.Read(stage.root() / "opened"), "opened " + (stage.root() / "doc.txt").string() + "\n");

  // The agent's side: its folder, its requests, and its end after the log-off.
  EXPECT_TRUE(Contains(agentLog, "Received command: EXECUTE")) << agentLog;
  EXPECT_TRUE(Contains(agentLog, "Starting Zolt Metrics process: "));
  EXPECT_TRUE(Contains(agentLog, "Logging off session"));
  EXPECT_TRUE(WaitFor([&] { return !Running(agent); }, 20000)) << "the agent did not end";
  EXPECT_EQ(stage.Read(stage.root() / "logoff-calls"), "logoff recorded\n");
  struct stat info {};
  ASSERT_EQ(::stat(stage.work("bot1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(RelaySession, RemoteInitIdMeetsAnAgentThatRunsAlready) {
  Stage stage;
  const pid_t agent = stage.Spawn({(stage.prog() / "Kestrix").string(), "--desktop", "sim", "bot2"},
                                  stage.root() / "agent-out.txt");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(stage.work("bot2") / "kestrix"); }, 30000));
  // The channel folder as the session names it, through the client drive.
  const std::string cpath = "\\\\TSCLIENT\\C" +
                            std::regex_replace(stage.prog().string(), std::regex("/"), "\\\\") + "\\";
  const std::string scenario =
      "<scenario type=\"scenario\" name=\"relay2\">\n"
      "  <command type=\"kestrix\" cpath=\"" + cpath + "\" remoteinitid=\"BOT2\" step=\"1\"/>\n"
      "  <command type=\"execute\" isremote=\"1\" commandline=\"cmd /c echo ready\" step=\"2\">\n"
      "    <expression expression=\"#word#\"/>\n"
      "  </command>\n"
      "  <command type=\"execute\" isremote=\"1\" commandline=\"nosuchprogram-kx\" step=\"3\"\n"
      "           continueonfail=\"1\"/>\n"
      "</scenario>\n";
  const int code = stage.Play(scenario, "window id=rdp class=Remote title=Remote\nfocus rdp\n");
  const std::string playerLog = stage.Read(stage.root() / "player.log");
  const std::string agentLog = stage.Read(stage.work("bot2").string() + ".log");
  EXPECT_EQ(code, 0) << playerLog << agentLog;
  const auto vars = kxtest::ReadVars(stage.root() / "vars.txt");
  EXPECT_EQ(vars.at("word"), "ready");
  // Nothing typed: the agent ran already.
  const std::string journal = stage.Read(stage.root() / "player-journal.txt");
  EXPECT_FALSE(Contains(journal, "key down")) << journal;
  // The agent's failure is the step's failure, with its text.
  EXPECT_TRUE(Contains(playerLog, "Error: the remote session reports: FAILURE")) << playerLog;
  EXPECT_TRUE(Contains(agentLog, "Received command: EXECUTE"));
  EXPECT_TRUE(Running(agent));
  pid_t stopped = agent;
  kxtest::StopProcess(stopped);
  stage.pids.clear();
}

TEST(RelaySession, TheChannelFolderFromTheCommandLineReachesAHandStartedAgent) {
  // An agent started by hand, and a player told its work folder by --set alone: no step of
  // the scenario sets up the channel.
  Stage stage;
  const pid_t agent = stage.Spawn({(stage.prog() / "Kestrix").string(), "--desktop", "sim", "bot3"},
                                  stage.root() / "agent-out.txt");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(stage.work("bot3") / "kestrix"); }, 30000));
  const std::string scenario =
      "<scenario type=\"scenario\" name=\"relay3\">\n"
      "  <command type=\"execute\" isremote=\"1\" commandline=\"cmd /c echo by hand\" step=\"1\">\n"
      "    <expression expression=\"#words#\"/>\n"
      "  </command>\n"
      "</scenario>\n";
  const int code = stage.Play(scenario, "", {"--set", "_kestrixfullpath=" + stage.work("bot3").string()});
  const std::string playerLog = stage.Read(stage.root() / "player.log");
  EXPECT_EQ(code, 0) << playerLog << stage.Read(stage.work("bot3").string() + ".log");
  const auto vars = kxtest::ReadVars(stage.root() / "vars.txt");
  EXPECT_EQ(vars.at("words"), "by hand");
  EXPECT_EQ(vars.at("_kestrixfullpath"), stage.work("bot3").string()) << "the value as given";
  pid_t stopped = agent;
  kxtest::StopProcess(stopped);
  stage.pids.clear();
}

TEST(RelaySession, ARelayedStepWithNoAgentFailsWithTheRelaysReasonInTheClosingLine) {
  // The channel folder is there, but no agent takes the request: the relay gives up after its
  // pick-up wait, and the closing line says why and where it looked, in native form.
  Stage stage;
  fs::create_directories(stage.work("bot4"));
  const std::string scenario =
      "<scenario type=\"scenario\" name=\"relay4\">\n"
      "  <command type=\"execute\" isremote=\"1\" commandline=\"cmd /c echo nobody\" step=\"1\"/>\n"
      "</scenario>\n";
  const int code =
      stage.Play(scenario, "", {"--set", "_kestrixfullpath=" + stage.work("bot4").string()});
  EXPECT_EQ(code, 1);
  const std::string out = stage.Read(stage.root() / "player-out.txt");
  EXPECT_TRUE(Contains(out, "Error: Failed to execute cmd -> commandline=cmd /c echo nobody"))
      << out;
  EXPECT_TRUE(Contains(out,
                       "on the remote session: Kestrix did not receive the command. Check "
                       "that the Kestrix process in: " +
                           (stage.prog() / "work").string() +
                           " on the remote desktop for the user bot4"))
      << out;
}

}  // namespace
