// SIGINT and SIGTERM taken by a thread.
#include "platform/system/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"

namespace plat {
namespace {

std::atomic<int> g_stopSignal{0};

void TakeSignals(sigset_t set) {
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) return;
    int none = 0;
    // The exchange succeeds only while the stored number is 0, so the first signal is recorded and
    // the next one exits here: a second SIGINT (2) gives code 130.
    if (!g_stopSignal.compare_exchange_strong(none, number)) _exit(128 + number);
    InterruptSleeps();
  }
}

}  // namespace

void TakeStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The thread gets its own copy of the set and inherits the mask set above, which sigwait needs.
  std::thread(TakeSignals, set).detach();
}

int StopSignal() { return g_stopSignal.load(); }

const char* StopSignalName(int number) {
  if (number == SIGINT) return "SIGINT";
  if (number == SIGTERM) return "SIGTERM";
  return "a signal";
}

}  // namespace plat
