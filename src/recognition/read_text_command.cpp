// Reading screen text into a variable by OCR or through the clipboard.
#include "recognition/read_text_command.h"

#include "recognition/ocr_debug_files.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/key_names.h"
#include "core/desk/keyboard_input.h"
#include "core/script/expression_elements.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_action_support.h"
#include "recognition/ocr_engine.h"

namespace {

// Blanks trimmed, trailing line feeds removed, trimmed again.
std::wstring Trimmed(const std::wstring& text) {
  // The blanks go first so that the line feeds stand at the very end for the loop below.
  std::wstring out = TrimBlanks(text);
  while (!out.empty() && out.back() == L'\n') out.pop_back();
  // Blanks that stood before the line feeds are exposed only now: "abc \n\n" is "abc " after the
  // loop and "abc" here.
  return TrimBlanks(out);
}

// An absolute synthetic move to a screen pixel.
void MoveTo(int x, int y) {
  plat::Desktop& desktop = plat::GetDesktop();
  // Absolute moves use a grid of 65536 steps across the screen, whatever its size: on a screen
  // 2048 pixels wide one pixel is 32 steps, so x = 1000 becomes 32000. The cast drops fractions.
  const int ax = static_cast<int>(static_cast<float>(x) *
                                  (65536.0f / static_cast<float>(desktop.ScreenWidth())));
  const int ay = static_cast<int>(static_cast<float>(y) *
                                  (65536.0f / static_cast<float>(desktop.ScreenHeight())));
  const std::vector<plat::InputEvent> move{plat::InputEvent::Mouse(
      ax, ay, 0, plat::mouseflag::kMove | plat::mouseflag::kAbsolute)};
  // SendInput gives the number of events it accepted; one was sent, so anything but 1 means the
  // pointer did not move.
  if (desktop.SendInput(move) != 1) FailOcrAction(L"Mouse move was not executed");
}

// Sends one button event without coordinates of its own: it acts where the pointer stands, so
// MoveTo has to come first. True when the event was accepted.
bool Button(uint32_t flags) {
  return plat::GetDesktop().SendInput({plat::InputEvent::Mouse(0, 0, 0, flags)}) == 1;
}

// Releases the left button on every way out once it went down, unless released already.
class HeldLeftButton {
 public:
  // Acts only between a successful Press and Release, for instance when a move or a sleep in
  // between throws. The result is ignored, as a destructor has no way to report it.
  ~HeldLeftButton() {
    if (m_down) Button(plat::mouseflag::kLeftUp);
  }
  void Press() {
    if (!Button(plat::mouseflag::kLeftDown)) FailOcrAction(L"Mouse button action was not executed");
    // Set only once the press was accepted, so a refused press leaves nothing to release.
    m_down = true;
  }
  void Release() {
    // Cleared before the event is sent, so the destructor does not send a second left-up when this
    // one is reported as refused.
    m_down = false;
    if (!Button(plat::mouseflag::kLeftUp)) FailOcrAction(L"Mouse button action was not executed");
  }

 private:
  bool m_down = false;
};

}  // namespace

// Lowers the factor step by step, since the pixel count grows with its square: 1920 x 1080 at
// factor 5 would be 51.8 million pixels, at 4 it is 33.2 million, so 5 becomes 4. The loop stops
// at 1, so a capture is never shrunk, however large.
int CReadTextCommand::EffectiveScale(int scale, int width, int height) {
  scale = std::clamp(scale, 1, 10);
  // Taken as a double, so that neither this product nor the one with the squared factor overflows
  // an int.
  const double pixels = static_cast<double>(width) * height;
  while (scale > 1 && pixels * scale * scale > static_cast<double>(kMaxEnlargedPixels)) --scale;
  return scale;
}

// Gives each field its default before reading its attribute, so that nothing of an earlier load
// remains, then brings values out of range back to a default. The checks that end the load come
// last, when the fields they look at are filled.
void CReadTextCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_ScaleFactor = 0;
  parser->GetIntAttribute(node, L"scalefactor", m_ScaleFactor);
  // 0 stands for "calculate the factor from the capture", and a negative value is treated the same
  // way.
  if (m_ScaleFactor < 0) m_ScaleFactor = 0;
  m_Variable.clear();
  parser->GetAttribute(node, L"variable", m_Variable, false, true);
  m_AnchorMode = L"none";
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  m_Debug = 0;
  parser->GetIntAttribute(node, L"debugocr", m_Debug);
  m_Language.clear(), m_OcrType.clear(), m_IncludedChars.clear(), m_ExcludedChars.clear();
  m_Way.clear();
  parser->GetAttribute(node, L"language", m_Language, true, true);
  parser->GetAttribute(node, L"ocrtype", m_OcrType, true, true);
  parser->GetAttribute(node, L"incchars", m_IncludedChars, false, true);
  parser->GetAttribute(node, L"exchars", m_ExcludedChars, false, true);
  parser->GetAttribute(node, L"choice", m_Way, false, true);
  m_Contrast = 0;
  parser->GetIntAttribute(node, L"colortolerance", m_Contrast);
  // Only 1 to 99 is a usable percentage; 0 makes ReadByOcr let Otsu's method choose the threshold.
  if (m_Contrast < 1 || m_Contrast > 99) m_Contrast = 0;
  m_OcrEngine = 3;
  parser->GetIntAttribute(node, L"ocrengine", m_OcrEngine);
  if (m_OcrEngine < 0 || m_OcrEngine > 3) m_OcrEngine = 3;
  m_IncludedChars = RemoveRepeatedChars(m_IncludedChars);
  m_ExcludedChars = RemoveRepeatedChars(m_ExcludedChars);
  m_Area = OcrArea{};
  xml::Node area;
  if (parser->FindChildElement(node, L"textarea", area) && area) {
    parser->GetIntAttribute(area, L"xstart", m_Area.xStart);
    parser->GetIntAttribute(area, L"xend", m_Area.xEnd);
    parser->GetIntAttribute(area, L"ystart", m_Area.yStart);
    parser->GetIntAttribute(area, L"yend", m_Area.yEnd);
  }
  m_Expressions.clear();
  CollectExpressionElements(m_Expressions, parser, node);
  if (m_Variable.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Variable parameter is empty");
  }
  // The ends are inclusive, so a difference of 3 is four pixels: 10 to 13 is accepted, 10 to 12 is
  // not. The clipboard way has no such minimum.
  if (m_Way == L"OCR" && (m_Area.xEnd - m_Area.xStart < 3 || m_Area.yEnd - m_Area.yStart < 3)) {
    FailOcrAction(L"Selected Text area is too small to find a word");
  }
  if (!m_IncludedChars.empty()) {
    LogOcr(L"Search only for the following Characters in OCR: " + m_IncludedChars, kLogUltra);
  }
}

std::wstring CReadTextCommand::GetLogDescription() {
  std::wstring text = L"Read Text Into Variable ";
  if (!m_Variable.empty()) text += L"'" + m_Variable + L"'";
  return text;
}

std::wstring CReadTextCommand::WithCharacterLists(std::wstring text) const {
  if (!m_IncludedChars.empty()) text += L"; Include Characters: '" + m_IncludedChars + L"'";
  if (!m_ExcludedChars.empty()) text += L"; Exclude Characters: '" + m_ExcludedChars + L"'";
  return text;
}

// Moves the area to its place on the screen, reads it one of the two ways, then plays the child
// commands, which can therefore use the variable just set.
void CReadTextCommand::Execute(CPlayerContext* player) {
  if (m_AnchorMode == L"1" || m_AnchorMode == L"parent") {
    int32_t x = 0, y = 0;
    CurrentAnchorOffset(player, x, y);
    m_Area.Shift(x, y);
    LogOcr(L"  Parent Anchor: (" + std::to_wstring(x) + L", " + std::to_wstring(y) + L")", kLogUltra);
  } else if (m_AnchorMode == L"mouse") {
    ShiftByMouse(m_Area);
  }
  // Reported after the shift, so the report shows the screen area that is really read.
  SetReportChildAttributes(L"textarea", {{L"xstart", std::to_wstring(m_Area.xStart)},
                                         {L"ystart", std::to_wstring(m_Area.yStart)},
                                         {L"xend", std::to_wstring(m_Area.xEnd)},
                                         {L"yend", std::to_wstring(m_Area.yEnd)}});
  // The comparison is exact: any other value, an empty one included, reads through the clipboard.
  if (m_Way == L"OCR") {
    ReadByOcr(player);
  } else {
    ReadByClipboard(player);
  }
  if (GetChildCount() > 0) Play(player);
}

// Turns the capture into black text on white paper in steps (enlarge, grey, threshold, invert if
// needed) and hands it to the run's shared engine. The engine is set up for this action's language
// and character lists first, because an earlier action may have left it with others.
void CReadTextCommand::ReadByOcr(CPlayerContext* player) {
  UpdateOcrEngine(player, m_Language, m_OcrEngine, m_OcrType, m_IncludedChars, m_ExcludedChars);
  // The end coordinates belong to the area, hence the + 1: 10 to 13 is a width of 4.
  cv::Mat image = imgUtils_captureScreen(m_Area.xStart, m_Area.yStart, m_Area.xEnd - m_Area.xStart + 1,
                                         m_Area.yEnd - m_Area.yStart + 1, player);
  if (image.empty()) FailOcrAction(L"Cannot capture the image");
  LogOcr(L"** Captured Desktop Screenshot with search area.", kLogUltra);
  int scale = 0;
  if (m_ScaleFactor != 0) {
    scale = m_ScaleFactor;
    LogOcr(L"Using OCR Scale-factor = " + std::to_wstring(scale), kLogUltra);
  } else {
    scale = imgUtils_getOcrScaleFactor(image);
    LogOcr(L"Calculated OCR Scale-factor = " + std::to_wstring(scale), kLogUltra);
  }
  // A large factor would need gigabytes: at most 10, and at most the pixels the enlarged
  // image may have.
  scale = EffectiveScale(scale, image.cols, image.rows);
  // At factor 1 the capture is used as it is.
  if (scale > 1) {
    cv::Mat enlarged;
    cv::resize(image, enlarged, cv::Size(), scale, scale, cv::INTER_CUBIC);
    image = enlarged;
    LogOcr(L"** resized Desktop Screenshot with the search area. Scale: " + std::to_wstring(scale),
        kLogUltra);
  }
  // The percentage on the grey scale, rounded down: 50 gives 127, and the smallest, 1, still gives
  // 2, so the threshold is 0 only when no contrast was set.
  const int threshold = m_Contrast * 255 / 100;
  LogOcr(L"OCR using Contrast ratio: " + std::to_wstring(m_Contrast), kLogUltra);
  const cv::Mat grey = GreyOf(image);
  LogOcr(L"** Converted image to gray colors.", kLogUltra);
  cv::Mat bw;
  if (threshold > 0) {
    // Inverted: pixels brighter than the threshold become 0, the others 255.
    cv::threshold(grey, bw, threshold, 255, cv::THRESH_BINARY_INV);
  } else {
    // With the Otsu flag the 0 is ignored and the threshold comes from the image's own histogram.
    cv::threshold(grey, bw, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  }
  LogOcr(L"** Converted image to black and white colors.", kLogUltra);
  const int white = cv::countNonZero(bw);
  // Paper covers more than text, so the larger share must be white. Dark text on light paper comes
  // out of the inverted threshold mostly black, say 200 white pixels of 1000, and is flipped to
  // 800; light text on a dark background is already right and stays.
  if (white < static_cast<int>(bw.total()) - white) {
    LogOcr(L"Invert colors in Black & White image", kLogUltra);
    cv::bitwise_not(bw, bw);
  }
  OcrState& state = OcrStateOf(player);
  std::string utf8;
  bool haveText = false;
  // An exception from the engine counts as no text, so the debug picture is still written before
  // the action fails below.
  try {
    TesseractMessagesToLog messages;
    // The row length in bytes is passed on its own, as a matrix may have padding between its rows.
    state.engine.SetImage(bw.data, bw.cols, bw.rows, bw.channels(), static_cast<int>(bw.step));
    LogOcr(L"** Before OCR Execution.", kLogUltra);
    // Tesseract allocates the text with new[] and leaves it to the caller; the pointer is null
    // when recognition failed.
    std::unique_ptr<char[]> text(state.engine.GetUTF8Text());
    LogOcr(L"** After OCR Execution.", kLogUltra);
    if (text) utf8 = text.get(), haveText = true;
    // Drops this image and its results, and then what the classifier learnt from them, so the next
    // read on the shared engine does not depend on this one. The language stays loaded.
    state.engine.Clear();
    state.engine.ClearAdaptiveClassifier();
  } catch (const std::exception&) {
    // The text may already have been taken when the exception came, so the flag is put back.
    haveText = false;
  }
  // Files are written before the check for empty text, so a failed read leaves its picture too.
  if (player->m_InteractiveRun == 1) {
    const InteractiveOcrFiles files(player, m_Step);
    files.SaveImage(bw);
    if (haveText) files.SaveText(utf8);
  } else if (m_Debug != 0) {
    // An empty log folder means the current folder, never the root; the user name is one
    // file-name component. The picture is the user's alone.
    const std::wstring folder = CLogManager::GetInstance()->GetLogFolder();
    const std::string name =
        plat::ToUtf8(SafeFileComponent(plat::GetUserName())) + "_ocr_input.bmp";
    SaveOwnedImage(folder.empty() ? name : plat::ToNativePath(folder) + "/" + name, bw);
  }
  // A result of blanks and line feeds alone becomes empty here and fails like no text at all.
  const std::wstring text = haveText ? Trimmed(plat::FromUtf8(utf8)) : std::wstring();
  if (text.empty()) {
    FailOcrAction(L"Read empty text. Try adjusting the area property for the Read Text Into a Variable "
         L"action.");
  }
  LogOcr(L"** Finalizing OCR read text action.", kLogUltra);
  LogOcr(L"** cleared OCR output.", kLogUltra);
  LogOcr(L"OCR Result (variable value): %" + m_Variable + L"% = " + text, kLogUltra);
  player->GetVariableManager()->SetVariable(m_Variable, text, L"script", L"string", L"", false);
  EditText(Text::kDetails) = WithCharacterLists(L"%" + m_Variable + L"% = " + text);
  WriteAttribute(L"e_text", Details().view());
  if (!m_Expressions.empty()) AssignVariablesFromText(m_Expressions, player, text);
  LogOcr(L"** Done with OCR execution.", kLogUltra);
}

// Selects the text by dragging along the middle row of the area, copies it with Ctrl+C and cleans
// what arrives. The order matters: the selection must exist before the copy, and the clipboard is
// emptied in between. The sleeps give the other program time to react.
void CReadTextCommand::ReadByClipboard(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  // For rows 100 to 121 this is 110.
  const int middle = m_Area.yStart + std::abs((m_Area.yEnd - m_Area.yStart) / 2);
  MoveTo(m_Area.xStart, middle);
  player->Sleep(1000);
  {
    // The block limits the guard to the drag: the button is up again before the clipboard is
    // touched.
    HeldLeftButton button;
    button.Press();
    player->Sleep(1000);
    // One pixel at a time, the last column included, so the program under the pointer sees a
    // continuous drag.
    for (int x = m_Area.xStart; x <= m_Area.xEnd; ++x) MoveTo(x, middle);
    player->Sleep(1000);
    // Released by hand rather than left to the destructor, so that a refused event is reported.
    button.Release();
  }
  player->Sleep(1000);
  // Without this, text from an earlier copy could be taken for the selection when Ctrl+C copies
  // nothing.
  if (!desktop.OpenClipboard(plat::kNullWindow)) FailOcrAction(L"Cannot open the clipboard to empty it");
  desktop.EmptyClipboard();
  desktop.CloseClipboard();
  player->Sleep(100);
  CKeyboardInput keyboard;
  keyboard.SendKeys(BuildKeyCombination(L"CTRL", L"c", L""));
  if (!desktop.OpenClipboard(plat::kNullWindow)) FailOcrAction(L"Cannot open the clipboard");
  std::wstring text;
  if (!desktop.GetClipboardText(plat::cf::kUnicodeText, &text)) {
    // Closed before the failure is raised; an open clipboard would block other programs.
    desktop.CloseClipboard();
    FailOcrAction(L"Cannot copy from the clipboard");
  }
  desktop.CloseClipboard();
  // Clipboard text ends at its first zero character; what follows it is not text.
  if (const size_t zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
  std::wstring kept;
  for (wchar_t c : text) {
    // Dropped, not replaced by a blank: "a\tb" becomes "ab", and with "-" excluded "12-34" becomes
    // "1234".
    if (c == L'\n' || c == L'\t' || c == L'\r' || m_ExcludedChars.find(c) != std::wstring::npos)
      continue;
    kept.push_back(c);
  }
  // An empty result is stored as it is, whereas ReadByOcr fails on one.
  player->GetVariableManager()->SetVariable(m_Variable, kept, L"script", L"string", L"", false);
  EditText(Text::kDetails) = L"%" + m_Variable + L"% = " + kept;
  WriteAttribute(L"e_text", Details().view());
}
