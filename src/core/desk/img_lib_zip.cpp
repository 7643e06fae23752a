// ImgLib::savebitmapaszip: one BMP picture as the only new entry of a zip archive, over libzip.
#include "core/desk/img_lib.h"

#include "core/base/log_manager.h"
#include "core/desk/img_lib_private.h"
#include "core/base/zip_memory.h"
#include "platform/base/safe_file.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

#include <zip.h>

#include <fmt/xchar.h>

#include <string>

namespace ImgLib {


namespace {

// The part of a name after its last folder separator.
std::string LastComponent(const std::string& name) {
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

bool savebitmapaszip(ImgLibImage* image, const wchar_t* path, const wchar_t* entryName) {
  if (!detail::CheckSavable(image, path, L"savebitmapaszip")) return false;

  const std::wstring archive = std::wstring(path) + L".zip";
  const std::string base = entryName != nullptr && entryName[0] != L'\0' ? plat::NarrowLow8(entryName)
                                                                         : plat::NarrowLow8(path);
  const std::string entry = LastComponent(base + ".bmp");
  const std::string bmp = EncodeBmp(*image);

  // The archive is read, changed and written whole by the player: a link planted in its
  // place is refused, a new archive is the user's own (0600), and a crash leaves the old one.
  const std::string native = plat::ToNativePath(archive);
  std::string old, why;
  if (!plat::CheckOwnedOrMissing(native, why) ||
      (plat::CheckRegularInput(native, why) && !plat::ReadRegularInput(native, old, why))) {
    Log(L"ERROR: Zip errors", kLogAlways);
    Log(fmt::format(L"cannot open zip archive {}: {}", archive, plat::FromUtf8(why)), kLogAlways);
    return false;
  }
  std::string bytes;
  const bool edited = EditZipInMemory(
      old,
      [&](zip_t* zip, std::string& reason) {
        // The buffer stays ours (freep 0) and lives until the archive is closed.
        zip_source_t* source = zip_source_buffer(zip, bmp.data(), bmp.size(), 0);
        // A picture saved again under the same name replaces the earlier entry.
        if (source == nullptr || zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
          reason = "cannot add " + entry + ": " + zip_strerror(zip);
          if (source != nullptr) zip_source_free(source);
          return false;
        }
        return true;
      },
      bytes, why);
  if (!edited) {
    Log(L"ERROR: Zip errors", kLogAlways);
    Log(fmt::format(L"cannot write zip archive {}: {}", archive, plat::FromUtf8(why)), kLogAlways);
    return false;
  }
  if (!plat::ReplaceOwnedFile(native, bytes, why)) {
    Log(fmt::format(L"cannot write zip archive {}: {}", archive, plat::FromUtf8(why)), kLogAlways);
    return false;
  }
  return true;
}

}  // namespace ImgLib
