#include "actions/write_to_excel.h"

#include "actions/excel_dataset_lookup.h"
#include "core/base/log_manager.h"
#include "core/data/excel_dataset.h"

#include <string>

namespace {

// A write past the last line adds a row, as rows are added to a template; said each time, for
// after a for-each over every line it is the last line's cells written once more, into a row of
// their own, while the cells of the earlier lines were never written.
void WarnOfAddedRow(const CExcelDataset& dataSet) {
  std::wstring text = L"[WARNING]: Write To Excel adds row " +
                      std::to_wstring(dataSet.m_CurrentRow + 1) + L" after the last line of Excel Dataset: " +
                      dataSet.m_HandleName + L", with the cells of its current line";
  if (dataSet.m_LoopEndRow == dataSet.m_CurrentRow) {
    text += L". The Excel ForEach Line over " + dataSet.m_HandleName +
            L" has ended: the cells of its earlier lines are saved only by a writetoexcel inside the loop";
  }
  CLogManager::GetInstance()->WriteString(text, kLogAlways);
}

}  // namespace

void CWriteToExcel::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadExcelHandleName(parser, node, L"", m_HandleName);
}

void CWriteToExcel::Execute(CPlayerContext* player) {
  CExcelDataset* dataSet = FindExcelDataset(player, m_HandleName);
  if (dataSet->m_CurrentRow >= dataSet->m_RowBound) WarnOfAddedRow(*dataSet);
  if (!dataSet->WriteCurrentLine()) {
    const std::wstring& refusal = dataSet->WriteRefusal();
    RaiseExcelError(L"Could not write data to Excel Dataset: " + m_HandleName +
                    (refusal.empty() ? L"" : L": " + refusal));
  }
  if (GetChildCount() > 0) Play(player);
}
