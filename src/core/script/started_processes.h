// The handles of the programs that the open-application and open-URL actions started: a
// recorded process is ended through its handle (by the close-application action, and by a
// scenario's end that closes what it started), so an id that another program took since can
// never be signalled.
#pragma once

#include <cstdint>

#include "platform/process/process.h"

namespace desk {

/// Keeps the handle of a started program (handles of programs that ended are let go).
void KeepStartedProcess(const plat::ProcessHandle& process);
/// The kept handle of the id, or null.
plat::ProcessHandle StartedProcessHandle(uint32_t pid);
void DropStartedProcess(uint32_t pid);
/// Ends the started program and every program it started, those that left its group or session
/// or outlived it too; the ended ones as "PID NAME" texts joined by ", " (the program first),
/// empty when none still ran.
std::wstring EndStartedTree(const plat::ProcessHandle& process);

}  // namespace desk
