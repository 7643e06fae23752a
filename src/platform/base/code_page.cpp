// The ANSI code page of the platform layer, as the settings name it.
#include "platform/base/code_page.h"

#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace plat {
namespace {

// One ANSI code page: the character of every byte, and the byte of every character that
// is not its own byte value.
struct CodePage {
  std::array<char32_t, 256> toChar{};
  std::unordered_map<char32_t, char> toByte;
};

// The Windows code page number that the setting names ("1251", "cp1251", "windows-1251");
// 0 when it names none of the single-byte Windows code pages 1250 to 1258.
int CodePageNumber(const std::wstring& name) {
  std::wstring digits = name;
  for (const wchar_t* prefix : {L"windows-", L"cp"}) {
    const std::wstring p(prefix);
    if (digits.size() > p.size() && EqualsNoCase(digits.substr(0, p.size()), p)) {
      digits = digits.substr(p.size());
      break;
    }
  }
  if (digits.size() != 4 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) return 0;
  const int number = std::stoi(digits);
  return number >= 1250 && number <= 1258 ? number : 0;
}

// The table of a code page as iconv knows it. A byte the code page leaves undefined maps to
// the control character of the same value and back (as Windows converts them), so every byte
// round-trips.
std::unique_ptr<CodePage> LoadCodePage(int number) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("the ANSI code page " + name + " is not available through iconv");
  }
  auto page = std::make_unique<CodePage>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Code pages with combining marks (1255, 1258) hold a base letter back until the next
    // byte: the flush gives it out.
    const bool converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                           iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                           outLeft == sizeof out - 4;
    const char32_t c = converted ? static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                                         (static_cast<uint32_t>(out[3]) << 24))
                                 : static_cast<char32_t>(b);
    page->toChar[b] = c;
    if (c != static_cast<char32_t>(b)) page->toByte.emplace(c, static_cast<char>(b));
  }
  iconv_close(cd);
  return page;
}

// The code page that the setting names now, loaded once per code page. Throws when the
// setting names no Windows code page from 1250 to 1258.
const CodePage& ActiveCodePage() {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  const std::wstring name = Settings::Instance().Get(setting::kCodePage);
  const int number = name.empty() ? 1252 : CodePageNumber(name);
  if (number == 0) {
    throw std::runtime_error(InvalidSettingText(
        setting::kCodePage, name, "the ANSI code page is one of 1250 to 1258 (Windows-125x)"));
  }
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<CodePage>& page = pages[number];
  if (!page) page = LoadCodePage(number);
  return *page;
}

}  // namespace

std::string ToAnsi(std::wstring_view text) {
  const CodePage& page = ActiveCodePage();
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    const auto found = page.toByte.find(c);
    if (found != page.toByte.end()) {
      out.push_back(found->second);
    } else if (c < 0x100 && page.toChar[c] == c) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::wstring FromAnsi(std::string_view bytes) {
  const CodePage& page = ActiveCodePage();
  std::wstring out;
  out.reserve(bytes.size());
  for (char ch : bytes) out.push_back(static_cast<wchar_t>(page.toChar[static_cast<unsigned char>(ch)]));
  return out;
}

std::string CodePageSettingError() {
  try {
    ActiveCodePage();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

}  // namespace plat
