// The event-log action ("writetoeventlog"): a text reported to the system's event log under
// the source "Pelsora_Robot", with the user of the process.
#pragma once

#include "core/script/command_container.h"
#include "platform/system/event_log.h"

#include <memory>
#include <string>

class CWriteToEventLog : public CCommandContainer {
 public:
  /// Deregisters the source (a failure is ignored) and frees the user information.
  ~CWriteToEventLog() override;
  /// Reads "eventtype" lower-cased and not expanded ("information" when empty) and the child
  /// element "text" expanded; an empty message is type 9 "Message property value is empty".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Writes the message into "e_text", registers the source on first use and reports the
  /// message as single-byte text: an error event for "error", a warning for "warning", an
  /// information event for anything else. The source and the user stay for the life of the
  /// object. A source that cannot be registered or an event that cannot be written is type 1.
  /// No children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Write To Event Log "; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"EventLog"; }

  std::wstring m_EventType = L"information";
  std::wstring m_Message;
  plat::EventSource* m_hEventSource = nullptr;
  std::unique_ptr<plat::TokenUser> m_pTokenUser;
};
