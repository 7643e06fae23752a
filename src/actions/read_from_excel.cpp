/*
 * Finds the Excel data set by its loaded handle name and reads its current line, playing the
 * children only after that read has succeeded.
 */
#include "actions/read_from_excel.h"

#include "actions/excel_dataset_lookup.h"
#include "core/data/excel_dataset.h"

void CReadFromExcel::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadExcelHandleName(parser, node, L"", m_HandleName);
}

void CReadFromExcel::Execute(CPlayerContext* player) {
  CExcelDataset* dataSet = FindExcelDataset(player, m_HandleName);
  if (!dataSet->ReadCurrentLine(true)) {
    RaiseExcelError(L"Could not read data line from Excel Dataset: " + m_HandleName);
  }
  if (GetChildCount() > 0) Play(player);
}
