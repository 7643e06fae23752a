// ASCII-only case folding.
#include "platform/base/ascii.h"

namespace plat {

// Folds a copy, so the viewed text stays unchanged.
std::wstring ToLowerAscii(std::wstring_view text) {
  std::wstring out(text);
  LowerAsciiInPlace(out);
  return out;
}

std::wstring ToUpperAscii(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

void LowerAsciiInPlace(std::wstring& text) {
  for (auto& c : text) c = AsciiLower(c);
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // Folding never changes a length, so unequal sizes settle it and b[i] stays in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both sides are folded: "Scenarios" equals "SCENARIOS", but É and é differ.
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace plat
