// The network room against real sockets on 127.0.0.1: the listener takes this process's
// connections and closes another process's unanswered, a connection carries bytes both ways and
// ends its sending side, a port that nobody listens on is told as not reached, and a signalled
// wake event ends every wait.
#include "platform/net/connection.h"
#include "platform/net/loopback_listener.h"
#include "platform/net/wake_event.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <optional>
#include <string>

extern char** environ;

namespace {

// Reads what the connection gives until `size` bytes or its end are in.
std::string ReadUpTo(plat::Connection& connection, size_t size, const plat::WakeEvent& wake) {
  std::string text;
  char data[256];
  while (text.size() < size) {
    if (!plat::WaitFor(connection.Fd(), plat::kReadable, wake)) break;
    const long n = connection.Read(data, sizeof data);
    if (n == plat::Connection::kWouldBlock) continue;
    if (n <= 0) break;
    text.append(data, static_cast<size_t>(n));
  }
  return text;
}

TEST(LoopbackListenerTest, CarriesBytesBothWaysOnAConnectionOfThisProcess) {
  plat::WakeEvent wake;
  plat::LoopbackListener listener;
  ASSERT_GT(listener.Port(), 0);
  std::future<std::optional<plat::Connection>> accepted =
      std::async(std::launch::async, [&] { return listener.AcceptOwn(wake); });
  plat::ConnectOutcome outcome =
      plat::ConnectTcp("127.0.0.1", std::to_string(listener.Port()), wake);
  ASSERT_EQ(outcome.status, plat::ConnectOutcome::Status::kConnected) << outcome.reason;
  std::optional<plat::Connection> server = accepted.get();
  ASSERT_TRUE(server && server->IsOpen());

  ASSERT_EQ(outcome.connection.Write("ping", 4), 4);
  EXPECT_EQ(ReadUpTo(*server, 4, wake), "ping");
  ASSERT_EQ(server->Write("pong", 4), 4);
  server->ShutdownWrite();
  EXPECT_EQ(ReadUpTo(outcome.connection, 100, wake), "pong");  // then its end
  char byte;
  EXPECT_EQ(outcome.connection.Read(&byte, 1), 0);
}

// Another process (of the same user) that connects gets its connection closed without a byte,
// and the listener goes on to take the next connection of its own process.
TEST(LoopbackListenerTest, ClosesAnotherProcesssConnectionUnanswered) {
  plat::WakeEvent wake;
  plat::LoopbackListener listener;
  std::future<std::optional<plat::Connection>> accepted =
      std::async(std::launch::async, [&] { return listener.AcceptOwn(wake); });
  const std::string script =
      "import socket,sys\n"
      "s=socket.create_connection(('127.0.0.1'," +
      std::to_string(listener.Port()) +
      "))\n"
      "s.settimeout(20)\n"
      "sys.exit(0 if s.recv(1)==b'' else 3)\n";
  const char* argv[] = {"/usr/bin/python3", "-c", script.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  plat::ConnectOutcome outcome =
      plat::ConnectTcp("127.0.0.1", std::to_string(listener.Port()), wake);
  ASSERT_EQ(outcome.status, plat::ConnectOutcome::Status::kConnected) << outcome.reason;
  std::optional<plat::Connection> server = accepted.get();
  ASSERT_TRUE(server && server->IsOpen());
  ASSERT_EQ(outcome.connection.Write("x", 1), 1);
  EXPECT_EQ(ReadUpTo(*server, 1, wake), "x");
}

TEST(LoopbackListenerTest, APortWithoutListenerIsNotReached) {
  plat::WakeEvent wake;
  int port = 0;
  {
    plat::LoopbackListener closed;
    port = closed.Port();
  }
  const plat::ConnectOutcome outcome = plat::ConnectTcp("127.0.0.1", std::to_string(port), wake);
  EXPECT_EQ(outcome.status, plat::ConnectOutcome::Status::kNotReached);
  EXPECT_EQ(outcome.reason, "Connection refused");
  EXPECT_FALSE(outcome.connection.IsOpen());
}

TEST(LoopbackListenerTest, ASignalledWakeEventEndsTheWaits) {
  plat::WakeEvent wake;
  plat::LoopbackListener listener;
  std::future<std::optional<plat::Connection>> accepted =
      std::async(std::launch::async, [&] { return listener.AcceptOwn(wake); });
  wake.Signal();
  EXPECT_FALSE(accepted.get().has_value());
  // Every wait after the signal ends at once as well, a connection's included.
  EXPECT_EQ(plat::ConnectTcp("127.0.0.1", std::to_string(listener.Port()), wake).status,
            plat::ConnectOutcome::Status::kInterrupted);
  EXPECT_FALSE(listener.AcceptOwn(wake).has_value());
}

TEST(LoopbackListenerTest, TellsAddressesFromNames) {
  const struct {
    const char* host;
    bool address;
  } rows[] = {{"127.0.0.1", true}, {"::1", true},     {"fe80::1", true}, {"localhost", false},
              {"[::1]", false},    {"10.0.0", false}, {"", false}};
  for (const auto& row : rows) EXPECT_EQ(plat::IsNumericAddress(row.host), row.address) << row.host;
}

}  // namespace
