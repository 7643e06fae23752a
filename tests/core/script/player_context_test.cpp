/*
 * Checks the bookkeeping a player context does for a run: script variables, started processes, the
 * scenario stack, balloon delays, sleeping and image-search results. Tests put state into a
 * TestHost through its methods or straight into its fields, make one call, then read back the
 * fields, the captured log or the calls the host recorded. A virtual clock and simulated desktop
 * replace the real ones where time or input locking matters, while the process tests start real
 * sleep programs. The scenario tests also write the current folder of the shared CFileManager
 * instance, so they set or overwrite it before checking it.
 */
#include "core/script/player_context.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/base/file_manager.h"
#include "core/desk/img_lib.h"
#include "core/base/qel_exception.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/script/started_processes.h"
#include "platform/desktop/balloon.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/process/process.h"
#include "../base/log_capture.h"
#include "test_host.h"

#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. SpawnSleep passes it on so that the
// child gets this process's environment.
extern char** environ;

namespace {

// ---- started processes ----------------------------------------------------------------------

TEST(PlayerContextScriptVariables, RecordIsInTheOrderOfWideStrings) {
  // Prefixes, case, digits, characters above ASCII and above U+FFFF, and the empty name: the
  // record lists them as a std::set of the same names does.
  const std::vector<std::wstring> names = {L"v10", L"v1", L"v2", L"V1", L"", L"v1\u00e9", L"\u00e9",
                                           L"a b", L"ab", L"a", std::wstring(1, wchar_t(0x1F600)),
                                           L"v100", L"_step", L"z"};
  kxtest::TestHost host;
  // The names go in unsorted, so the order seen below comes from the record itself. Each value is
  // built from its name, which lets the loop show that no value ended up under another name.
  for (const std::wstring& name : names) host.m_ScriptVariables[name] = name + L"!";
  std::vector<std::wstring> listed;
  for (const auto& [name, value] : host.m_ScriptVariables) {
    EXPECT_EQ(value, name + L"!");
    listed.push_back(name);
  }
  // std::set orders by character code, not by language or numeric value: V1, _step, a, "a b", ab,
  // v1, v10, v100, v1é, v2, z, é. Capitals come before small letters, and v10 before v2.
  const std::set<std::wstring> expected(names.begin(), names.end());
  EXPECT_EQ(listed, std::vector<std::wstring>(expected.begin(), expected.end()));
}

// The id is the key, so the second program added under 40 replaces Notepad. Only the record is
// lower-cased; the log line keeps the name as it was given.
TEST(PlayerContextProcesses, AddLowerCasesAndReplacesById) {
  kxtest::LogCapture log(3);
  kxtest::TestHost host;
  host.AddStartedProcess(L"Notepad.EXE", 40);
  host.AddStartedProcess(L"Calc.exe", 40);
  host.AddStartedProcess(L"WINWORD.exe", 7);
  EXPECT_EQ(host.m_StartedProcesses,
            (std::map<uint32_t, std::wstring>{{7, L"winword.exe"}, {40, L"calc.exe"}}));
  EXPECT_TRUE(log.Contains(L"Add to started processes: Notepad.EXE"));
  EXPECT_TRUE(log.Contains(L"Add to started processes: WINWORD.exe"));
}

// A record matches when its name contains the search text or the search text contains its name,
// without regard to case. "notepad" is part of both notepad names and gives 5 and 12, while
// "NOTEPAD.EXE" is not part of notepad++.exe and gives 12 alone. The ids were added as 30, 12, 5
// but come back ascending.
TEST(PlayerContextProcesses, FindMatchesEitherWayInIdOrder) {
  kxtest::TestHost host;
  host.AddStartedProcess(L"winword.exe", 30);
  host.AddStartedProcess(L"notepad.exe", 12);
  host.AddStartedProcess(L"notepad++.exe", 5);
  struct Case {
    const char* name;
    std::wstring search;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"empty matches all", L"", {5, 12, 30}},
      {"upper case", L"NOTEPAD.EXE", {12}},
      {"a part", L"notepad", {5, 12}},
      {"a path holding the name", L"C:\\Windows\\WinWord.exe", {30}},
      {"no match", L"excel.exe", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> ids;
    std::vector<std::wstring> names;
    host.FindStartedProcesses(c.search, ids, names);
    EXPECT_EQ(ids, c.ids);
    ASSERT_EQ(names.size(), ids.size());
    // The two result lists run in parallel: names[i] belongs to ids[i].
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(names[i], host.m_StartedProcesses[ids[i]]);
  }
}

TEST(PlayerContextProcesses, ClosingAnEmptyListStillLogsBothLines) {
  kxtest::LogCapture log(3);
  kxtest::TestHost host;
  host.CloseStartedProcesses();
  EXPECT_EQ(log.Lines(),
            (std::vector<std::wstring>{L"Closing all processes that were opened during the run (0)",
                                       L"Done Closing all processes"}));
}

// Starts a sleep without registering a handle for it, so it counts as a program foreign to the
// run. Gives 0 when the start fails; otherwise the caller has to kill the child and collect it
// with waitpid.
pid_t SpawnSleep() {
  const char* argv[] = {"sleep", "30", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return 0;
  return pid;
}

// A sleep started as the open-application action starts its programs, its handle kept.
plat::ProcessHandle SpawnKeptSleep() {
  plat::SpawnRequest request;
  request.program = "/bin/sleep";
  request.argv = {"sleep", "30"};
  uint32_t error = 0;
  plat::ProcessHandle process = plat::Spawn(request, error);
  // A failed start yields an empty handle, which is returned without being registered; the caller
  // has to check for it.
  if (process) desk::KeepStartedProcess(process);
  return process;
}

// Five ids are recorded, but only the two whose kept handles still stand for running programs may
// be killed. The others cover a program that has already ended, a live one without a kept handle
// and an id with no process behind it.
TEST(PlayerContextProcesses, ClosingTerminatesThroughTheKeptHandlesOnly) {
  kxtest::LogCapture log(3);
  kxtest::TestHost host;
  // Recorded under the command line that started them, as the open-application action
  // records its programs: the name plays no part.
  const plat::ProcessHandle quoted = SpawnKeptSleep();
  const plat::ProcessHandle upper = SpawnKeptSleep();
  const plat::ProcessHandle ended = SpawnKeptSleep();
  ASSERT_TRUE(quoted && upper && ended);
  host.AddStartedProcess(L"\"sleep\" 30", quoted->Id());
  host.AddStartedProcess(L"SLEEP.EXE", upper->Id());
  ended->Terminate();
  // Waiting for the end makes sure that the close below meets a finished program and not one still
  // dying.
  ASSERT_TRUE(ended->Wait(5000));
  host.AddStartedProcess(L"sleep", ended->Id());  // ended before the close: nothing to do
  // An id without a kept handle is no program of this run (its id may be another's now).
  const pid_t foreign = SpawnSleep();
  // This has to stop the test when the start failed: kill with process id 0 addresses the whole
  // process group, so the SIGKILL further down would hit the test run itself.
  ASSERT_GT(foreign, 0);
  host.AddStartedProcess(L"sleep.exe", static_cast<uint32_t>(foreign));
  host.AddStartedProcess(L"gone.exe", 0x7ffffffe);  // no such process: dropped silently
  host.CloseStartedProcesses();
  EXPECT_TRUE(host.m_StartedProcesses.empty());
  for (const plat::ProcessHandle& process : {quoted, upper}) {
    int code = 0;
    EXPECT_TRUE(process->Wait(5000, &code));
    // A program ended by a signal reports 128 plus the signal number, here 128 + 9 = 137. A sleep
    // that ran out by itself would report 0.
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(desk::StartedProcessHandle(process->Id()), nullptr) << "the kept handle is let go";
  }
  // Signal 0 delivers nothing and only asks whether the process id can be signalled.
  EXPECT_EQ(::kill(foreign, 0), 0) << "the process must have been left alone";
  ::kill(foreign, SIGKILL);
  // Collects the killed child, which would otherwise stay in the process table as a zombie until
  // the test program ends.
  waitpid(foreign, nullptr, 0);
  // The count is of the records at the start of the close, so it includes the three that are
  // dropped without being terminated.
  EXPECT_TRUE(log.Contains(L"Closing all processes that were opened during the run (5)"));
  EXPECT_FALSE(log.Contains(L"TerminateProcess"));
}

// ---- scenario stack -------------------------------------------------------------------------

// A scenario as the loading of a file leaves it, as far as the context reads one.
std::unique_ptr<CScenarioCommandContainer> Scenario(std::wstring folder, std::wstring baseName,
                                                    std::wstring filePath,
                                                    int32_t maxExecutionTime) {
  auto scenario = std::make_unique<CScenarioCommandContainer>();
  scenario->m_Folder = std::move(folder);
  scenario->m_BaseName = std::move(baseName);
  scenario->m_FilePath = std::move(filePath);
  scenario->m_MaxExecutionTime = maxExecutionTime;
  return scenario;
}

TEST(PlayerContextScenarios, WithoutAScenarioEverythingIsEmpty) {
  kxtest::TestHost host;
  // A leftover folder is put in first, so that the last check shows PopScenario overwriting it
  // even when the stack has nothing to pop.
  CFileManager::GetInstance()->m_CurrentScenarioFolder = L"C:\\old";
  EXPECT_EQ(host.GetCurrentContainer(), nullptr);
  EXPECT_EQ(host.CurrentScenarioFolder(), L"");
  EXPECT_EQ(host.CurrentScenarioBaseName(), L"");
  EXPECT_EQ(host.CurrentScenarioFilePath(), L"");
  EXPECT_EQ(host.CurrentMaxExecutionTime(), -1);
  host.PopScenario();  // nothing to pop: no crash
  EXPECT_EQ(CFileManager::GetInstance()->m_CurrentScenarioFolder, L"");
}

TEST(PlayerContextScenarios, PopHandsTheNewInnermostFolderToTheFileManager) {
  const auto outer = Scenario(L"C:\\work\\main", L"main", L"C:\\work\\main\\main.xml", 60000);
  const auto inner = Scenario(L"C:\\work\\sub", L"sub", L"C:\\work\\sub\\sub.xml", -1);
  kxtest::TestHost host;
  // The stack holds plain pointers and its last entry is the innermost scenario. outer and inner
  // own the objects and are declared before the host, so they outlive it.
  host.m_ScenarioStack = {outer.get(), inner.get()};
  EXPECT_EQ(host.GetCurrentContainer(), inner.get());
  EXPECT_EQ(host.CurrentScenarioBaseName(), L"sub");
  host.PopScenario();
  EXPECT_EQ(host.GetCurrentContainer(), outer.get());
  EXPECT_EQ(CFileManager::GetInstance()->m_CurrentScenarioFolder, L"C:\\work\\main");
  EXPECT_EQ(host.CurrentScenarioFilePath(), L"C:\\work\\main\\main.xml");
  // The limit follows the innermost scenario: the -1 of inner went with the pop, and the 60000 of
  // outer applies again.
  EXPECT_EQ(host.CurrentMaxExecutionTime(), 60000);
  host.PopScenario();
  EXPECT_EQ(host.GetCurrentContainer(), nullptr);
  EXPECT_EQ(CFileManager::GetInstance()->m_CurrentScenarioFolder, L"");
}

// Here the stack does have an entry, but a container that no loading has filled must answer just
// as an empty stack does, with -1 as the time limit.
TEST(PlayerContextScenarios, AScenarioNotReadFromAFileShowsNoTextsAndNoLimit) {
  CScenarioCommandContainer scenario;
  kxtest::TestHost host;
  host.m_ScenarioStack = {&scenario};
  EXPECT_EQ(host.CurrentScenarioFolder(), L"");
  EXPECT_EQ(host.CurrentScenarioBaseName(), L"");
  EXPECT_EQ(host.CurrentMaxExecutionTime(), -1);
}

// ---- balloon and pauses ---------------------------------------------------------------------

class PlayerContextBalloon : public ::testing::Test {
 protected:
  // The balloon is told that its window exists and is handed the simulated one, whose journal
  // shows whether anything was drawn. Members are destroyed in reverse order, so the host goes
  // before the balloon it points to, and the clock override before the clock.
  void SetUp() override {
    balloon.m_WindowCreated = true;
    balloon.m_hWnd = &window;
    host.m_pBalloon = &balloon;
  }

  plat::VirtualClock clock;
  plat::ScopedClock useClock{clock};
  plat::SimBalloonWindow window;
  RichBalloon balloon;
  kxtest::TestHost host;
};

// The first argument lands in m_Text2 and the second in m_Text1. The 150 ms delay is slept on the
// virtual clock and added to the paused total, and a timer start of 0 afterwards means that no
// pause is left running.
TEST_F(PlayerContextBalloon, TextsAreSwappedAndTheDelayCountsAsPaused) {
  host.ShowBalloon(L"Step 4", L"Find the logo", true);
  EXPECT_EQ(balloon.m_Text1, L"Find the logo");
  EXPECT_EQ(balloon.m_Text2, L"Step 4");
  EXPECT_TRUE(balloon.m_TextFlag);
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{150}));
  EXPECT_EQ(host.m_PausedTotalMs, 150u);
  EXPECT_EQ(host.m_PauseTimer.start, 0);
}

TEST_F(PlayerContextBalloon, WithoutDelayNothingWaits) {
  host.ShowBalloon(L"Step 1", L"Type", false);
  EXPECT_EQ(balloon.m_Text1, L"Type");
  EXPECT_FALSE(balloon.m_TextFlag);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(host.m_PausedTotalMs, 0u);
}

// In balloon mode 2 the call does nothing even though the delay is asked for: no text is stored,
// the window is not touched and no paused time is added.
TEST_F(PlayerContextBalloon, ModeTwoNeitherShowsNorSleeps) {
  host.m_BalloonMode = 2;
  host.ShowBalloon(L"Step 1", L"Type", true);
  EXPECT_EQ(balloon.m_Text1, L"");
  EXPECT_TRUE(window.Journal().empty());
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(host.m_PausedTotalMs, 0u);
}

// A pause already running is added to the total before the delay is: 7 from earlier, 1000 since
// the timer started and 150 for the delay make 1157. The timer then stands at 0, so the same
// second cannot be counted twice.
TEST_F(PlayerContextBalloon, ARunningPauseIsClosedAndCountedInFull) {
  host.m_PausedTotalMs = 7;
  host.m_PauseTimer.Start();
  clock.Advance(1000);
  host.ShowBalloon(L"Step 2", L"Find", true);
  EXPECT_EQ(host.m_PausedTotalMs, 7u + 1000u + 150u);
  EXPECT_EQ(host.m_PauseTimer.start, 0);
}

TEST_F(PlayerContextBalloon, APictureAsksForTheDelayAndBecomesTheBalloonsPicture) {
  // The cast selects the overload that takes a picture. A null picture behaves like a call without
  // delay.
  host.ShowBalloon(L"Step 2", L"Find", static_cast<const ImgLibImage*>(nullptr));
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_FALSE(balloon.m_TextFlag);

  ImgLibImage picture;
  int handle = 0;
  // The address of a local variable serves as the bitmap handle, a non-null value that can be
  // recognised in m_hPicture.
  picture.bitmap = &handle;
  host.ShowBalloon(L"Step 2", L"Find", &picture);
  EXPECT_TRUE(balloon.m_TextFlag);
  EXPECT_EQ(balloon.m_hPicture, reinterpret_cast<plat::PictureHandle>(&handle));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{150}));

  host.m_BalloonMode = 2;
  // Cleared first, so that a picture handed over despite mode 2 would show up.
  balloon.m_hPicture = 0;
  host.ShowBalloon(L"Step 3", L"Find", &picture);
  EXPECT_EQ(balloon.m_hPicture, 0u);
}

// The overrides put the virtual clock and the simulated desktop in force for the length of each
// test. Each is declared after the object it refers to, so it is undone before that object is
// destroyed.
class PlayerContextSleep : public ::testing::Test {
 protected:
  plat::VirtualClock clock;
  plat::ScopedClock useClock{clock};
  plat::sim::SimDesktop desktop;
  plat::ScopedDesktop useDesktop{desktop};
  kxtest::TestHost host;
};

// The pause is waited out through the host, and the full 50 ms follow. The 400 ms of the pause
// neither shorten that sleep nor appear among the recorded ones.
TEST_F(PlayerContextSleep, WaitsWhilePausedThenSleeps) {
  host.waitMs = 400;
  host.clock = &clock;
  host.Sleep(50);
  EXPECT_EQ(host.Ops(), (std::vector<std::string>{"WaitWhilePaused"}));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{50}));
  EXPECT_FALSE(desktop.WorkstationLocked());
}

TEST_F(PlayerContextSleep, AnInputLockInForceSleepsNormally) {
  ASSERT_TRUE(desktop.BlockInput(true));  // the scenario's lock
  host.m_InputLocked = true;
  host.Sleep(20);
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{20}));
  EXPECT_TRUE(desktop.InputBlocked());
  EXPECT_FALSE(desktop.WorkstationLocked());
}

// The context still believes that input is locked while the desktop no longer blocks it. Sleep
// then locks the workstation and throws a system error. The empty call list and sleep list show
// that this check comes before waiting out a pause and before sleeping.
TEST_F(PlayerContextSleep, ABrokenInputLockLocksTheWorkstation) {
  ASSERT_TRUE(desktop.BlockInput(true));
  host.m_InputLocked = true;
  desktop.BreakInputLock();
  kxtest::ExpectQelError([&] { host.Sleep(20); }, CQelException::kSystem, L"Workstation is locked");
  EXPECT_TRUE(desktop.WorkstationLocked());
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_TRUE(host.calls.empty());
}

// ---- image-search result --------------------------------------------------------------------

TEST(PlayerContextImages, RectanglesBecomeCentresWithTotals) {
  kxtest::TestHost host;
  // The count has to be set before the rectangles, because it limits how many of them are turned
  // into centres.
  host.SetFoundImageCount(2);
  host.SetFoundImageRects({100, 200}, {50, 60}, {10, 21}, {7, 3});
  const ImageSearchResult& r = host.m_FoundImages;
  // A centre is the corner plus half the size in whole numbers: 100 + 10/2 = 105 and 200 + 21/2 =
  // 210. The total width adds 4 for each rectangle: (10 + 4) + (21 + 4) = 39.
  EXPECT_EQ(r.m_CenterX, (std::vector<int32_t>{105, 210}));
  EXPECT_EQ(r.m_CenterY, (std::vector<int32_t>{53, 61}));
  EXPECT_EQ(r.m_Width, (std::vector<int32_t>{10, 21}));
  EXPECT_EQ(r.m_TotalWidth, 39);
  EXPECT_EQ(r.m_MaxHeight, 7);
}

// Entries are converted up to the count or the end of the shortest list, whichever comes first;
// later ones are copied as they are. With count 3 and lists of 3, 1, 3 and 2 entries only the
// first is converted, so the total is 2 + 4 = 6. The greatest height starts at 0, so a height of
// -3 leaves it at 0, while a width of -5 gives a total of -1 and moves x from 10 to 8.
TEST(PlayerContextImages, RectanglesTable) {
  struct Case {
    const char* name;
    int32_t count;
    std::vector<int32_t> x, y, w, h;
    std::vector<int32_t> cx, cy;
    int32_t total, maxHeight;
  } cases[] = {
      {"count 0 copies unchanged", 0, {1, 2}, {3, 4}, {10, 20}, {5, 6}, {1, 2}, {3, 4}, 0, 0},
      {"count below the lists", 1, {0, 0}, {0, 0}, {9, 9}, {5, 8}, {4, 0}, {2, 0}, 13, 5},
      {"count beyond the lists", 5, {0, 0}, {0, 0}, {4, 6}, {2, 8}, {2, 3}, {1, 4}, 18, 8},
      {"lists of different lengths", 3, {0, 0, 0}, {0}, {2, 2, 2}, {2, 2}, {1, 0, 0}, {1}, 6, 2},
      {"negative sizes truncate toward zero", 1, {10}, {10}, {-5}, {-3}, {8}, {9}, -1, 0},
      {"negative count", -1, {1}, {1}, {1}, {1}, {1}, {1}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHost host;
    // A stale total shows that each call starts its sum anew, even when the count lets no
    // rectangle through.
    host.m_FoundImages.m_TotalWidth = 99;
    host.SetFoundImageCount(c.count);
    host.SetFoundImageRects(c.x, c.y, c.w, c.h);
    EXPECT_EQ(host.m_FoundImages.m_CenterX, c.cx);
    EXPECT_EQ(host.m_FoundImages.m_CenterY, c.cy);
    EXPECT_EQ(host.m_FoundImages.m_TotalWidth, c.total);
    EXPECT_EQ(host.m_FoundImages.m_MaxHeight, c.maxHeight);
  }
}

// A reset drops what was found, the error messages and both auxiliary values, and sets the step to
// -1. The totals (4 + 4 = 8 wide, 6 high) and the search bounds survive, so code reading them
// after a reset still sees the previous search.
TEST(PlayerContextImages, ResetClearsTheResultButKeepsTheTotals) {
  kxtest::TestHost host;
  host.SetFoundImageStep(12);
  host.SetFoundImageCount(1);
  host.SetFoundImageRects({1}, {1}, {4}, {6});
  host.m_FoundImages.m_ImageNames = {L"logo.bmp"};
  host.m_FoundImages.m_ImageName = L"find1";
  host.m_FoundImages.m_SearchXEnd = 640;
  host.m_FoundImageAux[0] = 5;
  host.m_FoundImageAux[1] = 6;
  host.m_ErrorMessage = L"error=x";
  host.m_NestedErrorMessage = L"error=y";
  host.ResetFoundImages();
  const ImageSearchResult& r = host.m_FoundImages;
  EXPECT_EQ(r.m_ResultStep, -1);
  EXPECT_EQ(r.m_ImageCount, 0);
  EXPECT_TRUE(r.m_CenterX.empty() && r.m_CenterY.empty() && r.m_Width.empty() && r.m_Height.empty());
  EXPECT_TRUE(r.m_ImageNames.empty());
  EXPECT_EQ(r.m_ImageName, L"");
  EXPECT_EQ(host.m_ErrorMessage, L"");
  EXPECT_EQ(host.m_NestedErrorMessage, L"");
  EXPECT_EQ(host.m_FoundImageAux[0], 0);
  EXPECT_EQ(host.m_FoundImageAux[1], 0);
  EXPECT_EQ(r.m_TotalWidth, 8);
  EXPECT_EQ(r.m_MaxHeight, 6);
  EXPECT_EQ(r.m_SearchXEnd, 640);
}

// An image with pixel buffers, as an image action hands it over.
ImgLibImage* NewImage(uint32_t width, uint32_t height) {
  auto* image = new ImgLibImage;
  // Three bytes per pixel and no padding between rows, matching the row length of width * 3 passed
  // below: an 8 by 4 image takes 96 bytes. The cast makes the product a size_t calculation.
  const std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3, 0x80);
  EXPECT_TRUE(ImgLib::FillFromBgr(image, bgr.data(), width, height, width * 3, false, true, 170));
  return image;
}

TEST(PlayerContextImages, TheContextOwnsTheHandedOverImages) {
  // The sanitizer's leak check fails this test when an image or its buffers stay behind.
  kxtest::TestHost host;
  // The context takes these raw pointers over and frees them, so the test must not delete them.
  // The null entry has to be tolerated by the reset.
  host.m_FoundImages.m_Images = {NewImage(8, 4), nullptr, NewImage(3, 3)};
  host.ResetFoundImages();
  EXPECT_TRUE(host.m_FoundImages.m_Images.empty());
  host.m_FoundImages.m_Images = {NewImage(2, 2)};  // still held when the run ends
}

// ---- the test host itself -------------------------------------------------------------------

TEST(TestHost, AnswersFromItsScriptAndRecordsInOrder) {
  // The pause answers are used up one by one, after which IsPaused gives false. A rendezvous moves
  // the virtual clock on by rendezvousMs, so the 300 ms pass without real waiting.
  plat::VirtualClock clock;
  kxtest::TestHost host;
  host.clock = &clock;
  host.rendezvousMs = 300;
  host.pauseAnswers = {true, false, true};
  host.saveDataSets = true;
  EXPECT_TRUE(host.IsPaused());
  EXPECT_FALSE(host.IsPaused());
  EXPECT_TRUE(host.IsPaused());
  EXPECT_FALSE(host.IsPaused());  // the script is used up
  EXPECT_TRUE(host.ShouldSaveDataSets());
  const int64_t before = clock.SteadyMillis();
  host.MeetRendezvous(L"r1", L"C:\\s.xml");
  EXPECT_EQ(clock.SteadyMillis() - before, 300);
  host.RequestImageRetake(L"filename=a.bmp", L"Bitmap not found!", L"a.bmp");
  const auto retake = host.CallsOf("RequestImageRetake");
  ASSERT_EQ(retake.size(), 1u);
  EXPECT_EQ(retake[0].text1, L"filename=a.bmp");
  EXPECT_EQ(retake[0].text2, L"Bitmap not found!");
  EXPECT_EQ(retake[0].text3, L"a.bmp");
  // Questions are recorded as well as notifications: four IsPaused calls, one ShouldSaveDataSets,
  // one MeetRendezvous and one RequestImageRetake.
  EXPECT_EQ(host.Ops().size(), 7u);
}

}  // namespace
