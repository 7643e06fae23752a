// The "getfromdataset" action: describes reading a data set into a variable. The player does
// not carry it out: playing it fails as an unimplemented action.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CGetFromDatasetCommand : public CCommandContainer {
 public:
  /// Reads "variable" (empty logs and throws type 9) and "reuse".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Throws type 0 "Error: unimplemented action (getfromdataset)".
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Get a Dataset " + m_VariableName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"DataSet"; }

  std::wstring m_VariableName;
  int32_t m_Reuse = 0;
};
