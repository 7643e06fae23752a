#include "channel_agent/agent_startup.h"

#include "channel_agent/channel_agent.h"
#include "core/base/log_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/code_page.h"
#include "platform/system/core_dumps.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/desktop_setup.h"
#include "platform/files/instance_lock.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>


namespace {

std::string Usage() {
  return "usage: kestrix [options] [WORKNAME]\n"
         "  WORKNAME             the folder work/WORKNAME beside the program holds the channel file\n"
         "                       (default: the user name; it may not begin with '-')\n" +
         plat::DesktopUsage() + "  -h, --help           this text\n";
}
constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;
constexpr const wchar_t* kVersion = L"22.12.10";

struct AgentOptions {
  plat::DesktopOptions desktop;
  bool hasWorkName = false;
  bool help = false;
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
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    // Not a work name: an option mistyped would otherwise be served as a folder for ever.
    if (!arg.empty() && arg[0] == '-') throw std::invalid_argument("unknown option " + arg);
    if (!options.hasWorkName) {  // arguments after the work name have no effect
      options.hasWorkName = true;
      options.workName = arg;
    }
  }
  // Help is shown whatever the desktop setting holds.
  if (!options.help) plat::CheckDesktopOptions(options.desktop);
  return options;
}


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
  } catch (const plat::InvalidSetting& error) {
    // The command line was right: the one line names the setting.
    std::fprintf(stderr, "kestrix: %s\n", error.what());
    return kExitUsage;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "kestrix: %s\n%s", error.what(), Usage().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  plat::GuardCoreDumps();
  // A wrong setting stops the agent before its log starts, which converts through the code page.
  if (const std::string wrong = plat::CodePageSettingError(); !wrong.empty()) {
    std::fprintf(stderr, "kestrix: %s\n", wrong.c_str());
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
  // The folders before the log, which lies beside the work folder; made for the user only,
  // and one that exists already is checked by the channel loop.
  plat::MakePrivateFolder(workRoot);
  plat::MakePrivateFolder(place.workFolder);

  CLogManager* log = CLogManager::GetInstance();
  // The log lies in a folder that others may share: only a regular file of the agent's own
  // user, reached without following a link, is written.
  if (const std::string refused = plat::CheckAppendableOwnedFile(logFile); !refused.empty()) {
    std::fprintf(stderr, "kestrix: the log file %s %s: the agent runs without a log\n",
                 logFile.c_str(), refused.c_str());
  } else {
    try {
      log->SetMaxFileSize(10485760);
      log->SetLogFolder(plat::FromNativePath(place.exeFolder) + L"\\");
      log->Init(plat::FromNativePath(logFile), L"ultra", kVersion);
    } catch (...) {
      // The agent's message boxes go to standard error: nobody may have to close one.
      std::fprintf(stderr, "Error: Cannot initialize the log manager\nLog folder: %s\n",
                   logFile.c_str());
    }
  }
  AgentLog(L"Intialized Zolt Communication folder: " + plat::FromNativePath(place.workFolder), kLogInfo);

  // An agent without its desktop could take requests it cannot carry out.
  std::unique_ptr<plat::Desktop> desktop;
  try {
    desktop = plat::StartDesktop(options.desktop);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrix: the desktop cannot start: %s\n", error.what());
    AgentLog(L"Error: the desktop cannot start: " + plat::FromUtf8(error.what()), kLogAlways);
    return kExitFailure;
  }
  plat::ScopedDesktop installed(*desktop);

  ChannelAgent agent(place);
  agent.SetNoticeStream(stderr);
  agent.Run();
  return agent.DesktopLost() ? kExitFailure : 0;
}
