/*
 * Picks the documents folder from the environment or the user database, creates it if needed and
 * returns it as a Windows-style path. An empty variable counts as unset.
 */
#include "platform/files/user_folders.h"

#include "platform/base/paths.h"
#include "platform/base/safe_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace plat {

namespace {

std::wstring Created(const std::string& native) {
  std::string why;
  // The result is dropped on purpose: the path is returned even when creation failed.
  CreateOwnedFolders(native, why);
  return FromNativePath(native);
}

}  // namespace

std::wstring GetDocumentsFolder() {
  if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents)
    return Created(documents);
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return Created(home + "/Documents");
}

}  // namespace plat
