// ImgLib::savebitmapaszip: one BMP picture as the only new entry of a zip archive, over libzip.
#include "core/desk/img_lib.h"

#include "core/base/log_manager.h"
#include "core/desk/img_lib_private.h"
#include "platform/paths.h"
#include "platform/text_codec.h"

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

  int error = 0;
  zip_t* zip = zip_open(plat::ToNativePath(archive).c_str(), ZIP_CREATE, &error);
  if (zip == nullptr) {
    Log(L"ERROR: Zip errors", 0);
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    Log(fmt::format(L"cannot open zip archive {}: {}", archive,
                    plat::FromUtf8(zip_error_strerror(&details))), 0);
    zip_error_fini(&details);
    return false;
  }
  // The buffer stays ours (freep 0) and lives until the archive is closed.
  zip_source_t* source = zip_source_buffer(zip, bmp.data(), bmp.size(), 0);
  if (source == nullptr) {
    Log(fmt::format(L"cannot add {} to zip archive {}: {}", plat::WidenLatin1(entry), archive,
                    plat::FromUtf8(zip_strerror(zip))), 0);
    zip_discard(zip);
    return false;
  }
  // A picture saved again under the same name replaces the earlier entry.
  if (zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    Log(fmt::format(L"cannot add {} to zip archive {}: {}", plat::WidenLatin1(entry), archive,
                    plat::FromUtf8(zip_strerror(zip))), 0);
    zip_source_free(source);
    zip_discard(zip);
    return false;
  }
  if (zip_close(zip) != 0) {
    Log(fmt::format(L"cannot write zip archive {}: {}", archive, plat::FromUtf8(zip_strerror(zip))), 0);
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace ImgLib
