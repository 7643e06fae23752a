// The real kestrix program on the x11 desktop of an Xvfb of the test's own (with openbox):
// through its channel file it activates the X test client's window, types a text with
// characters of no US key into it, and closes it; the client's own log and its exit are
// the record, read from outside the agent.
#include <gtest/gtest.h>

#include "../platform/desktop/x11/x11_fixture.h"
#include "../support/channel_writer.h"
#include "platform/base/text_codec.h"

namespace {

using kxtest::AgentProgram;
using kxtest::Answer;
using kxtest::Request;

TEST(KestrixProgramX11, ActivatesTypesIntoAndClosesAnXWindow) {
  x11test::XServer server;
  server.Start(true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string title = "Kx Agent Target";
  x11test::TestClient client({"--title", title, "--class", "KxAgentTarget"});
  const plat::Hwnd window = client.Window();
  ASSERT_NE(window, 0u);

  {
    kxtest::TempDir root;
    AgentProgram agent(root);
    agent.UseDesktop({"--desktop", "x11"});
    const pid_t pid = agent.StartReady("xbot");
    const std::wstring target = L"windowname=" + plat::FromUtf8(title) + L"||timeout=10000";
    const std::string success = kxtest::Utf16(L"KRX_TO_BOT\nSUCCESS|");
    auto log = [&] { return kxtest::ReadFile(agent.Root() / "prog" / "work" / "xbot.log"); };

    std::string answer = agent.Exchange("xbot", Request(L"WINDOWS_ACTIONS", L"focus", target));
    EXPECT_EQ(answer.substr(0, success.size()), success) << log();
    agent.Reset("xbot");
    EXPECT_FALSE(client.WaitLine("focus in").empty()) << "the agent did not activate the window";

    // The umlauts, the sharp s and the euro sign have no key on the US map: they go through
    // the spare keys the backend maps for them.
    EXPECT_EQ(agent.Exchange("xbot", Request(L"TYPE_TEXT", L"Grüße €", L"delay=20")), Answer(L""));
    agent.Reset("xbot");
    EXPECT_TRUE(x11test::WaitUntil(8000, [&] { return client.Text() == "Grüße €"; }))
        << "typed: " << client.Text();

    answer = agent.Exchange("xbot", Request(L"WINDOWS_ACTIONS", L"close", target));
    EXPECT_EQ(answer.substr(0, success.size()), success) << log();
    EXPECT_FALSE(client.WaitLine("client WM_DELETE_WINDOW").empty());
    EXPECT_TRUE(x11test::WaitUntil(5000, [&] { return client.Exited(); }))
        << "the client did not end on the close request";
    const auto desktop = plat::x11::CreateX11Desktop(server.display());
    EXPECT_TRUE(x11test::WaitUntil(3000, [&] { return !desktop->IsWindow(window); }));
    EXPECT_EQ(::kill(pid, 0), 0) << "the agent ended";
    EXPECT_NE(log().find("Executing Windows action close"), std::string::npos) << log();
    agent.Stop();
  }
  server.StopAll();
}

}  // namespace

namespace {

// The X server goes away under a running agent: the agent says so in its log and ends with
// exit 1 instead of serving requests it could no longer carry out.
TEST(KestrixProgramX11, EndsWithALogLineWhenItsXServerGoesAway) {
  x11test::XServer server;
  server.Start(false);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.UseDesktop({"--desktop", "x11"});
  const pid_t pid = agent.StartReady("lost");
  server.KillServer();
  const auto status = agent.WaitExit(pid);
  ASSERT_TRUE(status.has_value()) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string log = kxtest::ReadFile(agent.Root() / "prog" / "work" / "lost.log");
  EXPECT_NE(log.find("Error: the connection to the X server " + server.display() +
                     " is lost; the agent ends"),
            std::string::npos)
      << log;
  server.StopAll();
}

}  // namespace
