// Blocks: data-driven, timed groups of steps.
#include "core/script/block_command_container.h"

#include <typeinfo>

#include "core/script/command_maker.h"
#include "core/data/csv_dataset.h"
#include "core/data/csv_manager.h"
#include "core/data/excel_setup.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/transaction_command.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/scope_exit.h"
#include "platform/system/stop_signals.h"

#include <memory>

namespace {

const wchar_t kGlobalDataSet[] = L"_Global_Vars.csv";

// Everything an execution of a block changes in its surroundings, put back when it goes out of
// scope: the data sets it pushed (as many pops as pushes), the context's wait time and the
// scenario's exclude flag. Runs on every way out, whatever the error.
class BlockSurroundings {
 public:
  BlockSurroundings(CPlayerContext* player, CScenarioCommandContainer* scenario)
      : m_player(player), m_scenario(scenario), m_waitTime(player->m_CommandWaitTime),
        m_exclude(scenario != nullptr ? scenario->m_ExcludeCommandWaitTime : 0) {}
  ~BlockSurroundings() { Restore(); }
  BlockSurroundings(const BlockSurroundings&) = delete;
  BlockSurroundings& operator=(const BlockSurroundings&) = delete;

  void Push(CsvDatasetView* dataSet) {
    m_player->m_pVariableManager->PushDataSet(dataSet);
    ++m_pushed;
  }
  void Restore() {
    if (m_restored) return;
    m_restored = true;
    for (; m_pushed > 0; --m_pushed) m_player->m_pVariableManager->PopDataSet();
    m_player->m_CommandWaitTime = m_waitTime;
    if (m_scenario != nullptr) m_scenario->m_ExcludeCommandWaitTime = m_exclude;
  }

 private:
  CPlayerContext* m_player;
  CScenarioCommandContainer* m_scenario;
  int32_t m_waitTime;
  int32_t m_exclude;
  int m_pushed = 0;
  bool m_restored = false;
};

CCsvDataset* FindGlobalDataSet(CCsvManager* manager) {
  for (auto& [name, dataSet] : manager->m_CsvMap)
    if (plat::EqualsNoCase(name, kGlobalDataSet)) return dataSet;
  return nullptr;
}

// The block's Excel data set: the set-up action runs, the data set is marked for the position
// file and, from the host's second iteration on, moves to its next line and reads it.
void AdvanceExcelDataSet(CBlockCommandContainer& block, CPlayerContext* player,
                         CCsvManager* manager) {
  block.m_pExcelSetup->Execute(player);
  if (manager == nullptr) return;
  auto found = manager->m_ExcelMap.find(block.m_pExcel->handleName);
  if (found == manager->m_ExcelMap.end() || found->second == nullptr) return;
  found->second->SetPersist(true);
  if (player->m_CurrentIteration > 1) {
    found->second->Traverse(L"next");
    found->second->ReadCurrentLine(false);
  }
}

// A stop inside the block's line: the line is given back to its data sets, so that the run
// after the stop plays it again instead of going on after a line whose work was never done.
// An Excel row given back before the first data row is saved as the last one, which the next
// run's restore takes as "start again at the first".
void GiveBackLines(CBlockCommandContainer& block, CCsvDataset* csv, CCsvManager* manager) {
  if (csv != nullptr) csv->GiveBackLine();
  if (block.m_pExcelSetup == nullptr || manager == nullptr) return;
  auto found = manager->m_ExcelMap.find(block.m_pExcel->handleName);
  if (found == manager->m_ExcelMap.end() || found->second == nullptr) return;
  ExcelDatasetEntry& excel = *found->second;
  const int32_t row = excel.GetCurrentRow();
  excel.SetCurrentRow(row - 1 >= excel.GetFirstDataRow() ? row - 1 : excel.GetRowBound() - 1);
}

// The defaults every block shares (made at first use, so that no start-up order matters).
const SlimText& Sequential() { static const SlimText text = SlimText::Interned(L"sequential"); return text; }
const SlimText& TransactionWord() { static const SlimText text = SlimText::Interned(L"transaction"); return text; }
const SlimText& ExcelColon() { static const SlimText text = SlimText::Interned(L":"); return text; }

}  // namespace

CBlockCommandContainer::CBlockCommandContainer() : m_CsvAccess(Sequential()) {}

CBlockCommandContainer::ExcelSource::ExcelSource() : delimiter(ExcelColon()) {}

// The block's own transaction pair and their timer in one piece: a large scenario has one for
// every block. They stand on no element of their own (nothing reads their parameters) and the
// parser keeps no record of them; they share the block's parser for the masking of secrets in
// their step line.
struct CBlockCommandContainer::OwnTransactions {
  CElapsedTimer timer;
  CTransactionCommand begin;
  CTransactionCommand end;
};

CBlockCommandContainer::~CBlockCommandContainer() {
  delete m_pExcelSetup;
  delete m_pOwnTransactions;
}

void CBlockCommandContainer::DropOwnTransactions() {
  delete m_pOwnTransactions;
  m_pOwnTransactions = nullptr;
  m_pBeginTransaction = nullptr;
  m_pEndTransaction = nullptr;
}

void CBlockCommandContainer::MakeOwnTransactions(CXmlParser* parser) {
  if (m_pOwnTransactions != nullptr) return;
  auto pair = std::make_unique<OwnTransactions>();
  // One text of the name for both, as the block describes itself.
  SlimText name(GetLogDescription());
  for (CTransactionCommand* transaction : {&pair->begin, &pair->end}) {
    transaction->m_Name = name;
    transaction->m_TypeWord = TransactionWord();
    transaction->m_IsBlockTransaction = true;
    transaction->m_CommandWait = false;  // as the factory makes a transaction
    transaction->m_pParser = parser;
    transaction->m_pTimer = &pair->timer;  // owned by the pair: neither deletes it
  }
  pair->begin.m_Begin = 1;
  pair->end.m_End = 1;
  pair->begin.m_pPartner = &pair->end;
  pair->end.m_pPartner = &pair->begin;
  if (m_ReferenceTime >= 0) pair->timer.referenceTime = m_ReferenceTime;
  m_pBeginTransaction = &pair->begin;
  m_pEndTransaction = &pair->end;
  m_pOwnTransactions = pair.release();
}

void CBlockCommandContainer::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  SlimText csvFile;
  if (parser->GetAttribute(node, L"csvfilename", csvFile, false, true)) {
    m_CsvFileName = parser->ShareText(std::move(csvFile));
  }
  parser->GetAttribute(node, L"csvaccess", m_CsvAccess, true, true);
  ExcelSource excel;
  bool named = parser->GetAttribute(node, L"excelfilename", excel.fileName, false, true);
  named |= parser->GetAttribute(node, L"excelhandlename", excel.handleName, false, true);
  named |= parser->GetAttribute(node, L"excelsheetname", excel.sheetName, false, true);
  named |= parser->GetAttribute(node, L"exceldelimiter", excel.delimiter, false, true);
  named |= parser->GetIntAttribute(node, L"excelheadersstartrow", excel.headersStartRow);
  named |= parser->GetIntAttribute(node, L"excelheadersendrow", excel.headersEndRow);
  if (named) m_pExcel = std::make_unique<ExcelSource>(std::move(excel));
  if (!m_CsvAccess.empty() && m_CsvAccess != L"sequential" && m_CsvAccess != L"next" &&
      m_CsvAccess != L"random" && m_CsvAccess != L"reset") {
    qel::Throw(CQelException::kResource, L"Wrong CSV access type " + m_CsvAccess);
  }
  // One of four words: every block that names it shares one copy.
  if (!m_CsvAccess.empty()) m_CsvAccess = SlimText::Interned(m_CsvAccess.view());
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetIntAttribute(node, L"excludecommandwaittime", m_ExcludeWaitAttribute);

  DropOwnTransactions();
  m_ReferenceTime = -1;
  parser->GetIntAttribute(node, L"referencetime", m_ReferenceTime);
  // A block's own transactions exist only while it runs: nothing of them lasts from one run
  // to the next (each begin starts the timer afresh), and a large scenario would otherwise
  // keep a pair for every block it ran. The scenario's pair lives with it, since its elapsed
  // time is asked for while its steps run.
  if (IsScenario()) MakeOwnTransactions(parser);
  parser->GetIntAttribute(node, L"usescenariothinktime", m_UseScenarioThinkTime);
  delete m_pExcelSetup;
  m_pExcelSetup = nullptr;
  if (m_pExcel && !m_pExcel->handleName.empty() && !m_pExcel->fileName.empty()) {
    // The set-up action reads its parameters from this element, as "excelfilename" and so on.
    std::unique_ptr<IQelCommand> setup(MakeCommand(L"setupexcel"));
    if (auto* prefixed = dynamic_cast<ExcelSetup*>(setup.get())) {
      prefixed->SetAttributePrefix(L"excel");
      setup->SetTypeWord(L"setupexcel");
      m_pExcelSetup = setup.release();
    }
  }
}

void CBlockCommandContainer::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"commandwaittime", m_BlockCommandWaitTime);
  if (m_pExcelSetup == nullptr) return;
  // The block keeps its data set from one execution to the next (and as restored from the
  // position file): never a redefinition.
  parser->SetAttribute(node, L"excelredefinedataset", L"0");
  m_pExcelSetup->LoadParameters(parser, node);
}

uint32_t CBlockCommandContainer::GetElapsedMs() {
  if (m_pBeginTransaction == nullptr || m_pBeginTransaction->m_pTimer == nullptr) return 1;
  const int32_t ms = CElapsedTimer::Stop(*m_pBeginTransaction->m_pTimer);
  return ms < 1 ? 1u : static_cast<uint32_t>(ms);
}

void CBlockCommandContainer::PlayOwnTransaction(CTransactionCommand* transaction,
                                                CPlayerContext* player) {
  transaction->SetScenarioSection(ScenarioSection());
  transaction->ExecuteStep(player);
}

void CBlockCommandContainer::Execute(CPlayerContext* player) { ExecuteBlock(player); }

void CBlockCommandContainer::ExecuteBlock(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  BlockSurroundings surroundings(player, scenario);
  CLogManager* log = CLogManager::GetInstance();
  const bool isScenario = IsScenario();

  if (m_ExcludeWaitAttribute == 1 && scenario != nullptr) scenario->m_ExcludeCommandWaitTime = 1;
  if (isScenario || m_UseScenarioThinkTime != 1) player->m_CommandWaitTime = m_BlockCommandWaitTime;

  MakeOwnTransactions(m_pParser);
  const plat::ScopeExit dropAtEnd([this, isScenario] {
    if (!isScenario) DropOwnTransactions();
  });
  CCsvManager* manager = scenario != nullptr ? scenario->GetDataSetManager() : nullptr;
  CCsvDataset* ownCsv = nullptr;
  if (!m_CsvFileName.empty() && manager != nullptr) {
    CCsvDataset* dataSet = manager->GetCsvDataset(m_CsvFileName);
    ownCsv = dataSet;
    if (m_CsvAccess == L"random") dataSet->m_Random = 1;
    dataSet->NextLine();
    surroundings.Push(dataSet);
  }
  if (manager != nullptr) {
    if (CCsvDataset* global = FindGlobalDataSet(manager)) {
      global->m_CurrentLine = -1;
      global->NextLine();
      surroundings.Push(global);
    }
  }

  if (m_pExcelSetup != nullptr) AdvanceExcelDataSet(*this, player, manager);

  PlayOwnTransaction(m_pBeginTransaction, player);
  if (!isScenario) player->m_CurrentComponent = m_Name;
  try {
    Play(player);
  } catch (CQelException* error) {
    if (!isScenario) player->m_CurrentComponent.clear();
    CElapsedTimer::Stop(*m_pBeginTransaction->m_pTimer);
    log->Write(L"  Timeline: Step failure catch", kLogUltra);
    const int type = error->GetType();
    if (type == CQelException::kExit &&
        (error->m_ExitName == L"block" || error->m_ExitName == L"Component")) {
      DeleteQelException(error);
    } else if (type == CQelException::kExit) {
      PlayOwnTransaction(m_pEndTransaction, player);
      throw;
    } else {
      if (plat::StopSignal() != 0) GiveBackLines(*this, ownCsv, manager);
      if (type == CQelException::kResource || type == CQelException::kExecution ||
          type == CQelException::kSystem || type == CQelException::kParameterNotDefined) {
        log->WriteString(L"STEP FAILURE: " + error->ToString(), kLogInfo);
        if (!error->m_Note.empty()) {
          log->WriteString(error->m_Note, kLogInfo);
          error->m_Note.clear();  // once, under the innermost block's line
        }
        error->SetBlock(isScenario ? std::wstring(L"-") : m_Name.str());
        if (!player->GetCurrentTransaction().empty())
          error->SetTransaction(player->GetCurrentTransaction());
      }
      throw;
    }
  }
  PlayOwnTransaction(m_pEndTransaction, player);
  if (!isScenario) player->m_CurrentComponent.clear();
}

void CBlockCommandContainer::WriteLogDescription(std::wstring& out) {
  using namespace std::string_view_literals;
  // The scenario, a block too, describes itself.
  if (typeid(*this) == typeid(CBlockCommandContainer)) {
    out.assign(L"Start Component "sv).append(m_Name);
  } else {
    out = GetLogDescription();
  }
}
