// The UTF-8 check is strict so that a Latin-1 answer is never half-decoded; the masking works
// line by line so a header anywhere in a logged text (request or answer) is caught.
#include "web/http_text.h"

#include "platform/base/ascii.h"
#include "platform/base/text_codec.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Converts answer bytes to wide text and back, and hides secrets in text meant for the log. A
// strict UTF-8 check chooses the decoding, and the resulting flag must stay with the text, because
// encoding needs it to restore the same bytes. Masking splits the text into lines and tries a line
// first as a header, then as form fields. No state is kept between calls.
constexpr const wchar_t* kMask = L"*****";

bool IsSecretHeader(std::wstring name) {
  while (!name.empty() && (name.back() == L' ' || name.back() == L'\t')) name.pop_back();
  name = plat::ToLowerAscii(name);
  if (name == L"authorization" || name == L"proxy-authorization" || name == L"cookie" ||
      name == L"set-cookie") {
    return true;
  }
  // Matched as an ending, so a prefixed name such as "X-Csrf-Token" counts too. The size test
  // comes first because the subtraction would wrap around for a shorter name.
  const std::wstring csrf = L"csrf-token";
  return name.size() >= csrf.size() && name.compare(name.size() - csrf.size(), csrf.size(), csrf) == 0;
}

bool IsSecretField(const std::wstring& name) {
  const std::wstring lower = plat::ToLowerAscii(name);
  return lower.find(L"password") != std::wstring::npos ||
         lower.find(L"passwd") != std::wstring::npos || lower.find(L"pwd") != std::wstring::npos;
}

// A header line "Name: value" (the name without blanks inside) with a secret name.
bool MaskHeaderLine(std::wstring& line) {
  const size_t colon = line.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  const std::wstring name = line.substr(0, colon);
  // Rejects a blank inside the name but allows blanks before the colon. "GET http" has its first
  // blank at 3, before its last other character at 7, so a request line is not taken for a header.
  if (name.find_first_of(L" \t") < name.find_last_not_of(L" \t")) return false;
  if (!IsSecretHeader(name)) return false;
  line = name + L": " + kMask;
  return true;
}

// Form fields name=value separated by '&': secret values become the mask.
void MaskFormFields(std::wstring& line) {
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(L'&', start);
    if (end == std::wstring::npos) end = line.size();
    const size_t equals = line.find(L'=', start);
    // The '=' must lie before this field's end, or it belongs to a later field. An empty value
    // stays as it is.
    if (equals != std::wstring::npos && equals < end &&
        IsSecretField(line.substr(start, equals - start)) && end - equals - 1 > 0) {
      line.replace(equals + 1, end - equals - 1, kMask);
      // The mask can change the line's length, so the end is computed again: in "pwd=ab&x=1" it
      // moves from 6 to 9, where the '&' now stands.
      end = equals + 1 + std::wcslen(kMask);
    }
    start = end + 1;
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364 (U+20AC).
      value = (value << 6) | (next & 0x3F);
    }
    // Refuses values written with more bytes than they need, values beyond Unicode's range and
    // surrogate halves.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::wstring DecodeAnswer(std::string_view bytes, bool& utf8) {
  utf8 = IsValidUtf8(bytes);
  return utf8 ? plat::FromUtf8(bytes) : plat::WidenLatin1(bytes);
}

std::string EncodeAnswer(std::wstring_view text, bool utf8) {
  return utf8 ? plat::ToUtf8(text) : plat::NarrowLow8(text);
}

std::wstring AnswerFileText(std::string_view raw, bool& utf8) {
  utf8 = true;
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Drops only a CR directly before an LF; a lone CR stays. With the final LF removed below,
    // "a\r\nb\r\n" becomes "a\nb".
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return DecodeAnswer(text, utf8);
}

std::wstring MaskHttpSecrets(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    const bool last = end == std::wstring::npos;
    if (last) end = text.size();
    std::wstring line = text.substr(start, end - start);
    // The CR is set aside so that masking the rest of the line does not swallow it.
    const bool cr = !line.empty() && line.back() == L'\r';
    if (cr) line.pop_back();
    if (!MaskHeaderLine(line)) MaskFormFields(line);
    out += line;
    if (cr) out += L'\r';
    if (last) break;
    out += L'\n';
    start = end + 1;
  }
  return out;
}

std::wstring JsonMemberText(const web::json::value& value) {
  // Serializing a string would add quotes and escapes, so its content is taken directly; other
  // values keep their JSON form, such as null or true.
  if (value.is_string()) return plat::FromUtf8(value.as_string());
  return plat::FromUtf8(value.serialize());
}
