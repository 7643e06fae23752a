/*
 * Finds an Excel data set by its handle name at run time, moves its current line in the direction
 * read at load, then plays any children with the new line current.
 */
#include "actions/traverse_excel.h"

#include "actions/excel_dataset_lookup.h"
#include "core/data/excel_dataset.h"
#include "core/script/xml_parser.h"

void CTraverseExcel::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadExcelHandleName(parser, node, L"", m_HandleName);
  parser->GetAttribute(node, L"traverseto", m_Direction, true, true);
}

void CTraverseExcel::Execute(CPlayerContext* player) {
  CExcelDataset* dataSet = FindExcelDataset(player, m_HandleName);
  if (!dataSet->Traverse(m_Direction)) {
    RaiseExcelError(L"Could not traverse Excel Dataset: " + m_HandleName + L" to " + m_Direction);
  }
  if (GetChildCount() > 0) Play(player);
}
