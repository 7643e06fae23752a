// The find-word action: parameters, the attempt loop with its time limit and repeat keys, and
// the click at the found text.
#include "recognition/find_word.h"

#include <algorithm>
#include <filesystem>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/key_names.h"
#include "core/desk/keyboard_input.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/desktop.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_action_support.h"
#include "recognition/ocr_engine.h"

namespace {

// Elapsed milliseconds on the steady clock, never below 1. With a time limit of 0 the first miss
// gives 1 > 0, so the attempt loop ends instead of running on within the same millisecond.
int64_t Since(int64_t start) {
  return std::max<int64_t>(1, plat::GetClock().SteadyMillis() - start);
}

// Balloon mode 2 and a player without a balloon are both skipped, so callers can pair this with
// ShowBalloon without checks of their own.
void HideBalloon(CPlayerContext* player) {
  if (player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) player->m_pBalloon->Hide();
}
void ShowBalloon(CPlayerContext* player) {
  if (player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) player->m_pBalloon->Show();
}

// Gives null when no container is current, so the caller has to test the result before writing to
// it.
CAnchor* CurrentAnchor(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  return scenario == nullptr ? nullptr : scenario->GetCurrentAnchor();
}

}  // namespace

// The two reads above the loop count as the first two requests, and each size is asked for again
// only while it is 0. With both at 0 the loop sleeps four times (400 ms) before it gives up; with
// one at 0, eight times (800 ms). A size may still be 0 afterwards.
CFindWord::CFindWord() {
  plat::Desktop& desktop = plat::GetDesktop();
  m_ScreenHeight = desktop.ScreenHeight();
  m_ScreenWidth = desktop.ScreenWidth();
  for (int requests = 2; requests < 10 && (m_ScreenHeight == 0 || m_ScreenWidth == 0);) {
    plat::GetClock().SleepMs(100);
    if (m_ScreenHeight == 0) m_ScreenHeight = desktop.ScreenHeight(), ++requests;
    if (m_ScreenWidth == 0 && requests < 10) m_ScreenWidth = desktop.ScreenWidth(), ++requests;
  }
}

// Blank runs are collapsed before the bars are joined: "A  ||  B" becomes "a || b", then "a|| b",
// then "a||b". Only the space character counts as a blank here, and case is folded for ASCII
// letters only.
std::wstring CFindWord::MakeSearchText(const std::wstring& displayText) {
  std::wstring text = plat::ToLowerAscii(displayText);
  std::wstring collapsed;
  for (wchar_t c : text) {
    if (c == L' ' && !collapsed.empty() && collapsed.back() == L' ') continue;
    collapsed.push_back(c);
  }
  // After the collapsing at most one blank stands on each side of the bars, so replacing three
  // characters on either side is enough.
  if (size_t at = collapsed.find(L" ||"); at != std::wstring::npos) collapsed.replace(at, 3, L"||");
  if (size_t at = collapsed.find(L"|| "); at != std::wstring::npos) collapsed.replace(at, 3, L"||");
  return collapsed;
}

// Each value gets its default before its attribute is read, so loading again does not carry over
// optional values from an earlier load. The checks run after the area and the text are complete.
void CFindWord::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  std::wstring text;
  parser->GetAttribute(node, L"stringtofind", text, false, true);
  m_AnchorMode = L"none";
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  m_UsePreviousOutput = 0;
  parser->GetIntAttribute(node, L"usepreviousoutput", m_UsePreviousOutput);
  m_Language.clear(), m_OcrType.clear(), m_IncludedChars.clear(), m_ExcludedChars.clear();
  parser->GetAttribute(node, L"language", m_Language, true, true);
  parser->GetAttribute(node, L"ocrtype", m_OcrType, true, true);
  parser->GetAttribute(node, L"incchars", m_IncludedChars, false, true);
  parser->GetAttribute(node, L"exchars", m_ExcludedChars, false, true);
  m_Contrast = 0;
  parser->GetIntAttribute(node, L"colortolerance", m_Contrast);

  // Both ends of the area are inclusive, so this default takes in one column and one row more than
  // the screen has: a width of 1920 gives columns 0 to 1920, which is 1921.
  m_Area = OcrArea{0, m_ScreenWidth, 0, m_ScreenHeight};
  m_Dx = 0, m_Dy = 0;
  m_XVar.clear(), m_YVar.clear();
  xml::Node child;
  if (parser->FindChildElement(node, L"textareactrl", child) && child) {
    parser->GetIntAttribute(child, L"xstart", m_Area.xStart);
    parser->GetIntAttribute(child, L"xend", m_Area.xEnd);
    parser->GetIntAttribute(child, L"ystart", m_Area.yStart);
    parser->GetIntAttribute(child, L"yend", m_Area.yEnd);
  }
  if (parser->FindChildElement(node, L"coordstwice", child) && child) {
    parser->GetIntAttribute(child, L"dx", m_Dx);
    parser->GetIntAttribute(child, L"dy", m_Dy);
  }
  if (parser->FindChildElement(node, L"coordvars", child) && child) {
    parser->GetAttribute(child, L"xvar", m_XVar, false, true);
    parser->GetAttribute(child, L"yvar", m_YVar, false, true);
  }
  std::wstring config;
  parser->GetAttribute(node, L"ocrconfig", config, false, true);
  ParseOcrObjectParams(config, m_OcrObject.m_TessParams, m_OcrObject.m_SobelParams,
                       m_OcrObject.m_OcrParams, StepSecretsMasked(parser, config));

  // The display text keeps its case for messages and the log; only m_SearchText is normalized for
  // matching.
  m_DisplayText = TrimBlanks(text);
  if (m_DisplayText.empty()) FailOcrAction(L"'Text To Find' parameter is empty.");
  m_SearchText = TrimBlanks(MakeSearchText(m_DisplayText));
  std::wstring shownSearch = m_SearchText;
  parser->MaskStepSecrets(shownSearch);  // a word built from a secret is logged masked
  LogOcr(L"String to find: " + shownSearch, kLogInfo);
  // With inclusive ends, 10 to 12 is 3 pixels and passes, while 10 to 11 is 2 and is refused.
  // Swapped ends give zero or less and are refused by the same test.
  if (m_Area.xEnd - m_Area.xStart + 1 < 3 || m_Area.yEnd - m_Area.yStart + 1 < 3) {
    FailOcrAction(L"search area is too small to find a word ");
  }
  // Only 1 to 99 is kept; anything else, such as 150, falls back to the default of 0.
  if (m_Contrast < 1 || m_Contrast > 99) m_Contrast = 0;
  // A missing click parameter does not stop the step from loading: the error is deleted here
  // because it is not passed on, and Execute reports the empty attribute if the click then fails.
  // Errors of other types still leave this method.
  try {
    m_Click.LoadClick(parser, node);
  } catch (CQelException* error) {
    if (error->GetType() != CQelException::kParameterNotDefined) throw;
    DeleteQelException(error);
  }
  m_RepeatKey = L"Enter";
  parser->GetAttribute(node, L"repaction", m_RepeatKey, true, true);
  m_SleepTime = 1000;
  parser->GetIntAttribute(node, L"sleeptime", m_SleepTime);
  // The attribute counts key presses, the member counts rounds: 2 is stored as 3, and the loop in
  // Execute then presses the key at most twice. The default 0 gives one round and no key press.
  int32_t repeats = 0;
  parser->GetIntAttribute(node, L"reptimes", repeats);
  m_RepeatCount = repeats + 1;
  m_TimeLimit = 1000;
  parser->GetIntAttribute(node, L"timeout", m_TimeLimit);
  // This wait is given in seconds and stored in milliseconds, unlike the sleep time and the
  // timeout, which are used as read.
  int32_t repeatWait = 1;
  parser->GetIntAttribute(node, L"repwait", repeatWait);
  m_RepeatWait = repeatWait * 1000;
  m_OcrEngine = 3;
  parser->GetIntAttribute(node, L"ocrengine", m_OcrEngine);
  if (m_OcrEngine < 0 || m_OcrEngine > 3) m_OcrEngine = 3;
  m_IncludedChars = RemoveRepeatedChars(m_IncludedChars);
  m_ExcludedChars = RemoveRepeatedChars(m_ExcludedChars);
  if (!m_IncludedChars.empty()) {
    LogOcr(L"Search only for the following Characters in OCR: " + m_IncludedChars, kLogUltra);
  }
  if (!m_ExcludedChars.empty()) {
    LogOcr(L"Exclude the following Characters in OCR: " + m_ExcludedChars, kLogUltra);
  }
}

std::wstring CFindWord::GetLogDescription() { return L"Find Text in Image " + m_DisplayText; }

// The limit is shown in whole seconds, rounded down: 2500 ms reads as 2s. A limit of 0 or less
// adds no timeout to the text.
std::wstring CFindWord::GetBalloonText() {
  std::wstring text = GetLogDescription();
  if (m_TimeLimit >= 1) text += L" - timeout after " + std::to_wstring(m_TimeLimit / 1000) + L"s";
  return text;
}

// A name that has a hold-key code is sent as one press and one release of that key. Any other name
// is translated and typed through the keyboard input, so both single keys and key texts work.
void CFindWord::PressRepeatKey() {
  if (const int32_t vk = GetHoldKeyCode(m_RepeatKey, L"NO"); vk != 0) {
    plat::Desktop& desktop = plat::GetDesktop();
    desktop.KeyEvent(static_cast<uint8_t>(vk), 0, plat::keyflag::kExtended);
    desktop.KeyEvent(static_cast<uint8_t>(vk), 0,
                     plat::keyflag::kExtended | plat::keyflag::kKeyUp);
    return;
  }
  CKeyboardInput keyboard;
  keyboard.SendKeys(TranslateKeyName(m_RepeatKey));
}

// One capture and one search. On success fx and fy are pixels within the capture, not on the
// screen; Execute adds the area's origin. False is an ordinary miss that the loop may retry,
// whereas a failed capture is an error.
bool CFindWord::Attempt(CPlayerContext* player, int& fx, int& fy) {
  OcrState& state = OcrStateOf(player);
  if (m_UsePreviousOutput != 0 && !state.previousOcrOutput.empty() &&
      std::filesystem::exists(plat::ToUtf8(state.previousOcrOutput))) {
    // Reusing an earlier hOCR output is not settled: the attempt counts as not found.
    LogOcr(L"** Using Previous OCR Output from: " + state.previousOcrOutput, kLogInfo);
    return false;
  }
  const int width = m_Area.xEnd - m_Area.xStart + 1;
  const int height = m_Area.yEnd - m_Area.yStart + 1;
  // The balloon's text contains the text being looked for, so a balloon left inside the area could
  // be read as the match. It is shown again as soon as the picture is taken, before the slower
  // reading starts.
  HideBalloon(player);
  cv::Mat capture = imgUtils_captureScreen(m_Area.xStart, m_Area.yStart, width, height, nullptr);
  ShowBalloon(player);
  if (capture.empty()) FailOcrAction(L"Cannot capture the image");
  LogOcr(L"** Captured Desktop Screenshot with search area.", kLogUltra);
  // The ends are stored one past the last pixel, in the order x start, x end, y start, y end: an
  // area of 10 to 19 is kept as 10 and 20.
  state.lastSearchArea[0] = m_Area.xStart;
  state.lastSearchArea[1] = m_Area.xEnd + 1;
  state.lastSearchArea[2] = m_Area.yStart;
  state.lastSearchArea[3] = m_Area.yEnd + 1;
  LogOcr(L"** Using new OCR process logic. ", kLogInfo);
  return FindTextOnScreen(capture, fx, fy, player);
}

// Sets up the engine, moves the area to its anchor, then repeats Attempt until the text is found
// or the time is up. A hit is turned into screen coordinates, published through the anchor, the
// variables and the report, and then clicked. Child steps run last, and only after a click that
// raised no error.
void CFindWord::Execute(CPlayerContext* player) {
  try {
    UpdateOcrEngine(player, m_Language, m_OcrEngine, m_OcrType, m_IncludedChars, m_ExcludedChars);
  } catch (CQelException*) {
    // The engine's own failure does not say that the step never named a language.
    if (m_Language.empty()) {
      LogOcr(L"[ERROR]: the find-word step has no \"language\" attribute, or it is empty: "
             L"name the OCR language (such as \"english\")",
             kLogInfo);
    }
    throw;
  }

  if (m_AnchorMode == L"parent") {
    const bool wholeScreen = m_Area.xStart == 0 && m_Area.xEnd == m_ScreenWidth - 1 && m_Area.yStart == 0 &&
                             m_Area.yEnd == m_ScreenHeight - 1;
    if (!wholeScreen) {
      int32_t ax = 0, ay = 0;
      CurrentAnchorOffset(player, ax, ay);
      m_Area.Shift(ax, ay);
      LogOcr(L"(" + std::to_wstring(m_Area.xStart) + L", " + std::to_wstring(m_Area.yStart) +
                 L") +  Parent Anchor: (" + std::to_wstring(ax) + L", " + std::to_wstring(ay) +
                 L")",
             kLogUltra);
    }
  } else if (m_AnchorMode == L"mouse") {
    ShiftByMouse(m_Area);
  }
  // The report gets the area after the anchor shift, with its ends one past the last pixel.
  SetReportChildAttributes(L"textareactrl", {{L"xstart", std::to_wstring(m_Area.xStart)},
                                             {L"ystart", std::to_wstring(m_Area.yStart)},
                                             {L"xend", std::to_wstring(m_Area.xEnd + 1)},
                                             {L"yend", std::to_wstring(m_Area.yEnd + 1)}});

  // When the key may be pressed, the first limit is at least one repeat wait. A timeout of 1000
  // with a wait of 5000 gives 5000, and the first press is due after that same time because gap
  // starts equal to limit.
  int64_t limit = m_TimeLimit;
  if (m_RepeatCount > 1) limit = std::max(m_RepeatWait, m_TimeLimit);
  int attempt = 1;
  const int64_t start = plat::GetClock().SteadyMillis();
  int64_t lastRepeat = start;
  int64_t gap = limit;
  LogOcr(L"OCR using Contrast ratio: " + std::to_wstring(m_Contrast), kLogUltra);
  int fx = 0, fy = 0;
  bool found = false;
  // The time is checked only after an attempt and its sleep, so at least one attempt is made, and
  // a running attempt is not cut short by the limit.
  for (;;) {
    if (Attempt(player, fx, fy)) {
      found = true;
      break;
    }
    // A negative sleep time is raised to 0 first; cast to unsigned, -1 would become a wait of more
    // than four billion milliseconds.
    player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
    // This stands before the limit check so that a due press extends the limit instead of the loop
    // ending. Since limit counts from start, the time already used is added: a press at 5200 ms
    // with a wait of 5000 moves it to about 10200.
    if (attempt < m_RepeatCount && Since(lastRepeat) >= gap) {
      PressRepeatKey();
      lastRepeat = plat::GetClock().SteadyMillis();
      ++attempt;
      gap = m_RepeatWait;
      limit = m_RepeatWait + Since(start);
    }
    if (Since(start) > limit) break;
  }
  if (!found) {
    const std::wstring message = L"Cannot find the text: \"" + m_DisplayText + L"\"";
    if (!m_IncludedChars.empty() || !m_ExcludedChars.empty()) {
      EditText(Text::kDetails) = message;
      if (!m_IncludedChars.empty()) EditText(Text::kDetails) += L"; Include Characters: '" + m_IncludedChars + L"'";
      if (!m_ExcludedChars.empty()) EditText(Text::kDetails) += L"; Exclude Characters: '" + m_ExcludedChars + L"'";
    }
    FailOcrAction(message);
  }
  // From capture pixels to the screen: a hit at 40 in an area starting at 100, with an offset of
  // 5, gives 145.
  const int x = fx + m_Dx + m_Area.xStart;
  const int y = fy + m_Dy + m_Area.yStart;
  // The anchor and the variables are written before the click, so they hold the new position for
  // the child steps and keep it even when the click fails.
  if (CAnchor* anchor = CurrentAnchor(player)) {
    anchor->m_X = x;
    anchor->m_Y = y;
    anchor->m_IsSet = true;
  }
  CVariableManager* variables = player->GetVariableManager();
  if (!m_XVar.empty()) {
    variables->SetVariable(m_XVar, std::to_wstring(x), L"script", L"string", L"", true);
  }
  if (!m_YVar.empty()) {
    variables->SetVariable(m_YVar, std::to_wstring(y), L"script", L"string", L"", true);
  }
  desk::PlaceCursor(x, y);
  AddReportChild(L"exec_mouse_coords", {{L"exec_x", std::to_wstring(x)},
                                        {L"exec_y", std::to_wstring(y)},
                                        {L"exec_step", std::to_wstring(m_Step)}});
  // Hidden so that the click reaches the window below and not the balloon; the handler for a
  // failed click shows it again before passing the error on.
  HideBalloon(player);
  try {
    m_Click.Click(player, m_Step);
  } catch (...) {
    ShowBalloon(player);
    // The click part's error shows the empty words but not the attribute that was left out.
    for (const auto& [name, value] : {std::pair<const wchar_t*, const std::wstring&>{
                                          L"button", m_Click.m_Button},
                                      {L"action", m_Click.m_Action}}) {
      if (value.empty()) {
        LogOcr(std::wstring(L"[ERROR]: the find-word step found the text but has no \"") + name +
                   L"\" attribute, or it is empty, so it cannot click",
               kLogInfo);
      }
    }
    throw;
  }
  ShowBalloon(player);
  LogOcr(L"** Done with OCR execution.", kLogUltra);
  if (GetChildCount() > 0) Play(player);
}
