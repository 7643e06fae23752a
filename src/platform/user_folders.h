// The user's own folders (documents), as Windows-style paths.
#pragma once

#include <string>

namespace plat {

/// The user's documents folder (the shell's personal folder): $XDG_DOCUMENTS_DIR when set, else
/// the folder "Documents" in the home folder ($HOME, else the user database's entry).
std::wstring GetDocumentsFolder();

}  // namespace plat
