// The plain file-system calls of the rooms above the platform: what a path names, folders made
// and entered, descriptors read, synced and closed. Paths are native (ToNativePath); each call
// leaves errno as the system set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

/// What a path names, links followed.
enum class PathKind { kMissing, kFile, kFolder, kOther };

struct PathStatus {
  PathKind kind = PathKind::kMissing;  ///< kMissing also when the status cannot be had
  int64_t size = 0;
  int64_t modifiedNanos = 0;           ///< the last change of the content, since the epoch
  uint32_t owner = 0;                  ///< the user id of the owner
};

/// The status of `native`; kMissing with errno set when it cannot be had.
PathStatus StatPath(const std::string& native);
/// The status of an open descriptor; false with errno set when it cannot be had.
bool StatDescriptor(int fd, PathStatus& status);
/// Whether `native` names anything at all (a file, a folder, ...).
bool PathExists(const std::string& native);
/// A regular file that this user may run.
bool IsExecutableFile(const std::string& native);

/// Makes the folder `native` (not its parents) for this user alone (mode 0700); false with
/// errno set (EEXIST for one that is there).
bool MakePrivateFolder(const std::string& native);
/// Removes the file `native`; false with errno set.
bool RemoveFile(const std::string& native);
/// The process's current folder, native; empty when it cannot be had.
std::string CurrentFolderNative();
/// Makes `native` the process's current folder; false with errno set.
bool ChangeFolder(const std::string& native);

/// Whether `native` can be opened for reading now.
bool CanOpenForReading(const std::string& native);
/// Closes a descriptor; false with errno set.
bool CloseDescriptor(int fd);
/// Reads up to `size` bytes: the bytes read, 0 at the end, -1 with errno set.
long ReadDescriptor(int fd, void* data, size_t size);
/// Reads up to `size` bytes at `offset`, as ReadDescriptor does, without moving the offset.
long ReadDescriptorAt(int fd, void* data, size_t size, int64_t offset);
/// Writes the descriptor's data to the disk; false with errno set.
bool SyncDescriptor(int fd);
/// Whether the descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace plat
