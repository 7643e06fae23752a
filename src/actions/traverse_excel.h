// The Excel traverse action ("traverseexcel"): moves the current line of a data set set up
// earlier to its first, last, next or previous line.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CTraverseExcel : public CCommandContainer {
 public:
  /// "handlename" (required, type 9 "Excel Dataset Name parameter is empty") and "traverseto"
  /// (lower-cased).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Type 1 "Could not traverse Excel Dataset: <handle> to <direction>" for a direction the
  /// data set does not accept; then the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"GoTo '" + m_Direction + L"' Line"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"TraversExcel"; }

  std::wstring m_HandleName;
  std::wstring m_Direction;
};
