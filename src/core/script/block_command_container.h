// CBlockCommandContainer: a "block" of a scenario, and the base of the scenario root. It plays
// its children through the step loop, times itself with a begin and end transaction of its
// own, advances its CSV data set by one line per execution (making its columns visible to its
// children as variables), and sets the wait time between its children's commands.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <memory>
#include <string>

class CTransactionCommand;

class CBlockCommandContainer : public CCommandContainer {
 public:
  CBlockCommandContainer();
  /// Deletes the two transactions and the Excel set-up, then the container part.
  ~CBlockCommandContainer() override;

  /// The data-set attributes ("Wrong CSV access type <value>" for an unknown access), the
  /// children, the wait attributes and the block's own transaction pair.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// "commandwaittime", before every execution.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// One execution: data sets pushed, transactions around the children, everything pushed or
  /// changed put back on every way out.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Start Component " + m_Name; }
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetBalloonText() override { return L"Start component " + m_Name; }
  std::wstring GetTypeName() override { return L"Component"; }
  virtual bool IsScenario() { return false; }

  /// Stops the shared timer of the block's transactions and gives the milliseconds since the
  /// begin transaction started (at least 1).
  uint32_t GetElapsedMs();

  /// The scenario's pair, made when it loads; a block's, only while it runs. Owned, with the
  /// end and their timer, through m_pOwnTransactions.
  CTransactionCommand* m_pBeginTransaction = nullptr;
  CTransactionCommand* m_pEndTransaction = nullptr;
  IQelCommand* m_pExcelSetup = nullptr;  // owned; the set-up action of the block's Excel data set
  // One copy for every block of the scenario that names the same file.
  SlimText m_CsvFileName;
  SlimText m_CsvAccess;  // "sequential" by default
  // The block's Excel data set as its element names it; most blocks name none.
  struct ExcelSource {
    ExcelSource();
    SlimText handleName;
    SlimText fileName;
    SlimText sheetName;
    SlimText delimiter;  // ":" by default
    int32_t headersStartRow = 1;
    int32_t headersEndRow = 1;
  };
  std::unique_ptr<ExcelSource> m_pExcel;  // null when the element has no Excel attribute
  int32_t m_BlockCommandWaitTime = 0;
  int32_t m_UseScenarioThinkTime = 1;
  int32_t m_ReferenceTime = -1;  // "referencetime" as loaded, for the begin transaction's timer
  int32_t m_ExcludeWaitAttribute = 0;  // with the other numbers: a block leaves no hole

 protected:
  /// The block's children between its transactions; `name` is what a failure records as its
  /// block ("-" for a scenario).
  void ExecuteBlock(CPlayerContext* player);
  /// Plays one of the block's own transactions as a step.
  void PlayOwnTransaction(CTransactionCommand* transaction, CPlayerContext* player);

 private:
  struct OwnTransactions;
  /// The begin and end transactions around the children, unless made: named as the block
  /// describes itself, the end sharing the begin's timer.
  void MakeOwnTransactions(CXmlParser* parser);
  void DropOwnTransactions();
  OwnTransactions* m_pOwnTransactions = nullptr;  // owned
};
