/*
 * Turns the desktop arguments of a command line into a running desktop. TakeDesktopOption fills a
 * DesktopOptions one argument at a time, CheckDesktopOptions judges the whole set and settles the
 * backend, and StartDesktop writes the result into Settings before creating the desktop. The check
 * belongs after the last argument, because --scene may come before the --desktop it has to agree
 * with.
 */
#include "platform/desktop/desktop_setup.h"

#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>

namespace plat {
namespace {

// The list's own spelling of a backend name, or the usage error.
std::wstring KnownBackend(const std::wstring& name) {
  const DesktopBackend* row = FindDesktopBackend(name);
  if (row == nullptr) throw std::invalid_argument(UnknownDesktopBackend(name));
  // Returning the row's name instead of the argument keeps the list's spelling in options.backend,
  // which CheckDesktopOptions compares with kX11Backend.
  return row->name;
}

}  // namespace

bool TakeDesktopOption(const std::string& arg, const std::function<std::string()>& value,
                       DesktopOptions& options) {
  if (arg == "--desktop") {
    options.backend = KnownBackend(FromUtf8(value()));
  } else if (arg == "--scene") {
    options.scene = AbsoluteNative(value());
  } else if (arg == "--journal") {
    options.journal = AbsoluteNative(value());
  } else {
    // value() has not been called here, so the caller can still offer the argument to another
    // parser.
    return false;
  }
  return true;
}

void CheckDesktopOptions(DesktopOptions& options) {
  if ((!options.scene.empty() || !options.journal.empty()) && options.backend == kX11Backend)
    throw std::invalid_argument("--scene and --journal belong to the sim desktop");
  if (!options.backend.empty()) return;
  const std::wstring configured = Settings::Instance().Get(setting::kDesktop);
  if (configured.empty()) {
    options.backend = DefaultDesktopBackend().name;
    return;
  }
  const DesktopBackend* row = FindDesktopBackend(configured);
  if (row == nullptr) {
    std::string known;
    for (const DesktopBackend& backend : DesktopBackends())
      known += (known.empty() ? "" : ", ") + ToUtf8(backend.name);
    throw InvalidSetting(
        InvalidSettingText(setting::kDesktop, configured, "the desktop backend is one of " + known));
  }
  options.backend = row->name;
}

std::string DesktopUsage() {
  std::string usage = "  --desktop NAME       desktop backend (default: the desktop setting, else " +
                      ToUtf8(DefaultDesktopBackend().name) + "):\n";
  // Names are padded to five columns: "sim" gets two spaces before its description, while a name
  // of five letters or more would run into it.
  for (const DesktopBackend& row : DesktopBackends())
    usage += fmt::format("                         {:<5}{}\n", ToUtf8(row.name), row.description);
  usage += "  --scene FILE, --journal FILE\n"
           "                       the scene and the journal of the sim desktop\n";
  return usage;
}

std::unique_ptr<Desktop> StartDesktop(const DesktopOptions& options) {
  Settings& settings = Settings::Instance();
  // Only options that were given override, so an absent one leaves the configured setting in
  // force. All overrides must precede CreateDesktop, since the sim desktop reads its scene and
  // journal from Settings.
  if (!options.backend.empty()) settings.Override(setting::kDesktop, options.backend);
  if (!options.scene.empty()) settings.Override(L"desktopscene", FromUtf8(options.scene));
  if (!options.journal.empty()) settings.Override(L"desktopjournal", FromUtf8(options.journal));
  const std::wstring backend = settings.Get(setting::kDesktop);
  return CreateDesktop(backend.empty() ? std::wstring(DefaultDesktopBackend().name) : backend);
}

}  // namespace plat
