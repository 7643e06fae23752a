// The context sleep hook of the keyboard and window services.
#include "core/desk/context_sleep.h"

#include <atomic>

#include "platform/base/clock.h"

namespace {

// The context's own Sleep, installed by the player context's room: the desktop services sit
// below it and never call it by name.
std::atomic<ContextSleepFunction> g_contextSleepDefault{nullptr};
// A test's function in place of the default; null when none.
std::atomic<ContextSleepFunction> g_contextSleepOverride{nullptr};

}  // namespace

void SetDefaultContextSleep(ContextSleepFunction function) {
  g_contextSleepDefault.store(function);
}

ContextSleepFunction SetContextSleep(ContextSleepFunction function) {
  const ContextSleepFunction before = g_contextSleepOverride.exchange(function);
  return before ? before : g_contextSleepDefault.load();
}

void SleepThroughContext(CPlayerContext* context, int32_t ms) {
  if (context) {
    ContextSleepFunction function = g_contextSleepOverride.load();
    if (!function) function = g_contextSleepDefault.load();
    if (function) {
      function(context, ms);
      return;
    }
  }
  plat::GetClock().SleepMs(ms);
}
