// The stop of a program from outside: SIGINT and SIGTERM. Neither is handled by a signal
// handler: both are blocked in every thread and taken by a thread of their own, so that what a
// stop sets off may take locks and talk to other processes. The first stop is the program's
// to end its work in order; a second one ends the process at once.
#pragma once

namespace plat {

/// Blocks SIGINT and SIGTERM and starts the thread that takes them. Called before any other
/// thread starts, so that every thread inherits the blocked signals. The first of the two that
/// arrives is recorded (StopSignal) and interrupts the sleeps of the thread that marked itself
/// for it (InterruptSleeps, clock.h); one more, of either, ends the process at once with exit
/// code 128 + its number, without running anything of the program's.
void TakeStopSignals();
/// 0 until a stop signal has arrived; then its number.
int StopSignal();
/// "SIGINT" or "SIGTERM" for their numbers; "a signal" for any other.
const char* StopSignalName(int number);

}  // namespace plat
