// A pipe over pipe2.
#include "platform/process/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace plat {

bool MakePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

}  // namespace plat
