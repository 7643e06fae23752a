// Threads of the system with a stack size of their own, and the hook a forked child runs.
#pragma once

#include <cstddef>

namespace plat {

/// A started thread, as the system names it.
using ThreadHandle = unsigned long;

/// Starts `entry(argument)` on a new thread whose stack is `stackSize` bytes; 0, or the
/// system's error number (errno's kind) when no thread can be made with that stack.
int StartThread(void* (*entry)(void*), void* argument, size_t stackSize, ThreadHandle& handle);
/// Lets a started thread go: its end frees it, no one waits for it.
void DetachThread(ThreadHandle handle);
/// The smallest stack the system gives a thread.
size_t SmallestThreadStack();
/// The system's memory page size; 0 when unknown.
size_t PageSize();
/// Runs `handler` in the child of every later fork, in the thread that forked.
bool OnForkInChild(void (*handler)());

}  // namespace plat
