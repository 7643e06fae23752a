// The agent's loop and handlers in-process, on the virtual clock and the simulated desktop:
// the channel file written and read by the test's own raw writer.
#include <gtest/gtest.h>

#include "channel_agent/channel_agent.h"
#include "../support/channel_writer.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/sim/sim_desktop.h"

#include <functional>
#include <stdexcept>

#include <sys/stat.h>

namespace {

using kxtest::Answer;
using kxtest::Message;
using kxtest::Processing;
using kxtest::Ready;
using kxtest::Request;

/// An agent whose dispatch the test can watch and disturb.
class WatchedAgent : public ChannelAgent {
 public:
  using ChannelAgent::ChannelAgent;
  std::wstring DispatchChannelCommand() override {
    ++dispatched;
    seen.push_back(m_param1);
    if (during) during();
    return ChannelAgent::DispatchChannelCommand();
  }
  int dispatched = 0;
  std::vector<std::wstring> seen;
  std::function<void()> during;
};

class ChannelLoop : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work);
    ::chmod(work.c_str(), 0700);
  }
  std::string File() const { return kxtest::ReadFile(channel); }
  void Write(const std::string& bytes) { kxtest::WriteRaw(channel, bytes); }
  /// Writes the request, makes one look, and gives the file afterwards.
  std::string Serve(const std::string& request) {
    Write(request);
    EXPECT_EQ(agent.Look(), ChannelAgent::kLookMs);
    return File();
  }

  kxtest::TempDir dir;
  std::filesystem::path work = dir.path() / "work" / "u1";
  std::filesystem::path channel = work / "kestrix";
  plat::VirtualClock clock;
  plat::ScopedClock clockInstalled{clock};
  plat::sim::SimDesktop desktop;
  plat::ScopedDesktop desktopInstalled{desktop};
  WatchedAgent agent{AgentPlace{work.string(), dir.str(), L"tester"}};
};

TEST_F(ChannelLoop, StartOverwritesAnOldRequestThenServesRequestsAndResets) {
  Write(Request(L"PING", L"old"));
  EXPECT_EQ(agent.Start(), ChannelAgent::kFirstLookMs);
  EXPECT_EQ(File(), Ready());
  EXPECT_EQ(agent.Look(), ChannelAgent::kLookMs);
  EXPECT_EQ(agent.dispatched, 0);

  EXPECT_EQ(Serve(Request(L"PING", L"NO_PARAMS")), Answer(L"SUCCESS"));
  EXPECT_EQ(Serve(Message({L"BOT_TO_KRX", L"BOT_READY"})), Ready());
  EXPECT_EQ(Serve(Request(L"", L"x")), Answer(L""));  // an unknown word: an empty answer
  EXPECT_EQ(Serve(Request(L"ping", L"x")), Answer(L""));
  // Turned-down requests stay in the file unanswered.
  for (const std::string& refused :
       {Request(L"PING", L""), Message({L"BOT_TO_KRX", L"PING", L"x", L"", L"bot_end_msg"}),
        std::string("\xFF\xFE") + Request(L"PING", L"x")}) {
    EXPECT_EQ(Serve(refused), refused);
  }
  EXPECT_EQ(agent.dispatched, 3);
  // The agent's own answer is never read as a request, also when it is read again.
  EXPECT_EQ(Serve(Answer(L"SUCCESS")), Answer(L"SUCCESS"));
  EXPECT_EQ(agent.dispatched, 3);
  struct stat info {};
  ASSERT_EQ(::stat(channel.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ChannelLoop, AnAnswerForARequestThatIsNoLongerThereIsDropped) {
  agent.Start();
  const std::string next = Request(L"PING", L"second");
  agent.during = [&] {
    EXPECT_EQ(File(), Processing());
    Write(next);  // the player gave up and sent the next request
    agent.during = nullptr;
  };
  EXPECT_EQ(Serve(Request(L"PING", L"first")), next);
  EXPECT_EQ(agent.Look(), ChannelAgent::kLookMs);
  EXPECT_EQ(File(), Answer(L"SUCCESS"));
  EXPECT_EQ(agent.seen, (std::vector<std::wstring>{L"first", L"second"}));
  // A reset replaced before the agent answers it keeps the newer message.
  agent.during = nullptr;
  Write(Message({L"BOT_TO_KRX", L"BOT_READY"}));
  // (the reset itself runs no handler; it is answered since the file still holds it)
  EXPECT_EQ(agent.Look(), ChannelAgent::kLookMs);
  EXPECT_EQ(File(), Ready());
}

TEST_F(ChannelLoop, HandlerErrorsAreAnsweredAsFailuresAndTheLoopGoesOn) {
  agent.Start();
  agent.during = [] { throw std::runtime_error("the desktop went away"); };
  EXPECT_EQ(Serve(Request(L"PING", L"x")), Answer(L"FAILUREthe desktop went away"));
  agent.during = [] { throw new CQelException(1, L"timeout", 0, L""); };
  EXPECT_EQ(Serve(Request(L"PING", L"x")), Answer(L"FAILUREtimeout"));
  agent.during = nullptr;
  // A command line whose program does not exist: the runner's error is the answer.
  const std::string answer =
      Serve(Request(L"EXECUTE", L"cmd", L"commandline=/no/such/program||expression=x"));
  EXPECT_EQ(answer.substr(0, kxtest::Utf16(L"KRX_TO_BOT\nFAILURE").size()),
            kxtest::Utf16(L"KRX_TO_BOT\nFAILURE"));
  EXPECT_GT(answer.size(), kxtest::Utf16(L"KRX_TO_BOT\nFAILURE\n").size());
  EXPECT_EQ(Serve(Request(L"PING", L"x")), Answer(L"SUCCESS"));
}

TEST_F(ChannelLoop, ARequestWhoseTakingCannotBeWrittenRunsOnlyAfterTheFileChanges) {
  agent.Start();
  const std::filesystem::path lock = plat::ChannelLockPath(channel.string());
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);  // the lock cannot be taken, so nothing is written
  const std::string request = Request(L"PING", L"once");
  Write(request);
  for (int i = 0; i < 4; ++i) agent.Look();
  EXPECT_EQ(agent.dispatched, 0);
  EXPECT_EQ(File(), request);
  std::filesystem::remove(lock);
  for (int i = 0; i < 2; ++i) agent.Look();
  EXPECT_EQ(agent.dispatched, 0);  // still the same bytes: it waits for a change
  EXPECT_EQ(Serve(Request(L"PING", L"twice")), Answer(L"SUCCESS"));
  EXPECT_EQ(agent.seen, std::vector<std::wstring>{L"twice"});
}

TEST_F(ChannelLoop, AnUnfinishedRequestWaitsForItsWriter) {
  agent.Start();
  // The first half ends inside parameter 1, without LF and without the end marker.
  const std::string whole = Request(L"TYPE_TEXT", L"Hello");
  Write(whole.substr(0, kxtest::Utf16(L"BOT_TO_KRX\nTYPE_TEXT\nHel").size()));
  agent.Look();
  EXPECT_EQ(agent.dispatched, 0);
  EXPECT_EQ(Serve(whole), Answer(L""));
  EXPECT_EQ(agent.seen, std::vector<std::wstring>{L"Hello"});
  // A request without end marker that stays as it is runs at the second look; an odd byte
  // count likewise.
  for (const std::string& unmarked :
       {Message({L"BOT_TO_KRX", L"PING", L"a"}).substr(0, kxtest::Utf16(L"BOT_TO_KRX\nPING\na").size()),
        Request(L"PING", L"b") + "\x01"}) {
    Write(unmarked);
    agent.Look();
    EXPECT_EQ(File(), unmarked);
    agent.Look();
    EXPECT_EQ(File(), Answer(L"SUCCESS"));
  }
  EXPECT_EQ(agent.dispatched, 3);
}

TEST_F(ChannelLoop, AFileOrFolderWritableByOthersIsNotServed) {
  agent.Start();
  const std::string request = Request(L"PING", L"x");
  Write(request);
  ::chmod(channel.c_str(), 0666);
  agent.Look();
  ::chmod(work.c_str(), 0777);
  ::chmod(channel.c_str(), 0600);
  agent.Look();
  EXPECT_EQ(File(), request);
  EXPECT_EQ(agent.dispatched, 0);
  ::chmod(work.c_str(), 0700);
  agent.Look();
  EXPECT_EQ(File(), Answer(L"SUCCESS"));
}

TEST_F(ChannelLoop, AFileTimeInThePastIsStillRead) {
  agent.Start();
  EXPECT_EQ(Serve(Request(L"PING", L"now")), Answer(L"SUCCESS"));
  clock.SetWallMillis(0);  // the clock set back, and a file written with an old time
  Write(Request(L"PING", L"old"));
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, channel.c_str(), old, 0), 0);
  agent.Look();
  EXPECT_EQ(File(), Answer(L"SUCCESS"));
  EXPECT_EQ(agent.dispatched, 2);
}

TEST_F(ChannelLoop, TypeTextTypesWholeWithTheAskedPause) {
  desktop.LoadSceneText("window id=ed class=Edit title=\"Editor\" rect=0,0,300,200\nfocus ed\n");
  const plat::Hwnd editor = desktop.GetForegroundWindow();
  agent.Start();
  struct Case {
    std::wstring keyList;
    int64_t pause;
  } cases[] = {{L"", 10}, {L"delay=7", 3}, {L"x=1||delay=40", 20}};
  for (const Case& c : cases) {
    desktop.ClearTypedText();
    clock.ClearSleeps();
    EXPECT_EQ(Serve(Request(L"TYPE_TEXT", L"Кот 😀\u041Aa", c.keyList)), Answer(L""));
    EXPECT_EQ(desktop.TypedText(editor), L"Кот 😀\u041Aa");
    const std::vector<int64_t> sleeps = clock.Sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), c.pause), sleeps.end()) << c.keyList;
  }
}

TEST_F(ChannelLoop, FunctionKeys) {
  desktop.LoadSceneText(
      "window id=np class=Notepad title=\"Notes\" rect=0,0,300,200\n"
      "window id=st class=Shell title=\"START menu\" rect=0,0,30,20\nfocus np\n");
  agent.Start();
  struct Case {
    std::wstring text;
    bool startFocused;
    std::vector<std::wstring> keys;  // the key lines of the journal
  } cases[] = {
      {L"press", false, {}},
      {L"press|shift||a", false, {L"down vk=0x10 scan=0x00 ext=1", L"up vk=0x10 scan=0x00 ext=1"}},
      {L"press|shift", true, {}},
      {L"combination|ctrl|c", false, {}},  // checked below: Ctrl held around C
      {L"jump|a", false, {}},
  };
  for (const Case& c : cases) {
    desktop.ClearJournal();
    desktop.SetForegroundWindow(desktop.FindWindow(nullptr, nullptr));
    if (c.startFocused) {
      const std::wstring title = L"START menu";
      desktop.SetForegroundWindow(desktop.FindWindow(nullptr, &title));
    } else {
      const std::wstring title = L"Notes";
      desktop.SetForegroundWindow(desktop.FindWindow(nullptr, &title));
    }
    EXPECT_EQ(Serve(Request(L"FUNCTION_KEYS", c.text)), Answer(L"")) << c.text;
    std::vector<std::wstring> keys;
    for (const std::wstring& line : desktop.JournalOf(L"key")) keys.push_back(line.substr(0, line.find(L" window")));
    if (c.text.rfind(L"combination", 0) == 0) {
      ASSERT_GE(keys.size(), 4u);
      EXPECT_EQ(keys.front().substr(0, 14), L"down vk=0x11 s");
      EXPECT_EQ(keys.back().substr(0, 12), L"up vk=0x11 s");
    } else {
      EXPECT_EQ(keys, c.keys) << c.text;
    }
  }
}

TEST_F(ChannelLoop, WindowsActions) {
  desktop.LoadSceneText(
      "process 77 'C:\\apps\\calc.exe'\n"
      "window id=c class=CalcFrame title=\"Calculator\" pid=77 rect=10,20,200,100\n");
  agent.Start();
  struct Case {
    std::wstring action;
    std::wstring keys;
    std::wstring answer;  // "SUCCESS|" answers: elapsed time replaced by T
  } cases[] = {
      {L"focus", L"windowname=Calculator", L"FAILUREFailed to execute the window action"},
      {L"focus", L"windowname=Calculator||timeout=5000", L"SUCCESS|T|10,20,200,100"},
      {L"waitwindow", L"processname=calc||timeout=5000||waittodisappear=n", L"SUCCESS|T"},
      {L"move", L"classname=CalcFrame||timeout=5000", L"FAILUREFailed to execute the window action"},
      {L"resize", L"windowname=Calculator||timeout=5000||width=300||height=150",
       L"SUCCESS|T|10,20,200,100"},
      {L"focus", L"windowname=Nothing here||timeout=3000", L"FAILUREFailed to execute the window action"},
      {L"waitwindow", L"windowname=Calculator||timeout=4000||waittodisappear=Y",
       L"FAILUREFailed to execute the window action"},
  };
  for (const Case& c : cases) {
    const int64_t before = clock.SteadyMillis();
    const std::string file = Serve(Request(L"WINDOWS_ACTIONS", c.action, c.keys));
    const int64_t spent = clock.SteadyMillis() - before;
    std::wstring expected = c.answer;
    if (expected.rfind(L"SUCCESS|T", 0) == 0) {
      EXPECT_GE(spent, 1000) << "a window found at once is answered after the 1000 ms wait";
      // The handler's time is the virtual time spent before its answer.
      bool matched = false;
      for (int64_t t = 1000; t <= spent && !matched; ++t)
        matched = file == Answer(L"SUCCESS|" + std::to_wstring(t) + expected.substr(9));
      EXPECT_TRUE(matched) << c.action << " " << c.keys;
    } else {
      EXPECT_EQ(file, Answer(expected)) << c.action << " " << c.keys;
    }
  }
  plat::Rect rect;
  const std::wstring title = L"Calculator";
  ASSERT_TRUE(desktop.GetWindowRect(desktop.FindWindow(nullptr, &title), &rect));
  EXPECT_EQ(rect, (plat::Rect{10, 20, 310, 170}));
}

TEST_F(ChannelLoop, AWindowsActionSucceedsOnlyOnceTheWindowShowsIt) {
  // A program that ignores the close request, and one that takes every request.
  desktop.LoadSceneText(
      "window id=s class=Frame title=\"Stubborn\" rect=10,20,200,100 refuseclose\n"
      "window id=e class=Frame title=\"Easy\" rect=30,40,200,100\n");
  agent.Start();
  const std::wstring stubborn = L"Stubborn", easy = L"Easy";
  const plat::Hwnd stubbornWindow = desktop.FindWindow(nullptr, &stubborn);
  const plat::Hwnd easyWindow = desktop.FindWindow(nullptr, &easy);
  struct Case {
    std::wstring action;
    std::wstring title;
    std::wstring answer;          // with the window's rectangle as it was found
    std::function<bool()> shown;  // what the window shows afterwards
  } cases[] = {
      {L"close", stubborn, L"FAILUREFailed to execute the window action",
       [&] { return desktop.IsWindowVisible(stubbornWindow); }},
      {L"maximize", easy, L"SUCCESS|1000|30,40,200,100",
       [&] { return desktop.IsZoomed(easyWindow); }},
      {L"restore", easy, L"SUCCESS|1000|0,0,1024,768",
       [&] { return !desktop.IsZoomed(easyWindow); }},
      {L"minimize", easy, L"SUCCESS|1000|30,40,200,100",
       [&] { return desktop.IsIconic(easyWindow); }},
      {L"close", easy, L"SUCCESS|1000|-32000,-32000,160,28",
       [&] { return !desktop.IsWindow(easyWindow); }},
  };
  for (const Case& c : cases) {
    const int64_t before = clock.SteadyMillis();
    EXPECT_EQ(
        Serve(Request(L"WINDOWS_ACTIONS", c.action, L"windowname=" + c.title + L"||timeout=3000")),
        Answer(c.answer))
        << c.action;
    const int64_t spent = clock.SteadyMillis() - before;
    // A refused close is looked at for the whole time-out after the 1000 ms of the search; a
    // state that is there at once is answered without a wait.
    EXPECT_EQ(spent, c.answer.rfind(L"FAILURE", 0) == 0 ? 1000 + 3000 : 1000) << c.action;
    EXPECT_TRUE(c.shown()) << c.action;
  }
}

TEST_F(ChannelLoop, StartProcessRemembersTheFolderAndStopEndsOnlyTheNamedImage) {
  // A program in a folder with a blank, started by its path and then by its bare name; the
  // script leaves a long-running program of its own name.
  const std::filesystem::path folder = dir.path() / "my apps";
  std::filesystem::create_directories(folder);
  const std::string image = "kxmark" + std::to_string(::getpid());
  std::filesystem::copy_file(KX_CHILD, folder / image);
  const std::filesystem::path marker = dir.path() / "started";
  kxtest::WriteFile(folder / "mark.sh", "#!/bin/sh\npwd >> '" + marker.string() +
                                            "'\nexec \"$(dirname \"$0\")/" + image + "\" sleep 30000\n");
  ::chmod((folder / "mark.sh").c_str(), 0700);
  const std::wstring script = plat::FromNativePath((folder / "mark.sh").string());
  const std::string line = folder.string() + "\n";
  agent.Start();
  EXPECT_EQ(Serve(Request(L"START_PROCESS", script)), Answer(L""));
  EXPECT_EQ(agent.m_lastWorkingFolder, plat::FromNativePath(folder.string()) + L"\\");
  EXPECT_EQ(Serve(Request(L"START_PROCESS", L"mark.sh")), Answer(L""));
  ASSERT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).size() == 2; }));
  EXPECT_EQ(kxtest::ReadFile(marker), line + line);

  // Injected image names run nothing and end nothing.
  const std::filesystem::path injected = dir.path() / "injected";
  const std::wstring touch = L"touch " + plat::FromUtf8(injected.string());
  for (const std::wstring& name : std::vector<std::wstring>{plat::FromUtf8(image) + L"\" & " + touch + L" & \"",
                                   L"x\u0122 & " + touch, plat::FromUtf8(image) + L"\"",
                                   L"*", plat::FromUtf8(image) + L" " + touch}) {
    EXPECT_EQ(Serve(Request(L"STOP_PROCESS", name)), Answer(L""));
  }
  EXPECT_FALSE(std::filesystem::exists(injected));
  EXPECT_EQ(kxtest::ProcessesOf(image).size(), 2u);

  // The named image ends, both processes of it; this test program runs on.
  EXPECT_EQ(Serve(Request(L"STOP_PROCESS", plat::FromUtf8(image))), Answer(L""));
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).empty(); }));

  // A restart by full path ends nothing (the image-name filter holds the path as sent) and
  // starts the program.
  EXPECT_EQ(Serve(Request(L"START_PROCESS", script)), Answer(L""));
  ASSERT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).size() == 1; }));
  const int before = kxtest::ProcessesOf(image).front();
  EXPECT_EQ(Serve(Request(L"RESTART_PROCESS", script)), Answer(L""));
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).size() == 2; }));
  const auto now = kxtest::ProcessesOf(image);
  EXPECT_NE(std::find(now.begin(), now.end(), before), now.end());
  EXPECT_EQ(kxtest::ReadFile(marker), line + line + line + line);
  EXPECT_EQ(Serve(Request(L"STOP_PROCESS", plat::FromUtf8(image))), Answer(L""));
}

}  // namespace
