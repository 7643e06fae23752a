// The input window of the desktop: a small window with one or two message texts, an edit box
// and an OK button, which the dialog-box action shows to ask the person at the desktop for a
// text. Message boxes themselves are Desktop::MessageBox. The window waits for the person's
// events (OK, close, the time-out); it never polls.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

/// Sizes and places of the input window, in pixels (client coordinates for the controls, which
/// all sit at x = 10).
struct InputWindowLayout {
  int textWidth = 0;       // width of the message texts and the edit box
  int windowWidth = 0;
  int windowHeight = 0;
  int message1Height = 0;  // message 1 at y = 10
  int message2Height = 0;  // message 2 at y = message2Y, only when it has text
  int editY = 0;           // the edit box, textWidth x 25
  int message2Y = 0;
  int buttonY = 0;         // the OK button, 50 x 20
};

struct InputWindowRequest {
  std::wstring className;  // the window class registered for this window
  std::wstring title;
  std::wstring message1;
  std::wstring message2;
  uint32_t timeoutMs = 0;  // 0: no time-out
  InputWindowLayout layout;
};

enum class InputWindowOutcome {
  kOk,              //!< the OK button was pressed
  kClosed,          //!< the window was closed without OK
  kTimedOut,        //!< the time-out closed the window
  kRegisterFailed,  //!< the window class could not be registered
  kCreateFailed,    //!< the window could not be created
};

struct InputWindowResult {
  InputWindowOutcome outcome = InputWindowOutcome::kCreateFailed;
  std::wstring input;  // the last non-empty text the edit box held
};

/// The service that shows input windows; one window at a time.
class InputWindows {
 public:
  virtual ~InputWindows() = default;
  /// Shows the window, waits until it is closed and tells how. Failures are outcomes, never
  /// exceptions.
  virtual InputWindowResult Run(const InputWindowRequest& request) = 0;
};

/// The installed service; else, on the simulated desktop, the simulated input windows
/// (answers from the "siminputanswers" setting, see sim_message_box.h); on the x11 desktop
/// small X windows of ours; on any other backend a service whose windows cannot be created.
InputWindows& GetInputWindows();
/// Installs a service (not owned); null returns to the default.
void SetInputWindows(InputWindows* service);

}  // namespace plat
