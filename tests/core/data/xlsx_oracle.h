// openpyxl as the outside view of workbooks: the tests make workbooks with it and read what we
// wrote with it (tests/fixtures/excel/xlsx_oracle.py).
#pragma once

#include "platform/base/paths.h"
#include "../../test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kxtest {

// The Python that has openpyxl: the system's own, which the Debian package installs into.
inline std::string OraclePython() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::string OracleCommand(const std::string& args) {
  return OraclePython() + " " + KX_FIXTURES "/excel/xlsx_oracle.py " + args;
}

// Writes a workbook of a kind the script knows ("cells", "headers", "shared", ...).
inline bool OracleMake(const std::string& kind, const std::string& path) {
  return std::system(OracleCommand("make " + kind + " '" + path + "'").c_str()) == 0 &&
         std::filesystem::exists(path);
}

// Every sheet's cells as JSON, keys sorted: "A1": [type, value, number format].
inline std::string OracleDump(const std::string& path) {
  return RunCommand(OracleCommand("dump '" + path + "' 2>&1"));
}

// One line per package part: name and CRC.
inline std::string OracleParts(const std::string& path) {
  return RunCommand(OracleCommand("parts '" + path + "'"));
}

// LibreOffice headless as a second outside view: it converts a workbook's active sheet to CSV,
// recalculating every formula on load, so that a formula it cannot read shows. The conversion
// runs in a process group of its own with a private profile, and is ended by its id when it
// takes longer than five minutes. False (the reason in `why`) when soffice is not installed or
// the conversion fails.
inline bool LibreOfficeCsv(const std::string& workbook, const std::string& workDir,
                           std::string* csv, std::string* why) {
  const char* soffice = "/usr/bin/soffice";
  if (!std::filesystem::exists(soffice)) {
    *why = "soffice is not installed (Debian package libreoffice-calc-nogui)";
    return false;
  }
  const std::filesystem::path profile = std::filesystem::path(workDir) / "lo-profile";
  WriteFile(profile / "user" / "registrymodifications.xcu",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
            "<prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
            "</oor:items>\n");
  const std::filesystem::path out = std::filesystem::path(workDir) / "lo-out";
  std::filesystem::create_directories(out);
  const std::string profileArg = "-env:UserInstallation=file://" + profile.string();
  // Everything is made before the fork: the child only execs.
  std::string home = "HOME=" + workDir;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
  env.push_back(home.data());
  env.push_back(nullptr);
  std::string outDir = out.string();
  std::string input = workbook;
  std::string args[] = {soffice, "--headless", "--norestore", profileArg, "--convert-to", "csv",
                        "--outdir", outDir, input};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execve(soffice, argv.data(), env.data());
    _exit(127);
  }
  if (pid < 0) {
    *why = "cannot start soffice";
    return false;
  }
  setpgid(pid, pid);
  int status = 0;
  bool ended = false;
  for (int tenths = 0; tenths < 3000 && !ended; ++tenths) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(100000);  // a real process, not a clock this test could move
  }
  if (kill(-pid, 0) == 0) kill(-pid, SIGKILL);
  if (!ended) {
    waitpid(pid, &status, 0);
    *why = "soffice did not finish within five minutes";
    return false;
  }
  const std::filesystem::path result =
      out / (std::filesystem::path(workbook).stem().string() + ".csv");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(result)) {
    *why = "soffice did not convert " + workbook;
    return false;
  }
  *csv = ReadFile(result);
  return true;
}

// The Windows-style path the player uses for a native path.
inline std::wstring WinPath(const std::string& native) { return plat::FromNativePath(native); }

}  // namespace kxtest
