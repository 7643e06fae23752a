// Windows error numbers and their message texts, for the places that print a system error:
// our layers report failures of the operating system with the number and text a Windows
// program would show, so the messages scripts and users know keep their meaning.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

namespace winerr {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameTooLong = 206;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kInvalidWindowHandle = 1400;
inline constexpr uint32_t kTimeout = 1460;
}  // namespace winerr

// The Windows error number that corresponds to an errno value (kGenFailure when none does).
uint32_t WinErrorFromErrno(int err);
// The Windows error number of the calling thread's current errno.
uint32_t LastWinError();
// The system message text of a Windows error number, without a line end; empty when the
// number is unknown.
std::wstring WinErrorText(uint32_t code);

}  // namespace plat
