// The context sleep hook of the keyboard and window services.
#include "core/desk/context_sleep.h"

#include <atomic>

#include "core/script/player_context.h"
#include "platform/clock.h"

namespace {

// The context's own pause: it honours the host's pause and a broken input lock.
void PlayerContextSleep(CPlayerContext* context, int32_t ms) {
  context->Sleep(ms < 0 ? 0u : static_cast<uint32_t>(ms));
}

std::atomic<ContextSleepFunction> g_contextSleep{&PlayerContextSleep};

}  // namespace

ContextSleepFunction SetContextSleep(ContextSleepFunction function) {
  return g_contextSleep.exchange(function ? function : &PlayerContextSleep);
}

void SleepThroughContext(CPlayerContext* context, int32_t ms) {
  if (context) {
    g_contextSleep.load()(context, ms);
    return;
  }
  plat::GetClock().SleepMs(ms);
}
