// The event log, in place of RegisterEventSourceW, ReportEventA, DeregisterEventSource and the
// token's user (GetTokenInformation with TokenUser): a syslog datagram client on the socket
// named by the "eventlogsocket" setting (native path, /dev/log by default). A report is one
// datagram "<PRI>Mmm dd hh:mm:ss SOURCE[PID]: TEXT" (facility user, the severity from the
// event type, the local time of the clock service); the user goes with it as the socket's
// credentials. Failures keep the Windows shape: null or false, with the Windows error number
// in the thread's errno (plat::LastWinError).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

/// Event types (ReportEvent's wType).
namespace eventtype {
inline constexpr uint16_t kError = 0x0001;        //!< EVENTLOG_ERROR_TYPE: severity err (3)
inline constexpr uint16_t kWarning = 0x0002;      //!< EVENTLOG_WARNING_TYPE: warning (4)
inline constexpr uint16_t kInformation = 0x0004;  //!< EVENTLOG_INFORMATION_TYPE: info (6)
}  // namespace eventtype

/// The user of the process as its token names it: what the socket's credentials carry.
struct TokenUser {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

/// GetTokenInformation(TokenUser) of the process token; always succeeds here.
bool QueryTokenUser(TokenUser* user);

/// A registered event source (a connected socket and the source name).
class EventSource;

/// Connects to the event-log socket under the source name; null when the socket cannot be
/// reached (no such socket: ERROR_FILE_NOT_FOUND; nobody reading it: the refusal's number).
EventSource* RegisterEventSource(const std::wstring& sourceName);
/// Closes the source; a null source is refused (ERROR_INVALID_HANDLE).
bool DeregisterEventSource(EventSource* source);
/// Sends one event with the text as its bytes; with a user the datagram carries that user's
/// credentials. Category and event id have no place in a syslog line and are not sent. After
/// a refusal (the reader went away and came back) the source connects again once.
bool ReportEvent(EventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                 const TokenUser* user, const std::string& text);

/// The syslog line of one event at a local time (exposed for tests).
std::string FormatSyslogLine(uint16_t type, const std::string& source, unsigned long pid,
                             int month, int day, int hour, int minute, int second,
                             const std::string& text);

}  // namespace plat
