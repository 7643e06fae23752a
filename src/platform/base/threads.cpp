// Threads over pthreads.
#include "platform/base/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <type_traits>

namespace plat {

// Wraps the pthread calls for a header that names no pthread type, which holds only while both
// handle types are the same; where they differ, the build stops here.
static_assert(std::is_same_v<pthread_t, ThreadHandle>, "a thread handle holds a pthread_t");

int StartThread(void* (*entry)(void*), void* argument, size_t stackSize, ThreadHandle& handle) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, stackSize);
  // Reached only when the stack size was accepted. One below the system's minimum gives EINVAL,
  // and no thread is started.
  if (rc == 0) rc = pthread_create(&handle, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  return rc;
}

void DetachThread(ThreadHandle handle) { pthread_detach(handle); }

size_t SmallestThreadStack() {
  size_t minimum = PTHREAD_STACK_MIN;
#ifdef _SC_THREAD_STACK_MIN
  // The running system may need more than the constant says, so the larger wins; sysconf gives -1
  // when it has no answer.
  if (const long fromSystem = sysconf(_SC_THREAD_STACK_MIN); fromSystem > 0) {
    minimum = std::max(minimum, static_cast<size_t>(fromSystem));
  }
#endif
  return minimum;
}

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 0;
}

bool OnForkInChild(void (*handler)()) { return pthread_atfork(nullptr, nullptr, handler) == 0; }

}  // namespace plat
