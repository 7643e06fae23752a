// The all-windows action.
#include "desktop/all_windows_command.h"

#include <algorithm>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"
#include "platform/base/ascii.h"

void CAllWindowsCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Action.clear();
  parser->GetAttribute(node, L"action", m_Action, true, true);
  if (m_Action.empty()) desk::Throw(CQelException::kParameterNotDefined, L"Parameter action is empty");
  m_SkipList.clear();
  m_SkippedList.clear();
  m_ScriptSkipTexts.clear();
  desk::ForEachChildNamed(parser, node, L"skipwindow", [&](const xml::Node& child) {
    std::wstring value;
    // An empty text would be found in every title and so protect every window, hence it is dropped
    // here.
    if (!parser->GetAttribute(child, L"value", value, true, true) || value.empty()) return;
    m_SkipList.push_back(value);
    m_ScriptSkipTexts.push_back(value);
  });
}

// Any action other than close is described as minimizing, because the value is not checked until
// Execute.
std::wstring CAllWindowsCommand::GetLogDescription() {
  return m_Action == L"close" ? L"Close all windows" : L"Minimize all windows";
}

// Records the first skip text found inside the title, for the report at the end of Execute;
// further texts that match the same title are not recorded. The search is case-sensitive, so both
// passes lower the title before they call this.
bool CAllWindowsCommand::Skipped(const std::wstring& lowerTitle, const wchar_t* what) {
  for (const std::wstring& text : m_SkipList) {
    if (lowerTitle.find(text) == std::wstring::npos) continue;
    CLogManager::GetInstance()->WriteString(
        L"   Skipping " + std::wstring(what) + L" window: \"" + lowerTitle + L"\"", kLogInfo);
    m_SkippedList.push_back(text);
    return true;
  }
  return false;
}

bool CAllWindowsCommand::CloseWindowPass(plat::Hwnd window) {
  plat::Desktop& desktop = plat::GetDesktop();
  std::wstring title = desktop.GetWindowText(window);
  if (title.size() > 499) title.resize(499);
  title = plat::ToLowerAscii(title);
  if (title.empty() || !desktop.IsWindowVisible(window)) return true;
  if (Skipped(title, L"close")) return true;
  // The player's own windows (its balloon, its dialog boxes) stay.
  if (desk::IsPlayersOwnWindow(window)) return true;
  // The request is posted, not sent, so a window that does not answer cannot hold up the
  // enumeration.
  desktop.PostMessage(window, plat::wm::kClose, 0, 0);
  return true;
}

bool CAllWindowsCommand::MinimizeWindowPass(plat::Hwnd window) {
  plat::Desktop& desktop = plat::GetDesktop();
  std::wstring title = desktop.GetWindowText(window);
  if (title.size() > 254) title.resize(254);
  if (title.empty()) return true;
  if (Skipped(plat::ToLowerAscii(title), L"minimize")) return true;
  // This pass has no built-in skip texts, so the shell's own window is left out by its exact
  // title. That is why title keeps its case and only the copy given to Skipped is lowered.
  if (desktop.IsWindowVisible(window) && title != L"Program Manager")
    desktop.ShowWindow(window, plat::ShowCommand::kMinimize);
  return true;
}

void CAllWindowsCommand::Execute(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  if (m_Action == L"close") {
    // These texts guard the close action alone. They go into m_SkipList but not into
    // m_ScriptSkipTexts, so e_skipped does not report them unless the script names them too.
    for (const wchar_t* text : {L"program manager", L"microsoft visual studio", L"start listener",
                                L"windows task manager", L"playing"})
      m_SkipList.push_back(text);
    desktop.EnumWindows([this](plat::Hwnd w) { return CloseWindowPass(w); });
  } else if (m_Action == L"minimize") {
    desktop.EnumWindows([this](plat::Hwnd w) { return MinimizeWindowPass(w); });
  } else {
    desk::Throw(CQelException::kParameterNotDefined, L"Unrecognized action: ", m_Action);
  }
  std::wstring result;
  // With the script texts mail and notes, of which only mail protected a window, the result is
  // "mail(skipped) notes ".
  for (const std::wstring& text : m_ScriptSkipTexts) {
    const bool hit = std::find(m_SkippedList.begin(), m_SkippedList.end(), text) != m_SkippedList.end();
    result += text + (hit ? L"(skipped) " : L" ");
  }
  if (!result.empty() && m_pParser && m_pNode) m_pParser->SetAttribute(m_pNode, L"e_skipped", result);
  if (GetChildCount() > 0) Play(player);
}
