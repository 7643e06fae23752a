// The "varfunc" action: applies a named function to a variable (trim, split, date arithmetic
// and the like), then cuts the variable's value into other variables by patterns.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>
#include <vector>

class CVariableFunctionsCommand : public CCommandContainer {
 public:
  /// Reads the variable (its "%" removed), the patterns of the "expression" children, the
  /// function, formats, delimiter (\n, \r\n and \t written as escapes) and change value.
  /// Throws type 9 for an empty variable, or when function and patterns are both empty.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// A failing function throws type 1 "Failed to execute variable function: "...
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"VariableFunction"; }

  int32_t m_ChangeValue = 0;
  std::wstring m_VariableName;
  std::wstring m_VariableType = L"all";  // read, not used
  std::wstring m_FunctionName;
  std::wstring m_Format;
  std::wstring m_Delimiter;
  std::vector<std::wstring> m_Patterns;
};
