// The "incvariable" action: adds a whole number to a variable's value.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CIncVariableCommand : public CCommandContainer {
 public:
  /// Reads "variable" and "expression" (both expanded); either empty throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Sets the variable to the sum of the leading integers of its value and of the increment
  /// (32-bit, wrapping), keeping an existing variable's scope and type; then plays the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"IncVar"; }

  SlimText m_VariableName;
  SlimText m_Increment;
  /// The increment as the step line shows it: what came from a secret is "*****".
  SlimText m_ShownIncrement;
};
