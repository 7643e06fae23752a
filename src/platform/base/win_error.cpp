// errno to Windows error numbers and texts.
#include "platform/base/win_error.h"

#include <cerrno>

namespace plat {
namespace {

// Turns an errno value into a Windows error number, and such a number into its message, by
// searching two fixed tables from the top. The number is the only link between them: what
// WinErrorFromErrno returns can be handed to WinErrorText. Each number the errno table yields, and
// the fallback too, has a row in the text table, so a translated errno does not end in an empty
// message; a new errno row needs its text row to keep this so.
struct ErrnoRow {
  int err;
  uint32_t code;
};

// Several errno values share a number, so the way back is not unique: EMFILE and ENFILE both give
// 4, EACCES, EPERM and EISDIR give 5, and EDEADLK and EAGAIN give 33.
constexpr ErrnoRow kErrnoTable[] = {
    {0, winerr::kSuccess},
    {ENOENT, winerr::kFileNotFound},
    {ENOTDIR, winerr::kPathNotFound},
    {EMFILE, winerr::kTooManyOpenFiles},
    {ENFILE, winerr::kTooManyOpenFiles},
    {EACCES, winerr::kAccessDenied},
    {EPERM, winerr::kAccessDenied},
    {EISDIR, winerr::kAccessDenied},
    {EBADF, winerr::kInvalidHandle},
    {ENOMEM, winerr::kNotEnoughMemory},
    {EXDEV, winerr::kNotSameDevice},
    {EROFS, winerr::kWriteProtect},
    {EIO, winerr::kGenFailure},
    {ETXTBSY, winerr::kSharingViolation},
    {EDEADLK, winerr::kLockViolation},
    {EEXIST, winerr::kAlreadyExists},
    {EINVAL, winerr::kInvalidParameter},
    {EPIPE, winerr::kBrokenPipe},
    {ENOSPC, winerr::kDiskFull},
    {ENOTEMPTY, winerr::kDirNotEmpty},
    {EBUSY, winerr::kBusy},
    {EAGAIN, winerr::kLockViolation},
    {ENAMETOOLONG, winerr::kFilenameTooLong},
    {ESRCH, winerr::kNotFound},
    {ETIMEDOUT, winerr::kTimeout},
    {ENOSYS, winerr::kInvalidFunction},
};

struct TextRow {
  uint32_t code;
  const wchar_t* text;
};

// kFileExists and kInvalidWindowHandle have texts but no errno row, so only callers that pass
// those numbers themselves get them; EEXIST gives kAlreadyExists instead.
constexpr TextRow kTextTable[] = {
    {winerr::kSuccess, L"The operation completed successfully."},
    {winerr::kInvalidFunction, L"Incorrect function."},
    {winerr::kFileNotFound, L"The system cannot find the file specified."},
    {winerr::kPathNotFound, L"The system cannot find the path specified."},
    {winerr::kTooManyOpenFiles, L"The system cannot open the file."},
    {winerr::kAccessDenied, L"Access is denied."},
    {winerr::kInvalidHandle, L"The handle is invalid."},
    {winerr::kNotEnoughMemory, L"Not enough memory resources are available to process this command."},
    {winerr::kNotSameDevice, L"The system cannot move the file to a different disk drive."},
    {winerr::kWriteProtect, L"The media is write protected."},
    {winerr::kGenFailure, L"A device attached to the system is not functioning."},
    {winerr::kSharingViolation, L"The process cannot access the file because it is being used by another process."},
    {winerr::kLockViolation, L"The process cannot access the file because another process has locked a portion of the file."},
    {winerr::kFileExists, L"The file exists."},
    {winerr::kInvalidParameter, L"The parameter is incorrect."},
    {winerr::kBrokenPipe, L"The pipe has been ended."},
    {winerr::kDiskFull, L"There is not enough space on the disk."},
    {winerr::kDirNotEmpty, L"The directory is not empty."},
    {winerr::kBusy, L"The requested resource is in use."},
    {winerr::kAlreadyExists, L"Cannot create a file when that file already exists."},
    {winerr::kFilenameTooLong, L"The filename or extension is too long."},
    {winerr::kNotFound, L"Element not found."},
    {winerr::kInvalidWindowHandle, L"Invalid window handle."},
    {winerr::kTimeout, L"This operation returned because the timeout period expired."},
};

}  // namespace

uint32_t WinErrorFromErrno(int err) {
  for (const auto& row : kErrnoTable) {
    if (row.err == err) return row.code;
  }
  // An unlisted errno thus looks the same as EIO, which also gives 31.
  return winerr::kGenFailure;
}

// Must be called right after the failing call, since a library call in between may change errno.
// With errno at 0 it gives kSuccess.
uint32_t LastWinError() { return WinErrorFromErrno(errno); }

// ENOSPC, translated to 112, gives "There is not enough space on the disk."; 0 gives the success
// message, not an empty text.
std::wstring WinErrorText(uint32_t code) {
  for (const auto& row : kTextTable) {
    if (row.code == code) return row.text;
  }
  return L"";
}

}  // namespace plat
