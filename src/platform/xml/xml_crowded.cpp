// The bound on the attributes of one element, checked on the raw bytes before the parse: the
// parser compares each attribute of a start tag with all those before it, so one element of
// a few hundred thousand attributes would hold a load for minutes.
#include "platform/base/text_codec.h"
#include "platform/xml/xml_store.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>

namespace xml::detail {

namespace {

// The text as units of one code: bytes for UTF-8 and the single-byte codes (every character
// that matters here is ASCII in all of them), 16-bit units for UTF-16.
struct Units {
  std::string_view bytes;
  int width = 1;            // 1 or 2
  bool bigEndian = false;  // of a 2-byte unit

  size_t size() const { return bytes.size() / static_cast<size_t>(width); }
  char32_t operator[](size_t i) const {
    if (width == 1) return static_cast<unsigned char>(bytes[i]);
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  }
  // The next '<' at or after i; size() when none.
  size_t NextOpen(size_t i) const {
    if (width == 1) {
      const void* at = i < bytes.size() ? std::memchr(bytes.data() + i, '<', bytes.size() - i)
                                        : nullptr;
      return at == nullptr ? size() : static_cast<const char*>(at) - bytes.data();
    }
    while (i < size() && (*this)[i] != U'<') ++i;
    return i;
  }
  // The first unit after the next occurrence of the ASCII text at or after i; size() when none.
  size_t After(size_t i, std::string_view ascii) const {
    if (width == 1) {
      const size_t at = bytes.find(ascii, i);
      return at == std::string_view::npos ? size() : at + ascii.size();
    }
    for (; i + ascii.size() <= size(); ++i) {
      size_t k = 0;
      while (k < ascii.size() && (*this)[i + k] == static_cast<unsigned char>(ascii[k])) ++k;
      if (k == ascii.size()) return i + k;
    }
    return size();
  }
  bool StartsAt(size_t i, std::string_view ascii) const {
    if (i + ascii.size() > size()) return false;
    for (size_t k = 0; k < ascii.size(); ++k)
      if ((*this)[i + k] != static_cast<unsigned char>(ascii[k])) return false;
    return true;
  }
};

Units UnitsOf(std::string_view bytes) {
  Units units{bytes};
  const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0)) {
    units.width = 2;
  } else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<')) {
    units.width = 2;
    units.bigEndian = true;
  }
  return units;
}

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

}  // namespace

bool FindCrowdedElement(std::string_view bytes, size_t most, ParseError& error) {
  const Units text = UnitsOf(bytes);
  // An attribute takes at least five units (a blank, a name, '=', two quotes) and no '<' may
  // stand inside a start tag: a tag shorter than that from its '<' to the next cannot hold more
  // than `most`, and is not counted.
  const size_t shortest = 5 * most + 2;
  for (size_t open = text.NextOpen(0); open < text.size();) {
    if (text.StartsAt(open, "<!--")) {
      open = text.NextOpen(text.After(open, "-->"));
      continue;
    }
    if (text.StartsAt(open, "<![CDATA[")) {
      open = text.NextOpen(text.After(open, "]]>"));
      continue;
    }
    if (text.StartsAt(open, "<?")) {
      open = text.NextOpen(text.After(open, "?>"));
      continue;
    }
    const size_t next = text.NextOpen(open + 1);
    const char32_t first = open + 1 < text.size() ? text[open + 1] : U'>';
    if (next - open < shortest || first == U'/' || first == U'!') {
      open = next;
      continue;
    }
    // A start tag long enough: its attributes are the '=' outside quoted values.
    size_t count = 0;
    char32_t quote = 0;
    size_t i = open + 1;
    for (; i < next; ++i) {
      const char32_t c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == U'"' || c == U'\'') {
        quote = c;
      } else if (c == U'=') {
        ++count;
      } else if (c == U'>') {
        break;
      }
    }
    if (count > most) {
      size_t nameEnd = open + 1;
      while (nameEnd < i && !IsBlank(text[nameEnd]) && text[nameEnd] != U'/' &&
             text[nameEnd] != U'>') {
        ++nameEnd;
      }
      std::wstring name;
      if (text.width == 1) {
        name = plat::FromUtf8(std::string(bytes.substr(open + 1, std::min<size_t>(nameEnd - open - 1, 64))));
      } else {
        for (size_t k = open + 1; k < nameEnd && name.size() < 64; ++k)
          name += static_cast<wchar_t>(text[k]);
      }
      int32_t line = 1;
      // A byte-order mark is no column.
      size_t lineStart = text.width == 2 ? (text[0] == 0xFEFF ? 1 : 0)
                                         : (bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
      for (size_t k = 0; k < open; ++k) {
        if (text[k] == U'\n') {
          ++line;
          lineStart = k + 1;
        }
      }
      error.errorCode = kErrorCrowdedElement;
      error.reason = fmt::format(L"the element {} has {} attributes, more than the {} an element "
                                 L"may have",
                                 name, count, most);
      error.line = line;
      error.linePos = static_cast<int32_t>(open - lineStart + 1);
      return true;
    }
    open = next;
  }
  return false;
}

}  // namespace xml::detail
