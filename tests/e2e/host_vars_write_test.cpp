// The --vars file of a run that is killed while it writes the file: the run is traced (ptrace)
// and killed with SIGKILL at its first write into the file or into a file beside it whose name
// begins with the file's, and the file read back is the old one, whole; the next run writes
// the new one whole and leaves no temporary behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "play_runner.h"

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)

// Plays kestrix-play with the arguments in `folder`, traced, and kills it at its first write
// into a file whose path begins with `prefix`. Whether it was killed there.
bool KillAtWrite(const fs::path& folder, const std::vector<std::string>& args, const std::string& prefix) {
  const std::string program = std::string(KX_BINARY_DIR) + "/src/kestrix-play";
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  bool killed = false;
  for (;;) {
    const pid_t thread = waitpid(-1, &status, __WALL);
    if (thread < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (thread == child) break;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      signal = 0;
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, thread, nullptr, &regs);
      const long call = static_cast<long>(regs.orig_rax);
      if (!killed && (call == SYS_write || call == SYS_pwrite64 || call == SYS_writev)) {
        std::error_code error;
        const std::string target = fs::read_symlink("/proc/" + std::to_string(thread) + "/fd/" +
                                                        std::to_string(regs.rdi), error)
                                       .string();
        if (!error && target.rfind(prefix, 0) == 0) {
          kill(child, SIGKILL);
          killed = true;
        }
      }
    } else if (signal == SIGTRAP || (signal == SIGSTOP && (status >> 16) != 0) ||
               (status >> 16) == PTRACE_EVENT_STOP) {
      signal = 0;  // a trace event, not a signal of the program's
    } else if (signal == SIGSTOP) {
      signal = 0;  // a new thread's first stop
    }
    ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  return killed;
}

TEST(HostVarsWrite, ARunKilledAtTheWriteLeavesTheOldFileWhole) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.path() / "vars.xml",
                    "<scenario type=\"scenario\" name=\"vars\">\n"
                    "  <command type=\"setvariable\" step=\"1\" variable=\"greeting\" expression=\"new\"/>\n"
                    "</scenario>\n");
  const std::string old = "greeting=old\nother=kept\n";
  const fs::path vars = dir.path() / "vars.txt";
  kxtest::WriteFile(vars, old);
  const std::vector<std::string> args = {"--desktop", "sim", "--vars", "vars.txt", "vars.xml"};
  ASSERT_TRUE(KillAtWrite(dir.path(), args, fs::canonical(dir.path()).string() + "/vars.txt"));
  EXPECT_EQ(kxtest::ReadFile(vars), old);

  // The next run writes the new file whole, and the killed run's temporary (dated a while ago,
  // as the next run comes later) is gone.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("vars.txt.", 0) == 0) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    }
  }
  std::string command = "cd " + kxtest::ShellQuote(dir.str()) + " && " +
                        kxtest::ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
  for (const std::string& arg : args) command += " " + kxtest::ShellQuote(arg);
  ASSERT_EQ(std::system((command + " >out.txt 2>&1").c_str()), 0) << kxtest::ReadFile(dir.path() / "out.txt");
  const auto values = kxtest::ReadVars(vars);
  EXPECT_EQ(values.at("greeting"), "new");
  EXPECT_EQ(values.count("other"), 0u);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("vars.txt.", 0), 0u) << entry.path();
  }
}

#endif

}  // namespace
