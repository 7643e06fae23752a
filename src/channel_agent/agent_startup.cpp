#include "channel_agent/agent_startup.h"

#include "channel_agent/channel_agent.h"
#include "core/base/log_manager.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/desktop_setup.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/text_codec.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace {

constexpr const char* kUsage =
    "usage: kestrix [options] [WORKNAME]\n"
    "  WORKNAME             the folder work/WORKNAME beside the program holds the channel file\n"
    "                       (default: the user name)\n"
    "  --desktop sim|x11    desktop backend; --scene FILE and --journal FILE for sim\n";
constexpr int kExitUsage = 64;
constexpr const wchar_t* kVersion = L"22.12.10";

struct AgentOptions {
  plat::DesktopOptions desktop;
  bool hasWorkName = false;
  std::string workName;
};

AgentOptions ParseAgentOptions(int argc, char** argv) {
  AgentOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (plat::TakeDesktopOption(arg, value, options.desktop)) continue;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) throw std::invalid_argument("unknown option " + arg);
    if (!options.hasWorkName) {  // arguments after the work name have no effect
      options.hasWorkName = true;
      options.workName = arg;
    }
  }
  plat::CheckDesktopOptions(options.desktop);
  return options;
}

void MakePrivateFolder(const std::string& path) { ::mkdir(path.c_str(), 0700); }

// The entry of the folder whose name is the name without regard to ASCII case, or the name:
// a player's relay creates the work folders lower-cased, and Windows folder names meet
// whatever their case.
std::string EntryNoCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  if (std::filesystem::exists(folder + "/" + name, ec)) return name;
  const std::string wanted = plat::ToLowerAscii(name);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string found = entry.path().filename().string();
    if (plat::ToLowerAscii(found) == wanted) return found;
  }
  return name;
}

}  // namespace

int RunKestrixAgent(int argc, char** argv) {
  AgentOptions options;
  try {
    options = ParseAgentOptions(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "kestrix: %s\n%s", error.what(), kUsage);
    return kExitUsage;
  }

  const std::wstring userName = plat::GetUserName();
  const std::string programPath = plat::ToUtf8(plat::GetModulePathNative());
  const std::string programFile = std::filesystem::path(programPath).filename().string();
  plat::InstanceLock instance;
  if (!instance.TryAcquire(plat::ToUtf8(userName) + "_" + programFile)) {
    std::fputs(" The Bot is already running.", stdout);
    std::fflush(stdout);
    plat::GetClock().SleepMs(2000);
    return -1;
  }

  AgentPlace place;
  place.userName = userName;
  place.exeFolder = plat::ToUtf8(plat::GetModuleFolderNative());
  const std::string workName = options.hasWorkName ? options.workName : plat::ToUtf8(userName);
  const std::string workRoot = place.exeFolder + "/" + EntryNoCase(place.exeFolder, "work");
  place.workFolder = workRoot + "/" + EntryNoCase(workRoot, workName);
  const std::string logFile = place.workFolder + ".log";
  // The folders before the log, which lies beside the work folder.
  MakePrivateFolder(workRoot);
  MakePrivateFolder(place.workFolder);

  CLogManager* log = CLogManager::GetInstance();
  try {
    log->SetMaxFileSize(10485760);
    log->SetLogFolder(plat::FromNativePath(place.exeFolder) + L"\\");
    log->Init(plat::FromNativePath(logFile), L"ultra", kVersion);
  } catch (...) {
    // The agent's message boxes go to standard error: nobody may have to close one.
    std::fprintf(stderr, "Error: Cannot initialize the log manager\nLog folder: %s\n",
                 logFile.c_str());
  }
  AgentLog(L"Intialized Zolt Communication folder: " + plat::FromNativePath(place.workFolder), 1);

  std::unique_ptr<plat::Desktop> desktop;
  try {
    desktop = plat::StartDesktop(options.desktop);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrix: the desktop cannot start: %s\n", error.what());
    AgentLog(L"Error: the desktop cannot start: " + plat::FromUtf8(error.what()), 0);
  }
  std::unique_ptr<plat::ScopedDesktop> installed;
  if (desktop) installed = std::make_unique<plat::ScopedDesktop>(*desktop);

  CChannelAgent agent(place);
  agent.Run();
  return 0;
}
