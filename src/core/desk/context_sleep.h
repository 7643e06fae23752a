// The pause of the keyboard and window services "through the player context": it waits
// while the player is paused and raises the player's input-lock error. The player context
// installs its Sleep here when it is built; until then, and for a null context, the pause
// is a plain sleep on the clock service.
#pragma once

#include <cstdint>

class CPlayerContext;

using ContextSleepFunction = void (*)(CPlayerContext* context, int32_t ms);

/// Installs the player context's sleep (null: plain sleeps). Returns the previous one.
ContextSleepFunction SetContextSleep(ContextSleepFunction function);
/// Pauses ms milliseconds through the context when both it and the function are set,
/// else sleeps on the clock. Errors of the context's sleep pass through unchanged.
void SleepThroughContext(CPlayerContext* context, int32_t ms);
