// The "setdatasetvalue" action: describes setting one value of a data set, possibly stored
// encrypted. The player does not carry it out: playing it fails as an unimplemented action.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CSetDatasetValueCommand : public CCommandContainer {
 public:
  /// Loads as a container; with "encrypted" 1 the expression is decrypted once, here.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Reads "variable", "key" (empty throws type 9) and, unless encrypted, "expression".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Throws type 0 "Error: unimplemented action (setdatasetvalue)".
  void Execute(CPlayerContext* player) override;
  /// Both show "*****" in place of an encrypted expression.
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"SetDataValue"; }

  std::wstring m_VariableName;
  std::wstring m_Key;
  std::wstring m_Expression;
  int32_t m_Encrypted = 0;

 private:
  std::wstring ShownExpression() const;
};
