// The Excel write action ("writetoexcel"): writes the handle:column variables of a data set's
// current line back into its workbook row.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CWriteToExcel : public CCommandContainer {
 public:
  /// "handlename" (required, type 9 "Excel Dataset Name parameter is empty").
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Type 1 "Could not write data to Excel Dataset: <handle>" when the workbook cannot be
  /// loaded or saved; then the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Write To Excel: " + m_HandleName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"WriteExcel"; }

  std::wstring m_HandleName;
};
