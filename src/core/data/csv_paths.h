// Path helpers of the data sets (private to the data-set files).
#pragma once

#include <string>

// The full Windows-style path of a path relative to the current directory, as the platform's
// full-path function gives it: backslashes, "." and ".." resolved, a path starting with one
// separator taken on the current directory's drive.
std::wstring CsvFullPath(const std::wstring& path);
