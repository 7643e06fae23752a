// The children of this process that a start made and a handle (or the reaper) answers for, as
// the keeper of started trees tells them from the orphans that come to us.
#pragma once

#include <mutex>

namespace plat::detail {

/// Held from a start until its child is handled, and while the keeper sorts our children.
std::mutex& ChildrenLock();
/// Whether a start made the child (ChildrenLock held).
bool IsHandledChild(int pid);
/// ChildrenLock held.
void AddHandledChild(int pid);
/// As the child is reaped (ChildrenLock held, so that a new child of the id is handled anew).
void ForgetHandledChild(int pid);

}  // namespace plat::detail
