// The relay of the real kestrix-play against the real kestrix program, under faults: the agent
// killed and started again while a command runs, two players on one channel, and a secret on
// the relay road.
#include <gtest/gtest.h>

#include "../support/channel_writer.h"

#include <csignal>
#include <regex>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using kxtest::AgentProgram;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

/// The players of a test: kestrix-play runs that set up the channel to the agent of the work
/// name (it runs already) and play the steps after it.
class Players {
 public:
  Players(const kxtest::TempDir& root, AgentProgram& agent, std::string workName)
      : m_root(root.path()), m_agent(agent), m_workName(std::move(workName)) {}

  /// Starts a player; its index.
  int Start(const std::string& steps) {
    const int n = static_cast<int>(m_pids.size());
    const fs::path dir = m_root / ("player" + std::to_string(n));
    fs::create_directories(dir);
    const std::string cpath = "\\\\TSCLIENT\\C" +
                              std::regex_replace((m_root / "prog").string(), std::regex("/"), "\\\\") + "\\";
    kxtest::WriteFile(dir / "scenario.xml",
                      "<scenario type=\"scenario\" name=\"p\">\n  <command type=\"kestrix\" cpath=\"" + cpath +
                          "\" remoteinitid=\"" + m_workName + "\" step=\"1\"/>\n" + steps + "</scenario>\n");
    kxtest::WriteFile(dir / "scene.txt", "window id=rdp class=Remote title=Remote\nfocus rdp\n");
    kxtest::SpawnSpec spec;
    spec.argv = {std::string(KX_BINARY_DIR) + "/src/kestrix-play", "--desktop", "sim", "--scene",
                 (dir / "scene.txt").string(), "--log", (dir / "player.log").string(), "--log-level",
                 "zoltdebug", "--vars", (dir / "vars.txt").string(), (dir / "scenario.xml").string()};
    spec.env = m_agent.Environment();
    spec.env->push_back("KESTRIX_CHANNELANSWERTIMEOUT=20000");
    spec.stdoutFile = (dir / "out.txt").string();
    spec.stderrFile = (dir / "err.txt").string();
    m_pids.push_back(kxtest::SpawnProcess(spec));
    EXPECT_GT(m_pids.back(), 0);
    return n;
  }
  /// Waits for the player to end; its exit code.
  int Wait(int n) {
    int status = 0;
    if (!kxtest::WaitProcess(m_pids[n], 120000, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path Dir(int n) const { return m_root / ("player" + std::to_string(n)); }
  /// The player's log, standard output, standard error and --vars file.
  std::string Everything(int n) const {
    std::string all;
    for (const char* file : {"player.log", "out.txt", "err.txt", "vars.txt"}) all += kxtest::ReadFile(Dir(n) / file);
    return all;
  }

 private:
  fs::path m_root;
  AgentProgram& m_agent;
  std::string m_workName;
  std::vector<pid_t> m_pids;
};

std::string AppendStep(int step, const fs::path& file, const std::string& line, const std::string& tail = "") {
  return "  <command type=\"execute\" isremote=\"1\" step=\"" + std::to_string(step) +
         "\" commandline=\"cmd /c echo " + line + " &gt;&gt; " + file.string() + tail +
         "\"><expression expression=\"#out#\"/></command>\n";
}

TEST(RelayProgram, Issue34AnAgentRestartedMidRequestRunsTheCommandAtMostOnce) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  pid_t pid = agent.StartReady("r1");
  const fs::path lines = root.path() / "lines.txt";
  Players players(root, agent, "r1");
  const int player = players.Start(AppendStep(2, lines, "ran", " &amp;&amp; sleep 3"));
  ASSERT_TRUE(kxtest::WaitFor([&] {
    return kxtest::ReadFile(agent.Channel("r1")) == kxtest::Processing() && kxtest::ReadFile(lines) == "ran\n";
  }, 30000));
  agent.Kill(pid, SIGKILL);
  pid = agent.StartReady("r1");
  EXPECT_EQ(players.Wait(player), 1);
  const std::string log = kxtest::ReadFile(players.Dir(player) / "player.log");
  EXPECT_NE(log.find("Kestrix lost the request:  Error: the agent in "), std::string::npos) << log;
  EXPECT_NE(log.find("announced itself ready before it answered the EXECUTE request; the command "
                     "may or may not have run"), std::string::npos) << log;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(kxtest::ReadFile(lines), "ran\n");
  // The player reset the channel, and the new agent answered it.
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(agent.Channel("r1")) == kxtest::Ready(); }));
}

TEST(RelayProgram, Issue34TwoPlayersOnOneChannelRunEveryCommandOnce) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.StartReady("two");
  const fs::path lines = root.path() / "lines.txt";
  Players players(root, agent, "two");
  const int a = players.Start(AppendStep(2, lines, "a1") + AppendStep(3, lines, "a2") + AppendStep(4, lines, "a3"));
  const int b = players.Start(AppendStep(2, lines, "b1") + AppendStep(3, lines, "b2") + AppendStep(4, lines, "b3"));
  EXPECT_EQ(players.Wait(a), 0) << players.Everything(a);
  EXPECT_EQ(players.Wait(b), 0) << players.Everything(b);
  const std::string written = kxtest::ReadFile(lines);
  for (const char* line : {"a1\n", "a2\n", "a3\n", "b1\n", "b2\n", "b3\n"})
    EXPECT_EQ(Count(written, line), 1u) << line << written;
}

// One secret (and one plain value beside it) on the relayed roads of the execute, window and
// type-text actions: the clear text is in no log, output, --vars file or channel file; the
// plain value still shows.
TEST(RelayProgram, Issue35ASecretOnTheRelayRoadNeverShowsInClear) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.StartReady("sec");
  Players players(root, agent, "sec");
  // 2DCCC88E59DCEFFDE6C3BDE3254A8872 is "Secret123" under the default key.
  const std::string steps =
      "  <command type=\"setvariable\" variable=\"pwd\" encrypted=\"1\" "
      "expression=\"2DCCC88E59DCEFFDE6C3BDE3254A8872\" step=\"2\"/>\n"
      "  <command type=\"execute\" isremote=\"1\" step=\"3\" "
      "commandline=\"cmd /c echo got-%pwd%-end plainword\"><expression expression=\"#out#\"/></command>\n"
      "  <command type=\"windowaction\" isremote=\"1\" action=\"focus\" step=\"6\" timeout=\"1000\" "
      "continueonfail=\"1\"><WindowsName>%pwd% plainwindow</WindowsName></command>\n"
      "  <command type=\"keyboardtypetext\" isremote=\"1\" step=\"7\"><Text>%pwd%</Text></command>\n"
      "  <command type=\"execute\" isremote=\"1\" step=\"8\" open=\"C:\\no\\%pwd%\\plainopen.txt\"/>\n";
  const int player = players.Start(steps);
  EXPECT_EQ(players.Wait(player), 1);  // the open of a missing file fails the last step
  const std::string everything = players.Everything(player);
  EXPECT_NE(everything.find("plainword"), std::string::npos) << everything;
  EXPECT_NE(everything.find("plainopen.txt"), std::string::npos);
  EXPECT_NE(everything.find("plainwindow"), std::string::npos);
  EXPECT_NE(everything.find("KRX: Got response: SUCCESS|"), std::string::npos);
  EXPECT_EQ(Count(everything, "Secret123"), 0u) << everything;
  EXPECT_EQ(Count(kxtest::ReadFile(agent.Log("sec")), "Secret123"), 0u);
  for (const auto& entry : fs::directory_iterator(agent.Folder("sec")))
    EXPECT_EQ(Count(kxtest::ReadFile(entry.path()), kxtest::Utf16(L"Secret123")), 0u) << entry.path();
}

}  // namespace
