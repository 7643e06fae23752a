// The desktop options the programs share (--desktop NAME, --scene FILE, --journal FILE), their
// usage lines, and the start of the desktop they choose.
#pragma once

#include "platform/desktop/desktop.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace plat {

struct DesktopOptions {
  std::wstring backend;  ///< a name of the backend list; empty until CheckDesktopOptions
  std::string scene;     ///< native paths, absolute once taken
  std::string journal;
};

/// Takes one of the three options with its value (asked for through `value`, which throws
/// when there is none); false when the argument is none of them. A backend the list does not
/// hold, or a scene or journal for x11, throws std::invalid_argument with the message to show.
bool TakeDesktopOption(const std::string& arg, const std::function<std::string()>& value,
                       DesktopOptions& options);
/// Checks the options together (a scene or journal belongs to the sim desktop) and settles the
/// backend: the option's, else the "desktop" setting's (KESTRIX_DESKTOP), else the list's
/// first. A setting the list does not hold throws InvalidSetting (settings.h), naming the
/// setting, its value and the list's names; both are usage errors.
void CheckDesktopOptions(DesktopOptions& options);
/// The usage lines of the three options, one line per backend of the list.
std::string DesktopUsage();
/// Puts the options into the settings and creates the desktop they name (sim when none);
/// throws DesktopError when it cannot start.
std::unique_ptr<Desktop> StartDesktop(const DesktopOptions& options);

}  // namespace plat
