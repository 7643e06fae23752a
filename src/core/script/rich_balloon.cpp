/*
 * Copies the texts of a step into members and drives the balloon window from them. SetText stores
 * before it looks for a window, so the texts are kept even without one; the other public
 * operations return 0 in that case and change nothing. Close and HideIfCovered go through
 * HideAndForget, which puts the mode back to 0, and from then on Show and Hide return 1 until a
 * mode is set again. Standard exceptions from the window are logged, and the step goes on.
 */
#include "core/script/rich_balloon.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "platform/base/text_codec.h"

#include <exception>

namespace {

void LogThreadProblem(const wchar_t* text) { CLogManager::GetInstance()->Write(text, kLogAlways); }

}  // namespace

int RichBalloon::SetText(const std::wstring& text1, const std::wstring& text2, bool flag) {
  std::lock_guard<std::recursive_mutex> guard(*m_pLock);
  m_Hidden = false;
  m_Text1.assign(text1);
  m_Text2.assign(text2);
  m_TextFlag = flag;
  const CScenarioCommandContainer* scenario = m_pContext ? m_pContext->GetCurrentContainer() : nullptr;
  if (scenario) {
    m_ScenarioName.assign(scenario->m_BaseName);
  } else {
    m_ScenarioName.clear();
  }
  if (!WindowExists()) return 0;
  // The repaint is the window's business; a refusal must not stop the step.
  try {
    m_hWnd->SetTexts(m_Text1, m_Text2, m_ScenarioName, m_TextFlag);
  } catch (const std::exception& e) {
    CLogManager::GetInstance()->WriteString(L"balloon repaint failed: " + plat::FromUtf8(e.what()),
                                            kLogAlways);
  }
  return 0;
}

int RichBalloon::Show() {
  std::lock_guard<std::recursive_mutex> guard(*m_pLock);
  if (!WindowExists()) return 0;
  m_Hidden = false;
  if (m_Mode == 0) return 1;
  try {
    // The picture part lies left of the anchor and is as wide as the window is high. With anchor x
    // 500, height 40 and text width 200, the window starts at 460 and is 240 wide, so the text
    // still begins at 500.
    m_hWnd->ShowTopmostAt(m_AnchorX - m_WindowHeight, m_AnchorY, m_TextWidth + m_WindowHeight,
                          m_WindowHeight);
    if (m_Mode == 2 && m_pPictureControl) m_pPictureControl->ShowImage(m_hPicture);
  } catch (...) {
    LogThreadProblem(L"ERROR: Problem in RichBalloon thread(code: 2)");
  }
  return 0;
}

int RichBalloon::Hide() {
  std::lock_guard<std::recursive_mutex> guard(*m_pLock);
  if (!WindowExists()) return 0;
  if (m_Mode == 0) return 1;
  try {
    m_hWnd->Hide();
    // Reached only when the window did not throw, so a failed hide leaves the mark as it was.
    m_Hidden = true;
  } catch (...) {
    LogThreadProblem(L"ERROR: Problem in RichBalloon thread(code: 3)");
  }
  return 0;
}

// Takes no lock and tests no window; the callers have done both. If the hide throws, picture and
// mode stay unchanged.
void RichBalloon::HideAndForget() {
  m_hWnd->Hide();
  m_hPicture = 0;
  m_Mode = 0;
}

int RichBalloon::Close() {
  std::lock_guard<std::recursive_mutex> guard(*m_pLock);
  if (!WindowExists() || (m_Mode != 1 && m_Mode != 2)) return 0;
  try {
    HideAndForget();
  } catch (...) {
    LogThreadProblem(L"ERROR: Problem in RichBalloon thread(code: 4)");
  }
  return 0;
}

int RichBalloon::HideIfCovered(int32_t x, int32_t y) {
  std::lock_guard<std::recursive_mutex> guard(*m_pLock);
  if (!WindowExists() || x <= m_AnchorX || y <= m_AnchorY) return 0;
  try {
    HideAndForget();
    m_Hidden = true;
  } catch (...) {
    LogThreadProblem(L"ERROR: Problem in RichBalloon thread(code: 5)");
  }
  return 0;
}
