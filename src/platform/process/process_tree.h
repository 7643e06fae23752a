// The programs a started program starts in its turn: a launcher that starts the program the
// user sees and ends at once, a program that moves to a session of its own. This process is the
// child subreaper of all it starts, so that such a program, left without its parent, becomes a
// child of ours instead of the system's, and each tracked start's programs are told apart as
// they are left, so that ending a started program ends what it started too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace plat {

/// Makes this process the child subreaper of the processes it starts, and starts the thread
/// that keeps track of the trees of TrackProcessTree and reaps the orphans that come to us and
/// end. Called once, early; false when the system refuses it (the trees then end with what the
/// process group and the parent links still tell).
bool BecomeChildSubreaper();

/// Keeps track of the processes the started process (started in a process group of its own)
/// starts, also those that leave its group or session or outlive it.
void TrackProcessTree(const ProcessHandle& root);

struct EndedProcess {
  uint32_t pid = 0;
  std::wstring name;  ///< the image name it ran, empty when it could not be read
};

/// Ends at once (SIGKILL) the started process, when it still runs, and every process of its
/// tree that still runs: those it started, and theirs, whether they left its group, its session
/// or their parent; the tree is forgotten. Gives what was ended, the root first.
std::vector<EndedProcess> EndProcessTree(const ProcessHandle& root);

}  // namespace plat
