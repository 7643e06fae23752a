// The "settodataset" action: describes writing variables into a data set by the keys of its
// "dataset" children. The player does not carry it out: playing it fails as an unimplemented
// action.
#pragma once

#include "core/script/command_container.h"

#include <map>
#include <string>

class CSetToDatasetCommand : public CCommandContainer {
 public:
  /// Reads "variable" and the key of every "dataset" child; an empty one logs and throws
  /// type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Throws type 0 "Error: unimplemented action (settodataset)".
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Set a Dataset " + m_VariableName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SetToDataSet"; }

  std::map<std::wstring, std::wstring> m_Keys;  // values always empty
  std::wstring m_VariableName;
};
