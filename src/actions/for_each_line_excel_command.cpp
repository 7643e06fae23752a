/*
 * Plays a step's children over the lines of an Excel data set found by its handle name.
 * LoadParameters reads the handle and the failure option; Execute then alternates reading the
 * current line, playing the children and moving on. The position is kept in the data set, while
 * the loop counter only limits the number of passes.
 */
#include "actions/for_each_line_excel_command.h"

#include "actions/excel_dataset_lookup.h"
#include "core/data/excel_dataset.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CForEachLineExcelCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  ReadExcelHandleName(parser, node, L"", m_HandleName);
  parser->GetAttribute(node, L"onfail", m_OnFail, true, true);
  if (!m_OnFail.empty() && m_OnFail != L"exit") {
    qel::Throw(CQelException::kResource,
                            L"Unrecognized onfail option:  " + m_OnFail);
  }
}

std::wstring CForEachLineExcelCommand::GetLogDescription() {
  return m_HandleName.empty() ? L"Excel ForEach Line" : L"Excel ForEach Line in " + m_HandleName;
}

void CForEachLineExcelCommand::Execute(CPlayerContext* player) {
  CExcelDataset* dataSet = FindExcelDataset(player, m_HandleName);
  // The bound is exclusive: first 1 and bound 4 give three passes, for 1, 2 and 3.
  const int32_t first = dataSet->m_FirstDataRow;
  const int32_t bound = dataSet->m_RowBound;
  if (bound <= first) return;
  CLogManager* log = CLogManager::GetInstance();
  dataSet->Traverse(L"first");
  for (int32_t i = first; i < bound; ++i) {
    try {
      if (dataSet->ReadCurrentLine(false)) {
        log->WriteString(L"Read Excel Line number: " + std::to_wstring(dataSet->m_CurrentRow + 1),
                         kLogUltra);
        Play(player);
      } else {
        log->WriteString(L"[WARNING] Could not read data line " + std::to_wstring(i) +
                             L" from Excel Dataset: " + m_HandleName + L" Moving to the next line",
                         kLogAlways);
      }
      dataSet->Traverse(L"next");
    } catch (CQelException* error) {
      if (error->GetType() == CQelException::kExit && error->m_ExitName == L"loop") {
        DeleteQelException(error);
        // Leaves m_LoopEndRow as it was; only a loop that runs to its end sets it.
        return;
      }
      if (m_OnFail == L"exit" || i == bound - 1 || error->GetType() != CQelException::kExecution)
        throw;
      DeleteQelException(error);
      // The error skipped the move inside the try, so without this one the next pass would read
      // the same line again.
      dataSet->Traverse(L"next");
    }
  }
  // Past the last line now: a write that follows adds a row (see the write-to-Excel action).
  dataSet->m_LoopEndRow = dataSet->m_CurrentRow;
}
