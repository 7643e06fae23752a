// The syslog line of an event: priority from facility user and the event type, the time
// stamp's fixed widths.
#include "platform/system/event_log.h"

#include <gtest/gtest.h>

namespace {

TEST(EventLog, SyslogLineOfAnEvent) {
  struct Row {
    uint16_t type;
    int month, day, hour, minute, second;
    const char* line;
  } rows[] = {
      {plat::eventtype::kError, 1, 2, 3, 4, 5, "<11>Jan  2 03:04:05 Src[42]: text"},
      {plat::eventtype::kWarning, 12, 31, 23, 59, 59, "<12>Dec 31 23:59:59 Src[42]: text"},
      {plat::eventtype::kInformation, 7, 14, 0, 0, 0, "<14>Jul 14 00:00:00 Src[42]: text"},
      {0x0008, 7, 14, 0, 0, 0, "<14>Jul 14 00:00:00 Src[42]: text"},  // audit success: info
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(plat::FormatSyslogLine(row.type, "Src", 42, row.month, row.day, row.hour,
                                     row.minute, row.second, "text"),
              row.line);
  }
}

TEST(EventLog, SourceFailures) {
  EXPECT_FALSE(plat::DeregisterEventSource(nullptr));
  EXPECT_FALSE(plat::ReportEvent(nullptr, plat::eventtype::kError, 0, 0, nullptr, "x"));
  plat::TokenUser user;
  ASSERT_TRUE(plat::QueryTokenUser(&user));
  EXPECT_GT(user.pid, 0u);
}

}  // namespace
