// Text codecs of the platform layer.
#include "platform/base/text_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

namespace plat {
namespace {

// Converts wide text, held as one code point per wchar_t, to and from UTF-8, UTF-16LE and single
// bytes. Decoding UTF-8 into a caller's buffer goes through DecodeUtf8At, which widens the leading
// ASCII and leaves everything from the first high byte on to FromUtf8. Encoding is split the same
// way, an ASCII run first and then one character at a time. Nothing here reports an error:
// malformed UTF-8 turns into this replacement character and decoding goes on behind it.
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4 bits go into the lead byte, then two groups of 6 bits
    // follow.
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

bool IsAscii(std::string_view bytes) {
  // The OR of all bytes has its high bit set if one of them had, so a single test at the end is
  // enough; an empty text counts as ASCII.
  unsigned char any = 0;
  for (const char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

namespace {

// The characters of the bytes in place of what `out` holds from `start` on.
void DecodeUtf8At(std::wstring& out, size_t start, std::string_view bytes) {
  const size_t n = bytes.size();
  // UTF-8 never decodes to more characters than it has bytes, so this room is enough for the ASCII
  // path; it is cut back when a high byte turns up.
  out.resize(start + n);
  wchar_t* wide = out.data() + start;
  const char* in = bytes.data();
  size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4);
  // Sixteen bytes at a time while none has its high bit set.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // The mask holds the high bit of each of the 16 bytes. A block with one set is left to the
    // loop below, which finds the exact byte.
    if (_mm_movemask_epi8(v) != 0) break;
    // Interleaving with zero twice widens each byte to 16 and then to 32 bits, in order, so the
    // four stores write four characters each.
    const __m128i low = _mm_unpacklo_epi8(v, zero);
    const __m128i high = _mm_unpackhi_epi8(v, zero);
    auto* to = reinterpret_cast<__m128i*>(wide + i);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      // Everything before is ASCII, so a character starts here: the rest decodes on its own.
      out.resize(start + i);
      out += FromUtf8(bytes.substr(i));
      return;
    }
    wide[i] = static_cast<wchar_t>(c);
  }
}

}  // namespace

void AssignFromUtf8(std::wstring& out, std::string_view bytes) { DecodeUtf8At(out, 0, bytes); }

void AppendFromUtf8(std::wstring& out, std::string_view bytes) {
  DecodeUtf8At(out, out.size(), bytes);
}

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string& out) {
  // The leading run of ASCII characters (most texts are nothing else) is written byte for
  // byte into room made once; the rest is encoded character by character.
  const size_t start = out.size();
  const size_t n = text.size();
  out.resize(start + n);
  char* bytes = out.data() + start;
  size_t i = 0;
  // The cast to unsigned keeps a negative wchar_t from passing as ASCII.
  for (; i < n && static_cast<uint32_t>(text[i]) < 0x80; ++i) bytes[i] = static_cast<char>(text[i]);
  // Drops the room the ASCII run did not fill; the encoded characters appended next would
  // otherwise follow a gap of zero bytes.
  out.resize(start + i);
  for (; i < n; ++i) AppendUtf8(out, static_cast<char32_t>(text[i]));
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
    // The smallest code point a sequence of this length may carry. C0 80 decodes to 0, below 0x80,
    // and is refused as an overlong form.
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
      // A continuation byte without a lead, or a lead of F8 and above: one replacement for this
      // one byte.
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    int k = 1;
    // Stops at the end of the input or at the first byte that is no continuation, so k is the
    // number of bytes that belong to this sequence.
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      // Skips only those k bytes, so the byte that broke the sequence is decoded on its own: E2 82
      // 41 gives U+FFFD and then "A". As k is at least 1, the loop moves on.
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
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      c -= 0x10000;
      put(static_cast<uint16_t>(0xD800 | (c >> 10)));
      put(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      // A lone surrogate is written unchanged here, whereas the UTF-8 encoder replaces it.
      put(static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16le(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  auto unit = [&bytes](size_t i) {
    // Low byte first. Without the casts to unsigned char, a byte from 0x80 up could be
    // sign-extended and spoil the other half.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = unit(i);
    // A high surrogate in the last unit has no partner to read, so it falls through to the plain
    // push below, as does one followed by anything but a low surrogate.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i then passes over
        // the second unit.
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::string NarrowLow8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Lossy above U+00FF: U+20AC becomes the byte AC.
  for (wchar_t w : text) out.push_back(static_cast<char>(static_cast<uint32_t>(w) & 0xFF));
  return out;
}

std::wstring WidenLatin1(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  // Through unsigned char, so that the byte E9 becomes U+00E9 and not a negative value.
  for (char ch : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace plat
