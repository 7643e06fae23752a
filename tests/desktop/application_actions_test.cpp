// The open-application, close-application and open-URL actions with real programs: helper
// programs started, recorded and ended through their handles; a browser stand-in on PATH that
// records its arguments; injected text in an argument or a URL that never runs anything; the
// active-window forms on the simulated desktop; and the remote requests.
#include "desk_stage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../test_support.h"
#include "platform/base/ascii.h"
#include "desktop/close_application_command.h"
#include "desktop/open_application_command.h"
#include "desktop/open_url_command.h"
#include "core/script/started_processes.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// Fixture that runs the actions against small programs in a temporary directory. The directory is
// put in front of PATH, so a program written there is found by its bare name, and what it was
// called with is read back from a file.
class ApplicationActions : public DeskStage {
 protected:
  ApplicationActions() {
    const char* path = std::getenv("PATH");
    m_path.emplace("PATH", bin().string() + ":" + (path ? path : ""));
  }
  ~ApplicationActions() override {
    // Whatever a test leaves running is ended here, before the handle is dropped, because the
    // handle is looked up by the process id. An id without a handle, such as the 1 that one test
    // records, is passed over.
    for (auto& [pid, name] : run.host.m_StartedProcesses) {
      if (plat::ProcessHandle process = desk::StartedProcessHandle(pid)) process->Terminate();
      desk::DropStartedProcess(pid);
    }
  }
  fs::path bin() {
    // Creating a directory that exists is not an error, so this can be called any number of times,
    // the first time from the constructor.
    fs::create_directories(dir.path() / "bin");
    return dir.path() / "bin";
  }
  /// A program that writes each argument as "[arg]" to argv.txt and ends.
  fs::path Recorder(const std::string& name) {
    const fs::path file = bin() / name;
    // The arguments go to argv.tmp, which is then renamed. The reader waits for argv.txt to
    // appear, and the rename makes sure that it is complete by then.
    WriteFile(file, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                        (dir.path() / "argv.tmp").string() + "'\nmv '" + (dir.path() / "argv.tmp").string() +
                        "' '" + (dir.path() / "argv.txt").string() + "'\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  /// The recorded arguments, once the recorder has written them (bounded wait on a real
  /// process).
  std::string RecordedArgs() {
    const fs::path file = dir.path() / "argv.txt";
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file) ? ReadFile(file) : "<none>";
  }
  /// The child helper copied under a name of its own (its image name).
  fs::path Sleeper(const std::string& name) {
    // Closing by name looks at the name of the program file, so a distinct copy per case keeps one
    // case from ending the process of another.
    const fs::path file = bin() / name;
    fs::copy_file(KX_CHILD, file, fs::copy_options::overwrite_existing);
    return file;
  }
  /// The handle of the one process the run recorded.
  plat::ProcessHandle OnlyStarted() {
    EXPECT_EQ(run.host.m_StartedProcesses.size(), 1u);
    // The expectation above does not stop the function, so the empty case returns before the first
    // entry is read.
    if (run.host.m_StartedProcesses.empty()) return nullptr;
    return desk::StartedProcessHandle(run.host.m_StartedProcesses.begin()->first);
  }

  TempDir dir;
  std::optional<kxtest::ScopedEnv> m_path;
};

TEST_F(ApplicationActions, OpenApplicationPassesArgumentsWithoutAShell) {
  const fs::path recorder = Recorder("recorder");
  const std::wstring pwned = plat::FromUtf8((dir.path() / "pwned").string());
  // A shell would take the semicolon and the backquotes as commands and create the pwned file.
  // Here the text is cut at blanks, with the quotes holding "two words" together, and every piece,
  // even a lone ; or `touch, must reach the program as a plain argument.
  auto* open = LoadAs<COpenApplicationCommand>(
      L"<command type='openapplication' arguments='one \"two words\" ; touch " + pwned + L" `touch " + pwned +
      L"`'><Application>" + plat::FromUtf8(recorder.string()) + L"</Application></command>");
  ExpectSuccess();
  EXPECT_EQ(RecordedArgs(), "[one]\n[two words]\n[;]\n[touch]\n[" + (dir.path() / "pwned").string() + "]\n[`touch]\n[" +
                                (dir.path() / "pwned").string() + "`]\n");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_appname"), plat::FromUtf8(recorder.string()));
  // The command line replaces the application and names the recorded process.
  EXPECT_EQ(open->m_Application.substr(0, 1), L"\"");
  ASSERT_EQ(run.host.m_StartedProcesses.size(), 1u);
  // The recorded name is the whole command line in lower case, which is what a later close step
  // has to be matched against.
  EXPECT_EQ(run.host.m_StartedProcesses.begin()->second, plat::ToLowerAscii(open->m_Application));
}

TEST_F(ApplicationActions, OpenApplicationTriesThreeTimesWithBackOff) {
  Load(L"<command type='openapplication'><Application>/no/such/program</Application></command>");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix
  // and leaves the system's own wording after it open.
  EXPECT_EQ(error->GetErrorText().rfind(L"Cannot open application: \"/no/such/program\"  ", 0), 0u)
      << plat::ToUtf8(error->GetErrorText());
  const std::vector<int64_t> sleeps = clock.Sleeps();
  ASSERT_EQ(sleeps.size(), 2u);  // (r % 10 + 1) * k seconds before attempts 2 and 3
  // The factor is random, so the range and the step are checked instead of a value: multiples of
  // 1000 up to 10000 before the second attempt, multiples of 2000 up to 20000 before the third.
  EXPECT_TRUE(sleeps[0] >= 1000 && sleeps[0] <= 10000 && sleeps[0] % 1000 == 0) << sleeps[0];
  EXPECT_TRUE(sleeps[1] >= 2000 && sleeps[1] <= 20000 && sleeps[1] % 2000 == 0) << sleeps[1];
  int attempts = 0;
  for (const std::wstring& line : log.Lines()) attempts += line.find(L"Error: Cannot open application:") != std::wstring::npos;
  EXPECT_EQ(attempts, 3);
  Load(L"<command type='openapplication'><Application></Application></command>");
  ExpectError(CQelException::kParameterNotDefined, L"Application parameter is empty");
}

// Three ways to end a process are tried in turn: through the record of the open step, by image
// name and through taskkill. The names also vary from the file's own, in upper case for the first
// and with .exe added for the second, and must still match.
TEST_F(ApplicationActions, CloseEndsWhatWasStarted) {
  struct Case {
    const char* image;
    const wchar_t* closeAttributes;
    const wchar_t* closeName;  // the Application text of the close step
  };
  const std::vector<Case> cases = {
      {"kxdeskrecorded", L"openedbyopenapplication='1'", L"KXDESKRECORDED"},
      {"kxdeskbyimage", L"", L"kxdeskbyimage.exe"},
      {"kxdesktaskkill", L"usetaskkill='1'", L"kxdesktaskkill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const fs::path sleeper = Sleeper(c.image);
    Load(L"<command type='openapplication' arguments='sleep 30000'><Application>" +
         plat::FromUtf8(sleeper.string()) + L"</Application></command>");
    ExpectSuccess();
    // The handle is taken before the close step, so the end of the process can still be observed
    // after it.
    plat::ProcessHandle process = OnlyStarted();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->Running());
    Load(std::wstring(L"<command type='closeapplication' ") + c.closeAttributes + L"><Application>" + c.closeName +
         L"</Application></command>");
    ExpectSuccess();
    EXPECT_TRUE(process->Wait(5000));
    // OnlyStarted expects exactly one recorded process, so the record is emptied before the next
    // case starts its own.
    run.host.m_StartedProcesses.clear();
  }
  EXPECT_TRUE(Logged(L"Taskkill exit code: 0"));
}

TEST_F(ApplicationActions, CloseFailuresAndDescriptions) {
  Load(L"<command type='closeapplication'><Application>kxdesk-nothing-runs-this</Application></command>");
  ExpectError(CQelException::kExecution, L"Cannot close the application kxdesk-nothing-runs-this");
  Load(L"<command type='closeapplication' openedbyopenapplication='1'><Application>nothing</Application></command>");
  ExpectError(CQelException::kExecution, L"Cannot close the application nothing");
  // A recorded id without a handle of ours is never signalled.
  run.host.AddStartedProcess(L"init", 1);
  Load(L"<command type='closeapplication' openedbyopenapplication='1'><Application>init</Application></command>");
  ExpectError(CQelException::kExecution, L"Cannot close the application init");
  auto* close = LoadAs<CCloseApplicationCommand>(L"<command type='closeapplication'/>");
  ExpectError(CQelException::kParameterNotDefined, L"Application parameter is empty");
  // The field is set by hand to compare the two descriptions: the log line keeps the full path,
  // while the balloon shows the file name.
  close->m_Application = L"C:\\Apps\\tool.exe";
  EXPECT_EQ(close->GetLogDescription(), L"Close application C:\\Apps\\tool.exe");
  EXPECT_EQ(close->GetBalloonText(), L"Close application tool.exe");
}

TEST_F(ApplicationActions, CloseTheActiveWindow) {
  const plat::Hwnd editor = AddWindow(L"Editor", {0, 0, 100, 100});
  desktop.SetForegroundWindow(editor);
  Load(L"<command type='closeapplication' close='1' closewindow='1'/>");
  ExpectSuccess();
  EXPECT_FALSE(desktop.IsWindow(editor));
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_appname"), L"Active Window");

  // A window that does not answer holds the player 5 seconds at most.
  const plat::Hwnd stubborn = AddWindow(L"Unsaved", {0, 0, 100, 100});
  // The window stays open despite the request, so the step has to wait out its limit. It still
  // counts as a success, with a warning in the log.
  desktop.Window(stubborn)->refuseClose = true;
  desktop.SetForegroundWindow(stubborn);
  const int64_t before = clock.SteadyMillis();
  ExpectSuccess();
  // The wait is measured on the stage's clock, so it can be checked to the exact millisecond.
  EXPECT_EQ(clock.SteadyMillis() - before, 5000);
  EXPECT_TRUE(Logged(L"Warning: the window did not answer the close request within 5 seconds"));

  // Alt+F4 into the foreground window; a protected title ("restart" holds "start") is left alone.
  desktop.ClearJournal();
  Load(L"<command type='closeapplication' close='1'/>");
  ExpectSuccess();
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_appname"), L"Active Window (ALT-F4)");
  // Four key lines are the press and release of two keys.
  EXPECT_EQ(Lines(L"key").size(), 4u);
  // Protected titles are matched as parts of the title, so this window is spared although nothing
  // in it is called start. No key may be sent, yet the step ends without an error.
  desktop.Window(stubborn)->title = L"Please restart";
  desktop.ClearJournal();
  ExpectSuccess();
  EXPECT_TRUE(Lines(L"key").empty());
  EXPECT_TRUE(Logged(L"WARNING: There are no windows to close."));
}

TEST_F(ApplicationActions, OpenUrlWithABrowserOnPath) {
  Recorder("firefox");
  const std::wstring pwned = plat::FromUtf8((dir.path() / "pwned").string());
  // The blanks in the URL cut it into further arguments, so ;touch and the path arrive at the
  // browser as text. The switch for private browsing comes before them.
  auto* open = LoadAs<OpenUrlCommand>(L"<command type='openurl' browser='Firefox' privatebrowser='1' url='http://h/?q=1&amp;r=2 ;touch " +
                                      pwned + L"'/>");
  ExpectSuccess();
  EXPECT_EQ(RecordedArgs(), "[-private-window]\n[http://h/?q=1&r=2]\n[;touch]\n[" + (dir.path() / "pwned").string() + "]\n");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(open->m_UsesInterpreter);
  ASSERT_EQ(run.host.m_StartedProcesses.size(), 1u);
  EXPECT_EQ(run.host.m_StartedProcesses.begin()->second, L"firefox");
  EXPECT_EQ(open->GetLogDescription(), L"Open URL \"http://h/?q=1&r=2 ;touch " + pwned + L"\" using firefox browser");
}

TEST_F(ApplicationActions, OpenUrlBrowserNamedBySetting) {
  // The setting holds a full path, so the program need not be called chrome. The private switch
  // still follows the browser word of the step: -incognito here, -private-window for firefox.
  const fs::path recorder = Recorder("my-browser");
  ScopedSetting named(L"browser.chrome", plat::FromUtf8(recorder.string()));
  Load(L"<command type='openurl' browser='chrome' privatebrowser='1' url='http://x/'/>");
  ExpectSuccess();
  EXPECT_EQ(RecordedArgs(), "[-incognito]\n[http://x/]\n");
}

TEST_F(ApplicationActions, OpenUrlThroughTheInterpreterStartIsEncoded) {
  const fs::path opener = Recorder("opener-standin");
  ScopedSetting setting(L"opener", plat::FromUtf8(opener.string()));
  // Without a browser the URL goes through the start command, where characters such as |, ^ and a
  // blank have a meaning of their own. Each becomes a percent code, for example | to %7C, and the
  // XML entities are resolved first, so &lt; ends as %3C.
  auto* open = LoadAs<OpenUrlCommand>(L"<command type='openurl' url='http://x/a b|c`touch y`&lt;z&gt;^\"'/>");
  ExpectSuccess();
  EXPECT_TRUE(open->m_UsesInterpreter);
  EXPECT_EQ(open->m_CommandLine, L"cmd /c start /max http://x/a%20b%7Cc%60touch%20y%60%3Cz%3E%5E%22");
  // The opener receives the URL alone; the words cmd /c start /max stay in the command line text.
  EXPECT_EQ(RecordedArgs(), "[http://x/a%20b%7Cc%60touch%20y%60%3Cz%3E%5E%22]\n");
  EXPECT_TRUE(run.host.m_StartedProcesses.empty());  // not recorded through the interpreter

  // An unknown browser word is given .exe and placed before the URL. The step fails, but the
  // command line it built can still be read from the command.
  Load(L"<command type='openurl' browser='nosuchbrowser' url='http://x/'/>");
  ExpectError(CQelException::kSystem, L"Error with executing Open URL Command.");
  EXPECT_EQ(dynamic_cast<OpenUrlCommand*>(command.get())->m_CommandLine, L"cmd /c start /max nosuchbrowser.exe http://x/");
}

TEST_F(ApplicationActions, RemoteOpenRequestsAndAnswers) {
  run.host.m_PausedTotalMs = 1000;
  answer = {L"EXC_SUCCESS", L"SUCCESS|350"};
  Load(L"<command type='openapplication' isremote='1' workingfolder='C:\\w' arguments='-x'><Application>C:\\a.exe</Application></command>");
  ExpectSuccess();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].word, L"openapplication");
  EXPECT_EQ(requests[0].param1, L"openapplication");
  EXPECT_EQ(requests[0].param2, L"app=C:\\a.exe||workingfolder=C:\\w||args=-x");
  // The number after SUCCESS| is taken off the paused total: 1000 - 350 = 650.
  EXPECT_EQ(run.host.m_PausedTotalMs, 650u);
  // The same loaded step runs again with other answers. A call that succeeds but carries FAILURE
  // and a call that fails outright give the same error type with different texts.
  answer = {L"EXC_SUCCESS", L"FAILURE"};
  ExpectError(CQelException::kExecution, L"C:\\a.exe -> Errored on the remote machine");
  answer = {L"EXC_FAILURE", L""};
  ExpectError(CQelException::kExecution,
              L"C:\\a.exe -> app=C:\\a.exe||workingfolder=C:\\w||args=-x Error: Failed to open app C:\\a.exe -> "
              L"app=C:\\a.exe||workingfolder=C:\\w||args=-x on the remote session");

  requests.clear();
  // A time that is not a number does not fail the step; it is logged as a warning and the open
  // still counts as done.
  answer = {L"EXC_SUCCESS", L"SUCCESS|x"};
  Load(L"<command type='openurl' isremote='1' browser='nosuchbrowser' url='http://x/'/>");
  ExpectSuccess();
  ASSERT_EQ(requests.size(), 1u);
  // For a URL the remote side gets the finished command line instead of separate parts, and
  // openurl=1 marks it as such.
  EXPECT_EQ(requests[0].param2, L"sys_app=cmd /c start /max nosuchbrowser.exe http://x/||openurl=1");
  EXPECT_TRUE(Logged(L"Warning; Error converting ->x<- to a number"));
}

}  // namespace
}  // namespace kxtest
