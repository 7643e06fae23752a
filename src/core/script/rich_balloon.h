// The balloon as the player drives it: the two texts of the step being played and the name of
// the scenario, shown in a small top-most window that the host creates and paints. The player
// hides it before every screen capture and before the mouse acts on the area it covers, and
// shows it again afterwards. Two threads meet here (the player's and the balloon's painting
// thread): every operation holds the balloon's lock from its first to its last access, and
// the host takes the same lock while it reads the members.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/desktop/balloon.h"

class CPlayerContext;

class RichBalloon {
 public:
  RichBalloon() = default;
  RichBalloon(const RichBalloon&) = delete;
  RichBalloon& operator=(const RichBalloon&) = delete;

  /// Stores the texts and the flag, clears the hidden mark and takes the base name of the
  /// innermost running scenario (empty without one); the window repaints from them. Shows
  /// and moves nothing. Returns 0. The texts are copied into the balloon's own, whose memory
  /// serves from step to step.
  int SetText(const std::wstring& text1, const std::wstring& text2, bool flag);
  /// Shows the window top-most at its place and, in mode 2, its picture. Returns 1 in mode 0
  /// (nothing to show), else 0; a refusal of the window is logged, never passed on.
  int Show();
  /// Hides the window and marks it hidden. Returns 1 in mode 0, else 0.
  int Hide();
  /// Hides a message or picture being shown, forgets the picture and enters mode 0.
  int Close();
  /// Hides and closes the balloon when the point lies right of and below its anchor (a point
  /// on the anchor's row or column leaves it alone).
  int HideIfCovered(int32_t x, int32_t y);
  /// Whether texts given to the balloon will be seen: false only for a window that shows them
  /// to nobody (a balloon without a window keeps them for the host to read).
  bool ShowsTexts() const { return !WindowExists() || m_hWnd->ShowsTexts(); }

  std::recursive_mutex* m_pLock = &m_ownLock;
  bool m_WindowCreated = false;
  bool m_Hidden = false;
  int32_t m_Mode = 0;  //!< 0 nothing, 1 a text message, 2 a message with a picture
  int32_t m_TextWidth = 0;
  int32_t m_WindowHeight = 0;  //!< also the width of the picture part
  int32_t m_AnchorX = 0;       //!< screen point of the text part's top-left corner
  int32_t m_AnchorY = 0;
  plat::PictureHandle m_hPicture = 0;
  plat::BalloonWindow* m_hWnd = nullptr;
  plat::BalloonPicture* m_pPictureControl = nullptr;
  CPlayerContext* m_pContext = nullptr;
  std::wstring m_ScenarioName;
  std::wstring m_Text1;
  std::wstring m_Text2;
  bool m_TextFlag = false;

 private:
  bool WindowExists() const { return m_WindowCreated && m_hWnd != nullptr; }
  /// Hides the window, forgets the picture and enters mode 0.
  void HideAndForget();

  std::recursive_mutex m_ownLock;
};
