// The click-on-image action.
#include "recognition/click_on_image_command.h"

#include "core/click/click_sequence.h"

#include "core/base/log_manager.h"
#include "core/base/text_helpers.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/img_lib.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/scope_exit.h"

#include <vector>

// Finds an image on the screen, clicks it and, when more than one attempt is set, keeps clicking
// until the image has left the place where it was found. The readers fill in the search settings,
// the button, the click kind and the offset; Execute then prepares the state of the run and hands
// over to ClickUntilGone. That method searches once for the image, derives the click point from
// the hit and alternates SendClick with checks of that one spot. A failure leaves by exception,
// either from FailNotAppeared or after the loop. m_Attempts is both the limit of the loop and,
// once the image has gone, the source of the count in the result texts.
void CClickOnImageCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadSearchParameters(parser, node, false);
  NormaliseTextToFind();
  parser->GetIntAttribute(node, L"scalefactor", m_OcrScaleFactor);
}

void CClickOnImageCommand::ReadActionAttributes(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"mousebutton", m_MouseButton, true, true);
  parser->GetAttribute(node, L"clicktype", m_ClickKind, true, true);
}

// The offset is taken from a coords child, and children of other names are ignored. Both fields
// start at 0, and that pair has its own meaning in ClickUntilGone.
void CClickOnImageCommand::ReadActionChild(CXmlParser* parser, const xml::Node& child,
                                           const std::wstring& name) {
  if (name != L"coords") return;
  parser->GetIntAttribute(child, L"dx", m_Dx);
  parser->GetIntAttribute(child, L"dy", m_Dy);
}

std::wstring CClickOnImageCommand::GetLogDescription() {
  return DescribeSearch(L"Click on image:");
}

void CClickOnImageCommand::Execute(CPlayerContext* player) {
  m_pBalloonOwner = m_KeepBalloon ? nullptr : player;
  m_Interactive = player->m_InteractiveRun;
  // With no image names the step ends quietly: no search, no click, no error, and its child steps
  // are not played, since ClickUntilGone is what plays them.
  if (m_ImageNames.empty()) return;
  // Has to be set before the call below, whose first search covers this area.
  m_RunArea = ShiftedArea(player);
  ClickUntilGone(player);
}

void CClickOnImageCommand::SendClick(CPlayerContext* player) {
  const std::vector<uint32_t> events = ClickSequence::EventSequence(m_MouseButton, m_ClickKind);
  // Checked before anything is sent, so an unknown pair of button and click kind produces no mouse
  // input at all.
  if (events.empty()) {
    qel::Throw(CQelException::kResource,
                            L"unrecognized parameters button = " + m_MouseButton +
                                L" and action = " + m_ClickKind);
  }
  for (uint32_t flags : events) ClickSequence::SendMouseEvent(flags, player);
}

// The label is applied first because this method always ends in a throw. The message depends on
// m_DesktopChanges: a count of 1 gives the text about the unchanged desktop with its code, a count
// of 2 the plain one. The error is thrown as a pointer, so a handler has to catch CQelException*
// and nothing here deletes it.
void CClickOnImageCommand::FailNotAppeared(CPlayerContext* player) {
  ApplyOnFailLabel(player);
  CQelException* error =
      m_DesktopChanges > 1
          ? new CQelException(CQelException::kExecution, L"Image did not appear", 0, L"")
          : new CQelException(CQelException::kExecution,
                              L"Image did not appear because the desktop did not change. "
                              L"Consider setting the On Failure GoTo -> Prev Action If No Change ",
                              0, L"ZOLT-1000");
  HandOverImages(player, false);
  std::wstring text = L"Image did not appear";
  AddWindowWarning(text, error);
  WriteResultTexts(text, false);
  throw error;
}

bool CClickOnImageCommand::ClickUntilGone(CPlayerContext* player) {
  ScopedAnchor anchor(player);
  // The images go when the step ends, whichever way (a failed load included).
  const plat::ScopeExit release([this] { FreeImages(); });
  LoadImages(player);
  // Null in balloon mode 2, which also turns hideAroundClick off; the Hide and Show calls in the
  // loop rely on that flag for a valid pointer.
  RichBalloon* balloon = player->m_BalloonMode != 2 ? player->m_pBalloon : nullptr;
  const bool hideAroundClick = m_Balloon == 1 && balloon != nullptr;
  int32_t cx = 0, cy = 0, fx = 0, fy = 0;
  int index = -1;
  bool success = false;
  ShowImageBalloon(player);
  m_RunStartMs = plat::GetClock().SteadyMillis();
  m_BalloonTime = 0;
  index = SearchSelected(m_RunArea, fx, fy, true, player);
  // Does not return, so the index is not negative when it is used as a position in m_PixelImages
  // below.
  if (index < 0) FailNotAppeared(player);
  // The image of this execution's search is the one clicked and checked.
  const ImgLibImage* image = m_PixelImages[static_cast<size_t>(index)].get();
  const int32_t w = static_cast<int32_t>(image->width);
  const int32_t h = static_cast<int32_t>(image->height);
  int32_t offsetX = 0, offsetY = 0;
  cx = fx;
  cy = fy;
  // cx and cy start at the found position and may be moved here, while fx and fy keep the found
  // position for the later check.
  ComputeAnchorPoint(fx, fy, static_cast<size_t>(index), offsetX, offsetY, cx, cy);
  // The first search is over, so the repeat wait takes the place of its timeout. The e_timeout
  // attribute is written from m_ConfiguredTimeout and is not affected.
  m_Timeout = m_RepeatWait;
  ClickSequence::MarkClickPoint(player, plat::Point{cx, cy});
  plat::Desktop& desktop = plat::GetDesktop();
  // The step writes no position variables, so the point it clicks is told at the default
  // level: a scenario that needs the point finds it with findbitmap.
  const int32_t clickX = m_Dx == 0 && m_Dy == 0 ? cx + 1 : cx + m_Dx;
  // The one-pixel shift applies only if both offsets are 0: a point of 200,100 is clicked at
  // 201,101, but with m_Dx = 10 and m_Dy = 0 at 210,100.
  const int32_t clickY = m_Dx == 0 && m_Dy == 0 ? cy + 1 : cy + m_Dy;
  Log(L"Clicking the image at " + std::to_wstring(clickX) + L"," + std::to_wstring(clickY) +
          L" (image found at " + std::to_wstring(fx) + L"," + std::to_wstring(fy) + L")",
      kLogInfo);
  // With m_Attempts = 3, the first and second clicks are each followed by a check, and a third
  // click ends the loop as a failure without another one. With m_Attempts = 1, the single click
  // counts as success and nothing is checked.
  for (int32_t k = 1; k <= m_Attempts; ++k) {
    ++m_RepeatCount;
    // Repeated on every pass because the cursor is moved to 0,0 after each click when there are
    // repeats.
    desk::PlaceCursor(clickX, clickY);
    if (hideAroundClick) balloon->Hide();
    Log(L"Perform mouse " + m_MouseButton + L"-" + m_ClickKind, kLogUltra);
    player->Sleep(500);
    SendClick(player);
    if (hideAroundClick) balloon->Show();
    // Takes the pointer away from the click point before the check looks at that place; a single
    // click leaves it where it is.
    if (m_Attempts != 1) desktop.SetCursorPos(0, 0);
    if (k == m_Attempts) {
      success = m_Attempts == 1;
      break;
    }
    // A negative time is raised to 0 first, since the cast would turn -1 into a wait of 4294967295
    // milliseconds.
    player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
    // Only the rectangle of the original hit is checked: an image of 40 by 20 found at 300,200
    // gives x from 300 to 340 and y from 200 to 220. The same image elsewhere on the screen does
    // not count as still present.
    const SearchArea place{fx, fx + w, fy, fy + h};
    int32_t x = 0, y = 0;
    // The false argument, true in the first search, asks for disappearance, so here a result of 0
    // or more means that the image has gone.
    const int gone = player->m_UseOpenCv == 1
                         ? SearchByTemplate(place, x, y, false, player, index)
                         : SearchWithRetake(place, x, y, m_RepeatWait, false, index, player);
    if (gone >= 0) {
      Log(L"Image disappeared => action success after (" + std::to_wstring(k) +
              L") iteration(s)", kLogInfo);
      // Stored as clicks plus one because the texts below report passes - 1: gone after the second
      // click gives 3, reported as 2 times.
      m_Attempts = k + 1;
      success = true;
      break;
    }
    Log(L"Image did not disappear. Click On Image iteration number: " + std::to_wstring(k), kLogInfo);
  }
  // Written before the outcome is tested, so a failed step carries both attributes too. The
  // division drops fractions: 1500 milliseconds are written as 1.
  WriteAttribute(L"e_repeated", std::to_wstring(m_RepeatCount));
  WriteAttribute(L"e_timeout", std::to_wstring(m_ConfiguredTimeout / 1000));
  const int32_t passes = m_Attempts;
  // Gives no text for a single pass, "1 time" for 2 passes and "3 times" for 4.
  auto note = [&](const wchar_t* verb) -> std::wstring {
    if (passes <= 1) return L"";
    const std::wstring what = std::wstring(L" (") + verb + m_MouseButton + L" " + m_ClickKind;
    return passes == 2 ? what + L" 1 time)" : what + L" " + std::to_wstring(passes - 1) + L" times)";
  };
  if (!success) {
    ApplyOnFailLabel(player);
    if (passes >= 2) EditText(Text::kDetails) = L"; Image did not disappear" + note(L"tried to repeat ");
    auto* error = new CQelException(CQelException::kExecution,
                                    L"Image did not disappear" + note(L"tried to repeat "), 0, L"");
    HandOverImages(player, false);
    AddWindowWarning(EditText(Text::kDetails).Edit(), error);
    throw error;
  }
  if (passes == 1) {
    EditText(Text::kDetails) = L"Action success; Found Image and performed mouse " + m_MouseButton + L" " + m_ClickKind;
  } else {
    EditText(Text::kDetails) = L"Action success; Image disappeared after mouse click " + note(L"repeated ");
  }
  // Reached only on success, so a failed step does not write its point to the anchor. The point is
  // stored without m_Dx and m_Dy.
  if (anchor.anchor != nullptr) *anchor.anchor = CAnchor(true, cx, cy);
  player->m_ClickPoints.clear();
  // The list was just cleared, so it holds this point alone. It includes the offsets but not the
  // one-pixel shift used for a click without offsets.
  player->m_ClickPoints.push_back({cx + m_Dx, cy + m_Dy, m_Step});
  // Child steps run last, when the anchor and the click point are set, and before the images are
  // freed on leaving this method.
  if (GetChildCount() > 0) Play(player);
  return true;
}
