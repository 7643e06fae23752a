// The pause of the keyboard and window services "through the player context": it waits
// while the player is paused and raises the player's input-lock error. It is the context's own
// Sleep unless a test installs another function; a null context sleeps plainly on the clock
// service.
#pragma once

#include <cstdint>

class CPlayerContext;

using ContextSleepFunction = void (*)(CPlayerContext* context, int32_t ms);

/// Installs the context's own Sleep as the default (done once by the player context's code,
/// which lies above the desktop services).
void SetDefaultContextSleep(ContextSleepFunction function);
/// Installs a function in place of the context's Sleep (tests); null puts the context's Sleep
/// back. Returns the function in force before.
ContextSleepFunction SetContextSleep(ContextSleepFunction function);
/// Pauses ms milliseconds through the context when there is one, else sleeps on the clock.
/// Errors of the context's sleep pass through unchanged.
void SleepThroughContext(CPlayerContext* context, int32_t ms);
