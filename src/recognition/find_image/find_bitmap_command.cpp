// The find-image action: its parameters, its execution roads (find, wait to disappear), the
// loading and hand-over of its images, the anchor point and the on-failure navigation. The
// engines live in find_image_pixels.cpp and find_image_template.cpp, the OCR-text fall-back in
// find_image_ocr.cpp, the retake and learning capture in find_image_retake.cpp and the result
// texts in find_image_texts.cpp.
#include "recognition/find_image/find_bitmap_command.h"

#include "platform/base/scope_exit.h"

#include "recognition/image_into_variable_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/desk/anchor.h"
#include "core/desk/img_lib.h"
#include "core/desk/key_names.h"
#include "core/desk/keyboard_input.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <utility>

// Shorthand that turns coordinates and counts into text for log lines, messages and script
// variables.
static std::wstring Num(int64_t value) { return std::to_wstring(value); }

CFindBitmapCommand::CFindBitmapCommand() {
  InstallOcrImageTextSearch();
  plat::Desktop& desktop = plat::GetDesktop();
  // The screen size, retried while the system reports 0: at most 10 attempts for both.
  int attempts = 0;
  while ((m_ScreenHeight = desktop.ScreenHeight()) == 0 && ++attempts < 10) plat::GetClock().SleepMs(100);
  while ((m_ScreenWidth = desktop.ScreenWidth()) == 0 && ++attempts < 10) plat::GetClock().SleepMs(100);
  // The height loop above runs first and both loops draw on the same counter. If the height uses
  // up the attempts, the width is still read once, because its loop condition is evaluated before
  // the counter is checked.
  m_SearchArea = {0, m_ScreenWidth, 0, m_ScreenHeight};
  m_RunArea = m_SearchArea;
  m_UserName = plat::GetUserName();
  if (m_UserName.empty()) m_UserName = L"user";
}

CFindBitmapCommand::~CFindBitmapCommand() = default;

// ---- parameters -------------------------------------------------------------------------------

void CFindBitmapCommand::ReadSearchArea(CXmlParser* parser, const xml::Node& node) {
  // ReadSearchParameters resets the area to the whole screen before the children are read, so
  // these four values are written over that base.
  parser->GetIntAttribute(node, L"xstart", m_SearchArea.xStart);
  parser->GetIntAttribute(node, L"xend", m_SearchArea.xEnd);
  parser->GetIntAttribute(node, L"ystart", m_SearchArea.yStart);
  parser->GetIntAttribute(node, L"yend", m_SearchArea.yEnd);
  const SearchArea& a = m_SearchArea;
  // Ends are exclusive, so equal values mean an empty area: xstart 100 with xend 100 is refused,
  // while xend 101 gives one column. When both directions are wrong, the width is the one
  // reported.
  const bool widthWrong = a.xEnd <= a.xStart;
  if (!widthWrong && a.yEnd > a.yStart) return;
  Log(L"Search Area parameters: xstart = " + Num(a.xStart) + L", xend = " + Num(a.xEnd) +
          L", ystart = " + Num(a.yStart) + L", yend = " + Num(a.yEnd), kLogInfo);
  const std::wstring text =
      widthWrong ? L"Image search area width is wrong" : L"Image search area height is wrong";
  ReportAndThrow(text, text);
}

void CFindBitmapCommand::AddImageFile(const std::wstring& name, int32_t x, int32_t y,
                                      int32_t width, int32_t height) {
  if (name.empty()) {
    WriteResultTexts(L"Image file name is empty", false);
    qel::Throw(CQelException::kParameterNotDefined, L"Image file name is empty");
  }
  // LocateFile works on a copy, and the list below stores that copy as the call leaves it rather
  // than the name that was passed in.
  std::wstring path = name;
  try {
    CFileManager::GetInstance()->LocateFile(path);
  } catch (CQelException* error) {
    // A missing file arrives as a resource error and leaves as an execution error with the same
    // text. Errors of another type or with another text pass through unchanged.
    if (error->GetType() == CQelException::kResource &&
        error->GetErrorText().find(L"File not found:") != std::wstring::npos) {
      // The text is copied first because the exception object is deleted before the new one is
      // thrown.
      const std::wstring text = error->GetErrorText();
      DeleteQelException(error);
      qel::ThrowAsIs(CQelException::kExecution, text);
    }
    throw;
  }
  // The name, position and size lists are parallel, and one index addresses the same image in
  // each, so they must grow together. The matching m_ImageVariables entry is pushed by
  // ReadSearchParameters before it calls this method.
  m_ImageNames.push_back(path);
  m_XPositions.push_back(x);
  m_YPositions.push_back(y);
  m_Widths.push_back(width);
  m_Heights.push_back(height);
}

// The lists share one index, so they are emptied together. Clearing only some of them would pair
// an image with the position or variable of another.
void CFindBitmapCommand::ClearImageLists() {
  m_ImageNames.clear();
  m_ImageVariables.clear();
  m_XPositions.clear();
  m_YPositions.clear();
  m_Widths.clear();
  m_Heights.clear();
}

void CFindBitmapCommand::ReadCaptureOptions(CXmlParser* parser, const xml::Node& node) {
  // A value that was not read counts as off, whatever m_AdvancedCapture held before.
  m_PrintScreen = parser->GetIntAttribute(node, L"advancedcap", m_AdvancedCapture) &&
                  m_AdvancedCapture == 1;
  // The flag is the reverse of the attribute: balloon=1 makes it false, and Execute then records
  // the player as the balloon's owner.
  m_KeepBalloon = !(parser->GetIntAttribute(node, L"balloon", m_Balloon) && m_Balloon == 1);
}

bool CFindBitmapCommand::ReadAreaChild(CXmlParser* parser, const xml::Node& child,
                                       const std::wstring& name, bool withProcess) {
  if (name == L"searcharea") {
    ReadSearchArea(parser, child);
  } else if (name == L"excludearea") {
    parser->GetIntAttribute(child, L"xstart", m_Exclusion.xStart);
    parser->GetIntAttribute(child, L"xend", m_Exclusion.xEnd);
    parser->GetIntAttribute(child, L"ystart", m_Exclusion.yStart);
    parser->GetIntAttribute(child, L"yend", m_Exclusion.yEnd);
  } else if (name == L"window") {
    parser->GetAttribute(child, L"classname", m_WindowClass, false, true);
    parser->GetAttribute(child, L"windowsname", m_WindowTitle, false, true);
    if (withProcess) parser->GetAttribute(child, L"processname", m_ProcessName, false, true);
  } else {
    return false;
  }
  return true;
}

void CFindBitmapCommand::ReadSearchParameters(CXmlParser* parser, const xml::Node& node,
                                              bool findForm) {
  ClearImageLists();
  m_SearchArea = {0, m_ScreenWidth, 0, m_ScreenHeight};

  if (findForm) {
    parser->GetIntAttribute(node, L"waittodisappear", m_WaitToDisappear);
    parser->GetIntAttribute(node, L"usecurrentwindow", m_UseCurrentWindow);
    parser->GetIntAttribute(node, L"multiscreens", m_MultiScreens);
  }
  // "waittime" and "timeout" fill the same field. "timeout" is read later, so its value stays when
  // both are given.
  parser->GetIntAttribute(node, L"waittime", m_Timeout);
  parser->GetIntAttribute(node, L"colortolerance", m_ColorTolerance);
  parser->GetIntAttribute(node, L"percentlinetolerance", m_LinePercent);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
  // Both flags are zeroed first so that a value from an earlier load or from ApplyOnFailLabel does
  // not survive. HandOverImages looks at the action's own flag, so the two have to be kept in
  // step.
  m_OwnContinueOnFail = 0;
  m_ContinueOnFail = 0;
  parser->GetIntAttribute(node, L"continueonfail", m_OwnContinueOnFail);
  parser->GetIntAttribute(node, L"continueonfail", m_ContinueOnFail);
  // FindImages overwrites m_Timeout with the repeat wait between attempts, so the configured value
  // is kept apart here.
  m_ConfiguredTimeout = m_Timeout;
  parser->GetAttribute(node, L"anchorx", m_AnchorX, true, true);
  parser->GetAttribute(node, L"anchory", m_AnchorY, true, true);
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  parser->GetIntAttribute(node, L"sleeptime", m_SleepTime);
  ReadActionAttributes(parser, node);
  m_IdText.clear();
  parser->GetAttribute(node, L"id", m_IdText, true, true);
  if (findForm) {
    m_RepeatKey = L"Enter";
    parser->GetAttribute(node, L"repaction", m_RepeatKey, true, true);
  }
  int32_t value = 0;
  // "repwait" is in seconds and the field in milliseconds: 3 becomes 3000. Without the attribute
  // the wait is 1000.
  m_RepeatWait = parser->GetIntAttribute(node, L"repwait", value) ? value * 1000 : 1000;
  value = 0;
  if (parser->GetIntAttribute(node, L"reptimes", value)) {
    // "reptimes" counts key presses, and each press sits between two searches, so one is added: 2
    // presses mean 3 attempts, and 0 leaves a single search.
    m_Attempts = value + 1;
    if (findForm && value > 0) m_WaitToDisappear = 0;
  } else {
    m_Attempts = 1;
  }
  ReadCaptureOptions(parser, node);
  parser->GetAttribute(node, L"onfaillabel", m_OnFailLabel, false, true);

  m_WindowClass.clear();
  m_WindowTitle.clear();
  // The children are walked twice. This pass settles the search area, so that the second pass can
  // compare image sizes with it even when a "bitmapname" stands before the "searcharea".
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    if (ReadAreaChild(parser, child, name, findForm)) continue;
    if (findForm && name == L"coordvars") {
      parser->GetAttribute(child, L"imagename", m_ImageNameVariable, false, true);
      parser->GetAttribute(child, L"xvar", m_XVariable, false, true);
      parser->GetAttribute(child, L"yvar", m_YVariable, false, true);
    }
  }
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"bitmapname") {
      ReadActionChild(parser, child, name);
      continue;
    }
    std::wstring text;
    parser->GetNodeText(text, child);
    // The text of a "bitmapname" is either the name of an image variable or a file name. A null
    // result here means that it is handled as a file further down.
    auto* variable = dynamic_cast<CImageIntoVariableCommand*>(parser->FindImageVariable(text));
    // Null is pushed as well, which keeps this list aligned with m_ImageNames. LoadImages uses the
    // null to tell a file from a variable.
    m_ImageVariables.push_back(variable);
    if (variable != nullptr) {
      if (findForm) Log(L"Test " + variable->GetImageFile(), kLogUltra);
      // What is listed is the variable's name, not its file. LoadImages asks the variable for its
      // file on each run.
      m_ImageNames.push_back(text);
      int32_t width = 0, height = 0;
      variable->GetImageSize(width, height);
      m_XPositions.push_back(0);
      m_YPositions.push_back(0);
      m_Widths.push_back(width);
      m_Heights.push_back(height);
      // The area must be larger than the image in both directions, and equal is refused: a 100
      // pixel wide image needs an area of at least 101. LoadImages repeats the test with the size
      // of the loaded picture.
      if (m_SearchArea.Width() <= width || m_SearchArea.Height() <= height) {
        ReportAndThrow(findForm ? L"Image search area is smaller than the image size"
                                : L"Image search area is too small",
                       L"Image search area is too small");
      }
      continue;
    }
    int32_t xpos = 0, ypos = 0, xsize = 0, ysize = 0, rx = 0, ry = 0;
    parser->GetIntAttribute(child, L"xpos", xpos);
    parser->GetIntAttribute(child, L"ypos", ypos);
    parser->GetIntAttribute(child, L"xsize", xsize);
    parser->GetIntAttribute(child, L"ysize", ysize);
    const bool hasRx = parser->GetIntAttribute(child, L"relative_xpos", rx);
    const bool hasRy = parser->GetIntAttribute(child, L"relative_ypos", ry);
    auto checkSize = [&] {
      if (m_SearchArea.Width() <= xsize || m_SearchArea.Height() <= ysize) {
        ReportAndThrow(L"Image search area is too small", L"Image search area is too small");
      }
    };
    // This early check only decides which error comes first. Outside "window" mode, an image that
    // is both too large and missing is reported as a size problem. In "window" mode the file
    // lookup fails first, and the same size check still follows it.
    if (m_AnchorMode != L"window") checkSize();
    // The relative position replaces the absolute one only when both halves are present, so the
    // two kinds are not mixed within one point.
    if (hasRx && hasRy) {
      xpos = rx;
      ypos = ry;
    }
    AddImageFile(text, xpos, ypos, xsize, ysize);
    checkSize();
  }
  m_TextToFind.clear();
  parser->GetAttribute(node, L"stringtofind", m_TextToFind, false, true);
}

void CFindBitmapCommand::NormaliseTextToFind() {
  m_NormalizedText = m_TextToFind;
  TrimWhitespace(m_TextToFind);
  TrimWhitespace(m_NormalizedText);
  m_TextAlternatives.clear();
  // A text that is blank after trimming leaves no alternatives at all, not a single empty one.
  if (m_TextToFind.empty()) return;
  // Only the letters A to Z are lowered, and a run of spaces shrinks to one, so "Save   As"
  // becomes "save as". Other characters, accented capitals included, stay as they are.
  std::wstring text;
  for (wchar_t c : m_NormalizedText) {
    c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    if (c == L' ' && !text.empty() && text.back() == L' ') continue;
    text += c;
  }
  if (size_t at = text.find(L" ||"); at != std::wstring::npos) text.replace(at, 3, L"||");
  if (size_t at = text.find(L"|| "); at != std::wstring::npos) text.replace(at, 3, L"||");
  m_NormalizedText = text;
  // The whole text comes first and its pieces after it. "Save || Save As" gives "save||save as",
  // then "save", then "save as". A text without a separator is listed twice, since the loop also
  // adds it as its one piece.
  m_TextAlternatives.push_back(text);
  for (size_t from = 0;;) {
    const size_t at = text.find(L"||", from);
    const std::wstring piece = text.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from);
    if (!piece.empty()) m_TextAlternatives.push_back(piece);
    if (at == std::wstring::npos) break;
    // After a separator at the very end, this equals the length of the text. substr accepts that
    // position and returns an empty piece, which is skipped, and the loop then ends.
    from = at + 2;
  }
}

void CFindBitmapCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // This has to run first: it reads m_TextToFind, which the code below may clear and then
  // normalises.
  ReadSearchParameters(parser, node, true);
  parser->GetAttribute(node, L"imagetype", m_ImageType, false, true);
  std::wstring number;
  if (parser->GetAttribute(node, L"objectindex", number, false, true) && !number.empty()) {
    // A value that does not parse keeps the previous index, whereas the width and height below
    // fall back to -1.
    m_ObjectIndex = CXmlParser::ParseIntPrefix(number).value_or(m_ObjectIndex);
  }
  number.clear();
  parser->GetAttribute(node, L"objectwidth", number, false, true);
  m_ObjectWidth = number.empty() ? -1 : CXmlParser::ParseIntPrefix(number).value_or(-1);
  number.clear();
  parser->GetAttribute(node, L"objectheight", number, false, true);
  m_ObjectHeight = number.empty() ? -1 : CXmlParser::ParseIntPrefix(number).value_or(-1);
  std::wstring config;
  parser->GetAttribute(node, L"ocrconfig", config, false, true);
  ParseOcrObjectParams(config, m_Detection.m_TessParams, m_Detection.m_SobelParams,
                       m_Detection.m_OcrParams, StepSecretsMasked(parser, config));
  // The field is constructed as true, but after loading it is true only when the parsed options
  // hold exactly "1" for this key.
  m_TextBoxWay = m_Detection.m_OcrParams["p_textBoxWay"] == "1";
  // Without a usable image type the text is dropped. This must come before the normalising call,
  // so that the alternatives end up empty too.
  if (m_ImageType.empty() || m_ImageType == L"Undefined") m_TextToFind.clear();
  NormaliseTextToFind();
}

// ---- execution ---------------------------------------------------------------------------------

SearchArea CFindBitmapCommand::ShiftedArea(CPlayerContext* player) const {
  // The shift is applied to a copy. Moving m_SearchArea itself would add one shift to the next
  // each time the action runs.
  SearchArea area = m_SearchArea;
  if (m_AnchorMode == L"parent") {
    // An area that covers the whole screen stays put in "parent" mode, since moving it by an
    // anchor away from the origin would push part of it off the screen.
    const bool wholeScreen = area.xStart == 0 && area.xEnd == m_ScreenWidth &&
                             area.yStart == 0 && area.yEnd == m_ScreenHeight;
    CScenarioCommandContainer* container = player->GetCurrentContainer();
    if (wholeScreen || container == nullptr) return area;
    CAnchor* anchor = container->GetCurrentAnchor();
    const int32_t x = anchor->GetX();
    const int32_t y = anchor->GetY();
    // Both ends move by the same amount, so the size is unchanged: 10 to 110 with a parent anchor
    // at x 200 becomes 210 to 310.
    area = {area.xStart + x, area.xEnd + x, area.yStart + y, area.yEnd + y};
    Log(L"  Parent Anchor: (" + Num(x) + L", " + Num(y) + L")", kLogUltra);
  } else if (m_AnchorMode == L"mouse") {
    plat::Point cursor;
    plat::GetDesktop().GetCursorPos(&cursor);
    area = {area.xStart + cursor.x, area.xEnd + cursor.x, area.yStart + cursor.y,
            area.yEnd + cursor.y};
    Log(L"  Mouse Anchor: (" + Num(cursor.x) + L", " + Num(cursor.y) + L")", kLogUltra);
  }
  return area;
}

void CFindBitmapCommand::Execute(CPlayerContext* player) {
  Log(L"  Action is: " + GetBalloonText(), kLogInfo);
  CVariableManager* variables = player->GetVariableManager();
  // The result variables are reset before anything can fail or return early, so the script does
  // not read coordinates left over from an earlier find.
  variables->SetVariable(m_XVariable, L"0", L"script", L"string", L"", false);
  variables->SetVariable(m_YVariable, L"0", L"script", L"string", L"", false);
  if (!m_ImageNameVariable.empty()) {
    variables->SetVariable(m_ImageNameVariable, L"", L"script", L"string", L"", false);
  }
  m_pBalloonOwner = m_KeepBalloon ? nullptr : player;
  m_Interactive = player->m_InteractiveRun;
  // With nothing listed the action ends here: no search, no failure, and the children are not
  // played from this class.
  if (m_ImageNames.empty()) return;
  // The area is fixed once per run, so a mouse that moves during the attempts does not move the
  // search. It must be set before the images load, because LoadImages checks their size against
  // it.
  m_RunArea = ShiftedArea(player);
  m_RunStartMs = plat::GetClock().SteadyMillis();
  m_BalloonTime = 0;
  m_UsedOcr = false;
  if (m_WaitToDisappear != 0) {
    WaitForImagesToDisappear(player);
  } else {
    FindImages(player);
  }
}

void CFindBitmapCommand::ShowImageBalloon(CPlayerContext* player) {
  if (player->m_BalloonMode == 2) return;
  if (!m_PixelImages.empty() && m_PixelImages.front() != nullptr) {
    const int64_t start = plat::GetClock().SteadyMillis();
    // The balloon gets a plain pointer, and the picture remains owned by m_PixelImages.
    player->ShowBalloon(player->m_StepTitle, player->m_StepBalloonText, m_PixelImages.front().get());
    // Showing the balloon counts as at least 1 ms, even when the clock has not advanced.
    m_BalloonTime += static_cast<int32_t>(std::max<int64_t>(1, plat::GetClock().SteadyMillis() - start));
  } else if (player->m_pBalloon != nullptr) {
    player->m_pBalloon->Close();
  }
}

// Returns the index of the image that decided the search, or a negative value when it ended
// without success. With lookFor false, success means that the images are gone.
int CFindBitmapCommand::SearchSelected(const SearchArea& area, int32_t& outX, int32_t& outY,
                                       bool lookFor, CPlayerContext* player) {
  // LoadImages makes the same test on m_UseOpenCv to decide whether to fill the colour matrices.
  // The two must agree, or the template engine would be given empty ones.
  if (player->m_UseOpenCv == 1) return SearchByTemplate(area, outX, outY, lookFor, player);
  return SearchWithRetake(area, outX, outY, m_Timeout, lookFor, -1, player);
}

void CFindBitmapCommand::PressRepeatKey(CPlayerContext* player) {
  // A code of 0 means that the name has no single key to press, and the text is then sent through
  // the keyboard input below.
  const int32_t code = GetHoldKeyCode(m_RepeatKey, L"NO");
  if (code != 0) {
    plat::Desktop& desktop = plat::GetDesktop();
    desktop.KeyEvent(static_cast<uint8_t>(code), 0, plat::keyflag::kExtended);
    // The release carries the same extended flag as the press, so that both refer to the same key.
    // Without it the key would stay down.
    desktop.KeyEvent(static_cast<uint8_t>(code), 0, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
    return;
  }
  CKeyboardInput keyboard;
  keyboard.m_pContext = player;
  keyboard.SendKeys(TranslateKeyName(m_RepeatKey));
}

bool CFindBitmapCommand::FindImages(CPlayerContext* player) {
  // Declared before the release guard, so it is destroyed after it: the images go first, then the
  // anchor scope ends.
  ScopedAnchor anchor(player);
  // The images go when the road ends, whichever way (a failed load included): its children
  // play with them loaded.
  const plat::ScopeExit release([this] { FreeImages(); });
  LoadImages(player);
  int found = -1;
  // This follows LoadImages because the balloon shows the first loaded picture.
  ShowImageBalloon(player);
  for (int32_t k = 1; k <= m_Attempts; ++k) {
    int32_t x = 0, y = 0;
    found = SearchSelected(m_RunArea, x, y, true, player);
    if (found >= 0) {
      int32_t offsetX = 0, offsetY = 0, pointX = 0, pointY = 0;
      // With both anchors "none" this is false: the image still counts as found, but the
      // children's anchor is not set and the coordinate variables keep the "0" from Execute.
      if (ComputeAnchorPoint(x, y, static_cast<size_t>(found), offsetX, offsetY, pointX, pointY)) {
        if (anchor.anchor != nullptr) *anchor.anchor = CAnchor(true, pointX, pointY);
        CVariableManager* variables = player->GetVariableManager();
        variables->SetVariable(m_XVariable, Num(pointX), L"script", L"string", L"", false);
        variables->SetVariable(m_YVariable, Num(pointY), L"script", L"string", L"", false);
        if (!m_ImageNameVariable.empty()) {
          variables->SetVariable(m_ImageNameVariable, m_FoundImageName, L"script", L"string",
                                 L"", false);
        }
      }
      break;
    }
    // The key is pressed between attempts and not after the last one, so 3 attempts make 2
    // presses. This is the number FailSearch reports.
    if (k < m_Attempts) {
      ++m_RepeatCount;
      PressRepeatKey(player);
      // The first attempt runs with the configured time-out and the later ones with the repeat
      // wait, for example 5000 ms and then 1000 ms.
      m_Timeout = m_RepeatWait;
    }
  }
  // FailSearch does not return, so everything below runs only with an image found.
  if (found < 0) FailSearch(player, false);
  player->m_ClickPoints.clear();
  if (GetChildCount() > 0) Play(player);
  return true;
}

bool CFindBitmapCommand::WaitForImagesToDisappear(CPlayerContext* player) {
  // The images go when the road ends, whichever way (a failed load included): its children
  // play with them loaded.
  const plat::ScopeExit release([this] { FreeImages(); });
  LoadImages(player);
  int result = -1;
  ShowImageBalloon(player);
  int32_t x = 0, y = 0;
  // There is one search and no repeat key on this road. A negative result means that the time ran
  // out with the images still showing.
  result = SearchSelected(m_RunArea, x, y, false, player);
  if (result < 0) FailSearch(player, true);
  player->m_ClickPoints.clear();
  if (GetChildCount() > 0) Play(player);
  return true;
}

namespace {
FailedSearchCapture g_failedCapture;  // the player's thread only
}  // namespace

FailedSearchCapture TakeFailedSearchCapture() { return std::exchange(g_failedCapture, {}); }

void CFindBitmapCommand::HandOverImages(CPlayerContext* player, bool withWindow) {
  // Leaving here keeps the pictures in m_PixelImages, where the scope guard of the calling road
  // frees them. The capture is dropped, so a tolerated failure does not replace the one kept for
  // the host.
  if (player->m_InConditional || m_OwnContinueOnFail == 1) {
    m_LastCapture = {};
    return;
  }
  g_failedCapture = std::exchange(m_LastCapture, {});
  g_failedCapture.step = m_Step;
  player->ResetFoundImages();
  player->SetFoundImageStep(m_Step);
  // The count has to be taken before m_PixelImages is emptied below.
  player->SetFoundImageCount(static_cast<int32_t>(m_PixelImages.size()));
  player->SetFoundImageRects(m_XPositions, m_YPositions, m_Widths, m_Heights);
  ImageSearchResult& result = player->m_FoundImages;
  // The area recorded is the one really searched, after the anchor shift, not the configured one.
  result.m_SearchXStart = m_RunArea.xStart;
  result.m_SearchXEnd = m_RunArea.xEnd;
  result.m_SearchYStart = m_RunArea.yStart;
  result.m_SearchYEnd = m_RunArea.yEnd;
  if (withWindow) {
    result.m_WindowLeft = m_WindowLeft;
    result.m_WindowRight = m_WindowRight;
    result.m_WindowTop = m_WindowTop;
    result.m_WindowBottom = m_WindowBottom;
  }
  result.m_ImageName = m_IdText;
  // release() gives up ownership without freeing, so the clear below destroys empty holders and
  // the road's scope guard cannot free these pictures a second time.
  for (OwnedBitmap& image : m_PixelImages) result.m_Images.push_back(image.release());
  for (const std::wstring& name : m_ImageNames) result.m_ImageNames.push_back(name);
  m_PixelImages.clear();  // they belong to the player context now
  player->SetLastScreenCapture(nullptr);
}

void CFindBitmapCommand::FailSearch(CPlayerContext* player, bool waitRoad) {
  std::wstring pressed;
  // The number of presses is one less than the number of attempts: 2 attempts give "1 time" and 4
  // give "3 times".
  if (!waitRoad && m_Attempts == 2) {
    pressed = L" (pressed '" + m_RepeatKey + L"' key 1 time)";
  } else if (!waitRoad && m_Attempts > 2) {
    pressed = L" (pressed '" + m_RepeatKey + L"' key " + Num(m_Attempts - 1) + L" times)";
  }
  // This must come before HandOverImages. A label can switch continue-on-failure on, and in that
  // case the images are not handed over.
  ApplyOnFailLabel(player);
  CQelException* error = nullptr;
  if (waitRoad) {
    error = new CQelException(CQelException::kExecution, L"Bitmap did not disappear", 0, L"");
  } else if (m_DesktopChanges < 2) {
    error = new CQelException(
        CQelException::kExecution,
        L"Image did not appear because the desktop did not change. Consider setting the On "
        L"Failure GoTo -> Prev Action If No Change " + pressed,
        0, L"ZOLT-1000");
  } else {
    error = new CQelException(CQelException::kExecution, L"Image did not appear " + pressed, 0, L"");
  }
  // The images have to be handed over before the throw, because unwinding runs the road's scope
  // guard, which frees whatever the action still owns.
  HandOverImages(player, true);
  Log(waitRoad ? L"Image did not disappear after all iterations and wait time, throwing an execution exception"
               : L"Image was not found after all iterations and wait time, throwing an execution exception",
      kLogUltra);
  std::wstring text = waitRoad ? L"Bitmap did not disappear" : L"Image not found";
  // Both the text and the error are passed in before either is used, so the result texts are
  // written from the text as this call leaves it.
  AddWindowWarning(text, error);
  WriteResultTexts(text, false);
  // The exception travels as a pointer, so whoever catches it and does not rethrow has to delete
  // it.
  throw error;
}

void CFindBitmapCommand::ReportAndThrow(const std::wstring& reported, const std::wstring& thrown) {
  WriteResultTexts(reported, false);
  qel::Throw(CQelException::kExecution, thrown);
}

bool CFindBitmapCommand::ComputeAnchorPoint(int32_t foundX, int32_t foundY, size_t index,
                                            int32_t& offsetX, int32_t& offsetY, int32_t& pointX,
                                            int32_t& pointY) {
  int32_t w = 0, h = 0;
  // The size of the loaded picture is preferred. The configured size serves only when no picture
  // is held at this index.
  if (index < m_PixelImages.size() && m_PixelImages[index] != nullptr) {
    w = static_cast<int32_t>(m_PixelImages[index]->width);
    h = static_cast<int32_t>(m_PixelImages[index]->height);
  } else if (index < m_Widths.size()) {
    w = m_Widths[index];
    h = m_Heights[index];
  }
  // The offsets tell how far the image lies from its configured place: xpos 100 found at 130 gives
  // 30. They are filled even when the method returns false, while the point is left untouched in
  // that case.
  offsetX = foundX - (index < m_XPositions.size() ? m_XPositions[index] : 0);
  offsetY = foundY - (index < m_YPositions.size() ? m_YPositions[index] : 0);
  if (m_AnchorX == L"none" && m_AnchorY == L"none") return false;
  // -1 marks a name that was not recognised. "none" on one axis with a real anchor on the other
  // therefore also ends in the error below.
  int32_t dx = -1, dy = -1;
  if (m_AnchorX == L"left") dx = 0;
  if (m_AnchorX == L"center") dx = w / 2;
  // An image 41 wide found at x 300 has its centre at 320, since 41 / 2 is 20, and its right
  // anchor at 341, one past its last column.
  if (m_AnchorX == L"right") dx = w;
  if (m_AnchorY == L"top") dy = 0;
  if (m_AnchorY == L"center") dy = h / 2;
  if (m_AnchorY == L"bottom") dy = h;
  if (dx < 0 || dy < 0) {
    const std::wstring text = L"Unrecognized anchor x " + m_AnchorX + L" and anchor y " + m_AnchorY;
    WriteResultTexts(text, false);
    qel::Throw(CQelException::kResource, text);
  }
  pointX = foundX + dx;
  pointY = foundY + dy;
  return true;
}

void CFindBitmapCommand::ApplyOnFailLabel(CPlayerContext* player) {
  if (m_OnFailLabel.empty()) return;
  if (m_OwnContinueOnFail != 0) {
    m_OwnContinueOnFail = 1;
    m_ContinueOnFail = 1;
  } else {
    // A label in the player's exhausted set is not followed again: continuing is switched off and
    // no jump is left pending, so the failure counts as an ordinary one. "Next Action" is exempt
    // from this.
    if (player->m_ExhaustedLabels.count(m_OnFailLabel) != 0 && m_OnFailLabel != L"Next Action") {
      m_OwnContinueOnFail = 0;
      m_ContinueOnFail = 0;
      return;
    }
    Log(L"Setting Continue On Failure to true because Skip To Label exists", kLogUltra);
    m_OwnContinueOnFail = 1;
    m_ContinueOnFail = 1;
  }
  // Going on with the next action needs no jump; the continue flags set above are enough.
  if (m_OnFailLabel == L"Next Action") return;
  player->m_PendingLabel = m_OnFailLabel;
  if (m_OnFailLabel == L"Previous Action") {
    m_PreviousAction = true;
  } else if (m_OnFailLabel == L"Prev Action If No Change" && m_DesktopChanges < 2) {
    Log(L"Desktop didn't change. Processing Previous Action if no change", kLogInfo);
    m_OnFailLabel = L"Previous Action";
    player->m_PendingLabel = L"Previous Action";
    m_PreviousAction = true;
  }
}

// ---- images ------------------------------------------------------------------------------------

// A loaded picture's pixels (rows bottom-up, padded to the pixel stride) as a top-down,
// 3-channel matrix of its own.
static cv::Mat TopDownColour(const ImgLibImage& image) {
  // This matrix only wraps the picture's memory. The flip writes into a new buffer, so the result
  // stays valid after the picture is painted over or freed.
  const cv::Mat bottomUp(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3,
                         image.pixels.get(), image.pixelStride);
  cv::Mat colour;
  cv::flip(bottomUp, colour, 0);
  return colour;
}

// Whether every pixel of the black-and-white plane holds the same value.
static bool OneColourAfterThreshold(const ImgLibImage& image) {
  // A picture without a plane or without pixels is not reported as one colour, and this also
  // protects the read of the first pixel.
  if (!image.bw || image.width == 0 || image.height == 0) return false;
  const uint8_t first = image.bw[0];
  for (uint32_t y = 0; y < image.height; ++y) {
    // Rows are stepped by the stride but compared only up to the width, so padding bytes do not
    // affect the answer.
    const uint8_t* row = image.bw.get() + size_t{y} * image.bwStride;
    for (uint32_t x = 0; x < image.width; ++x)
      if (row[x] != first) return false;
  }
  return true;
}

// The caller owns the returned picture. LoadImages puts it straight into an OwnedBitmap, whose
// deleter matches the allocation here.
ImgLibImage* CFindBitmapCommand::LoadPixelImage(const std::wstring& path, cv::Mat* colour) {
  auto* image = new ImgLibImage();
  // The tolerance is a percentage scaled to 0 to 255 in whole numbers: 30 gives 30 * 255 / 100 =
  // 76.
  if (ImgLib::loadbitmap(image, path.c_str(), Threshold()) == 0) {
    ImgLib::freebitmap(image);
    delete image;
    return nullptr;
  }
  // The template engine's needle comes from the pixels just read, before the exclusion is
  // painted into them: the file is read once, through ImgLib's checks.
  if (colour != nullptr) *colour = TopDownColour(*image);
  // -1 is the constructed value and means that no exclusion was configured.
  if (m_Exclusion.yStart != -1) {
    ImgLib::fillrect(image, m_Exclusion.xStart, m_Exclusion.xEnd, m_Exclusion.yStart,
                     m_Exclusion.yEnd);
  }
  return image;
}

void FreeBitmap::operator()(ImgLibImage* image) const {
  // The bitmap's contents are released before the record, because freebitmap needs the record to
  // reach them.
  if (image == nullptr) return;
  ImgLib::freebitmap(image);
  delete image;
}

void CFindBitmapCommand::FreeImages() {
  m_PixelImages.clear();
  m_TemplateImages.clear();
}

void CFindBitmapCommand::LoadImages(CPlayerContext* player) {
  // Pictures from an earlier run go first, so that index i in both image lists again matches
  // m_ImageNames[i].
  FreeImages();
  m_LastCapture = {};
  Log(L"Number of images to find: " + Num(static_cast<int64_t>(m_ImageNames.size())), kLogUltra);
  const bool withTemplates = player->m_UseOpenCv == 1;
  for (size_t i = 0; i < m_ImageNames.size(); ++i) {
    const std::wstring& name = m_ImageNames[i];
    CImageIntoVariableCommand* variable = i < m_ImageVariables.size() ? m_ImageVariables[i] : nullptr;
    OwnedBitmap image;
    cv::Mat colour;
    std::wstring file;
    if (variable != nullptr) {
      file = variable->GetImageFile();
      if (file.empty()) {
        // The picture stays null here, and the common check after both branches turns that into
        // the error.
        Log(L"[ERROR]: Failed to reload the bitmap: " + name, kLogAlways);
      } else {
        image.reset(LoadPixelImage(file, withTemplates ? &colour : nullptr));
        if (image == nullptr) Log(L"Failed to reload the bitmap: " + file, kLogAlways);
        // The file of a captured picture is removed once it has been read, whether or not it
        // loaded. This has to follow the load, which reads from that file.
        if (variable->IsCaptured()) std::remove(plat::ToNativePath(file).c_str());
      }
    } else {
      file = PathInCurrentFolder(name);
      Log(L"Loading bitmap: " + file, kLogZoltDebug);
      image.reset(LoadPixelImage(file, withTemplates ? &colour : nullptr));
      Log(L"Bitmap Loaded: " + file, kLogZoltDebug);
    }
    if (image == nullptr) {
      ReportAndThrow(L"Failed to load the bitmap: " + name, L"Failed to load the bitmap: " L" " + name);
    }
    // The tolerant pixel searches compare black-and-white planes: a picture that the threshold
    // turns into one colour matches any area of that colour, the first place of the screen
    // rather than the button it shows.
    if (!withTemplates && Threshold() >= 1 && OneColourAfterThreshold(*image)) {
      const std::wstring text =
          L"Image " + (variable != nullptr ? name : NativeForm(file)) + L" is one colour after the black-and-white threshold of colortolerance=" +
          Num(m_ColorTolerance) +
          L", so it would match anywhere: choose another colortolerance, or set usecv=\"1\" on the "
          L"scenario";
      ReportAndThrow(text, text);
    }
    // The size is read here because the move below leaves the pointer empty. It is the real size
    // of the file, which may differ from the configured one checked at load time.
    const bool tooLarge = m_RunArea.Width() <= static_cast<int32_t>(image->width) ||
                          m_RunArea.Height() <= static_cast<int32_t>(image->height);
    m_PixelImages.push_back(std::move(image));
    // An empty matrix is pushed when the pixel engine is in use, which keeps the two lists the
    // same length.
    m_TemplateImages.push_back(colour);
    if (tooLarge) {
      ReportAndThrow(L"Image search area is too small", L"Image search area is too small");
    }
  }
}

bool CFindBitmapCommand::HasWindowSetting() const {
  return m_UseCurrentWindow != 0 || !m_WindowTitle.empty() || !m_ProcessName.empty() ||
         !m_WindowClass.empty();
}
