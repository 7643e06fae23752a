#include "actions/write_to_excel.h"

#include "actions/excel_dataset_lookup.h"
#include "core/data/excel_dataset.h"

void CWriteToExcel::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadExcelHandleName(parser, node, L"", m_HandleName);
}

void CWriteToExcel::Execute(CPlayerContext* player) {
  CExcelDataset* dataSet = FindExcelDataset(player, m_HandleName);
  if (!dataSet->WriteCurrentLine()) {
    const std::wstring& refusal = dataSet->WriteRefusal();
    RaiseExcelError(L"Could not write data to Excel Dataset: " + m_HandleName +
                    (refusal.empty() ? L"" : L": " + refusal));
  }
  if (GetChildCount() > 0) Play(player);
}
