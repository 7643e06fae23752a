// The context sleep hook of the keyboard and window services.
#include "core/desk/context_sleep.h"

#include <atomic>

#include "platform/clock.h"

namespace {
std::atomic<ContextSleepFunction> g_contextSleep{nullptr};
}  // namespace

ContextSleepFunction SetContextSleep(ContextSleepFunction function) {
  return g_contextSleep.exchange(function);
}

void SleepThroughContext(CPlayerContext* context, int32_t ms) {
  const ContextSleepFunction f = g_contextSleep.load();
  if (context && f) {
    f(context, ms);
    return;
  }
  plat::GetClock().SleepMs(ms);
}
