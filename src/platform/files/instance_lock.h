// One instance per user and name, in place of a named mutex: an flock on a lock file in the
// user's runtime folder. The kernel frees the lock when the process dies, and the descriptor
// is close-on-exec, so a started child never holds it.
#pragma once

#include <string>

namespace plat {

/// The user's runtime folder: $XDG_RUNTIME_DIR when it is set and a folder, else
/// /tmp/kestrix-runtime-UID, created 0700 and used only when it is ours and not open to
/// others. Empty when neither can be had.
std::string UserRuntimeFolder();

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  /// Takes the lock of that name (a file name: '/' in it becomes '_') without waiting; false
  /// when another process holds it or the lock file cannot be made.
  bool TryAcquire(const std::string& name);
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace plat
