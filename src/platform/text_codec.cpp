// Text codecs of the platform layer.
#include "platform/text_codec.h"

#include <array>
#include <cstdint>

namespace plat {
namespace {

// Written for surrogates and values past U+10FFFF in UTF-8 output, and for malformed sequences in
// UTF-8 input, so these conversions go on instead of failing.
constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F. The undefined ones keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Splits the code point into six-bit groups behind a lead byte that tells the length. U+20AC takes
// the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// ORs all bytes together, so one byte with its top bit set shows in the result. Empty input counts
// as ASCII.
bool IsAscii(std::string_view bytes) {
  unsigned char any = 0;
  for (const char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(w));
}

std::wstring FromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int len = 0;
    char32_t c = 0;
    // The smallest code point that needs this length. A smaller result is an overlong form: C0 80
    // decodes to 0, below 0x80, and is replaced.
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // k counts the bytes that belonged to the sequence, so decoding resumes at the byte that broke
    // it: E2 82 41 gives one U+FFFD and then "A".
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += k;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

std::string ToUtf16le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = kReplacement;
    // Characters past U+FFFF become a surrogate pair, ten bits in each half. U+1F600 less 0x10000
    // is 0xF600, giving D83D and DE00, stored low byte first as 3D D8 00 DE.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<uint16_t>(0xD800 | (c >> 10)));
      put(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16le(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is ignored: five bytes hold two units.
  const size_t units = bytes.size() / 2;
  auto unit = [&bytes](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner is kept as it is; ToUtf16le writes it back unchanged.
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::string ToAnsi(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // What Windows-1252 cannot hold becomes "?". Otherwise the table index gives the byte: U+20AC
    // is at index 0, so it becomes 0x80.
    char byte = '?';
    for (size_t i = 0; i < kCp1252High.size(); ++i) {
      if (kCp1252High[i] == c) {
        byte = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

std::wstring FromAnsi(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Only 0x80 to 0x9F differ from Latin-1; the other bytes equal their code points.
    if (b >= 0x80 && b < 0xA0) {
      out.push_back(static_cast<wchar_t>(kCp1252High[b - 0x80]));
    } else {
      out.push_back(static_cast<wchar_t>(b));
    }
  }
  return out;
}

// Keeps the low eight bits and drops the rest without a mark: U+0141 becomes 0x41, "A". Text made
// by WidenLatin1 comes back byte for byte.
std::string NarrowLow8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) out.push_back(static_cast<char>(static_cast<uint32_t>(w) & 0xFF));
  return out;
}

std::wstring WidenLatin1(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  // Going through unsigned char keeps bytes from 0x80 up positive where char is signed; 0xE9 must
  // become U+00E9.
  for (char ch : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace plat
