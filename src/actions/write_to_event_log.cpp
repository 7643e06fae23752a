// Reporting a text to the event log.
#include "actions/write_to_event_log.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

static constexpr const wchar_t* kSourceName = L"Pelsora_Robot";

CWriteToEventLog::~CWriteToEventLog() {
  // The handle is null when Execute never ran or the registration failed, and then there is
  // nothing to release.
  if (m_hEventSource != nullptr) plat::DeregisterEventSource(m_hEventSource);
}

void CWriteToEventLog::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"eventtype", m_EventType, true, false);
  if (m_EventType.empty()) m_EventType = L"information";
  parser->GetChildElementText(node, L"text", m_Message, true);
  if (m_Message.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Message property value is empty");
  }
}

// Logs the failure with the system's error number and raises it.
[[noreturn]] static void Fail(const std::wstring& text, uint32_t code) {
  // The system's number goes to the log here because the exception carries the text alone.
  CLogManager::GetInstance()->WriteString(
      L"[ERROR]: " + text + L"; code: " + std::to_wstring(code), kLogInfo);
  qel::Throw(CQelException::kExecution, text);
}

void CWriteToEventLog::Execute(CPlayerContext* /*player*/) {
  // Done before the event log is touched, so the message is in the attribute even when the report
  // fails.
  WriteAttribute(L"e_text", m_Message);
  // A handle from an earlier run is reused. After a failed registration it is still null, so the
  // next run tries again.
  if (m_hEventSource == nullptr) {
    m_hEventSource = plat::RegisterEventSource(kSourceName);
    if (m_hEventSource == nullptr) {
      Fail(L"failed in registring: Pelsora_Robot application in Event Log", plat::LastWinError());
    }
  }
  if (m_pTokenUser == nullptr) {
    auto user = std::make_unique<plat::TokenUser>();
    // The user is kept after a successful query only. Otherwise the pointer stays null, the event
    // is reported with a null user, and the next run asks again.
    if (plat::QueryTokenUser(user.get())) m_pTokenUser = std::move(user);
  }
  // The starting value also covers words that match neither test below, so an unknown event type
  // is reported as information.
  uint16_t type = plat::eventtype::kInformation;
  if (m_EventType == L"error") {
    type = plat::eventtype::kError;
  } else if (m_EventType == L"warning") {
    type = plat::eventtype::kWarning;
  }
  if (!plat::ReportEvent(m_hEventSource, type, 0, 0, m_pTokenUser.get(),
                         plat::ToAnsi(m_Message))) {
    Fail(L"Error Writing to Windows Event Log", plat::LastWinError());
  }
}
