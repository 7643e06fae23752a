// The System V shared memory segments of this process, as the kernel lists them.
#pragma once

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kxtest {

/// The segments created by this process that still exist: id -> number of attachments
/// (this process's and any other's, such as an X server's).
inline std::map<int, int> OwnSegments() {
  std::map<int, int> segments;
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream row(line);
    long long key = 0, size = 0;
    int shmid = -1, cpid = 0, lpid = 0, attachments = 0;
    std::string perms;
    if (row >> key >> shmid >> perms >> size >> cpid >> lpid >> attachments && cpid == getpid())
      segments[shmid] = attachments;
  }
  return segments;
}

}  // namespace kxtest
