// The Excel read action ("readfromexcel"): reads the current line of a data set set up earlier
// into its handle:column variables, logging each value.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CReadFromExcel : public CCommandContainer {
 public:
  /// "handlename" (required, type 9 "Excel Dataset Name parameter is empty").
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Type 1 "Could not read data line from Excel Dataset: <handle>" when the line cannot be
  /// read; past the last line the data set's own type 0 error passes up. Then the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Read From Excel: " + m_HandleName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ReadExcel"; }

  std::wstring m_HandleName;
};
