// The Excel set-up action ("setupexcel"): opens a sheet of a workbook as an Excel data set under
// a handle name, making the workbook from a template of the same name when it does not exist,
// and registers the data set with the variable manager for the other Excel actions and for
// handle:column variables. A block uses one, with prefixed attribute names, for its own data set.
#pragma once

#include "core/script/command_container.h"
#include "core/data/excel_setup.h"

#include <cstdint>
#include <string>

class CSetupExcel : public CCommandContainer, public ExcelSetup {
 public:
  /// "filename" and "handlename" (required: type 9 "Filename parameter is empty", "Excel
  /// Dataset Name parameter is empty"), "sheetname", "delimiter", "headersstartrow",
  /// "headersendrow" and "redefinedataset", each behind the attribute prefix.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Type 1 (message as it stands) when the template cannot be found or copied or the data set
  /// cannot be opened; then the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SetupExcel"; }
  void SetAttributePrefix(std::wstring prefix) override { m_AttributePrefix = std::move(prefix); }

  std::wstring m_HandleName;
  std::wstring m_FileName;
  std::wstring m_SheetName;
  std::wstring m_Delimiter = L":";
  int32_t m_HeadersStartRow = 1;
  int32_t m_HeadersEndRow = 1;
  bool m_Redefine = true;
  std::wstring m_AttributePrefix;

 private:
  /// The workbook's full file name: in the Documents folder when it names no folder, with
  /// ".xlsx" when its file name has no extension; made from the template when missing.
  std::wstring PrepareWorkbook();
};
