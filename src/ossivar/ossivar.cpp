// The exports of the Ossivar library. Each call builds and frees its own cipher state and
// needle; the search keeps its desktop and screen buffers for the next call (see KeptSearch). Nothing thrown inside leaves an export: an exception crossing the C boundary
// would be undefined behaviour in the host, so every export catches everything and answers as
// for a failure (an empty text, or a search that found nothing).
#include "ossivar/ossivar.h"

#include "core/vars/encrypted_value.h"
#include "core/desk/img_lib.h"
#include "core/base/qel_exception.h"
#include "platform/desktop/desktop.h"
#include "platform/base/settings.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The size of each result block of findbitmap, in 16-bit characters.
constexpr size_t kResultBlock = 16;

// The caller's zero-terminated UTF-16 text as our wide text (surrogate pairs joined).
std::wstring FromCaller(const char16_t* text) {
  std::string bytes;
  for (const char16_t* p = text; *p != 0; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xFF));
    bytes.push_back(static_cast<char>(*p >> 8));
  }
  return plat::FromUtf16le(bytes);
}

// Writes the text as UTF-16 with its terminating zero into the caller's buffer.
void ToCaller(const std::wstring& text, char16_t* out) {
  const std::string bytes = plat::ToUtf16le(text);
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  out[units] = 0;
}

// Runs one cipher export: out gets the empty text first, so that an empty key, a null
// argument or a failure inside leaves just the terminating zero; run sees the ANSI key and
// the input and returns the result.
template <typename Run>
void CipherExport(const char16_t* input, const char16_t* key, char16_t* out, Run run) {
  if (out == nullptr) return;
  out[0] = 0;
  if (input == nullptr || key == nullptr) return;
  try {
    const std::string ansiKey = WideToAnsi(FromCaller(key));
    if (ansiKey.empty()) return;
    const std::wstring result = run(ansiKey, FromCaller(input));
    ToCaller(result, out);
  } catch (CQelException* error) {
    DeleteQelException(error);
    out[0] = 0;
  } catch (...) {
    out[0] = 0;
  }
}

// The backend of the "desktop" setting when one is configured; else the X display when
// $DISPLAY names one, and the simulated desktop otherwise.
std::wstring DesktopBackend() {
  const plat::Settings& settings = plat::Settings::Instance();
  if (settings.IsConfigured(plat::setting::kDesktop)) {
    std::wstring name = settings.Get(plat::setting::kDesktop);
    if (!name.empty()) return name;
  }
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != 0 ? plat::kX11Backend : plat::kSimBackend;
}

// A number as "%d" in a zero-filled block of kResultBlock characters, copied whole.
void WriteResultBlock(int32_t value, char16_t* out) {
  if (out == nullptr) return;
  char digits[kResultBlock] = {};
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
  char16_t block[kResultBlock] = {};
  for (size_t i = 0; i < kResultBlock && digits[i] != 0; ++i) block[i] = static_cast<char16_t>(digits[i]);
  for (size_t i = 0; i < kResultBlock; ++i) out[i] = block[i];
}

// The desktop of a search is installed process-wide for the call's length; two searches at a
// time would replace each other's.
std::mutex g_searchLock;

// What the searches keep from call to call, under g_searchLock: the desktop (opening one costs
// a connection to the display and its probing, far more than a search) for as long as the
// backend and the display it was opened for stay, and the screen record, whose buffers a
// capture of the same size writes over. A desktop given up for another display is let go
// without being closed, as is the last one at the end of the process: closing a connection
// to a display that has gone away would end the host.
struct KeptSearch {
  std::wstring key;
  plat::Desktop* desktop = nullptr;
  ImgLibImage screen;
};

KeptSearch& Kept() {
  static KeptSearch* kept = new KeptSearch();
  return *kept;
}

// The desktop for this call: the kept one while its backend and display stay, else a new one.
plat::Desktop& SearchDesktop() {
  KeptSearch& kept = Kept();
  const std::wstring backend = DesktopBackend();
  const char* display = std::getenv("DISPLAY");
  const std::wstring key = backend + L"\n" + plat::FromUtf8(display != nullptr ? display : "");
  if (kept.desktop == nullptr || kept.key != key) {
    std::unique_ptr<plat::Desktop> desktop = plat::CreateDesktop(backend);
    kept.desktop = desktop.release();
    kept.key = key;
  }
  return *kept.desktop;
}

}  // namespace

extern "C" void ts_encode(const char16_t* text, const char16_t* key, char16_t* out) {
  CipherExport(text, key, out, [](const std::string& ansiKey, const std::wstring& input) {
    return plat::FromAnsi(BlowfishEncryptHex(ansiKey, WideToAnsi(input)));
  });
}

extern "C" void ts_decode(const char16_t* hex, const char16_t* key, char16_t* out) {
  CipherExport(hex, key, out, [](const std::string& ansiKey, const std::wstring& input) {
    std::wstring plain;
    return BlowfishDecryptHexW(ansiKey, plain, input);
  });
}

extern "C" int findbitmap(const char16_t* bmpPath, char16_t* x, char16_t* y) {
  int loaded = 0;
  try {
    if (bmpPath == nullptr) return 0;
    ImgLibImage needle;
    loaded = ImgLib::loadbitmap(&needle, FromCaller(bmpPath).c_str(), 0);
    if (loaded == 0) return 0;

    std::lock_guard<std::mutex> lock(g_searchLock);
    plat::Desktop& desktop = SearchDesktop();
    plat::ScopedDesktop installed(desktop);
    ImgLibImage& screen = Kept().screen;
    if (ImgLib::capturegrey(&screen, 0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()) == 0) {
      return loaded;
    }
    int32_t foundX = 0;
    int32_t foundY = 0;
    if (!ImgLib::searchexact(&needle, &screen, foundX, foundY, 0, 0, -1, -1, -1, -1, -1, -1, -1,
                             -1)) {
      return loaded;
    }
    WriteResultBlock(foundX, x);
    WriteResultBlock(foundY, y);
    return loaded;
  } catch (CQelException* error) {
    DeleteQelException(error);
  } catch (...) {
  }
  return loaded;
}
