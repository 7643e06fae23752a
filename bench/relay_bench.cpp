// The relay's round trip against the real kestrix program: 20 sequential pings through
// CKestrixCommand::SendRemoteCommand (p50, p95; goal p95 at most 1100 ms with the relay's
// 500 ms polling), beside the same pings written straight into the channel file by a peer
// that looks every millisecond; and the set-up with "remoteinitid" (reset and ready) beside
// the peer's reset.
//   relay_bench [PINGS]
#include "agent/kestrix_command.h"
#include "core/script/player_context.h"
#include "core/vars/variable_manager.h"
#include "platform/base/paths.h"

#include "channel_bytes.h"
#include "../tests/core/script/null_host.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the agent in a temporary tree of its own and trades messages with it through one channel
// file, timing each exchange on a steady clock. The ready text in that file is the resting state:
// start-up waits for it, and each timed ping leads back to it before the next begins. Relay and
// peer pings alternate in one loop, so both meet the same agent under similar load. The set-up
// command has to run before the pings, and the percentiles are taken once the agent has ended.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kxbench::Read;
using kxbench::Utf16Lines;

/// The peer: writes the message and looks every millisecond for the expected answer.
double PeerExchange(const fs::path& channel, const std::string& message, const std::string& answer) {
  const auto start = Clock::now();
  // The temporary stream is closed at the end of this statement, so the message is flushed before
  // the first look. It also replaces an older answer, which could otherwise end the wait at once.
  std::ofstream(channel, std::ios::binary | std::ios::trunc) << message;
  // The whole content has to match, so the peer's own message or a half-written answer only leads
  // to another look.
  while (Read(channel) != answer) {
    if (Clock::now() - start > std::chrono::seconds(30)) {
      std::fprintf(stderr, "no answer within 30 s\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, so the percentiles have at least one
  // value.
  const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / "kx-relay-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  fs::create_directories(root / "prog");
  // The directory is made private and exported before the spawn, because the child receives its
  // environment at that moment.
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  fs::copy_file(KX_KESTRIX, root / "prog" / "kestrix");
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  std::string program = (root / "prog" / "kestrix").string();
  std::string work = "bench";
  std::string desktopFlag = "--desktop", sim = "sim";
  char* args[] = {program.data(), desktopFlag.data(), sim.data(), work.data(), nullptr};
  pid_t agent = -1;
  if (posix_spawn(&agent, args[0], nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot start the agent\n");
    return 1;
  }
  const fs::path channel = root / "prog" / "work" / work / "kestrix";
  const std::string ready = Utf16Lines({"KRX_TO_BOT", "KRX_READY"});
  // Up to 300 looks, 100 ms apart, give the agent about 30 s to start.
  for (int i = 0; i < 300 && Read(channel) != ready; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  CVariableManager variables;
  kxtest::NullHost context;
  context.m_pVariableManager = &variables;
  context.m_ChannelAnswerTimeout = 20000;
  CKestrixCommand setUp;
  setUp.m_path = plat::FromNativePath((root / "prog").string()) + L"\\";
  setUp.m_remoteInitId = L"bench";
  const auto setUpStart = Clock::now();
  setUp.Execute(&context);
  const double setUpMs = std::chrono::duration<double, std::milli>(Clock::now() - setUpStart).count();
  const double peerResetMs =
      PeerExchange(channel, Utf16Lines({"BOT_TO_KRX", "BOT_READY"}), ready);

  std::vector<double> relay, peer;
  for (int i = 0; i < pings; ++i) {
    CKestrixCommand command;
    std::wstring detail;
    const auto start = Clock::now();
    const std::wstring status = command.SendRemoteCommand(0, L"ping", L"", L"", detail, &context);
    relay.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The returned status and the detail text are checked separately, and both must report
    // success.
    if (status != CKestrixCommand::kSuccess || detail != L"SUCCESS") {
      std::fprintf(stderr, "ping %d failed\n", i);
      return 1;
    }
    // The relay left the reset behind: the agent answers it before the peer's turn.
    for (int w = 0; w < 3000 && Read(channel) != ready; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    peer.push_back(PeerExchange(channel, Utf16Lines({"BOT_TO_KRX", "PING", "NO_PARAMS", "", "BOT_END_MSG"}),
                                Utf16Lines({"KRX_TO_BOT", "SUCCESS"})));
    // This reset is not recorded; it brings the channel back to ready for the next relay ping.
    PeerExchange(channel, Utf16Lines({"BOT_TO_KRX", "BOT_READY"}), ready);
  }
  ::kill(agent, SIGTERM);
  int status = 0;
  ::waitpid(agent, &status, 0);
  // The tree goes only after waitpid has returned, when the agent can no longer write into it.
  fs::remove_all(root);

  const double relayP50 = Percentile(relay, 0.5), relayP95 = Percentile(relay, 0.95);
  const double peerP50 = Percentile(peer, 0.5), peerP95 = Percentile(peer, 0.95);
  std::printf("relay ping round trip over %d pings: p50 %.0f ms, p95 %.0f ms (goal p95 <= 1100 ms: %s)\n",
              pings, relayP50, relayP95, relayP95 <= 1100 ? "met" : "MISSED");
  std::printf("peer writing the channel file (1 ms looks): p50 %.0f ms, p95 %.0f ms\n", peerP50, peerP95);
  std::printf("ratio relay / peer: p50 %.2f, p95 %.2f\n", relayP50 / peerP50, relayP95 / peerP95);
  // Each of these two times is a single measurement, not a percentile.
  std::printf("set-up with remoteinitid: %.0f ms; peer reset: %.0f ms; ratio %.2f\n", setUpMs,
              peerResetMs, setUpMs / peerResetMs);
  return 0;
}
