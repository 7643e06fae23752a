/*
 * Checks the log manager by what reaches its file and the console: line layout, level gate, the
 * moving aside of large files, file names, and behaviour with threads, forks and a crash. The
 * fixture supplies a temporary folder, the UTC zone and a virtual clock that stands still until a
 * test moves it, so that whole files can be compared byte for byte. The log level is static and
 * shared by all managers, so it is set before each fixture test and set to 1 after it. Some tests
 * make a manager of their own; others use the single instance of the process, which they close
 * again.
 */
#include "core/base/log_manager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace {

class LogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { CLogManager::s_logLevel = 3; }
  void TearDown() override { CLogManager::s_logLevel = 1; }

  std::wstring Path(const char* name) const { return plat::FromNativePath((dir.path() / name).string()); }
  // The id is right-aligned in six places, so thread 4711 gives two blanks and the number. It is
  // the id of the calling thread: call it on the thread whose lines are expected.
  std::string ThreadField() const { return fmt::format("{:>6}", plat::CurrentThreadId()); }

  kxtest::TempDir dir;
  kxtest::ScopedTimeZone tz{"UTC"};
  plat::VirtualClock clock{1670826162007};  // 2022-12-12 06:22:42.007 UTC
  // Declared after the clock it installs, so it is destroyed first and the clock is never in use
  // after its end.
  plat::ScopedClock useClock{clock};
};

TEST(LogManagerFirstUse, ThreadsThatMeetTheFirstUseTogetherGetOneManager) {
  // Each test runs in a process of its own: here the manager is made by these threads. One
  // made twice and dropped would also be a leak at the end of the process.
  constexpr int kThreads = 16;
  // Holds the threads back until all have been started, so that their first calls overlap as far
  // as possible.
  std::atomic<bool> go{false};
  std::vector<CLogManager*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes to a slot of its own in a vector sized beforehand, so no lock is
      // needed; the slots are read only after the joins.
      seen[i] = CLogManager::GetInstance();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (CLogManager* manager : seen) EXPECT_EQ(manager, CLogManager::GetInstance());
}

// File and console get different forms of one text. The file has the stamp, the tabs of the indent
// and CR LF ends; the console has the bare text with LF. A line break inside a text becomes CR LF
// in the file, but what follows it gets neither stamp nor tabs, and a raw line has no stamp at
// all.
TEST_F(LogManagerTest, LineIsPinnedByteForByte) {
  CLogManager log;
  log.Open(Path("run.log"));
  testing::internal::CaptureStdout();
  log.Write(L"Starting: 22.12.10", 1);
  log.SetIndentLevel(2);
  // One wchar_t holds the whole character here, as wchar_t has 32 bits on Linux; it has to come
  // out as four UTF-8 bytes.
  log.Write((L"caf\u00e9 " + std::wstring(1, static_cast<wchar_t>(0x1F600))).c_str(), 1);
  log.Write(L"two\nlines", 1);
  log.SetIndentLevel(0);
  log.WriteRaw(L"raw");
  const std::string console = testing::internal::GetCapturedStdout();
  log.Close();

  const std::string prefix = "2022-12-12 06:22:42.007  " + ThreadField() + "  ";
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "run.log"),
            prefix + "Starting: 22.12.10\r\n" +
            prefix + "\t\tcaf\xc3\xa9 \xf0\x9f\x98\x80\r\n" +
            prefix + "\t\ttwo\r\nlines\r\n" +
            "raw\r\n");
  EXPECT_EQ(console, "Starting: 22.12.10\ncaf\xc3\xa9 \xf0\x9f\x98\x80\ntwo\nlines\nraw\n");
}

TEST_F(LogManagerTest, ALineOfPartsIsTheLineOfTheirJoinedText) {
  using namespace std::string_view_literals;
  CLogManager log;
  log.Open(Path("run.log"));
  testing::internal::CaptureStdout();
  log.WriteParts({L"-> Step"sv, L"  "sv, L"42"sv, L": "sv, L"caf\u00e9 two\nlines"sv}, 1);
  // No parts at all still make a line: the stamp alone in the file and an empty line on the
  // console.
  log.WriteParts({}, 1);
  // The text ends at its first null character, as a null-terminated one does.
  log.WriteParts({L"cut"sv, L" here\0gone"sv, L"and this"sv}, 1);
  log.WriteParts({L"above the level"sv}, 4);
  const std::string console = testing::internal::GetCapturedStdout();
  log.Close();

  const std::string prefix = "2022-12-12 06:22:42.007  " + ThreadField() + "  ";
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "run.log"),
            prefix + "-> Step  42: caf\xc3\xa9 two\r\nlines\r\n" + prefix + "\r\n" + prefix +
                "cut here\r\n");
  EXPECT_EQ(console, "-> Step  42: caf\xc3\xa9 two\nlines\n\ncut here\n");
}

TEST_F(LogManagerTest, AMarkKeepsALineOfPartsByTheirJoinedText) {
  using namespace std::string_view_literals;
  // At level 0 a line of level 1 is normally held back, so whatever appears here got through by
  // its mark.
  CLogManager::s_logLevel = 0;
  CLogManager::KeepMarkedLines({L"[ERROR]"});
  CLogManager log;
  log.Open(Path("run.log"));
  testing::internal::CaptureStdout();
  // The mark is spread over three parts, one of them empty, so a search in each part alone would
  // miss it.
  log.WriteParts({L"[ERR"sv, L""sv, L"OR]: kept"sv}, 1);
  // Here the joined text ends at the null character, right after "[ERR", and so never contains the
  // mark.
  log.WriteParts({L"[ERR"sv, L"\0OR]: ended before the mark"sv}, 1);
  log.WriteParts({L"[ERR"sv}, 1);
  log.WriteParts({L"[WARNING]: not marked"sv}, 1);
  const std::string console = testing::internal::GetCapturedStdout();
  log.Close();
  // The marks are set on the class, not on this manager, and would otherwise stay in force after
  // the test.
  CLogManager::KeepMarkedLines({});
  EXPECT_EQ(console, "[ERROR]: kept\n");
}

// The clock is moved across a millisecond, a second, a minute and a day, which would show any part
// of a stamp wrongly carried over from the line before.
TEST_F(LogManagerTest, EachLineStampsItsOwnTimeAndThread) {
  CLogManager log;
  log.Open(Path("run.log"));
  testing::internal::CaptureStdout();
  log.Write(L"a", 1);
  clock.Advance(992);  // 42.999
  log.Write(L"b", 1);
  clock.Advance(1);  // the next second
  log.Write(L"c", 1);
  clock.Advance(60 * 1000 + 41);  // a minute and 41 ms later
  log.Write(L"d", 1);
  // 17:36:16.959 added to 06:23:43.041 gives exactly 24:00:00.000, so both the date and the time
  // of day must change.
  clock.Advance(((17 * 60 + 36) * 60 + 16) * 1000 + 959);  // the next day at midnight
  log.Write(L"e", 1);
  std::string other;
  // The id has to be read inside the new thread. The immediate join puts f before g, and g then
  // shows that the first thread's id comes back although the time has not changed.
  std::thread([&] {
    other = fmt::format("{:>6}", plat::CurrentThreadId());
    log.Write(L"f", 1);
  }).join();
  log.Write(L"g", 1);
  testing::internal::GetCapturedStdout();
  log.Close();
  const std::string self = ThreadField();
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "run.log"),
            "2022-12-12 06:22:42.007  " + self + "  a\r\n" + "2022-12-12 06:22:42.999  " + self +
                "  b\r\n" + "2022-12-12 06:22:43.000  " + self + "  c\r\n" +
                "2022-12-12 06:23:43.041  " + self + "  d\r\n" + "2022-12-13 00:00:00.000  " +
                self + "  e\r\n" + "2022-12-13 00:00:00.000  " + other + "  f\r\n" +
                "2022-12-13 00:00:00.000  " + self + "  g\r\n");
}

// Names are matched without regard to case, and an unknown or empty name gives level 3. A line
// passes when its own level is not above the current one, so level 0 passes even under "none".
TEST_F(LogManagerTest, LevelNamesAndGate) {
  struct Case {
    const wchar_t* name;
    int level;
  } cases[] = {{L"none", 0}, {L"info", 1}, {L"advanced", 2}, {L"debug", 2}, {L"ULTRA", 3},
               {L"Ultra", 3}, {L"total", 4}, {L"zoltdebug", 5}, {L"verbose", 3}, {L"", 3}};
  for (const auto& c : cases) {
    CLogManager::SetLogLevel(c.name);
    EXPECT_EQ(CLogManager::s_logLevel, c.level) << plat::ToUtf8(c.name);
  }

  CLogManager log;
  log.Open(Path("gate.log"));
  CLogManager::SetLogLevel(L"none");
  testing::internal::CaptureStdout();
  log.Write(L"always", 0);
  log.Write(L"hidden", 1);
  log.WriteLabeledInt(L"n=", 5, 2);
  const std::string console = testing::internal::GetCapturedStdout();
  log.Close();
  EXPECT_EQ(console, "always\n");
  const std::string file = kxtest::ReadFile(dir.path() / "gate.log");
  EXPECT_NE(file.find("always\r\n"), std::string::npos);
  EXPECT_EQ(file.find("hidden"), std::string::npos);
}

TEST_F(LogManagerTest, RotatesAtOpenAndEvery200Lines) {
  const auto path = dir.path() / "rot.log";
  kxtest::WriteFile(path, std::string(1000001, 'x'));
  kxtest::WriteFile(dir.path() / "rot.log.old", "older");
  CLogManager log;
  log.Open(Path("rot.log"));  // too large at open: moved aside, replacing the older .old
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "rot.log.old"), 1000001u);

  // Lowered only after the open, which had to judge the large file by the default maximum.
  log.SetMaxFileSize(5000);
  testing::internal::CaptureStdout();
  // With an id of up to six digits a line takes 33 bytes of prefix, 40 of text and 2 of line end.
  // 199 of them make 14925 bytes, well past the maximum, yet nothing is moved.
  for (int i = 0; i < 199; ++i) log.Write(L"0123456789012345678901234567890123456789", 1);
  EXPECT_GT(std::filesystem::file_size(path), 5000u);  // not tested before the 200th line
  // The line is written first and the size tested afterwards, so it ends up in the .old file and
  // the new file starts empty.
  log.Write(L"line 200", 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // moved aside and started anew
  EXPECT_NE(kxtest::ReadFile(dir.path() / "rot.log.old").find("line 200"), std::string::npos);
  log.Close();
}

// The size test after every 200th line asks the path, not the file the log holds open: a log
// moved aside by another process sharing it (a new file started at the path) is not moved
// again, which would delete what that process moved. A folder named in another case than on
// disk still finds the file.
TEST_F(LogManagerTest, SizeTestAfter200LinesAsksThePathNamedInAnyCase) {
  std::filesystem::create_directories(dir.path() / "Runs");
  const auto path = dir.path() / "Runs" / "rot.log";
  for (const bool movedByOther : {false, true}) {
    SCOPED_TRACE(movedByOther ? "moved aside by another process" : "grown past the maximum");
    // Both files are removed so that the second round does not find the .old file of the first;
    // the new manager also starts its line count again.
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + ".old");
    CLogManager log;
    log.SetMaxFileSize(5000);
    log.Open(Path("RUNS/rot.log"));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 199; ++i) log.Write(L"0123456789012345678901234567890123456789", 1);
    if (movedByOther) {
      // A rename moves only the name: the descriptor held by the log still leads to the same file,
      // now called .old. The new file at the path has 24 bytes, below the maximum of 5000. A test
      // of the open file would see some 15000 bytes and move the wrong one.
      std::filesystem::rename(path, path.string() + ".old");
      kxtest::WriteFile(path, "another process's line\r\n");
    }
    log.Write(L"line 200", 1);
    testing::internal::GetCapturedStdout();
    log.Close();
    // The 200th line went into the file held open, wherever it now is.
    EXPECT_NE(kxtest::ReadFile(path.string() + ".old").find("line 200"), std::string::npos);
    if (movedByOther) {
      EXPECT_EQ(kxtest::ReadFile(path), "another process's line\r\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));  // started anew, and empty at the close
    }
  }
}

TEST_F(LogManagerTest, SizeBeyond32BitsIsTooLargeAndZeroMaximumNeverRotates) {
  const auto path = dir.path() / "big.log";
  { std::ofstream f(path); }
  // Cut to 32 bits this size would read as 10 bytes and the file would be kept, so the test needs
  // the full 64-bit size.
  std::filesystem::resize_file(path, (1ull << 32) + 10);  // sparse: low half is only 10
  CLogManager log;
  log.Open(Path("big.log"));
  log.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "big.log.old"));

  kxtest::WriteFile(dir.path() / "keep.log", std::string(2000000, 'x'));
  CLogManager unlimited;
  // Has to come before Open, which tests the size itself. The file of 2000000 bytes is beyond the
  // default maximum, so only the zero keeps it in place.
  unlimited.SetMaxFileSize(0);
  unlimited.Open(Path("keep.log"));
  unlimited.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "keep.log.old"));
}

TEST_F(LogManagerTest, EmptyFileIsDeletedAtCloseAndOldStays) {
  kxtest::WriteFile(dir.path() / "e.log.old", "previous");
  CLogManager log;
  log.Open(Path("e.log"));
  log.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "e.log"));
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "e.log.old"), "previous");
}

TEST_F(LogManagerTest, DatedNameForPathsWithoutDotLog) {
  clock.SetWallMillis(1670826162123);  // .123
  // The milliseconds stand in reverse digit order: 123 becomes 321, and 005 becomes 500.
  EXPECT_EQ(CLogManager::MakeDatedSuffix(), L"-2022-12-12@06-22 42s-321");
  clock.SetWallMillis(1670826162005);
  EXPECT_EQ(CLogManager::MakeDatedSuffix(), L"-2022-12-12@06-22 42s-500");

  CLogManager log;
  log.Open(Path("run.LOG"));
  // The search for ".log" minds case, so run.LOG gets a dated name. One of the two hyphens comes
  // from the suffix itself, the other is put before it.
  EXPECT_EQ(log.GetFilePath(), Path("run.LOG") + L"--2022-12-12@06-22 42s-500.log");
  log.Close();
  std::filesystem::create_directories(dir.path() / "a.logs");
  // The ".log" inside the folder name a.logs is enough for the path to be used as given, although
  // the file name has none.
  log.Open(Path("a.logs/run"));
  EXPECT_EQ(log.GetFilePath(), Path("a.logs/run"));
  log.Close();
}

// A component logger has no file opened here; its lines go through the main log with the
// component's name in front. Asking twice for one name gives the same object. At level 2 nothing
// is forwarded, not even a line of level 1.
TEST_F(LogManagerTest, ComponentLoggersForwardAtLevel3) {
  CLogManager* main = CLogManager::GetInstance();
  main->Open(Path("main.log"));
  CLogManager* excel = main->GetComponentLogger(L"Excel");
  EXPECT_EQ(main->GetComponentLogger(L"Excel"), excel);
  testing::internal::CaptureStdout();
  excel->Write(L"sheet loaded", 1);
  CLogManager::s_logLevel = 2;
  excel->Write(L"not at 2", 1);
  const std::string console = testing::internal::GetCapturedStdout();
  main->Close();
  EXPECT_EQ(console, "Component: Excel --- sheet loaded\n");
  EXPECT_NE(kxtest::ReadFile(dir.path() / "main.log").find("  Component: Excel --- sheet loaded\r\n"),
            std::string::npos);
}

TEST_F(LogManagerTest, BannerLines) {
  CLogManager log;
  testing::internal::CaptureStdout();
  log.Init(Path("banner.log"), L"ultra", L"22.12.10");
  testing::internal::GetCapturedStdout();
  log.Close();
  const std::string file = kxtest::ReadFile(dir.path() / "banner.log");
  const unsigned long tid = plat::CurrentThreadId();
  // The row of hyphens shrinks as the thread id gets longer: 71 for up to two digits, 70 for
  // three, 69 beyond that. The closing row has two more than the opening one.
  const int hyphens = tid < 100 ? 71 : (tid < 1000 ? 70 : 69);
  // Searching backwards from position 0 can match only at the start, so this tests that the file
  // begins with the banner.
  EXPECT_EQ(file.rfind("\r\nZolt" + std::string(hyphens, '-') + "\r\n", 0), 0u);
  EXPECT_NE(file.find("Starting: 22.12.10\r\n"), std::string::npos);
  EXPECT_NE(file.find("Build date: "), std::string::npos);
  EXPECT_NE(file.find("Build time: "), std::string::npos);
  const std::string closing = std::string(hyphens + 2, '-') + "\r\n\r\n";
  EXPECT_EQ(file.substr(file.size() - closing.size()), closing);
  EXPECT_EQ(CLogManager::s_logLevel, 3);
}

TEST_F(LogManagerTest, OnlyTheFirstFailedWriteIsReported) {
  CLogManager log;
  log.Open(Path("full.log"));
  // The log's descriptor is made to write to /dev/full, as a full disk would.
  const std::filesystem::path logFile = std::filesystem::canonical(dir.path() / "full.log");
  int logFd = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == logFile) {
      logFd = std::stoi(entry.path().filename().string());
    }
  }
  ASSERT_GE(logFd, 0);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Puts /dev/full behind the same descriptor number, so the log goes on using its descriptor and
  // meets a failure at its next write.
  ASSERT_EQ(dup2(full, logFd), logFd);
  close(full);
  testing::internal::CaptureStdout();
  log.Write(L"one", 1);
  log.Write(L"two", 1);
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string report = "Error: Cannot write to the log file (n) " + plat::ToUtf8(Path("full.log"));
  // Both lines still reach the console. The report follows the first failed line, and the second
  // failure adds none.
  EXPECT_EQ(console, "one\n" + report + "\ntwo\n");
  // One pause of 300 ms in all, taken on the virtual clock, so the test does not really wait.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{300}));
  log.Close();
}

TEST_F(LogManagerTest, AForkedChildShowsItsOwnThreadId) {
  CLogManager log;
  log.Open(Path("fork.log"));
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  // Written before the fork so that an id remembered by the manager would be copied into the child
  // and show up there as the wrong one.
  log.Write(L"parent", 1);
  const pid_t child = fork();
  if (child == 0) {
    log.Write(L"child", 1);
    // _exit flushes no stdio buffers, so this is done by hand. It also keeps the child from
    // running the rest of the test program.
    std::fflush(nullptr);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // Waiting for the child fixes the order of the three lines in the shared file.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  log.Write(L"parent again", 1);
  std::fclose(stdout);
  stdout = saved;
  log.Close();
  const std::string prefix = "2022-12-12 06:22:42.007  ";
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "fork.log"),
            prefix + ThreadField() + "  parent\r\n" +
            prefix + fmt::format("{:>6}", static_cast<unsigned long>(child)) + "  child\r\n" +
            prefix + ThreadField() + "  parent again\r\n");
}

TEST_F(LogManagerTest, EightThreadsKeepEveryLineIntact) {
  CLogManager log;
  // Without a limit the 8000 lines stay in one file, where they can be counted.
  log.SetMaxFileSize(0);
  log.Open(Path("mt.log"));
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  std::vector<std::thread> threads;
  std::vector<unsigned long> ids(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, &ids, t] {
      ids[t] = plat::CurrentThreadId();
      for (int i = 0; i < 1000; ++i) {
        log.WriteString(L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                            L" payload-payload-payload",
                        1);
      }
    });
  }
  // All writers must have ended before stdout is closed and put back, since they write to the
  // console as well.
  for (auto& th : threads) th.join();
  std::fclose(stdout);
  stdout = saved;
  log.Close();

  std::istringstream in(kxtest::ReadFile(dir.path() / "mt.log"));
  std::string line;
  // Holds the next line number expected from each thread. Threads may mix in the file, but within
  // one thread a lost, doubled or swapped line breaks the count.
  std::vector<int> next(8, 0);
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.back(), '\r');
    const size_t at = line.find("thread ");
    ASSERT_NE(at, std::string::npos) << line;
    int t = -1, i = -1;
    unsigned long id = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "thread %d line %d payload-payload-payload\r", &t, &i), 2);
    // Skips the date and the time and reads the id, which is then compared with the one that the
    // thread itself noted.
    ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*s %lu", &id), 1) << line;
    ASSERT_EQ(id, ids[t]) << "each line shows its own thread";
    ASSERT_EQ(i, next[t]) << "lines of one thread stay in order";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, 8000);
}

}  // namespace

namespace {

// The file is read while the log is still open, so a line kept back in a buffer would be missed.
// This is repeated within a step, after a nested step has ended, for a thread without a step of
// its own, and after the outer step.
TEST_F(LogManagerTest, EveryLineIsInTheFileAsItIsWrittenInsideAStepOrNot) {
  CLogManager* log = CLogManager::GetInstance();
  log->Open(Path("step.log"));
  const auto file = dir.path() / "step.log";
  testing::internal::CaptureStdout();
  log->Write(L"outside", 1);
  EXPECT_NE(kxtest::ReadFile(file).find("outside\r\n"), std::string::npos);
  {
    const CLogManager::StepScope step;
    log->Write(L"inside", 1);
    {
      const CLogManager::StepScope nested;
      log->Write(L"nested", 1);
    }
    EXPECT_NE(kxtest::ReadFile(file).find("inside\r\n"), std::string::npos) << "the running step's line";
    EXPECT_NE(kxtest::ReadFile(file).find("nested\r\n"), std::string::npos);
    log->Write(L"after nested", 1);
    EXPECT_NE(kxtest::ReadFile(file).find("after nested\r\n"), std::string::npos);
    std::thread([log] { log->Write(L"other thread", 1); }).join();
    EXPECT_NE(kxtest::ReadFile(file).find("other thread\r\n"), std::string::npos);
    log->Write(L"last", 1);
    EXPECT_NE(kxtest::ReadFile(file).find("last\r\n"), std::string::npos);
  }
  EXPECT_NE(kxtest::ReadFile(file).find("last\r\n"), std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "outside\ninside\nnested\nafter nested\nother thread\nlast\n");
  log->Close();
}

TEST_F(LogManagerTest, ACrashLosesNoLineNotEvenOfTheStepItCrashedIn) {
  const auto file = dir.path() / "crash.log";
  // Empties the stdio buffers before the fork; otherwise the child would inherit their content and
  // could print it a second time.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    CLogManager* log = CLogManager::GetInstance();
    log->Open(Path("crash.log"));
    {
      const CLogManager::StepScope step;
      log->Write(L"first step", 1);
    }
    // This step is still open at the abort, and its destructor never runs, so its line must
    // already be in the file by then. The step before it ended normally.
    const CLogManager::StepScope step;
    log->Write(L"second step", 1);
    // Restores the default action so that no handler inherited from the test program steps in and
    // the parent sees a death by signal.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string text = kxtest::ReadFile(file);
  EXPECT_NE(text.find("first step\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("second step\r\n"), std::string::npos) << text;
}

}  // namespace
