// The processes running now, read from /proc, with their owners; and the two termination
// forms of the Windows task killer that scripts use, done here without a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ProcessEntry {
  uint32_t pid = 0;
  std::wstring imageName;  ///< program file name (the kernel's short name when unreadable)
  bool truncated = false;  ///< the image name is the kernel's name, cut to 15 bytes
  uint32_t realUid = 0;
  uint64_t startTime = 0;  ///< clock ticks after boot: with the pid, names one process for good
};

/// What /proc/PID/stat tells of a process.
struct ProcessStat {
  char state = 0;          ///< R, S, D, Z ...
  int32_t parent = 0;      ///< the parent's id
  int32_t group = 0;       ///< the process group's id
  uint64_t startTime = 0;  ///< clock ticks after boot
};
/// False when the process cannot be read (it has ended).
bool ReadProcessStat(uint32_t pid, ProcessStat& stat);
/// The ids of the processes /proc shows now, in no particular order.
std::vector<uint32_t> ListProcessIds();

/// Every process that can be read now, in ascending id order.
std::vector<ProcessEntry> TakeProcessSnapshot();
/// The login name of the user id; the id in decimal when the user database has no name.
std::wstring UserNameOfUid(uint32_t uid);
/// Whether the entry runs the image of that name: file names compared without folders,
/// without case and with or without a final ".exe".
bool EntryRunsImage(const ProcessEntry& entry, const std::wstring& imageName);
/// Sends the signal to the process of the entry through a handle opened on it, only when the
/// process under that id is still the one of the snapshot (same start time).
bool SignalEntry(const ProcessEntry& entry, int signal);

/// The task killer's command line arguments (after the program): "/IM name" and the filters
/// "/FI \"USERNAME eq user\"" and "/FI \"IMAGENAME eq name\"" (switches and keys without case),
/// with "/F" to end at once (else asked to end, SIGTERM). Only processes of our own real user
/// are touched. Returns its exit code: 0 when a process was ended, 128 when none matched, 1
/// for arguments it cannot read.
int RunTaskKill(const std::vector<std::wstring>& args);

}  // namespace plat
