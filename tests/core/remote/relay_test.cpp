// The relay action against a peer that plays the agent: the peer acts at every wait of the
// relay on the virtual clock (a look of the relay is followed by a wait), so "the agent takes
// the request after the n-th look" is exact and runs without real time.
#include <gtest/gtest.h>

#include "agent/execute_command.h"
#include "agent/kestrix_command.h"
#include "core/desk/keyboard_input.h"
#include "../../support/channel_writer.h"
#include "../base/log_capture.h"
#include "../script/test_host.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "desktop/desktop_action_support.h"
#include "platform/files/channel_file.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"

#include <functional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kxtest::Message;

/// A virtual clock that hands every wait to the peer after the time has passed.
class PeerClock : public plat::VirtualClock {
 public:
  // Time passes before the peer acts, so the peer writes at the new time and the relay's next look
  // sees it. The count goes up first, which makes the first wait number 1.
  void SleepMs(int64_t ms) override {
    plat::VirtualClock::SleepMs(ms);
    ++waits;
    if (peer) peer(waits);
  }
  // May be empty: then nobody answers and the waits only pass time.
  std::function<void(int)> peer;
  // Runs on until a test sets it to 0. Peers compare it with wait numbers, so a test with several
  // exchanges has to reset it before each one whose steps it counts.
  int waits = 0;
};

using kxtest::ExpectQelError;

std::wstring Win(const fs::path& native) { return plat::FromNativePath(native.string()); }

// Permission bits only, or -1 when the path cannot be read, so a missing file fails a comparison
// with 0600 instead of passing by chance.
int Mode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Fixture for the relay's side of the channel: the host points at a private temporary folder, and
// the other side is whatever function the test puts in clock.peer.
class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    host.m_pVariableManager = &variables;
    parser.SetVariableManager(&variables);
    host.m_ChannelAnswerTimeout = 5000;
    host.m_ChannelName = L"bot1";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    host.m_ChannelFolder = Win(folder);
    plat::SetDesktop(&desktop);
  }
  // The destructor body runs before the members go, so the global desktop pointer is cleared while
  // the desktop still exists.
  ~RelayTest() override { plat::SetDesktop(nullptr); }

  std::string File() { return kxtest::ReadFile(folder / "kestrix"); }
  void Write(const std::vector<std::wstring>& lines) { kxtest::WriteRaw(folder / "kestrix", Message(lines)); }
  /// A peer that takes the request at wait `take` and answers at wait `answer` (0: never);
  /// it records each request it saw.
  void Agent(int take, int answer, std::wstring result) {
    // The numbers and the result are captured by value because the function runs at later waits,
    // long after Agent has returned.
    clock.peer = [this, take, answer, result](int wait) {
      // Read before the writes below, so a request taken at this very wait is still recorded. The
      // reset message starts with the same first line and is left out by name. A request that
      // stands for several waits is recorded each time, so tests look at seen.front() or at
      // whether the list is empty.
      const std::string now = File();
      if (now.rfind(kxtest::Utf16(L"BOT_TO_KRX\n"), 0) == 0 && now != Message({L"BOT_TO_KRX", L"BOT_READY"}))
        seen.push_back(now);
      if (wait == take) Write({L"KRX_TO_BOT", L"PROCESSING"});
      // With take equal to answer this overwrites the PROCESSING message within the same wait, and
      // the relay sees the answer alone.
      if (wait == answer) Write({L"KRX_TO_BOT", result});
    };
  }
  std::wstring Send(const std::wstring& word, const std::wstring& p1, const std::wstring& p2,
                    std::wstring& detail) {
    // Each call gets a fresh relay, so its exchange time is copied out before the object goes
    // away.
    CKestrixCommand relay;
    const std::wstring status = relay.SendRemoteCommand(0, word, p1, p2, detail, &host);
    lastExchangeMs = relay.LastExchangeMs();
    return status;
  }

  PeerClock clock;
  // Declared after the clock it installs and so destroyed before it.
  plat::ScopedClock scoped{clock};
  plat::sim::SimDesktop desktop;
  CVariableManager variables;
  kxtest::TestHost host;
  CXmlParser parser;
  kxtest::LogCapture log;
  kxtest::TempDir root;
  // Built from root, which must therefore stay declared above it: initialisers run in the order of
  // declaration.
  fs::path folder = root.path() / "prog" / "work" / "bot1";
  std::vector<std::string> seen;
  int32_t lastExchangeMs = 0;
};

TEST_F(RelayTest, WaitsForPickUpAndAnswerOnTheClock) {
  struct Case {
    int take, answer;  // the peer's waits; 0 = never
    int32_t limit;
    const wchar_t* status;
    const wchar_t* detail;
    int waits;
  };
  // The pick-up limit is fixed: 60 waits of 500 ms, 30000 ms in all, whatever the answer limit
  // says. The answer limit counts from the pick-up: taken at wait 1 with a limit of 1200, three
  // more waits reach 1500 ms, so four in total. A limit of 0 or below ends the exchange at the
  // pick-up itself, before the answer due at wait 3.
  const Case cases[] = {
      {0, 0, 5000, L"EXC_FAILURE",
       L"Kestrix did not receive the command. Check that the Kestrix process in: {parent} on the "
       L"remote desktop for the user bot1", 60},
      {3, 5, 5000, L"EXC_SUCCESS", L"SUCCESS", 5},
      {1, 0, 1200, L"EXC_FAILURE", L"Did not get execution feedback after 1200 ms.", 4},
      {2, 3, 0, L"EXC_FAILURE", L"Did not get execution feedback after 0 ms.", 2},
      {2, 3, -5, L"EXC_FAILURE", L"Did not get execution feedback after -5 ms.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.take * 100 + c.answer);
    clock.waits = 0;
    host.m_ChannelAnswerTimeout = c.limit;
    Agent(c.take, c.answer, L"SUCCESS");
    // The text set beforehand must survive, because the relay appends to detail rather than
    // replacing it.
    std::wstring detail = L"before:";
    EXPECT_EQ(Send(L"ping", L"", L"", detail), c.status);
    std::wstring expected = c.detail;
    if (const size_t at = expected.find(L"{parent}"); at != std::wstring::npos)
      expected.replace(at, 8, folder.parent_path().wstring());  // the native form
    EXPECT_EQ(detail, L"before:" + expected);
    EXPECT_EQ(clock.waits, c.waits);
    for (int64_t ms : clock.Sleeps()) EXPECT_EQ(ms, 500);
    clock.ClearSleeps();
    // Whatever the outcome, the channel is left reset, and the request was the one asked for.
    EXPECT_EQ(File(), Message({L"BOT_TO_KRX", L"BOT_READY"}));
    ASSERT_FALSE(seen.empty());
    // An empty first parameter travels as NO_PARAMS, and the script word is sent as its upper-case
    // wire word.
    EXPECT_EQ(seen.front(), kxtest::Request(L"PING", L"NO_PARAMS"));
    seen.clear();
  }
}

// The channel folder's last part is its work name, cut at the last backslash only: a '/' in a
// folder set by hand stays in the name, for the metrics file as for the pick-up failure.
TEST_F(RelayTest, AChannelFolderIsCutAtItsLastBackslashOnly) {
  host.m_ChannelFolder = Win(folder.parent_path()) + L"/bot1";
  // The work name here is "work/bot1", so the metrics path gains a folder level:
  // Metrics/work/bot1.csv rather than Metrics/bot1.csv.
  const fs::path metrics = root.path() / "prog" / "Metrics" / "work" / "bot1.csv";
  kxtest::WriteFile(metrics, "old");
  Agent(0, 0, L"");
  std::wstring detail;
  EXPECT_EQ(Send(L"zoltgetmetrics", L"", L"", detail), L"EXC_FAILURE");
  // The old metrics file is gone although the agent never took the request, so its removal does
  // not depend on an answer.
  EXPECT_FALSE(fs::exists(metrics));
  EXPECT_EQ(detail, L"Kestrix did not receive the command. Check that the Kestrix process in: " +
                        (root.path() / "prog").wstring() +
                        L" on the remote desktop for the user work/bot1");
}

// A request with an answer time-out of its own (a remote window action's search) waits that
// long, and the context keeps its own time-out for every later request, also when something
// other than a player error ends the request.
TEST_F(RelayTest, ARequestsOwnAnswerTimeOutLeavesTheContextsAsItWas) {
  Agent(1, 0, L"SUCCESS");
  const desk::RemoteAnswer answer = desk::SendRemote({L"ping", L"", L"", 1200}, &host);
  EXPECT_EQ(answer.status, L"EXC_FAILURE");
  EXPECT_EQ(answer.detail, L"Did not get execution feedback after 1200 ms.");
  EXPECT_EQ(host.m_ChannelAnswerTimeout, 5000);
  // An exception that is not the player's own type: the host's time-out has to come back on this
  // way out too, not just after a normal return.
  clock.peer = [](int) { throw std::runtime_error("the clock failed"); };
  EXPECT_THROW(desk::SendRemote({L"ping", L"", L"", 1200}, &host), std::runtime_error);
  EXPECT_EQ(host.m_ChannelAnswerTimeout, 5000);
}

TEST_F(RelayTest, TakesOnlyTheAgentsMessagesAndNeverWritesARequestTwice) {
  // A request whose parameters are wire words is not its own pick-up nor its own answer.
  host.m_ChannelAnswerTimeout = 1000;
  // With no peer the relay reads back nothing but its own request, in which KRX_TO_BOT and
  // PROCESSING stand as the parameter lines. Only the position of the words tells it from a
  // message of the agent.
  clock.peer = nullptr;
  std::wstring detail;
  EXPECT_EQ(Send(L"ping", L"KRX_TO_BOT", L"PROCESSING", detail), L"EXC_FAILURE");
  EXPECT_EQ(detail.find(L"Kestrix did not receive the command."), 0u);

  // The agent's ready message in place of the request, or after it took it: the agent lost
  // the request, which is never written again; the step fails saying it may have run.
  host.m_ChannelAnswerTimeout = 5000;
  // At 1 the ready message replaces the request before any pick-up; at 3 it follows the PROCESSING
  // written at wait 1. Both must end in the same error.
  for (const int readyAt : {1, 3}) {
    SCOPED_TRACE(readyAt);
    clock.waits = 0;
    int written = 0;
    clock.peer = [&](int wait) {
      // Counted before the peer writes. In both runs the peer overwrites the request at wait 1, so
      // a count above 1 could only come from the relay writing it a second time.
      if (File() == kxtest::Request(L"PING", L"NO_PARAMS")) ++written;
      if (wait == 1 && readyAt == 3) Write({L"KRX_TO_BOT", L"PROCESSING"});
      if (wait == readyAt) Write({L"KRX_TO_BOT", L"KRX_READY"});
    };
    detail.clear();
    ExpectQelError([&] { Send(L"ping", L"", L"", detail); }, 1,
                   L"Kestrix lost the request:  Error: the agent in " + folder.wstring() +
                       L" announced itself ready before it answered the PING request; the "
                       L"command may or may not have run");
    EXPECT_EQ(written, 1);
    // The relay gives up at the look right after the ready message and does not use up its
    // time-out.
    EXPECT_EQ(clock.waits, readyAt);
    EXPECT_EQ(File(), Message({L"BOT_TO_KRX", L"BOT_READY"}));
    // The exchange counts as paused time, so the timer must be stopped even when the exchange ends
    // by an exception.
    EXPECT_EQ(host.m_PauseTimer.start, 0);
  }
}

TEST_F(RelayTest, APlayerWaitsForTheTurnOfAnotherOnTheSameChannel) {
  // Another player's exchange holds the player lock; this one waits on the clock.
  auto other = std::make_unique<plat::FileLockGuard>(plat::PlayerLockPath((folder / "kestrix").string()));
  ASSERT_TRUE(other->Held());
  host.m_ChannelAnswerTimeout = 1000;
  clock.peer = [&](int wait) {
    if (wait == 7) other.reset();  // its exchange ends
    // Answers without a PROCESSING message before it, which the relay accepts as pick-up and
    // answer in one.
    if (File() == kxtest::Request(L"PING", L"NO_PARAMS")) Write({L"KRX_TO_BOT", L"SUCCESS"});
  };
  std::wstring detail;
  EXPECT_EQ(Send(L"ping", L"", L"", detail), L"EXC_SUCCESS");
  EXPECT_EQ(detail, L"SUCCESS");
  const std::vector<int64_t> sleeps = clock.Sleeps();
  ASSERT_GE(sleeps.size(), 7u);
  // Waiting for the turn polls every 100 ms, unlike the 500 ms of the exchange. The lock is freed
  // during the seventh wait, so at least the first seven pauses belong to it.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(sleeps[i], 100);
  // A turn that never comes: the request is not sent.
  clock.ClearSleeps();
  other = std::make_unique<plat::FileLockGuard>(plat::PlayerLockPath((folder / "kestrix").string()));
  clock.peer = nullptr;
  // A known text in the channel, so the check at the end can show that a player without the turn
  // writes nothing, neither a request nor a reset. Anything it wrote would disturb the exchange of
  // the player that holds the lock.
  Write({L"KRX_TO_BOT", L"KRX_READY"});
  // The 31000 ms equal the 30000 ms of pick-up waits plus the answer limit of 1000 set above.
  ExpectQelError([&] { Send(L"ping", L"", L"", detail); }, 1,
                 L"Kestrix channel busy:  Error: another player has used the channel folder " +
                     host.m_ChannelFolder + L" for more than 31000 ms; the request was not sent");
  EXPECT_EQ(File(), Message({L"KRX_TO_BOT", L"KRX_READY"}));
}

TEST_F(RelayTest, AnswerArrivesAsSentAndTheExchangeIsPausedTime) {
  // The answer holds extra separators and line breaks on purpose: both must come through
  // unchanged.
  Agent(1, 4, L"SUCCESS|700|a|b\nsecond line\n");
  host.m_PausedTotalMs = 100;
  std::wstring detail;
  EXPECT_EQ(Send(L"execute", L"cmd", L"commandline=x||expression=#output#", detail), L"EXC_SUCCESS");
  EXPECT_EQ(detail, L"SUCCESS|700|a|b\nsecond line\n");
  // The third field is everything after the second '|', not just up to the next one, so program
  // output containing '|' is not cut.
  EXPECT_EQ(CKestrixCommand::ThirdField(detail), L"a|b\nsecond line\n");
  EXPECT_EQ(seen.front(),
            kxtest::Request(L"EXECUTE", L"cmd", L"commandline=x||expression=#output#"));
  EXPECT_EQ(lastExchangeMs, 2000);
  // Four waits of 500 ms are 2000 ms, added to the 100 ms already counted as paused.
  EXPECT_EQ(host.m_PausedTotalMs, 2100u);
  EXPECT_EQ(host.m_PauseTimer.start, 0);
  // Files of the channel are the user's only.
  EXPECT_EQ(Mode(folder / "kestrix"), 0600);

  // The wire words of the script words; an unknown one sends an empty word.
  const std::pair<const wchar_t*, const wchar_t*> words[] = {
      {L"logoff", L"LOGOFF_SESSION"}, {L"typetext", L"TYPE_TEXT"},
      {L"functionkeys", L"FUNCTION_KEYS"}, {L"windowsaction", L"WINDOWS_ACTIONS"},
      {L"openapplication", L"OPEN_APP"}, {L"zoltgetmetrics", L"ZOLT_METRICS"}, {L"nosuch", L""}};
  for (const auto& [script, wire] : words) {
    seen.clear();
    clock.waits = 0;
    // Pick-up and answer fall in one wait and the result is empty: an empty answer is still an
    // answer, so the status is success and detail stays empty.
    Agent(1, 1, L"");
    detail.clear();
    EXPECT_EQ(Send(script, L"p", L"", detail), L"EXC_SUCCESS") << plat::ToUtf8(script);
    EXPECT_EQ(detail, L"");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), kxtest::Request(wire, L"p")) << plat::ToUtf8(script);
  }
  // The text to type may be a secret.
  EXPECT_NE(log.Text().find(" Remote Command type: typetext params1: ***** params2: "), std::string::npos);
}

TEST_F(RelayTest, AgentTimeIsGivenBackOnlyWhenPositiveAndNeverMoreThanTheExchange) {
  struct Case {
    int64_t agentMs;
    uint32_t total;
  };
  // The exchange takes 1000 ms (two waits) on a paused total of 300.
  const Case cases[] = {{400, 900}, {0, 1300}, {-50, 1300}, {99999, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agentMs);
    host.m_PausedTotalMs = 300;
    clock.waits = 0;
    Agent(1, 2, L"SUCCESS|1");
    // Send is not used here: the agent's time must be given back through the same relay object
    // that made the exchange, since that object knows how long it took.
    CKestrixCommand relay;
    std::wstring detail;
    ASSERT_EQ(relay.SendRemoteCommand(0, L"ping", L"", L"", detail, &host), L"EXC_SUCCESS");
    relay.GiveBackAgentTime(&host, c.agentMs);
    EXPECT_EQ(host.m_PausedTotalMs, c.total);
  }
}

TEST_F(RelayTest, ChannelErrors) {
  CKestrixCommand relay;
  std::wstring detail;
  // An empty folder and a folder that does not exist give different messages, and both fail before
  // the pause timer is left running.
  host.m_ChannelFolder.clear();
  ExpectQelError([&] { relay.SendRemoteCommand(0, L"ping", L"", L"", detail, &host); }, 1,
                         L"Kestrix Not Initiated:  Error: Cannot communicate with Kestrix. Use "
                         L"Action Initiate Kestrix or use Set Variable _kestrixfullpath");
  host.m_ChannelFolder = Win(root.path() / "missing");
  ExpectQelError([&] { relay.SendRemoteCommand(0, L"ping", L"", L"", detail, &host); }, 1,
                         L"Kestrix Not Initiated:  Error: Cannot communicate with Kestrix using "
                         L"the folder " + host.m_ChannelFolder);
  EXPECT_EQ(host.m_PauseTimer.start, 0);
  ExpectQelError([&] { relay.ResetChannel(host.m_ChannelFolder + L"\\kestrix"); }, 1,
                         L"Kestrix Not Initiated:  Error: [INIT] Cannot communicate with Kestrix "
                         L"using " + host.m_ChannelFolder + L"\\kestrix");
  // '||' separates the pairs of a parameter list and a line break separates the lines of a
  // message, so such a value would arrive as several. It is refused instead of escaped.
  for (const wchar_t* value : {L"a||b", L"a\nb", L"a\r\nb"}) {
    ExpectQelError([&] { CKestrixCommand::KeyValue(L"commandline", value); }, 1,
                           L"commandline cannot be sent to the remote session: it contains '||' "
                           L"or a line break");
  }
  // A single '|' and a further '=' are harmless, because the reader splits at '||' and then at the
  // first '='.
  EXPECT_EQ(CKestrixCommand::KeyValue(L"app", L"a=b|c"), L"app=a=b|c");
}

TEST_F(RelayTest, SplitResponseAndChannelFolder) {
  using V = std::vector<std::wstring>;
  // There is at least one field, even for empty text, and a separator at the end adds an empty
  // last field. A third field that is not there reads as empty.
  EXPECT_EQ(CKestrixCommand::SplitResponse(L"", L'|'), V{L""});
  EXPECT_EQ(CKestrixCommand::SplitResponse(L"SUCCESS", L'|'), V{L"SUCCESS"});
  EXPECT_EQ(CKestrixCommand::SplitResponse(L"SUCCESS|12|", L'|'), (V{L"SUCCESS", L"12", L""}));
  EXPECT_EQ(CKestrixCommand::ThirdField(L"SUCCESS|12"), L"");

  // The folders are made lower-cased, one level at a time, for the user only; an existing
  // level of another case is used as it is.
  fs::create_directories(root.path() / "Client" / "Prog");
  CKestrixCommand relay;
  // Client and Prog exist and keep their case; only New, Work and Bot2 are created, as new, work
  // and bot2.
  relay.EnsureChannelFolder(Win(root.path() / "Client" / "Prog" / "New" / "Work" / "Bot2"));
  EXPECT_EQ(Mode(root.path() / "Client" / "Prog" / "new"), 0700);
  EXPECT_EQ(Mode(root.path() / "Client" / "Prog" / "new" / "work"), 0700);
  EXPECT_EQ(Mode(root.path() / "Client" / "Prog" / "new" / "work" / "bot2"), 0700);
}

// ---- the set-up step --------------------------------------------------------------------

class RelaySetUpTest : public RelayTest {
 protected:
  // The action is attached to the element inside the parser's document, and the next Load loads
  // over that document. Finish with one action before loading another.
  std::unique_ptr<CKestrixCommand> Load(const std::wstring& element) {
    EXPECT_TRUE(parser.GetDocument().LoadXml(element));
    auto action = std::make_unique<CKestrixCommand>();
    parser.AttachCommand(parser.GetDocument().DocumentElement(), action.get());
    return action;
  }
  // Reads the parameters again on each call, as a step in a loop would, so a second run shows
  // whether the first left something behind in the action.
  void Run(CKestrixCommand& action) {
    action.LoadParameters(&parser, action.m_pNode);
    action.Execute(&host);
  }
  /// A peer that answers every reset with the ready message after `after` waits.
  void ReadyAfter(int after) {
    // The channel path is worked out at each wait because the set-up step itself changes the
    // host's folder. Only a reset message is answered, so the ready message is not written over
    // anything else. The wait count is not set back here: once it has reached `after`, later
    // resets are answered at the next wait.
    clock.peer = [this, after](int wait) {
      if (wait >= after) {
        const fs::path file = plat::ToNativePath(host.m_ChannelFolder + L"\\kestrix");
        if (kxtest::ReadFile(file) == Message({L"BOT_TO_KRX", L"BOT_READY"}))
          kxtest::WriteRaw(file, kxtest::Ready());
      }
    };
  }
};

TEST_F(RelaySetUpTest, TypesTheAgentsCommandLineThroughTheClientDrive) {
  plat::sim::WindowSpec spec;
  spec.className = L"TscShellContainerClass";
  const plat::Hwnd session = desktop.AddWindow(spec);
  // The keys go to the window with the focus, so the session window must have it before the step
  // types.
  desktop.SetFocusWindow(session);
  const std::wstring program = plat::FromNativePath(plat::ToUtf8(plat::GetModulePathNative()));
  const std::wstring programFolder = program.substr(0, program.rfind(L'\\'));
  const std::wstring remote = L"C" + programFolder.substr(2) + L"\\";
  struct Case {
    const wchar_t* ctype;
    const wchar_t* prefix;
    const wchar_t* chord;  // the first key going down
  };
  // ctype selects two things at once: the name under which the session sees the client's drives,
  // and the key chord that opens its start menu.
  const Case cases[] = {{L"", L"\\\\TSCLIENT\\", L"vk=0x12"},
                        {L"XenApp-Citrix", L"\\\\CLIENT\\", L"vk=0x11"},
                        {L"full citrix", L"\\\\CLIENT\\", L"vk=0x5B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.ctype));
    desktop.ClearTypedText();
    desktop.ClearJournal();
    auto action = Load(std::wstring(L"<step type=\"kestrix\" ctype=\"") + c.ctype + L"\"/>");
    ReadyAfter(12);
    // Twice: the remote path is worked out afresh, not taken as the base of the second run.
    for (int run = 0; run < 2; ++run) {
      desktop.ClearTypedText();
      Run(*action);
      EXPECT_EQ(desktop.TypedText(session), L"run\n\"" + std::wstring(c.prefix) + remote +
                                                L"Kestrix.exe\" \"bot1\"\n");
      // The host keeps the local form of the folder, while the remote form appears only in the
      // typed line.
      EXPECT_EQ(host.m_ChannelFolder, programFolder + L"\\Work\\bot1");
    }
    // Only the first key event is looked at, because the chord comes before any typed text.
    EXPECT_NE(desktop.JournalOf(L"key").front().find(c.chord), std::wstring::npos)
        << plat::ToUtf8(desktop.JournalOf(L"key").front());
  }
  EXPECT_NE(log.Text().find("Info: Kestrix started successfully on remote session"), std::string::npos);
  // This folder is made beside the test program, outside the temporary folder, so nothing else
  // removes it.
  fs::remove_all(plat::ToNativePath(programFolder + L"\\Work\\bot1"));
}

TEST_F(RelaySetUpTest, RemoteInitIdAndItsErrors) {
  const std::wstring cpath = Win(root.path() / "prog") + L"\\";
  // The identifier is written "Bot1" although the folder on disk is bot1; the check of the channel
  // folder below expects the existing one to be found.
  auto action = Load(L"<step type=\"kestrix\" cpath=\"" + cpath + L"\" remoteinitid=\"Bot1\"/>");
  ReadyAfter(3);
  clock.waits = 0;
  Run(*action);
  EXPECT_EQ(clock.waits, 3);
  // With an identifier the agent is taken to be running already: the step resets the channel and
  // waits, but types nothing.
  EXPECT_TRUE(desktop.JournalOf(L"key").empty());
  EXPECT_EQ(plat::ToNativePath(host.m_ChannelFolder), folder.string());
  EXPECT_EQ(File(), kxtest::Ready());

  // Nobody answers: sixty pauses of a second.
  clock.peer = nullptr;
  clock.waits = 0;
  clock.ClearSleeps();
  ExpectQelError([&] { Run(*action); }, 1,
                         L"Initiate Kestrix:  Error: Kestrix did not respond from the remote "
                         L"session. Check if the Kestrix.exe process is running on the remote "
                         L"session.");
  EXPECT_EQ(clock.waits, 60);
  EXPECT_EQ(clock.Sleeps().front(), 1000);
  // The folder as the file system knows it, not in its Windows form.
  EXPECT_NE(log.Text().find("Error: Kestrix down. Check that the Kestrix process in: " +
                            (root.path() / "prog").string()),
            std::string::npos);

  // An identifier without cpath is an error, since no program folder is typed or derived in that
  // case.
  ExpectQelError([&] { Run(*Load(L"<step type=\"kestrix\" remoteinitid=\"b\"/>")); }, 1,
                         L"Initiate Kestrix:  Error: Kestrix Path property can not be empty when "
                         L"session identifier is provided.");
  // A player that runs from no drive cannot derive the remote path.
  plat::Settings::Instance().Override(plat::setting::kDriveMap, L"Q:=/nonexistent-root");
  ExpectQelError([&] { Run(*Load(L"<step type=\"kestrix\"/>")); }, 1,
                         L"Initiate Kestrix:  Error: cpath is required when the player does not "
                         L"run from a drive");
  // The settings are shared by the whole process. Without the reload the tests that follow would
  // run with the Q: map.
  plat::Settings::Instance().Reload();
}

TEST_F(RelaySetUpTest, LogoffSendsOnlyTheLogoffRequest) {
  auto action = Load(L"<step type=\"kestrix\" logoff=\"1\" cpath=\"x\"/>");
  Agent(1, 1, L"");
  Run(*action);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.front(), kxtest::Request(L"LOGOFF_SESSION", L"NO_PARAMS"));
  // cpath was given, yet the path stays empty: with logoff set, the step does not take up the
  // set-up attributes.
  EXPECT_TRUE(action->m_path.empty());
}

// ---- the remote road of the execute action ---------------------------------------------

class RemoteExecuteTest : public RelaySetUpTest {
 protected:
  // The action lives just for this call, so a test reads the results from the variables, the log
  // and the requests seen.
  void RunExecute(const std::wstring& element) {
    EXPECT_TRUE(parser.GetDocument().LoadXml(element));
    CExecuteCommand action;
    parser.AttachCommand(parser.GetDocument().DocumentElement(), &action);
    action.LoadParameters(&parser, action.m_pNode);
    action.Execute(&host);
  }
  std::wstring Value(const std::wstring& name) {
    std::wstring value;
    return variables.GetVariableValue(value, name);
  }
};

TEST_F(RemoteExecuteTest, SendsTheKindsAndReadsTheAnswer) {
  struct Case {
    const wchar_t* element;
    const wchar_t* answer;
    const wchar_t* param1;
    const wchar_t* param2;
    int errorType;  // -1: none
  };
  // An answer is status, agent time and output, parted by '|'. For open the third field is a
  // result code: 42 passes, while 2 raises error type 2. An answer starting with FAILURE raises
  // type 1 with its text. A time that is no number, such as "soon", only logs a warning and the
  // step goes on. A step with none of the known kinds sends NO_PARAMS and accepts an empty answer.
  const Case cases[] = {
      {L"<s type='execute' isremote='1' commandline='ls -l'><expression expression='#A#:#B#'/></s>",
       L"SUCCESS|40|x|1:y\nz", L"cmd", L"commandline=ls -l||expression=#output#", -1},
      {L"<s type='execute' isremote='1' powershellfile='C:\\s.ps1 -a' execpolicy='Bypass'/>",
       L"SUCCESS|7", L"ps",
       L"powershellcommand=||powershellfile=C:\\s.ps1 -a||execpolicy=Bypass||expression=", -1},
      {L"<s type='execute' isremote='1' open='C:\\f.txt' workingfolder='C:\\w'/>", L"SUCCESS|3|42",
       L"open", L"app=C:\\f.txt||workingfolder=C:\\w", -1},
      {L"<s type='execute' isremote='1' open='C:\\f.txt'/>", L"SUCCESS|3|2", L"open",
       L"app=C:\\f.txt||workingfolder=", 2},
      {L"<s type='execute' isremote='1' commandline='x'/>", L"FAILURE no such program", L"cmd",
       L"commandline=x||expression=", 1},
      {L"<s type='execute' isremote='1' block='b'/>", L"", L"NO_PARAMS", L"", -1},
      {L"<s type='execute' isremote='1' commandline='x'/>", L"SUCCESS|soon|out", L"cmd",
       L"commandline=x||expression=", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.element));
    seen.clear();
    clock.waits = 0;
    Agent(1, 2, c.answer);
    if (c.errorType == -1) {
      kxtest::ExpectNoQelError([&] { RunExecute(c.element); });
    } else {
      // The matcher type is spelled out because both arms of the conditional must have one common
      // type, and the wildcard converts to it.
      ExpectQelError([&] { RunExecute(c.element); }, c.errorType,
                     c.errorType == 1 ? testing::Matcher<const std::wstring&>(
                                            testing::HasSubstr(L"no such program"))
                                      : testing::_);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), kxtest::Request(L"EXECUTE", c.param1, c.param2));
  }
  // The output's "|" stays in it: the expression saw "x|1:y\nz".
  EXPECT_EQ(Value(L"a"), L"x|1");
  EXPECT_EQ(Value(L"b"), L"y\nz");
  EXPECT_NE(log.Text().find("Warning; Error converting ->soon << Invalid arg>> "), std::string::npos);
  EXPECT_NE(log.Text().find("The specified file was not found."), std::string::npos);
}

TEST_F(RemoteExecuteTest, FailuresOfTheRelayAndUnsendableValues) {
  host.m_ChannelAnswerTimeout = 0;
  // The request is taken at wait 1, but a limit of 0 leaves no time for an answer, so the relay's
  // own text ends up inside the step's error.
  Agent(1, 0, L"");
  ExpectQelError([&] { RunExecute(L"<s type='execute' isremote='1' commandline='x'/>"); }, 1,
                 L"cmd -> commandline=x||expression= Error: Failed to execute cmd -> "
                 L"commandline=x||expression= on the remote session: Did not get "
                 L"execution feedback after 0 ms.");
  // Emptied so that the last check speaks for the second step alone: the value is refused before a
  // request is written.
  seen.clear();
  ExpectQelError(
      [&] { RunExecute(L"<s type='execute' isremote='1' commandline='a || b'/>"); }, 1,
      L"commandline cannot be sent to the remote session: it contains '||' or a line break");
  EXPECT_TRUE(seen.empty());
}

}  // namespace

namespace {

// ---- client drives and the simulated session ------------------------------------------------

TEST(ClientDrives, UncPrefixesOfTheDriveMapMeetTheDrivesFolder) {
  kxtest::TempDir dir;
  fs::create_directories(dir.path() / "Share" / "Sub");
  const std::wstring target = plat::FromUtf8(dir.str());
  // Three entries: the root as drive C, a client drive, and a share written with forward slashes
  // and mixed case, to show that neither slashes nor case matter for the prefix.
  const std::wstring map = L"C:=/;\\\\TSCLIENT\\C=" + target + L";//files/Pub=" + target + L"/Share";
  struct Case {
    const wchar_t* path;
    std::string native;
  };
  // Below a mapped prefix each part is matched with what is on disk regardless of case, so
  // share\sub becomes Share/Sub. The name new.txt does not exist and stays as written. An unmapped
  // prefix only has its slashes turned.
  const Case cases[] = {
      {L"\\\\tsclient\\c\\share\\sub", (dir.path() / "Share" / "Sub").string()},
      {L"\\\\TSCLIENT\\C", dir.str() + "/"},  // as a bare drive "D:" gives
      {L"//FILES/pub\\sub\\new.txt", (dir.path() / "Share" / "Sub" / "new.txt").string()},
      {L"\\\\other\\c\\x", "//other/c/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::ToNativePathWith(c.path, map), c.native) << plat::ToUtf8(c.path);
  }
  // Native paths come back with drive letters only.
  plat::Settings::Instance().Override(plat::setting::kDriveMap, map);
  EXPECT_EQ(plat::FromNativePath("/x/y"), L"C:\\x\\y");
  // Drops the override so that later tests see the configured drive map.
  plat::Settings::Instance().Reload();
}

TEST(SimulatedSession, StartsTheLineTypedIntoItsRunBox) {
  kxtest::TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  // printf repeats its format for each argument, so the output shows where one argument ends and
  // the next begins. ${XDG_SESSION_ID-unset} prints "unset" only when the variable is absent,
  // which shows that the started program does not inherit it.
  kxtest::WriteFile(dir.path() / "tool",
                    "#!/bin/sh\nprintf '%s|' \"$@\" \"$KESTRIX_DRIVEMAP\" \"$KESTRIX_DESKTOP\" "
                    "\"$KESTRIX_LOGOFFCOMMAND\" \"${XDG_SESSION_ID-unset}\" > '" + out.string() + "'\n");
  ::chmod((dir.path() / "tool").c_str(), 0700);
  plat::sim::SimDesktop desktop;
  const std::string map = "\\\\TSCLIENT\\C=" + dir.str();
  // Only the rdp window is a session. It has the focus, so all the keys below go to it.
  desktop.LoadSceneText("window id=rdp class=Remote\nwindow id=other class=Local\n"
                        "session rdp drivemap='" + map + "' logoff='cmd /c true'\nfocus rdp\n");
  plat::ScopedDesktop installed(desktop);
  plat::VirtualClock clock;
  plat::ScopedClock scoped(clock);
  CKeyboardInput keyboard;
  // A wrong menu text and Esc lead back to the desktop; then the real road.
  keyboard.SendKeys(L"{LWIN}");
  keyboard.TypeString(L"notepad");
  keyboard.SendKeys(L"{ENTER}{CTRLDOWN}{ESC}{CTRLUP}");
  keyboard.TypeString(L"run");
  keyboard.SendKeys(L"{ENTER}{ESC}");
  // Typed while no run box is open, so it must start nothing; the journal checked below has no
  // entry for it.
  keyboard.TypeString(L"\\\\TSCLIENT\\C\\tool.exe ignored\n");
  keyboard.SendKeys(L"{ALTDOWN}{HOME}{ALTUP}");
  // Upper case on purpose: the menu entry is found regardless of case.
  keyboard.TypeString(L"RUN");
  keyboard.SendKeys(L"{ENTER}");
  keyboard.TypeString(L"\"\\\\TSCLIENT\\C\\Tool.exe\" \"a b\" c");
  keyboard.SendKeys(L"{ENTER}");
  std::vector<std::wstring> steps;
  for (const std::wstring& line : desktop.JournalOf(L"session"))
    steps.push_back(line.substr(0, line.find(L" window=")));
  // Must stop the test on a mismatch, because the lines below take the first seven entries and
  // read the eighth.
  ASSERT_EQ(steps.size(), 8u);
  const std::vector<std::wstring> expected = {L"startmenu", L"menu \"notepad\"", L"startmenu",
                                              L"runbox", L"closed", L"startmenu", L"runbox"};
  EXPECT_EQ(std::vector<std::wstring>(steps.begin(), steps.begin() + 7), expected);
  // Only the beginning is compared, since the process number after "pid=" differs from run to run.
  EXPECT_EQ(steps[7].rfind(L"start \"\\\"\\\\\\\\TSCLIENT\\\\C\\\\Tool.exe\\\" \\\"a b\\\" c\" pid=", 0), 0u)
      << plat::ToUtf8(steps[7]);
  const std::vector<plat::ProcessHandle> started = desktop.SessionProcesses(0x10020);
  ASSERT_EQ(started.size(), 1u);
  // The program is a real process although the clock is virtual, so its end must be awaited before
  // its output is read.
  EXPECT_TRUE(started[0]->Wait(20000));
  // "a b" stays one argument, and the typed Tool.exe has started the file named tool. The drive
  // map and the logoff command from the scene reach the program through its environment.
  EXPECT_EQ(kxtest::ReadFile(out), "a b|c|" + map + "|sim|cmd /c true|unset|");
}

// The relay against the real kestrix program, on the real clock: ping, then a command that
// the agent answers with its failure.
TEST(RelayToTheProgram, PingAndTheAgentsOwnFailure) {
  kxtest::TempDir root;
  kxtest::AgentProgram agent(root);
  agent.StartReady("bot9");
  CVariableManager variables;
  kxtest::TestHost host;
  host.m_pVariableManager = &variables;
  // Real milliseconds here: an upper bound of 20 seconds for a slow machine, not a time the test
  // normally takes.
  host.m_ChannelAnswerTimeout = 20000;
  host.m_ChannelFolder = plat::FromNativePath(agent.Folder("bot9").string());
  CKestrixCommand relay;
  std::wstring detail;
  EXPECT_EQ(relay.SendRemoteCommand(0, L"ping", L"", L"", detail, &host), L"EXC_SUCCESS");
  EXPECT_EQ(detail, L"SUCCESS");
  EXPECT_GT(relay.LastExchangeMs(), 0);
  EXPECT_EQ(kxtest::ReadFile(agent.Channel("bot9")), kxtest::Message({L"BOT_TO_KRX", L"BOT_READY"}));
  // The relay appends to detail, so the "SUCCESS" of the ping would otherwise stand before the
  // next answer.
  detail.clear();
  // The returned status says only that the exchange worked. Whether the command itself did is told
  // by the answer in detail, so EXC_SUCCESS and a text starting with FAILURE belong together here.
  EXPECT_EQ(relay.SendRemoteCommand(0, L"execute", L"cmd",
                                    L"commandline=C:\\no\\such\\program-kx||expression=#output#",
                                    detail, &host),
            L"EXC_SUCCESS");
  EXPECT_EQ(detail.rfind(L"FAILURE", 0), 0u) << plat::ToUtf8(detail);
}

}  // namespace
