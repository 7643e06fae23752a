// The descriptions of HTTP status codes that the HTTP client action puts into its failure text.
#pragma once

#include <string>

/// The description of the status code for the codes the table knows (100, 101, 200 to 207,
/// 300 to 305, 307, 400 to 415, 449 and 500 to 505); the empty text for any other code.
std::wstring GetHttpStatusText(int code);
