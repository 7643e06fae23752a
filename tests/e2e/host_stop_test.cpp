// Runs of kestrix-play ended from outside. A stop (SIGTERM, SIGINT) ends the run as a failure
// ends it: the step that waits (a long wait, an exchange with a server that never answers) is
// interrupted, the data set's position (the interrupted line given back, so that the next run
// plays it again) and the variables are saved, the closing line naming the signal comes last and
// the exit code is 128 + the signal; a second signal ends the program at once. An office conversion of a killed run ends with it, and the next run removes the
// folders the killed one left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/data/xlsx_oracle.h"
#include "../support/spawn.h"
#include "play_runner.h"

namespace {

namespace fs = std::filesystem;

// Waits (real time, bounded) until the condition holds.
template <class Condition>
bool Within(int limitMs, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// kestrix-play started by the test in `folder`, where its run folders go: the log in run.log,
// standard error in stderr.txt, standard output in stdout.txt or, when asked, a pipe that the
// test reads (or leaves unread).
class Player {
 public:
  Player(const fs::path& folder, const std::vector<std::string>& args,
         const std::vector<std::string>& environment = {}, bool outPipe = false)
      : m_folder(folder) {
    std::string command = "cd " + kxtest::ShellQuote(folder.string()) + " && exec " +
                          kxtest::ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
    for (const std::string& arg : args) command += " " + kxtest::ShellQuote(arg);
    kxtest::SpawnSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    std::vector<std::string> env = kxtest::EnvironmentWithout({"KESTRIX_"});
    env.insert(env.end(), environment.begin(), environment.end());
    spec.env = env;
    if (outPipe) {
      spec.stdoutPipe = &m_out;
    } else {
      spec.stdoutFile = (folder / "stdout.txt").string();
    }
    spec.stderrFile = (folder / "stderr.txt").string();
    m_pid = kxtest::SpawnProcess(spec);
  }
  ~Player() {
    kxtest::StopProcess(m_pid, 1000);
    if (m_out >= 0) close(m_out);
  }

  pid_t pid() const { return m_pid; }
  int out() const { return m_out; }
  std::string Log() const { return kxtest::ReadFile(m_folder / "run.log"); }
  std::string Out() const { return kxtest::ReadFile(m_folder / "stdout.txt"); }
  std::string Err() const { return kxtest::ReadFile(m_folder / "stderr.txt"); }
  /// True once the log shows the text (bounded).
  bool LogShows(const std::string& text) const {
    return Within(60000, [&] { return Log().find(text) != std::string::npos; });
  }
  /// Sends the signal and gives the raw wait status (-1 when the run did not end in time).
  int EndWith(int signal, int limitMs = 20000) {
    kill(m_pid, signal);
    return Wait(limitMs);
  }
  int Wait(int limitMs) {
    int status = -1;
    if (kxtest::WaitProcess(m_pid, limitMs, &status)) m_pid = -1;
    return status;
  }

 private:
  fs::path m_folder;
  pid_t m_pid = -1;
  int m_out = -1;
};

// A TCP server on 127.0.0.1 that takes a connection and its request and never answers; it
// ends with the object.
class SilentServer {
 public:
  SilentServer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listener, 4) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  ~SilentServer() {
    if (m_client >= 0) close(m_client);
    close(m_listener);
  }
  int port() const { return m_port; }
  /// True once a client has connected and sent its request's head (bounded).
  bool TakeRequest(int limitMs) {
    pollfd listening{m_listener, POLLIN, 0};
    if (poll(&listening, 1, limitMs) != 1) return false;
    m_client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd client{m_client, POLLIN, 0};
      if (poll(&client, 1, limitMs) != 1) return false;
      const ssize_t n = read(m_client, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int m_listener = -1;
  int m_client = -1;
  int m_port = 0;
};

// The line of the data set that the position file names as the last one used.
int LastLineUsed(const fs::path& positions) {
  std::smatch found;
  const std::string text = kxtest::ReadFile(positions);
  if (!std::regex_search(text, found, std::regex("lastlineused=\"(-?[0-9]+)\""))) return -100;
  return std::stoi(found[1]);
}

// The last line of a text that ends with a line end (CR LF or LF).
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.find_last_of('\n') + 1);
}

// A scenario that takes a line of its data set and then waits in its second step.
void WriteTakingScenario(const fs::path& folder, const std::string& waitingStep) {
  fs::create_directories(folder / "variables");  // where the lookup finds a .csv file
  kxtest::WriteFile(folder / "variables" / "data.csv", "name\nAnn\nBob\nCid\n");
  kxtest::WriteFile(folder / "stop.xml",
                    "<scenario type=\"scenario\" name=\"stop\" csvfilename=\"data.csv\">\n"
                    "  <command type=\"setvariable\" step=\"1\" variable=\"took\" expression=\"%name%\"/>\n"
                    "  " + waitingStep + "\n"
                    "</scenario>\n");
}

const char* const kLongWait = "<command type=\"wait\" step=\"2\" millisecs=\"%waitsec%\"/>";
const char* const kExchange =
    "<command type=\"httpclient\" step=\"2\" name=\"answer\" url=\"%url%\" method=\"GET\" "
    "timeout=\"60000\"/>";

TEST(HostStop, AStopInAWaitOrAnExchangeSavesThePositionAndTheVariablesAndEndsWithItsLine) {
  struct Row {
    const char* name;
    int signal;
    const char* step;
    std::string error;  // what the failed step's _error holds
  };
  const std::string interrupted = "the exchange was interrupted: the run is ending";
  const Row rows[] = {
      {"SIGTERM in a long wait", SIGTERM, kLongWait, "the run was stopped by SIGTERM"},
      {"SIGINT in a long wait", SIGINT, kLongWait, "the run was stopped by SIGINT"},
      {"SIGTERM in an exchange", SIGTERM, kExchange, interrupted},
      {"SIGINT in an exchange", SIGINT, kExchange, interrupted},
  };
  // The reference: a run that ends by itself after taking the first line.
  kxtest::TempDir clean;
  WriteTakingScenario(clean.path(), kLongWait);
  {
    Player run(clean.path(), {"--desktop", "sim", "--log", "run.log", "--set", "waitsec=0", "stop.xml"});
    ASSERT_EQ(run.Wait(60000), 0) << run.Err();
  }
  const int firstLine = LastLineUsed(clean.path() / "stop" / "stop_csv.xml");
  ASSERT_NE(firstLine, -100) << kxtest::ReadFile(clean.path() / "stop" / "stop_csv.xml");

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string signalName = row.signal == SIGINT ? "SIGINT" : "SIGTERM";
    kxtest::TempDir dir;
    WriteTakingScenario(dir.path(), row.step);
    const std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt"};
    int refusedPort = 0;
    {
      SilentServer server;
      ASSERT_GT(server.port(), 0);
      refusedPort = server.port();
      std::vector<std::string> first = args;
      first.insert(first.end(), {"--set", "waitsec=60", "--set",
                                 "url=http://127.0.0.1:" + std::to_string(server.port()) + "/never",
                                 "stop.xml"});
      Player run(dir.path(), first);
      ASSERT_GT(run.pid(), 0);
      if (row.step == kExchange) {
        ASSERT_TRUE(server.TakeRequest(60000)) << run.Log();
      } else {
        ASSERT_TRUE(run.LogShows("Info: Executing Step 1")) << run.Log();
      }
      const int status = run.EndWith(row.signal);
      ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.Log();
      EXPECT_EQ(WEXITSTATUS(status), 128 + row.signal);

      const std::string closing =
          "kestrix-play: stop.xml: STOPPED by " + signalName + ", held keys and buttons released";
      EXPECT_EQ(LastLine(run.Out()).rfind(closing, 0), 0u) << run.Out();
      EXPECT_NE(LastLine(run.Log()).find(closing), std::string::npos) << run.Log();
      const auto vars = kxtest::ReadVars(dir.path() / "vars.txt");
      ASSERT_EQ(vars.count("took"), 1u) << run.Err();
      EXPECT_EQ(vars.at("took"), "Ann");
      EXPECT_NE(vars.at("_error").find(row.error), std::string::npos) << vars.at("_error");
      EXPECT_LT(LastLineUsed(dir.path() / "stop" / "stop_csv.xml"), firstLine);
    }
    // The next run plays the interrupted line again; the server is gone, so an exchange fails
    // at once, a failed line, which is used up as before.
    std::vector<std::string> next = args;
    next.insert(next.end(), {"--set", "waitsec=0", "--set",
                             "url=http://127.0.0.1:" + std::to_string(refusedPort) + "/gone",
                             "stop.xml"});
    Player again(dir.path(), next);
    const int status = again.Wait(60000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(kxtest::ReadVars(dir.path() / "vars.txt").at("took"), "Ann") << again.Err();
    EXPECT_EQ(LastLineUsed(dir.path() / "stop" / "stop_csv.xml"), firstLine);
  }
}

// A block whose line ended before the stop has used it: the next run takes the next line, while
// the scenario's own data set gives back the line it was in.
TEST(HostStop, ALineThatEndedBeforeTheStopIsUsedUp) {
  kxtest::TempDir dir;
  fs::create_directories(dir.path() / "variables");
  kxtest::WriteFile(dir.path() / "variables" / "data.csv", "name\nAnn\nBob\nCid\n");
  kxtest::WriteFile(dir.path() / "variables" / "outer.csv", "city\nOslo\nRome\n");
  kxtest::WriteFile(dir.path() / "stop.xml",
                    "<scenario type=\"scenario\" name=\"stop\" csvfilename=\"outer.csv\">\n"
                    "  <command type=\"block\" step=\"1\" name=\"take\" csvfilename=\"data.csv\">\n"
                    "    <command type=\"setvariable\" step=\"1\" variable=\"took\" expression=\"%name%\"/>\n"
                    "  </command>\n"
                    "  <command type=\"setvariable\" step=\"2\" variable=\"at\" expression=\"%city%\"/>\n"
                    "  <command type=\"wait\" step=\"3\" millisecs=\"%waitsec%\"/>\n"
                    "</scenario>\n");
  const std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt"};
  {
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--set", "waitsec=60", "stop.xml"});
    Player run(dir.path(), first);
    ASSERT_TRUE(run.LogShows("Step   3: Wait")) << run.Log();
    const int status = run.EndWith(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  }
  std::vector<std::string> next = args;
  next.insert(next.end(), {"--set", "waitsec=0", "stop.xml"});
  Player again(dir.path(), next);
  ASSERT_TRUE(WIFEXITED(again.Wait(60000)));
  const auto vars = kxtest::ReadVars(dir.path() / "vars.txt");
  EXPECT_EQ(vars.at("took"), "Bob") << again.Err();
  EXPECT_EQ(vars.at("at"), "Oslo");
}

// A block's Excel data set moves a row an iteration from the second on: a stop in the second
// iteration's row gives it back, so that the next run starts on that row (openpyxl makes the
// workbook).
TEST(HostStop, AStopGivesBackTheRowOfABlocksExcelDataSet) {
  kxtest::TempDir dir;
  const std::string book = (dir.path() / "lines.xlsx").string();
  ASSERT_TRUE(kxtest::OracleMake("lines", book));
  kxtest::WriteFile(dir.path() / "stop.xml",
                    "<scenario type=\"scenario\" name=\"stop\">\n"
                    "  <command type=\"block\" step=\"1\" name=\"rows\" excelfilename=\"%dir%\\lines.xlsx\" "
                    "excelhandlename=\"lines\">\n"
                    "    <command type=\"setvariable\" step=\"1\" variable=\"took\" expression=\"%lines:name%\"/>\n"
                    "    <command type=\"wait\" step=\"2\" millisecs=\"%waitsec%\" skipexpression=\"%_iteration% != 2\"/>\n"
                    "  </command>\n"
                    "</scenario>\n");
  const std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt",
                                         "--set", "dir=" + dir.str()};
  {
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--set", "waitsec=60", "--iterations", "3", "stop.xml"});
    Player run(dir.path(), first);
    ASSERT_TRUE(run.LogShows("Wait 60000 milliseconds")) << run.Log();
    const int status = run.EndWith(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(kxtest::ReadVars(dir.path() / "vars.txt").at("took"), "Bob");
  }
  std::vector<std::string> next = args;
  next.insert(next.end(), {"--set", "waitsec=0", "stop.xml"});
  Player again(dir.path(), next);
  ASSERT_TRUE(WIFEXITED(again.Wait(60000)));
  EXPECT_EQ(kxtest::ReadVars(dir.path() / "vars.txt").at("took"), "Bob") << again.Err() << again.Log();
}

// Whether the signal waits to be taken by the process.
bool Pending(pid_t pid, int signal) {
  std::istringstream status(kxtest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
  }
  return false;
}

// A run whose standard output nobody reads is stuck in its next write: the first signal
// cannot end it in order, the second ends it at once, with its own number.
TEST(HostStop, ASecondSignalEndsTheRunAtOnce) {
  kxtest::TempDir dir;
  // Steps whose lines, echoed on standard output, are far more than a pipe holds.
  std::string steps;
  for (int step = 1; step <= 4000; ++step) {
    steps += "  <command type=\"setvariable\" step=\"" + std::to_string(step) +
             "\" variable=\"n\" expression=\"x\"/>\n";
  }
  kxtest::WriteFile(dir.path() / "chatty.xml",
                    "<scenario type=\"scenario\" name=\"chatty\">\n" + steps + "</scenario>\n");
  Player run(dir.path(), {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt", "chatty.xml"},
             {}, true);
  ASSERT_GT(run.pid(), 0);
  ASSERT_GE(run.out(), 0);
  // The player's thread waits in its write to the full pipe.
  const fs::path wchan = "/proc/" + std::to_string(run.pid()) + "/wchan";
  ASSERT_TRUE(Within(60000, [&] { return kxtest::ReadFile(wchan).find("pipe_write") != std::string::npos; }))
      << kxtest::ReadFile(wchan);
  kill(run.pid(), SIGTERM);
  // Taken (no longer pending) before the second comes, which would otherwise merge with it.
  ASSERT_TRUE(Within(20000, [&] { return !Pending(run.pid(), SIGTERM); }));
  const int status = run.EndWith(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_FALSE(fs::exists(dir.path() / "vars.txt"));
  std::string out;
  char buffer[65536];
  fcntl(run.out(), F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(run.out(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(out.find("STOPPED"), std::string::npos);
}

// The processes whose command line names the folder.
std::set<int> ProcessesNaming(const std::string& folder) {
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = kxtest::ReadFile(entry.path() / "cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(folder) != std::string::npos) found.insert(std::stoi(name));
  }
  return found;
}

std::vector<std::string> EntriesOf(const fs::path& folder, const std::string& part) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(it->path().string());
  }
  return names;
}

TEST(HostStop, TheOfficeConverterEndsWithAKilledPlayerAndTheNextRunRemovesItsFolders) {
  kxtest::TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directory(tmp);
  // The workbook is copied from the project's folder into the documents folder, the test's own.
  fs::create_directories(dir.path() / "variables");
  fs::create_directories(dir.path() / "documents");
  fs::copy_file(std::string(KX_FIXTURES) + "/excel/people.xls", dir.path() / "variables" / "people.xls");
  kxtest::WriteFile(dir.path() / "book.xml",
                    "<scenario type=\"scenario\" name=\"book\">\n"
                    "  <command type=\"setupexcel\" step=\"1\" filename=\"people.xls\" "
                    "handlename=\"people\" sheetname=\"Data\"/>\n"
                    "</scenario>\n");
  const std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "book.xml"};
  const std::vector<std::string> env = {"TMPDIR=" + tmp.string(),
                                        "XDG_DOCUMENTS_DIR=" + (dir.path() / "documents").string()};
  {
    Player run(dir.path(), args, env);
    ASSERT_GT(run.pid(), 0);
    // The converter is at work for the player.
    ASSERT_TRUE(Within(60000, [&] { return !ProcessesNaming(tmp.string()).empty(); })) << run.Log();
    const std::set<int> converter = ProcessesNaming(tmp.string());
    EXPECT_TRUE(WIFSIGNALED(run.EndWith(SIGKILL)));
    EXPECT_TRUE(Within(20000, [&] { return ProcessesNaming(tmp.string()).empty(); }))
        << converter.size() << " converter processes";
  }
  // It ended before it made the workbook, and left the run's folders behind.
  EXPECT_TRUE(EntriesOf(tmp, ".xlsx").empty());
  EXPECT_FALSE(EntriesOf(tmp, "kestrix-xls-").empty());

  Player next(dir.path(), args, env);
  const int status = next.Wait(120000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << next.Err();
  EXPECT_EQ(EntriesOf(tmp, "kestrix-xls-"), std::vector<std::string>());
}

}  // namespace
