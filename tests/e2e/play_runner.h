// Runs the built kestrix-play as a real process in a fresh working folder and collects its
// exit code, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "../test_support.h"

#include <string>
#include <vector>

namespace kxtest {

struct PlayRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class PlayRunner {
 public:
  /// Runs the program with the arguments, its current directory the working folder.
  PlayRun Run(const std::vector<std::string>& args) const {
    std::string command = "cd " + ShellQuote(dir.str()) + " && " +
                          ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    command += " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    PlayRun result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(dir.path() / "stdout.txt");
    result.err = ReadFile(dir.path() / "stderr.txt");
    return result;
  }

  const std::filesystem::path& folder() const { return dir.path(); }

  TempDir dir;
};

inline std::string Fixture(const std::string& name) {
  return std::string(KX_FIXTURES) + "/e2e/" + name;
}

}  // namespace kxtest
