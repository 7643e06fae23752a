// The user's own folders (documents), as Windows-style paths.
#pragma once

#include <string>

namespace plat {

/// The user's documents folder (the shell's personal folder): $XDG_DOCUMENTS_DIR when set, else
/// the folder "Documents" in the home folder ($HOME, else the user database's entry). A folder
/// that is not there yet (the usual case on servers and build machines) is created, mode 0700
/// with its missing parents; when that fails the path is still returned, and the file
/// operation that follows names it in its error.
std::wstring GetDocumentsFolder();

}  // namespace plat
