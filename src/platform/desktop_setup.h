// The desktop options the programs share (--desktop sim|x11, --scene FILE, --journal FILE)
// and the start of the desktop they choose.
#pragma once

#include "platform/desktop.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace plat {

struct DesktopOptions {
  std::wstring backend;  ///< "sim", "x11", or empty for the setting's choice
  std::string scene;     ///< native paths, absolute once taken
  std::string journal;
};

/// Takes one of the three options with its value (asked for through `value`, which throws
/// when there is none); false when the argument is none of them. A backend other than sim or
/// x11, or a scene or journal for x11, throws std::invalid_argument with the message to show.
bool TakeDesktopOption(const std::string& arg, const std::function<std::string()>& value,
                       DesktopOptions& options);
/// Checks the options together (a scene or journal belongs to the sim desktop).
void CheckDesktopOptions(const DesktopOptions& options);
/// Puts the options into the settings and creates the desktop they name (sim when none);
/// throws DesktopError when it cannot start.
std::unique_ptr<Desktop> StartDesktop(const DesktopOptions& options);

}  // namespace plat
