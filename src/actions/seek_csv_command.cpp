// The seek action. While it searches, the data set is the innermost active one so that the
// condition's column references read the line under test.
#include "actions/seek_csv_command.h"

#include "actions/loop_command.h"
#include "core/data/csv_dataset.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"

void CSeekCsvCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_CsvFileName.clear();
  parser->GetAttribute(node, L"csvfilename", m_CsvFileName, false, true);
  m_Expression.clear();
  parser->GetAttribute(node, L"expression", m_Expression, false, false);
  parser->GetIntAttribute(node, L"continueonfail", m_NoMatchTolerated);
}

void CSeekCsvCommand::Execute(CPlayerContext* player) {
  // The error's text is made only when it is raised.
  const auto noReader = [this] {
    return new CQelException(CQelException::kExecution,
                             L"Could initialize CSV file reader for:" + m_CsvFileName, 0, L"");
  };
  if (m_CsvFileName.empty()) throw noReader();
  CVariableManager* variables = player->GetVariableManager();
  CCsvDataset* dataSet = GetScenarioCsvDataset(player, m_CsvFileName);
  const int32_t lines = dataSet->DataLineCount();
  dataSet->NextLine();
  const int32_t start = dataSet->m_CurrentLine;
  variables->PushDataSet(dataSet);
  if (lines == 0 || start > lines) {
    variables->PopDataSet();
    throw noReader();
  }

  // The condition is read as written on every line: its references are expanded while it is
  // evaluated, never in place. The data set stays the innermost one while it moves.
  bool matched = false;
  m_WorkingExpression = m_Expression;
  for (int32_t checked = 0; checked <= lines; ++checked) {
    if (EvaluateExpression(player, m_WorkingExpression)) {
      matched = true;
      break;
    }
    dataSet->NextLine();
  }
  variables->PopDataSet();

  if (matched) {
    if (CLogManager::WillWrite(kLogUltra))
      CLogManager::GetInstance()->WriteString(
          L"Found matching line in CSV file: " + std::to_wstring(dataSet->m_CurrentLine), kLogUltra);
  } else {
    dataSet->m_CurrentLine = 1;
  }
  // Stays active for the following steps; a data set that is already the innermost one is not
  // stacked again, so repeated seeks do not pile up copies of it.
  if (variables->GetInnermostDataSet() != dataSet) variables->PushDataSet(dataSet);

  if (!matched && m_NoMatchTolerated == 0) {
    qel::Throw(CQelException::kExecution,
                            L"Could not find CSV line that match the condition in :" +
                                m_CsvFileName);
  }
}

std::wstring CSeekCsvCommand::GetLogDescription() {
  return L"Search for: " + m_Expression + L" in :" + m_CsvFileName;
}
