// Zip archives edited in memory, so that the file they end up in is written by the player's
// own safe-file road (no link followed, mode 0600, renamed into place) and never by libzip's
// own temporaries.
#pragma once

#include <functional>
#include <string>

struct zip;

/// Opens `archive` (empty: a new archive) in memory, lets `edit` change it, and gives the bytes
/// of the archive it became in `out`. False with `why` when the archive cannot be opened, when
/// `edit` returns false (it fills `why` then) or when it cannot be written.
bool EditZipInMemory(const std::string& archive, const std::function<bool(zip*, std::string&)>& edit,
                     std::string& out, std::string& why);
