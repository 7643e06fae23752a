// The user name and the program's own location.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The login name of the user running the process (getpwuid; the USER variable as fallback).
std::wstring GetUserName();
// The program file, as a native path (/proc/self/exe).
std::wstring GetModulePathNative();
// The folder of the program file, native, without trailing separator.
std::wstring GetModuleFolderNative();
// The id of the calling thread as the log writes it (the kernel thread id).
unsigned long CurrentThreadId();
// The id of this process.
unsigned long CurrentProcessId();
// The real and the effective user id of this process.
uint32_t RealUserId();
uint32_t EffectiveUserId();

}  // namespace plat
