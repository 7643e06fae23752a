// The result texts of the find-image family: the step's result details and found-image path,
// the "e_" result attributes on the action's element, the window warning of a failure, and
// the log and balloon descriptions.
#include "recognition/find_image/find_bitmap_command.h"

#include "recognition/image_into_variable_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"

#include <algorithm>
#include <cstdio>

// Turns the outcome of a search into text for the log, the step's details, the e_ attributes and
// the balloon. ReportFoundImage settles the found-image path first and then calls
// WriteResultTexts, which reads that path to decide between naming one image and listing them all.
// The details are started afresh and then only appended to, so the order of the statements is the
// order of the text. The descriptions need no result: they are built from the first image name and
// the configured timeout.
static std::wstring FileNamePart(const std::wstring& path) { return GetFileNameFromPath(path); }

void CFindBitmapCommand::ReportFoundImage(int index, bool found, int32_t, int32_t) {
  if (index < 0 || static_cast<size_t>(index) >= m_ImageNames.size()) return;
  if (m_ImageNames[index].empty()) return;
  CLogManager* log = CLogManager::GetInstance();
  std::wstring sentence = found ? L"Image was found" : L"Image has disappeared (was not found)";
  std::wstring file = m_ImageNames[index];
  CImageIntoVariableCommand* variable =
      static_cast<size_t>(index) < m_ImageVariables.size() ? m_ImageVariables[index] : nullptr;
  // An image variable whose IsCaptured is false supplies its own file name; a captured one, or a
  // null entry, leaves the listed name in place.
  if (variable != nullptr && !variable->IsCaptured()) file = variable->GetImageFile();
  bool located = true;
  try {
    CFileManager::GetInstance()->LocateFile(file);
  } catch (CQelException* error) {
    // The exception ends here, so the result texts are still written for a file that cannot be
    // located. This branch logs even for a single image, while a located one is logged only in a
    // group of two or more.
    log->WriteString(sentence + L": " + file, kLogInfo);
    DeleteQelException(error);
    located = false;
  }
  if (located) {
    if (PathExists(file)) EditText(Text::kFoundImagePath) = file;
    if (m_ImageNames.size() >= 2) log->WriteString(sentence + L": " + FileNamePart(file), kLogInfo);
  }
  if (!found) {
    // Clearing the path makes WriteResultTexts list every image instead of one.
    SetText(Text::kFoundImagePath, SlimText());
    // Only the last index changes the sentence: with three images, index 2 says that all have
    // disappeared, while 0 and 1 keep the single-image wording.
    if (m_ImageNames.size() >= 2 && static_cast<size_t>(index) == m_ImageNames.size() - 1) {
      sentence = L"All images have disappeared (were not found)";
    }
  }
  // True is passed for a disappearance too, since that is also a success: the details then give
  // the time taken, not the timeout.
  WriteResultTexts(L" " + sentence, true);
  WriteAttribute(L"e_result", sentence);
}

void CFindBitmapCommand::WriteResultTexts(const std::wstring& message, bool found) {
  EditText(Text::kDetails) = message;
  std::wstring images;
  if (FoundImagePath().empty()) {
    for (size_t i = 0; i < m_ImageNames.size(); ++i) {
      std::wstring name = m_ImageNames[i];
      CImageIntoVariableCommand* variable = i < m_ImageVariables.size() ? m_ImageVariables[i] : nullptr;
      if (variable != nullptr && !variable->IsCaptured()) name = variable->GetImageFile();
      images += L"{{" + FileNamePart(name) + L"{{ ";
    }
  } else {
    images = L"{{" + FileNamePart(FoundImagePath()) + L"{{";
  }
  EditText(Text::kDetails) += images;
  WriteAttribute(L"e_images", images);
  if (!found) {
    // Whole seconds by integer division, so 2500 ms is written as 2.
    const std::wstring seconds = std::to_wstring(m_ConfiguredTimeout / 1000);
    EditText(Text::kDetails) += L"; Timeout: " + seconds + L" (s)";
    WriteAttribute(L"e_timeout", seconds);
  } else {
    if (m_UsedOcr) {
      EditText(Text::kDetails) += L" using OCR";
      WriteAttribute(L"e_usedocr", L"1");
    }
    const int64_t elapsed = std::max<int64_t>(1, plat::GetClock().SteadyMillis() - m_RunStartMs);
    // Balloon time is not counted as search time, and the clamp keeps the result from going
    // negative: 1530 ms elapsed with 300 ms of balloon gives 1230, written as 1.23.
    const int64_t exec = std::max<int64_t>(0, elapsed - m_BalloonTime);
    wchar_t number[64];
    std::swprintf(number, 64, L"%.2f", static_cast<double>(exec) / 1000.0);
    EditText(Text::kDetails) += L"; Time: " + std::wstring(number) + L" (s)";
    WriteAttribute(L"e_exectime", number);
  }
  WriteAttribute(L"e_repeated", std::to_wstring(m_RepeatCount));
  // A prefix test on the virtual description, so a derived action with another title, such as the
  // linked images, gets no repeat text.
  if (m_RepeatCount > 1 && GetLogDescription().rfind(L"Find image:", 0) == 0) {
    const std::wstring count = std::to_wstring(m_RepeatCount);
    EditText(Text::kDetails) += L"; Repeated: " + count + L" time(s)";
    EditText(Text::kDetails) += L"; Pressed '" + m_RepeatKey + L"' key " + count + L" time(s)";
  }
  if (m_SuggestedTolerance > 0) {
    EditText(Text::kDetails) += L"; Best suggested tolerance: " + std::to_wstring(m_SuggestedTolerance);
    WriteAttribute(L"e_suggestedtolerance", std::to_wstring(m_SuggestedTolerance));
  }
  if (!found && m_ContinueOnFail > 0) EditText(Text::kDetails) += L"; Continue On Failure";
}

void CFindBitmapCommand::AddWindowWarning(std::wstring& message, CQelException* error) {
  if (m_AnchorMode != L"window") return;
  std::wstring warning;
  if (m_UseCurrentWindow != 0) {
    warning = L" in the ACTIVE Window (" + m_WindowTitle + L")";
  } else if (!m_ProcessName.empty()) {
    warning = L"Warning: searched in window (process:" + m_ProcessName + L", partial title: " +
              m_WindowTitle + L").";
  } else {
    warning = L"Warning: searched in window (name:" + m_WindowTitle + L", class: " +
              m_WindowClass + L").";
  }
  message += L"; " + warning;
  // The message is already extended at this point; without an error object only the copy on the
  // error and the script variable are skipped.
  if (error == nullptr) return;
  error->m_Warning = warning;
  if (error->m_pVariableManager != nullptr) {
    error->m_pVariableManager->SetVariable(L"_warning", warning, L"script", L"string", L"", false);
  }
}

std::wstring CFindBitmapCommand::GetBalloonText() {
  std::wstring text;
  if (m_WaitToDisappear != 0) {
    text = L"Wait Image To Disappear: ";
  } else {
    text = std::wstring(L"Find image ") +
           (StyleName() == L"find_image_in_active_window" ? L" In Active Window: " : L" In Screen: ");
  }
  if (m_ImageNames.empty()) return text;
  text += FileNamePart(m_ImageNames.front()) + L" ";
  // Any positive timeout is mentioned, but in whole seconds, so 500 ms reads as 0s.
  if (m_ConfiguredTimeout >= 1) {
    text += L" - timeout after " + std::to_wstring(m_ConfiguredTimeout / 1000) + L"s";
  }
  return text;
}

std::wstring CFindBitmapCommand::GetLogDescription() { return DescribeSearch(L"Find image:"); }

// The title is a parameter so that other descriptions can share this layout; with no images it is
// returned alone.
std::wstring CFindBitmapCommand::DescribeSearch(const std::wstring& title) const {
  if (m_ImageNames.empty()) return title;
  std::wstring text = title + L" " + FileNamePart(m_ImageNames.front()) + L" ";
  if (m_ConfiguredTimeout > 0) {
    text += L" - timeout after " + std::to_wstring(m_ConfiguredTimeout / 1000) + L"s";
  }
  return text;
}
