// The target-window base.
#include "desktop/base_window_command.h"

#include "core/base/qel_exception.h"
#include "core/desk/windows_utils.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"

std::wstring CBaseWindowCommand::GetLogDescription() {
  std::wstring text;
  if (!m_ClassName.empty()) text += L" ClassName=" + m_ClassName;
  if (!m_WindowName.empty()) text += L" WindowsName=" + m_WindowName;
  if (!m_ProcessName.empty()) text += L" ProcessName=" + m_ProcessName;
  return text;
}

// Class and title can come from child elements or from a window child, which is read second; the
// process name comes from the window child alone. One of the three is enough to pass the check
// below.
void CBaseWindowCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetChildElementText(node, L"ClassName", m_ClassName, true);
  parser->GetChildElementText(node, L"WindowsName", m_WindowName, true);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
  parser->GetIntAttribute(node, L"sleeptime", m_SleepTime);
  desk::ForEachChildNamed(parser, node, L"window", [&](const xml::Node& child) {
    parser->GetAttribute(child, L"classname", m_ClassName, false, true);
    parser->GetAttribute(child, L"windowsname", m_WindowName, false, true);
    parser->GetAttribute(child, L"processname", m_ProcessName, false, true);
  });
  if (m_ClassName.empty() && m_WindowName.empty() && m_ProcessName.empty()) {
    desk::Throw(CQelException::kParameterNotDefined,
                L"Parameters WindowsName and ClassName and Process are all empty");
  }
  int32_t value = 0;
  m_AdvancedSearch = parser->GetIntAttribute(node, L"advancedfind", value) && value != 0;
  m_DepthLimit = 0;
  parser->GetIntAttribute(node, L"depthlimit", m_DepthLimit);
  value = 0;
  if (parser->GetIntAttribute(node, L"middle", value)) {
    m_Middle = value > 0;
  } else {
    // Without a middle attribute, a positive depthlimit switches m_Middle on. That is the only use
    // of the script's number: depthlimit 5 gives m_Middle true, and the search limit is then 10000
    // as for any other script.
    m_Middle = m_DepthLimit > 0;
  }
  m_DepthLimit = 10000;
  value = 1;
  // A missing attribute means visible; 0 or a negative number turns the setting off.
  m_Visible = parser->GetIntAttribute(node, L"visible", value) ? value > 0 : true;
}

// A process name takes precedence and is combined with the title only: the class name, the search
// depth and the m_Middle and m_Visible settings play no part in that branch.
plat::Hwnd CBaseWindowCommand::FindTargetWindow() const {
  if (!m_ProcessName.empty())
    return CWindowsUtils::FindWindowByProcessName(m_ProcessName, m_WindowName, false, false);
  return CWindowsUtils::FindWindowByClassAndName(m_ClassName, m_WindowName, m_AdvancedSearch,
                                                 m_DepthLimit, m_Middle, m_Visible);
}
