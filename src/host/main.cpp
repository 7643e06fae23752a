// kestrix-play: plays one scenario file on this machine.
//
//   kestrix-play [options] SCENARIO
//     --set NAME=VALUE     set a global string variable before the run (repeatable)
//     --vars FILE          after the run (also a failed one) write every variable as
//                          NAME=VALUE lines, sorted by name, UTF-8; a backslash, CR or LF in
//                          a value is written \\, \r or \n
//     --log FILE           log file (default: the run folder's log); a name without ".log"
//                          gets a dated name
//     --log-level LEVEL    none, error, warning, info, debug, zoltdebug (default info);
//                          none keeps the lines written at every level, error adds the
//                          [ERROR] lines, warning the [ERROR] and [WARNING] lines
//     --iterations N       play the scenario N times
//     --desktop NAME       desktop backend of the list in platform/desktop.h (sim, x11);
//                          --scene FILE and --journal FILE for sim
//     --interactive        play as an interactive run, each click marked on the screen (the
//                          settings interactiverun and clickmarker, default off)
//     --check              play nothing: load the scenario and the scenarios it plays by a
//                          fixed name, and list what loading finds wrong; exit 0 when
//                          nothing, else 2. No run folder, log or position file is made.
//
// Exit codes: 0 success, 1 the scenario failed, 2 it (or its --scene file) could not be loaded,
// 64 usage error (also --desktop x11 without a display, --vars into a missing folder); 128 +
// the signal number after SIGINT or SIGTERM, which end the run as a failure ends it: the
// running step is interrupted at its next wait, every key and button the player held down is
// released, the data-set positions are saved, --vars is written and the closing line names
// the signal. A second signal during that end ends the program at once.
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/list_variable.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "host/host_context.h"
#include "host/run_folder_check.h"
#include "player/scenario_check.h"
#include "platform/desktop/balloon.h"
#include "platform/base/code_page.h"
#include "platform/base/clock.h"
#include "platform/system/core_dumps.h"
#include "platform/system/memory_tuning.h"
#include "platform/process/process_tree.h"
#include "platform/system/stop_signals.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/desktop_setup.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "recognition/ocr_engine.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNotLoaded = 2;
constexpr int kExitUsage = 64;


std::string Usage() {
  return "usage: kestrix-play [options] SCENARIO\n"
         "  --set NAME=VALUE     set a global string variable before the run (repeatable)\n"
         "  --vars FILE          after the run write every variable as NAME=VALUE, sorted by "
         "name;\n"
         "                       in values \\\\, \\r and \\n stand for backslash, CR and LF\n"
         "  --log FILE           log file (default: the run folder's log); a name without\n"
         "                       \".log\" gets a dated name\n"
         "  --log-level LEVEL    none, error, warning, info, debug, zoltdebug (default info);\n"
         "                       none keeps only the lines written at every level, error adds\n"
         "                       the [ERROR] lines, warning the [ERROR] and [WARNING] lines\n"
         "  --iterations N       play the scenario N times\n" +
         plat::DesktopUsage() +
         "  --interactive        play as an interactive run, each click marked on the screen\n"
         "  --check              play nothing: load the scenario and those it plays by a fixed\n"
         "                       name and list the load errors and warnings (unknown words and\n"
         "                       attributes, ...); exit 0 when there are none, else 2\n";
}

// The run's balloon: the desktop backend's balloon window, in the bottom-right corner of the
// screen. The player only stores new texts (RichBalloon::SetText, under the balloon's lock);
// showing them is the host's part, so every new text shows the window as a text message
// unless the player hides it again for a capture or a mouse action.
class HostBalloon : public plat::Balloon {
 public:
  static constexpr int32_t kTextWidth = 360, kHeight = 52, kMargin = 8;

  HostBalloon(std::unique_ptr<plat::Balloon> window, CPlayerContext& player, int screenWidth,
              int screenHeight)
      : m_window(std::move(window)) {
    m_rich.m_pContext = &player;
    m_rich.m_hWnd = this;
    m_rich.m_pPictureControl = this;
    m_rich.m_TextWidth = kTextWidth;
    m_rich.m_WindowHeight = kHeight;
    m_rich.m_AnchorX = screenWidth - kMargin - kTextWidth;
    m_rich.m_AnchorY = screenHeight - kMargin - kHeight;
    m_rich.m_WindowCreated = true;
    player.m_pBalloon = &m_rich;
  }

  void ShowTopmostAt(int left, int top, int width, int height) override {
    m_window->ShowTopmostAt(left, top, width, height);
  }
  void Hide() override { m_window->Hide(); }
  void SetTexts(const std::wstring& text1, const std::wstring& text2,
                const std::wstring& scenarioName, bool flag) override {
    m_window->SetTexts(text1, text2, scenarioName, flag);
    // An image action has handed a picture: the message shows it beside the texts; without
    // one the picture part is plain again.
    m_rich.m_Mode = m_rich.m_hPicture ? 2 : 1;
    if (!m_rich.m_hPicture) m_window->ShowImage(0);
    m_rich.Show();
  }
  void ShowImage(plat::PictureHandle picture) override { m_window->ShowImage(picture); }
  bool ShowsTexts() const override { return m_window->ShowsTexts(); }

 private:
  std::unique_ptr<plat::Balloon> m_window;
  RichBalloon m_rich;
};

struct Options {
  std::vector<std::pair<std::wstring, std::wstring>> sets;
  std::string varsFile;
  std::string logFile;
  std::wstring logLevel = L"info";
  std::vector<std::wstring> keptMarks;  // lines the log keeps whatever their level
  int32_t iterations = 1;
  plat::DesktopOptions desktop;
  std::string scenario;
  bool interactiveRun = false;  // the run is interactive, whatever the scenario says
  bool clickMarker = false;     // an interactive run marks each click point
  bool check = false;           // load and report, play nothing
};

// The run folder (or the upload folder) cannot be used: the text says why.
struct RunFolderError {
  std::string message;
};

struct UsageError {
  std::string message;
  bool setting = false;  // a setting's value, not the command line: the usage text is left out
};

// An on/off setting: 1 on, 0 or empty off; anything else is a usage error, so that a value
// such as "yes" is not taken silently for off.
bool SwitchSetting(const wchar_t* name) {
  const std::wstring value = plat::Settings::Instance().Get(name);
  if (value.empty() || value == L"0") return false;
  if (value == L"1") return true;
  throw UsageError{"the setting " + plat::ToUtf8(name) + " is 0 or 1, not \"" + plat::ToUtf8(value) +
                   "\"", true};
}

int32_t ParseIterations(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 1000000000)
    throw UsageError{"--iterations needs a whole number from 1, not \"" + text + "\""};
  return static_cast<int32_t>(value);
}

// The --log-level names: the log manager's level each one stands for, and the marked lines
// kept above it. Errors and warnings are written at the info level (1) as well as at 0, among
// the step lines, so error and warning keep the lowest level and their marked lines.
void SetLogLevelOption(const std::string& name, Options& options) {
  struct Row {
    const char* option;
    const wchar_t* level;
    std::vector<std::wstring> marks;
  };
  static const Row kLevels[] = {
      {"none", L"none", {}},
      {"error", L"none", {L"[ERROR]"}},
      {"warning", L"none", {L"[ERROR]", L"[WARNING]"}},
      {"info", L"info", {}},
      {"debug", L"advanced", {}},
      {"zoltdebug", L"zoltdebug", {}},
  };
  for (const Row& row : kLevels) {
    if (name != row.option) continue;
    options.logLevel = row.level;
    options.keptMarks = row.marks;
    return;
  }
  throw UsageError{"--log-level is one of none, error, warning, info, debug, zoltdebug, not \"" +
                   name + "\""};
}

// The folder the --vars file goes into must be there before the scenario plays, not found
// missing once the whole run is over.
void CheckVarsFolder(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  const std::filesystem::path folder = (ec ? std::filesystem::path(file) : absolute).parent_path();
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
  throw UsageError{"--vars " + file + ": the folder " + folder.string() + " does not exist"};
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  if (std::string wrong = plat::CodePageSettingError(); !wrong.empty()) throw UsageError{wrong, true};
  if (std::string wrong = plat::DriveMapSettingError(); !wrong.empty()) throw UsageError{wrong, true};
  options.interactiveRun = SwitchSetting(plat::setting::kInteractiveRun);
  options.clickMarker = SwitchSetting(plat::setting::kClickMarker);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    bool desktopOption = false;
    try {
      desktopOption = plat::TakeDesktopOption(arg, value, options.desktop);
    } catch (const std::invalid_argument& error) {
      throw UsageError{error.what()};
    }
    if (desktopOption) continue;
    if (arg == "--set") {
      const std::string pair = value();
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError{"--set needs NAME=VALUE, not \"" + pair + "\""};
      options.sets.emplace_back(plat::FromUtf8(pair.substr(0, eq)),
                                plat::FromUtf8(pair.substr(eq + 1)));
    } else if (arg == "--vars") {
      options.varsFile = value();
    } else if (arg == "--log") {
      options.logFile = value();
    } else if (arg == "--log-level") {
      SetLogLevelOption(value(), options);
    } else if (arg == "--iterations") {
      options.iterations = ParseIterations(value());
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--interactive") {
      options.interactiveRun = options.clickMarker = true;
    } else if (arg == "--help" || arg == "-h") {
      throw UsageError{};
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError{"unknown option " + arg};
    } else if (!options.scenario.empty()) {
      throw UsageError{"one scenario only; \"" + arg + "\" is a second one"};
    } else {
      options.scenario = arg;
    }
  }
  if (options.scenario.empty()) throw UsageError{"no scenario file given"};
  if (!options.varsFile.empty()) CheckVarsFolder(options.varsFile);
  try {
    plat::CheckDesktopOptions(options.desktop);
  } catch (const plat::InvalidSetting& error) {
    throw UsageError{error.what(), true};
  } catch (const std::invalid_argument& error) {
    throw UsageError{error.what()};
  }
  return options;
}

std::wstring WindowsPath(const std::string& native) {
  return plat::FromNativePath(plat::AbsoluteNative(native));
}

// The scenario's name: its file name without folder and extension.
std::wstring ScenarioName(const std::string& scenario) {
  return plat::FromUtf8(std::filesystem::path(scenario).stem().string());
}

// The scenario's run folder below the base folder, created.
std::wstring RunFolder(const std::string& scenario) {
  std::wstring folder = CFileManager::GetInstance()->GetBaseFolder();
  if (!folder.empty() && !plat::IsPathSeparator(folder.back())) folder += L'\\';
  folder += ScenarioName(scenario);
  // In a shared folder another user may have made the run folder first: its files would then
  // be theirs to replace, so such a folder is refused.
  std::string why;
  if (!plat::CreateOwnedFolders(plat::ToNativePath(folder), why)) throw RunFolderError{why};
  return folder;
}

// The log in the run folder.
std::wstring DefaultLogPath(const std::string& scenario) {
  return RunFolder(scenario) + L"\\" + ScenarioName(scenario) + L".log";
}

// The folder a setting names (a native path, created when missing); empty when unset.
std::wstring ConfiguredFolder(const wchar_t* name) {
  const std::wstring setting = plat::Settings::Instance().Get(name);
  if (setting.empty()) return {};
  const std::string native = plat::AbsoluteNative(plat::ToUtf8(setting));
  std::string why;
  if (!plat::CreateOwnedFolders(native, why)) throw RunFolderError{why};
  return plat::FromNativePath(native);
}

// Where pictures sent to the base go: the uploadfolder setting, else the run folder.
std::wstring UploadFolder(const std::string& scenario) {
  std::wstring folder = ConfiguredFolder(plat::setting::kUploadFolder);
  return folder.empty() ? RunFolder(scenario) : folder;
}

// A value of the --vars file on one line: backslash, carriage return and line feed are written
// as \\, \r and \n, so that no value can end its line or forge another.
std::string EscapeVarsValue(const std::wstring& value) {
  std::wstring escaped;
  for (const wchar_t c : value) {
    if (c == L'\\') {
      escaped += L"\\\\";
    } else if (c == L'\r') {
      escaped += L"\\r";
    } else if (c == L'\n') {
      escaped += L"\\n";
    } else {
      escaped += c;
    }
  }
  return plat::ToUtf8(escaped);
}

// The elements of a list variable as more NAME=VALUE lines after its own: NAME[1], NAME[2],
// ..., the names %NAME[1]% reads them by; a secret list's elements stay masked.
void AppendElements(std::string& text, CVariableManager& variables, const CVariable& variable) {
  const auto* list = dynamic_cast<const CListVariable*>(&variable);
  if (list == nullptr) return;
  for (int32_t k = 1; k <= list->GetElementCount(); ++k) {
    const CVariable* element = list->GetElement(k);
    if (element == nullptr) continue;
    const std::wstring name = variable.GetName() + L"[" + std::to_wstring(k) + L"]";
    text += plat::ToUtf8(name) + '=' +
            EscapeVarsValue(variables.ShownValue(name, element->GetValue())) + '\n';
  }
}

// Every variable as NAME=VALUE, sorted by name, a list's elements after it;
// secret values, and the parts of values that came from one, stay masked.
bool WriteVariables(const std::string& file, CVariableManager& variables, std::string& why) {
  std::string text;
  for (const auto* entry : variables.GetVariables()) {
    const auto& [name, variable] = *entry;
    const std::wstring value = variable ? variable->GetValue() : std::wstring();
    text += plat::ToUtf8(name) + '=' + EscapeVarsValue(variables.ShownValue(name, value)) + '\n';
    if (variable) AppendElements(text, variables, *variable);
  }
  // Written beside it and renamed over it, as the workbook and the positions are: a run
  // killed in the middle leaves the old file or the new one, whole.
  return plat::ReplaceOwnedFile(file, text, why);
}

std::string ErrorText(const CQelException* error) {
  std::wstring text = error->GetErrorText();
  if (text.empty()) text = error->ToString();
  return plat::ToUtf8(error->GetTypeText() + L": " + text);
}

// Where a failed run stopped: " at step N (the action's description)", as far as known.
std::string FailedStep(const CQelException* error) {
  std::string where;
  if (error->m_ErrorStep >= 0) where += " at step " + std::to_string(error->m_ErrorStep);
  if (!error->m_Action.empty()) where += " (" + plat::ToUtf8(error->m_Action) + ")";
  return where;
}

// A clear message on standard error, and the same text in the log at every level; the log's
// echo on standard output is left out, so that a terminal shows the message once.
void Report(const std::string& text) {
  std::fprintf(stderr, "kestrix-play: %s\n", text.c_str());
  CLogManager::GetInstance()->WriteUnechoed(L"kestrix-play: " + plat::FromUtf8(text), kLogAlways);
}

// The scenario file as the loader will look it up; false (with the lookup's error text) when
// it is nowhere, so that a run of a missing file leaves no run folder or log behind.
bool FindScenario(const std::wstring& scenarioPath, std::string& why) {
  std::wstring located = scenarioPath;
  try {
    CFileManager::GetInstance()->LocateFile(located);
  } catch (CQelException* error) {
    why = ErrorText(error);
    DeleteQelException(error);
    return false;
  }
  return true;
}

int RunInFolders(const Options& options);
void SetStartVariables(const Options& options, HostContext& host);

// --check: the scenario loaded as a run loads it, and what that finds said on standard output,
// one line each, then a closing line; nothing is played, and no folder or file is made.
int CheckOnly(const Options& options) {
  const std::wstring scenarioPath = WindowsPath(options.scenario);
  HostContext host(stdout);
  SetStartVariables(options, host);
  std::vector<std::wstring> problems;
  if (std::string why; !FindScenario(scenarioPath, why)) {
    problems.push_back(plat::FromUtf8(options.scenario + ": " + why));
  } else {
    problems = CheckScenario(scenarioPath, &host);
  }
  for (const std::wstring& problem : problems)
    std::printf("kestrix-play: %s\n", plat::ToUtf8(problem).c_str());
  std::printf("kestrix-play: %s: %s\n", options.scenario.c_str(),
              problems.empty()       ? "CHECKED, nothing found"
              : problems.size() == 1 ? "CHECKED, 1 problem found"
                                     : fmt::format("CHECKED, {} problems found", problems.size()).c_str());
  std::fflush(stdout);
  return problems.empty() ? kExitSuccess : kExitNotLoaded;
}

int Run(const Options& options) {
  if (options.check) return CheckOnly(options);
  try {
    return RunInFolders(options);
  } catch (const RunFolderError& error) {
    std::fprintf(stderr, "kestrix-play: cannot use the run folder: %s\n", error.message.c_str());
    std::printf("kestrix-play: %s: FAILED (no run folder)\n", options.scenario.c_str());
    return kExitFailed;
  }
}

// The end of every run that got as far as its variables: the --vars file, then the closing
// status line.
int FinishRun(const Options& options, HostContext& host, int code, std::string status) {
  std::string varsWhy;
  if (!options.varsFile.empty() &&
      !WriteVariables(options.varsFile, *host.GetVariableManager(), varsWhy)) {
    Report("cannot write the variables to " + options.varsFile + ": " + varsWhy);
    if (code == kExitSuccess) {
      code = kExitFailed;
      status = "FAILED (variables not written)";
    }
  }
  // The run's OCR engine ends with the run: its language data goes back to the engine's cache
  // before the program's exit empties that cache (which would otherwise report it as leaked).
  ForgetOcrState(&host);
  // A stop that came while the run ended (or before it began) is the run's end all the same.
  const int stop = plat::StopSignal();
  if (stop != 0) {
    code = 128 + stop;
    status = fmt::format("STOPPED by {}, held keys and buttons released", plat::StopSignalName(stop));
  }
  const std::string line =
      fmt::format("kestrix-play: {}: {}, {} transaction{} reported", options.scenario, status,
                  host.TransactionCount(), host.TransactionCount() == 1 ? "" : "s");
  if (stop != 0) {
    CLogManager::GetInstance()->WriteUnechoed(plat::FromUtf8(line), kLogAlways);
    CLogManager::Flush();
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return code;
}

// The host's variables: the built-in ones and those of --set.
void SetStartVariables(const Options& options, HostContext& host) {
  CVariableManager& variables = *host.GetVariableManager();
  variables.ResetBuiltinVariables();
  for (const auto& [name, value] : options.sets) {
    variables.SetStringVariable(name, value, L"global");
    // As a setvariable step of this name does: the relay's channel folder follows it. A
    // native folder ("/home/u/prog/work/name") is taken in the player's Windows form.
    if (name == L"_kestrixfullpath") {
      host.m_ChannelFolder =
          !value.empty() && value.front() == L'/' ? plat::FromNativePath(plat::ToUtf8(value)) : value;
    }
  }
}

// The run's desktop, started as the options choose; kExitSuccess, else the run's exit code
// after its one line.
int StartRunDesktop(const Options& options, std::unique_ptr<plat::Desktop>& desktop) {
  const char* display = std::getenv("DISPLAY");
  if (options.desktop.backend == plat::kX11Backend && (!display || !*display)) {
    Report("the x11 desktop needs an X display, and $DISPLAY is not set");
    return kExitUsage;
  }
  try {
    desktop = plat::StartDesktop(options.desktop);
  } catch (const plat::SceneUnloadable& e) {
    // A scene is an input of the run, as the scenario is.
    Report("cannot load the scene file " + e.reason());
    std::printf("kestrix-play: FAILED (scene not loaded)\n");
    return kExitNotLoaded;
  } catch (const std::exception& e) {
    Report(std::string("the desktop cannot start: ") + e.what());
    std::printf("kestrix-play: FAILED (no desktop)\n");
    return kExitFailed;
  }
  return kExitSuccess;
}

// The host as the run needs it: its desktop and variables, the balloon (returned: the run
// keeps it; none when the desktop has none), the run's switches and names, and the folders and
// relay values of the settings.
std::unique_ptr<HostBalloon> SetUpHost(const Options& options, HostContext& host,
                                       plat::Desktop& desktop) {
  host.SetRunDesktop(&desktop);
  SetStartVariables(options, host);
  std::unique_ptr<HostBalloon> balloon;
  try {
    balloon = std::make_unique<HostBalloon>(plat::CreateBalloon(desktop.BackendName()), host,
                                            desktop.ScreenWidth(), desktop.ScreenHeight());
  } catch (const plat::BalloonError& e) {
    Report(std::string("the scenario plays without a balloon: ") + e.what());
  }
  host.m_IterationCount = options.iterations;
  // Without the switch the starting scenario decides whether the run is interactive.
  if (options.interactiveRun) host.m_InteractiveRun = 1;
  host.m_ClickMarker = options.clickMarker ? 1 : 0;
  host.m_RunName = ScenarioName(options.scenario);
  host.m_UploadFolder = UploadFolder(options.scenario);
  host.m_FailedImagesFolder = RunFolder(options.scenario);
  if (const std::string warning = RunFolderInProjectWarning(
          plat::ToNativePath(host.m_FailedImagesFolder), plat::AbsoluteNative(options.scenario));
      !warning.empty()) {
    CLogManager::GetInstance()->WriteString(plat::FromUtf8(warning), kLogAlways);
  }
  // The web-service actions' answer files: the outputfolder setting, else the current folder.
  host.m_OutputFolder = ConfiguredFolder(plat::setting::kOutputFolder);
  // The relay's work name and answer time-out: settings, else the user name and one minute.
  host.m_ChannelName = plat::Settings::Instance().Get(plat::setting::kChannelName);
  if (host.m_ChannelName.empty()) host.m_ChannelName = plat::GetUserName();
  host.m_ChannelAnswerTimeout = 60000;
  if (const auto timeout = plat::Settings::Instance().Find(plat::setting::kChannelAnswerTimeout))
    host.m_ChannelAnswerTimeout = static_cast<int32_t>(std::wcstol(timeout->c_str(), nullptr, 10));
  // The image actions' learning captures: the learningfolder setting, a native path.
  if (const std::wstring learning = plat::Settings::Instance().Get(plat::setting::kLearningFolder); !learning.empty()) {
    host.m_LearningFolder = plat::FromNativePath(plat::AbsoluteNative(plat::ToUtf8(learning)));
  }
  return balloon;
}

// The scenario loaded into the parser; kExitSuccess, else kExitNotLoaded with its status
// after the reason is reported.
int LoadRunScenario(const Options& options, const std::wstring& scenarioPath, CXmlParser& parser,
                    HostContext& host, std::unique_ptr<CScenarioCommandContainer>& scenario,
                    std::string& status) {
  try {
    scenario.reset(LoadScenarioFile(parser, scenarioPath, &host));
    if (!scenario) qel::ThrowAsIs(0, L"the scenario file gave no scenario");
  } catch (CQelException* error) {
    Report("cannot load " + options.scenario + ": " + ErrorText(error));
    DeleteQelException(error);
    status = "NOT LOADED";
    return kExitNotLoaded;
  } catch (const std::exception& e) {
    Report("cannot load " + options.scenario + ": " + e.what());
    status = "NOT LOADED";
    return kExitNotLoaded;
  }
  return kExitSuccess;
}

// One play of the scenario as iteration i; the failure's one line, empty when it succeeded.
std::string PlayIteration(const Options& options, int32_t i, CScenarioCommandContainer* scenario,
                          HostContext& host, plat::Desktop& desktop) {
  std::string failure;
  try {
    // Only the play is interrupted: the host's own end afterwards sleeps as usual.
    const plat::InterruptibleSleeps interruptible(&ThrowStopped);
    if (plat::StopSignal() == 0) PlayScenario(scenario, &host);
  } catch (CQelException* error) {
    failure = fmt::format("{} failed in iteration {}{}: {}", options.scenario, i, FailedStep(error),
                          ErrorText(error));
    DeleteQelException(error);
    if (const std::string picture = host.SaveFailedSearch(); !picture.empty())
      failure += " (the image search's last capture: " + picture + ")";
  } catch (const std::exception& e) {
    failure = fmt::format("{} failed in iteration {}: {}", options.scenario, i, e.what());
  }
  // The scenario has ended (or failed): nothing it held stays down after it.
  desktop.ReleaseHeldInput();
  // A display that went away ends the run as failed, whatever the step that met it made of
  // its failed calls (or none, when it was the last step): the one line says what happened.
  if (const std::string lost = desktop.LostReason(); !lost.empty()) {
    failure = fmt::format("{} failed in iteration {}: {}", options.scenario, i, lost);
  }
  return failure;
}

// The iterations of a loaded scenario; the run's exit code, with its status.
// A passed run whose steps were skipped for an attribute says so where the user looks:
// ", 2 steps skipped (step 1 setvariable, step 4 wait)", the first few named.
std::string SkippedStepsText(const std::vector<std::wstring>& skipped) {
  if (skipped.empty()) return {};
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < skipped.size() && i < kNamed; ++i)
    names += (i == 0 ? "" : ", ") + plat::ToUtf8(skipped[i]);
  if (skipped.size() > kNamed) names += fmt::format(" and {} more", skipped.size() - kNamed);
  return fmt::format(", {} step{} skipped ({})", skipped.size(), skipped.size() == 1 ? "" : "s",
                     names);
}

int PlayIterations(const Options& options, CScenarioCommandContainer* scenario, HostContext& host,
                   plat::Desktop& desktop, std::string& status) {
  int code = kExitSuccess;
  int32_t played = 0;
  // An exit of the whole automation makes the current iteration the last one.
  // A stop ends the iterations: the one playing fails at its next wait or step.
  for (int32_t i = 1; code == kExitSuccess && i <= options.iterations && !host.m_FinishRun &&
                      plat::StopSignal() == 0;
       ++i) {
    host.m_CurrentIteration = i;
    played = i;
    if (const std::string failure = PlayIteration(options, i, scenario, host, desktop);
        !failure.empty()) {
      Report(failure);
      code = kExitFailed;
    }
    if (code != kExitSuccess) status = fmt::format("FAILED in iteration {} of {}", i, options.iterations);
  }
  if (code == kExitSuccess) {
    status = played < options.iterations
                 ? fmt::format("OK ({} of {} iterations, the scenario finished the run)", played,
                               options.iterations)
                 : fmt::format("OK ({} iteration{})", played, played == 1 ? "" : "s");
    status += SkippedStepsText(host.m_SkippedSteps);
  }
  return code;
}

int RunInFolders(const Options& options) {
  const std::wstring scenarioPath = WindowsPath(options.scenario);
  if (std::string why; !FindScenario(scenarioPath, why)) {
    Report("cannot load " + options.scenario + ": " + why);
    HostContext host(stdout);
    SetStartVariables(options, host);
    return FinishRun(options, host, kExitNotLoaded, "NOT LOADED");
  }
  CLogManager::KeepMarkedLines(options.keptMarks);

  std::unique_ptr<plat::Desktop> desktop;
  if (const int exit = StartRunDesktop(options, desktop); exit != kExitSuccess) return exit;
  plat::ScopedDesktop installed(*desktop);
  // After the desktop: a log file that cannot be opened is shown in its message box.
  CLogManager::GetInstance()->Init(
      options.logFile.empty() ? DefaultLogPath(options.scenario)
                              : plat::FromNativePath(plat::AbsoluteNative(options.logFile)),
      options.logLevel, L"kestrix-play");

  HostContext host(stdout);
  const std::unique_ptr<HostBalloon> balloon = SetUpHost(options, host, *desktop);

  std::string status;
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario;
  int code = LoadRunScenario(options, scenarioPath, parser, host, scenario, status);
  if (code == kExitSuccess) code = PlayIterations(options, scenario.get(), host, *desktop, status);

  scenario.reset();
  return FinishRun(options, host, code, status);
}

// The heap of a large scenario in 2 MiB pages. Its steps and variables take about ten times
// the file's size in small blocks, and every 4 KiB page of it first touched is a page fault of
// its own: tens of thousands for a scenario of a few megabytes, a third of the whole run. The
// heap is grown once, before loading, by that much (it is not touched, so it costs no memory
// until used), and the kernel is asked to back it with huge pages. The allocator keeps the
// room: nothing trims the heap below the threshold KeepOcrBuffersInHeap sets.
void ReserveHeapForScenario(const std::string& scenario) {
  constexpr size_t kSmallest = 4 * plat::kHugePageBytes;  // below that the faults do not count
  constexpr size_t kLargest = size_t{256} << 20;           // well below the trim threshold
  const plat::PathStatus info = plat::StatPath(scenario);
  if (info.kind == plat::PathKind::kMissing || info.size <= 0) return;
  const size_t reserve = std::min(static_cast<size_t>(info.size) * 16, kLargest);
  if (reserve >= kSmallest) plat::ReserveHeap(reserve);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& error) {
    // --help is asked for: it goes to standard output, where a pager or grep reads it.
    if (error.message.empty()) {
      std::fputs(Usage().c_str(), stdout);
      return kExitSuccess;
    }
    std::fprintf(stderr, "kestrix-play: %s\n", error.message.c_str());
    if (!error.setting) std::fputs(Usage().c_str(), stderr);
    return kExitUsage;
  }
  plat::TakeStopSignals();
  // The programs a scenario opens, and theirs, stay ours to end when their parent leaves them.
  plat::BecomeChildSubreaper();
  plat::GuardCoreDumps();
  KeepOcrBuffersInHeap();
  ReserveHeapForScenario(options.scenario);
  return Run(options);
}
