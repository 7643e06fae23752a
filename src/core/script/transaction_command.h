// CTransactionCommand: the begin or end point of a timed stretch of a scenario. A begin makes
// and owns the timer of its pair; the end shares it and measures the span from the last begin,
// less the pauses, waits and excluded step time that fell inside it. Blocks make a pair of
// their own around their children.
#pragma once

#include "core/script/command_container.h"
#include "core/script/xml_parser.h"

#include <cstdint>
#include <string>

class CTransactionCommand : public CCommandContainer, public TransactionEnds {
 public:
  CTransactionCommand() = default;
  /// Frees the timer when this transaction made it.
  ~CTransactionCommand() override;

  /// The container part, then "begin", "end", "type" and "referencetime"; a begin makes its
  /// timer here.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Starts (begin) or measures (end) and reports to the host when its flag asks; nothing at
  /// all without a timer.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Transaction"; }
  bool IsTransaction() override { return true; }

  bool HasOwnTimer() const override { return m_OwnsTimer; }
  void JoinBeginning(TransactionEnds* beginning) override;
  bool HasEnd() const override { return m_pPartner != nullptr; }

  /// The span from the begin, less the pauses during it and less the excluded step time, in
  /// milliseconds; never below 0. All inputs are widened to 64 bits first.
  static int32_t ComputeDuration(int64_t spanMs, int64_t baseline, int64_t pausedNow,
                                 int64_t excludedNow);

  // In an order without holes: every block of a scenario makes a pair of them.
  int32_t m_Begin = 0;
  int32_t m_End = 0;
  int32_t m_DurationMs = -1;
  int32_t m_EndReferenceTime = -1;
  CElapsedTimer* m_pTimer = nullptr;
  CTransactionCommand* m_pPartner = nullptr;
  bool m_OwnsTimer = false;
  bool m_IsBlockTransaction = false;
  SlimText m_Warning;  // empty but for an end without its begin
};
