// The all-windows action ("allwindows"): asks every visible top-level window to close, or
// minimises every one, except those whose titles hold a skip text; reports which of the
// script's skip texts protected a window.
#pragma once

#include <string>
#include <vector>

#include "core/script/command_container.h"
#include "platform/desktop/desktop.h"

class CAllWindowsCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Windows"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// One window of each pass; both let the enumeration go on.
  bool CloseWindowPass(plat::Hwnd window);
  bool MinimizeWindowPass(plat::Hwnd window);

  std::vector<std::wstring> m_SkipList;
  std::vector<std::wstring> m_SkippedList;
  std::vector<std::wstring> m_ScriptSkipTexts;
  std::wstring m_Action;

 private:
  bool Skipped(const std::wstring& lowerTitle, const wchar_t* what);
};
