/*
 * Turns command-line arguments into desktop options and those into a running desktop. A caller
 * feeds arguments one by one to TakeDesktopOption, runs CheckDesktopOptions after the last, since
 * the options may come in any order, and then calls StartDesktop, which hands the choices on
 * through the shared Settings.
 */
#include "platform/desktop_setup.h"

#include "platform/settings.h"
#include "platform/text_codec.h"

#include <filesystem>

namespace plat {
namespace {

std::string AbsoluteNative(const std::string& native) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(native, ec);
  // If the path can't be made absolute, the input comes back unchanged. Normalising works on text
  // alone: /a/../b becomes /b.
  return ec ? native : absolute.lexically_normal().string();
}

}  // namespace

bool TakeDesktopOption(const std::string& arg, const std::function<std::string()>& value,
                       DesktopOptions& options) {
  if (arg == "--desktop") {
    const std::string name = value();
    if (name != "sim" && name != "x11")
      throw std::invalid_argument("--desktop is sim or x11, not \"" + name + "\"");
    options.backend = FromUtf8(name);
  } else if (arg == "--scene") {
    options.scene = AbsoluteNative(value());
  } else if (arg == "--journal") {
    options.journal = AbsoluteNative(value());
  } else {
    return false;
  }
  return true;
}

void CheckDesktopOptions(const DesktopOptions& options) {
  if ((!options.scene.empty() || !options.journal.empty()) && options.backend == L"x11")
    throw std::invalid_argument("--scene and --journal belong to the sim desktop");
}

std::unique_ptr<Desktop> StartDesktop(const DesktopOptions& options) {
  Settings& settings = Settings::Instance();
  // Empty options override nothing, so the settings' own values stay in force.
  if (!options.backend.empty()) settings.Override(setting::kDesktop, options.backend);
  if (!options.scene.empty()) settings.Override(L"desktopscene", FromUtf8(options.scene));
  if (!options.journal.empty()) settings.Override(L"desktopjournal", FromUtf8(options.journal));
  const std::wstring backend = settings.Get(setting::kDesktop);
  return CreateDesktop(backend.empty() ? std::wstring(L"sim") : backend);
}

}  // namespace plat
