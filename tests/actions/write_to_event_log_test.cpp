// The event-log action against a real datagram socket of the test's own, bound where the
// "eventlogsocket" setting points: the lines that arrive, the user's credentials that come
// with them, and the failures when nobody reads.
#include "actions/write_to_event_log.h"

#include "action_fixture.h"
#include "platform/base/settings.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace kxtest {
namespace {

/// A syslog reader: an AF_UNIX datagram socket bound in a temporary folder, passing
/// credentials; the setting points at it for its lifetime.
class SyslogReader {
 public:
  SyslogReader()
      : m_path((m_dir.path() / "log.sock").string()),
        m_oldSetting(plat::Settings::Instance().Get(plat::setting::kEventLogSocket)) {
    Bind();
    plat::Settings::Instance().Override(plat::setting::kEventLogSocket, plat::FromUtf8(m_path));
  }
  ~SyslogReader() {
    Unbind();
    plat::Settings::Instance().Override(plat::setting::kEventLogSocket, m_oldSetting);
  }
  void Bind() {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(m_path.c_str());
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  }
  /// Stops reading; the socket file stays, as a daemon that died leaves it.
  void Unbind() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  struct Datagram {
    std::string text;
    std::optional<ucred> credentials;
  };
  /// The next datagram that arrived, or none.
  std::optional<Datagram> Next() {
    char buffer[4096];
    iovec part = {buffer, sizeof(buffer)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(m_fd, &message, 0);
    if (n < 0) return std::nullopt;
    Datagram datagram{std::string(buffer, static_cast<size_t>(n)), std::nullopt};
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(h), sizeof(credentials));
        datagram.credentials = credentials;
      }
    }
    return datagram;
  }
  const std::string& path() const { return m_path; }

 private:
  TempDir m_dir;
  std::string m_path;
  std::wstring m_oldSetting;
  int m_fd = -1;
};

class WriteToEventLogTest : public SysActStage {
 protected:
  WriteToEventLogTest() {
    // 2026-03-05 07:08:09 UTC, shown in local time as syslog lines are.
    clock.SetWallMillis(1772694489000);
  }
  std::unique_ptr<CWriteToEventLog> Load(const std::wstring& attributes,
                                         const std::wstring& text) {
    return run.Load<CWriteToEventLog>(L"<command type='writetoeventlog' " + attributes +
                                      L"><text>" + text + L"</text></command>");
  }
  std::string Prefix(int priority) {
    return "<" + std::to_string(priority) + ">Mar  5 07:08:09 Pelsora_Robot[" +
           std::to_string(::getpid()) + "]: ";
  }
  ScopedTimeZone zone{"UTC"};
  SyslogReader reader;
};

TEST_F(WriteToEventLogTest, EventTypesGiveTheSeverity) {
  struct Row {
    const wchar_t* attributes;
    int priority;  // facility user (8) + severity
  } rows[] = {
      {L"eventtype='error'", 11},     {L"eventtype='WARNING'", 12},
      {L"eventtype='notice'", 14},    {L"eventtype=''", 14},
      {L"", 14},                      {L"eventtype='%t%'", 14},  // not expanded
  };
  run.variables.SetStringVariable(L"t", L"error", L"script");
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attributes));
    auto action = Load(row.attributes, L"disk %t% on C:");
    run.Run(*action);
    auto datagram = reader.Next();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->text, Prefix(row.priority) + "disk error on C:");
    ASSERT_TRUE(datagram->credentials.has_value());
    EXPECT_EQ(datagram->credentials->uid, ::getuid());
    EXPECT_EQ(datagram->credentials->pid, ::getpid());
    EXPECT_EQ(kxtest::StepAttribute(run.parser, *action, L"e_text"), L"disk error on C:");
    EXPECT_FALSE(reader.Next().has_value()) << "one event per execution";
  }
}

// The message goes in the ANSI code page, '?' for what it cannot hold (Python's
// "\u20ac=\u00e9 \u0141 \u6771".encode("cp1252", errors="replace")).
TEST_F(WriteToEventLogTest, MessageIsSentInTheAnsiCodePage) {
  auto action = Load(L"", L"\u20ac=\u00e9 \u0141 \u6771");
  run.Run(*action);
  auto datagram = reader.Next();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(datagram->text, Prefix(14) + "\x80=\xE9 ? ?");
  EXPECT_EQ(action->GetLogDescription(), L"Write To Event Log ");
  EXPECT_EQ(action->GetBalloonText(), L"Write To Event Log ");
}

TEST_F(WriteToEventLogTest, SourceStaysAndComesBackAfterTheReaderRestarts) {
  auto action = Load(L"", L"one");
  run.Run(*action);
  plat::EventSource* source = action->m_hEventSource;
  ASSERT_NE(source, nullptr);
  reader.Unbind();
  reader.Bind();
  run.Run(*action);
  EXPECT_EQ(action->m_hEventSource, source);
  EXPECT_EQ(reader.Next()->text, Prefix(14) + "one");  // the second; the first went with the old socket
  EXPECT_FALSE(reader.Next().has_value());
}

TEST_F(WriteToEventLogTest, EmptyMessageIsAParameterError) {
  for (const wchar_t* element :
       {L"<command type='writetoeventlog'/>", L"<command type='writetoeventlog'><text/></command>",
        L"<command type='writetoeventlog'><text>%nothing%</text></command>"}) {
    SCOPED_TRACE(plat::ToUtf8(element));
    auto action = run.Load<CWriteToEventLog>(element);
    ExpectQelError([&] { action->LoadParameters(&run.parser, action->m_pNode); },
                   CQelException::kParameterNotDefined, L"Message property value is empty");
  }
}

TEST_F(WriteToEventLogTest, NobodyReading) {
  // No socket at all: the source cannot be registered.
  plat::Settings::Instance().Override(plat::setting::kEventLogSocket,
                                      plat::FromUtf8(reader.path() + ".none"));
  auto action = Load(L"", L"lost");
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"failed in registring: Pelsora_Robot application in Event Log");
  EXPECT_TRUE(log.Contains(L"[ERROR]: failed in registring: Pelsora_Robot application in Event "
                           L"Log; code: 2"));
  EXPECT_EQ(action->m_hEventSource, nullptr);

  // Registered, then the reader goes away: the event is not written.
  plat::Settings::Instance().Override(plat::setting::kEventLogSocket,
                                      plat::FromUtf8(reader.path()));
  run.Run(*action);
  ASSERT_TRUE(reader.Next().has_value());
  reader.Unbind();
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Error Writing to Windows Event Log");
  EXPECT_TRUE(log.Contains(L"[ERROR]: Error Writing to Windows Event Log; code: "));
}

}  // namespace
}  // namespace kxtest
