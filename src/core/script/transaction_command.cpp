// Begin and end points of timed stretches.
#include "core/script/transaction_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/base/clock.h"

#include <algorithm>

CTransactionCommand::~CTransactionCommand() {
  // An end shares its begin's timer without owning it, so a pair frees it once.
  if (m_OwnsTimer) delete m_pTimer;
}

void CTransactionCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetIntAttribute(node, L"begin", m_Begin);
  parser->GetIntAttribute(node, L"end", m_End);
  std::wstring type;
  parser->GetAttribute(node, L"type", type, false, true);
  if (m_Begin == 1) {
    if (m_OwnsTimer) delete m_pTimer;
    m_pTimer = new CElapsedTimer();
    m_OwnsTimer = true;
    int32_t reference = -1;
    parser->GetIntAttribute(node, L"referencetime", reference);
    // -1 means no reference was read, while 0 is accepted. A begin of type "transaction" leaves
    // the reference to its end, which keeps it in m_EndReferenceTime because the parser joins the
    // pair only after loading.
    if (reference >= 0 && type != L"transaction") m_pTimer->referenceTime = reference;
  } else if (m_End == 1 && type == L"transaction") {
    int32_t reference = -1;
    parser->GetIntAttribute(node, L"referencetime", reference);
    if (reference >= 0) m_EndReferenceTime = reference;
  }
}

void CTransactionCommand::JoinBeginning(TransactionEnds* beginning) {
  auto* begin = dynamic_cast<CTransactionCommand*>(beginning);
  // Joining itself would free the timer and then keep a pointer to it.
  if (begin == nullptr || begin == this) return;
  if (m_OwnsTimer) delete m_pTimer;
  m_pTimer = begin->m_pTimer;
  // The begin keeps ownership, so it must outlive every use of the timer by this end.
  m_OwnsTimer = false;
  m_pPartner = begin;
  begin->m_pPartner = this;
}

int32_t CTransactionCommand::ComputeDuration(int64_t spanMs, int64_t baseline, int64_t pausedNow,
                                             int64_t excludedNow) {
  // The baseline is the paused plus excluded time at the begin, so adding it back leaves only what
  // accrued since: a span of 5000 with baseline 300, paused 1000 and excluded 200 gives 4300, then
  // 4100. A span below 1 counts as 1 ms.
  int64_t d = std::max<int64_t>(spanMs, 1) + baseline - pausedNow;
  if (excludedNow < d) d -= excludedNow;
  return static_cast<int32_t>(std::clamp<int64_t>(d, 0, INT32_MAX));
}

void CTransactionCommand::Execute(CPlayerContext* player) {
  // An end that joined no begin has no timer, so it neither reports nor touches the player.
  if (m_pTimer == nullptr) return;
  CLogManager* log = CLogManager::GetInstance();
  const int64_t baselineNow =
      static_cast<int64_t>(player->m_ExcludedTotalMs) + player->m_PausedTotalMs;
  if (m_Begin == 1) {
    // The baseline field is 32 bits wide; the clamp keeps a very long run from wrapping it.
    m_pTimer->Start(static_cast<int32_t>(std::min<int64_t>(baselineNow, INT32_MAX)));
    if (!m_IsBlockTransaction) {
      if (CLogManager::WillWrite(kLogUltra)) log->WriteString(L"Setting player last tranx: " + m_Name, kLogUltra);
      player->m_CurrentTransaction = m_Name;
      player->m_OpenTransactions.insert(m_Name);
    }
  } else if (m_pTimer->start == 0) {
    // With no start to measure from, the end starts the shared timer itself and records 0 ms.
    m_pTimer->Start(static_cast<int32_t>(std::min<int64_t>(baselineNow, INT32_MAX)));
    m_Warning = L"WARNING: Transaction was not started:   " + m_Name;
    log->WriteString(m_Warning, kLogAlways);
    m_DurationMs = 0;
  } else {
    const int32_t span = CElapsedTimer::Stop(*m_pTimer);
    m_DurationMs = ComputeDuration(span, m_pTimer->baseline, player->m_PausedTotalMs,
                                   player->m_ExcludedTotalMs);
  }
  if (m_Begin != 1) player->m_OpenTransactions.erase(m_Name);
  // Begins and ends both get here; script and block transactions each have their own flag.
  if ((player->m_ReportScriptTransactions && !m_IsBlockTransaction) ||
      (player->m_ReportBlockTransactions && m_IsBlockTransaction))
    player->ReportTransaction(this);
  if (m_EndReferenceTime >= 0) m_pTimer->referenceTime = m_EndReferenceTime;
}

std::wstring CTransactionCommand::GetLogDescription() {
  std::wstring text;
  WriteLogDescription(text);
  return text;
}

void CTransactionCommand::WriteLogDescription(std::wstring& out) {
  using namespace std::string_view_literals;
  out.assign(m_Begin == 1 ? L"Starting transaction "sv
                          : L"Ending transaction "sv)
      .append(m_Name);
}
