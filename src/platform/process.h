// The processes of this machine as the player sees them: whether one can be opened for
// termination, which program it runs now, and termination, with Windows error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

/// Whether the process exists and may be signalled, as opening a process with terminate
/// access succeeds only then. Ids that POSIX reads as "every process of a group" (0 and those
/// above INT_MAX) never can.
bool CanOpenProcess(uint32_t pid);
/// The image name the process runs now: the file name of its program file, or else the
/// kernel's short name, which is cut to 15 bytes (truncated is then set). False when neither
/// can be read.
bool ReadProcessImage(uint32_t pid, std::wstring& name, bool& truncated);
/// Whether the process runs the image of that name, compared without folders, without a final
/// ".exe" and without case; a cut short name matches the longer name it begins. `running`
/// receives the name read (empty when none could be).
bool ProcessRunsImage(uint32_t pid, const std::wstring& imageName, std::wstring& running);
/// Ends the process at once. False on failure, with LastWinError() telling why; a process
/// group id (see CanOpenProcess) is refused with kInvalidParameter and nothing is signalled.
bool TerminateProcess(uint32_t pid);

}  // namespace plat
