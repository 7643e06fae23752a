// Text helpers of the sim's scene and journal files: quoting of texts and the splitting of
// a scene line into words. Private to the sim backend.
#pragma once

#include <string>
#include <vector>

namespace plat::sim {

/// The text in double quotes, with \" \\ \n \r \t and \uXXXX for other control characters.
std::wstring Quote(const std::wstring& text);
/// Splits a scene line into words: blanks separate, double-quoted parts (with the escapes
/// of Quote) and single-quoted raw parts (no escapes) are one word or the value of
/// key="...". Throws std::runtime_error on an
/// unclosed quote or a bad escape.
std::vector<std::wstring> SplitSceneLine(const std::wstring& line);

}  // namespace plat::sim
