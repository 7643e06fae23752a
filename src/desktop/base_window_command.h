// CBaseWindowCommand: the target-window selector (class, title, process) and the search
// settings shared by the window action and the three keyboard actions.
#pragma once

#include <cstdint>
#include <string>

#include "core/script/command_container.h"
#include "platform/desktop/desktop.h"

class CBaseWindowCommand : public CCommandContainer {
 public:
  CBaseWindowCommand() = default;
  /// " ClassName=..", " WindowsName=..", " ProcessName=.." for the names that are set.
  std::wstring GetLogDescription() override;
  std::wstring GetTypeName() override { return L"Windows"; }
  /// Reads the selector and the settings; type 9 "Parameters WindowsName and ClassName and
  /// Process are all empty" when no name is given.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// One attempt of the target-window search: by process when a process name is given (hidden
  /// and minimised windows of the process count), else by class and title.
  plat::Hwnd FindTargetWindow() const;

  std::wstring m_ClassName;
  std::wstring m_WindowName;
  bool m_AdvancedSearch = false;
  int32_t m_Timeout = 1000;
  int32_t m_SleepTime = 1000;
  int32_t m_DepthLimit = 0;
  bool m_Middle = false;
  bool m_Visible = true;
  std::wstring m_ProcessName;
};
