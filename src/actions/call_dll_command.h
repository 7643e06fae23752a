// The "calldll" action: names a library and a function. Nothing is loaded or called; the step
// succeeds and says so in a warning.
#pragma once

#include "core/script/command_container.h"

#include <string>
#include <vector>

class CCallDllCommand : public CCommandContainer {
 public:
  /// Reads "dllname" and "function" (expanded); either empty throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Logs a warning that no library function was called; children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Call dll"; }
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"Dll"; }

  std::wstring m_LibraryName;
  std::wstring m_FunctionName;
  std::vector<std::wstring> m_ArgumentNames;   // never filled
  std::vector<std::wstring> m_ArgumentValues;  // never filled
};
