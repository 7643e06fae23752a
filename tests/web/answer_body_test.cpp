// Where an answer's body ends on a kept connection, for each framing, fed whole and a byte at a
// time: the bytes after the end belong to the next answer.
#include "web/answer_body.h"

#include "web/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FramingRow {
  const char* name;
  const char* head;  // the answer's head block
  bool toHead;
  std::string body;  // the body as it comes, framing included
  bool untilClose;   // the body never ends before the connection
};

const FramingRow kRows[] = {
    {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, "hello", false},
    {"a length of 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "", false},
    {"an answer to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, "", false},
    {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, "", false},
    {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, "", false},
    {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
     "5\r\nhello\r\n1A;name=\"v\"\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", false},
    {"chunks with trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
     "3\r\n\r\n\r\r\n0;x\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", false},
    {"chunks over a length",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", false,
     "2\r\nok\r\n0\r\n\r\n", false},
    {"no length", "HTTP/1.1 200 OK\r\n\r\n", false, "the rest", true},
    {"a coding that is not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false,
     "zipped", true},
    {"a broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
     "5\r\nhello\r\nzz\r\n", true},
};

const std::string kNext = "HTTP/1.1 200 OK\r\n";

kxweb::AnswerHead HeadOf(const char* block) {
  kxweb::AnswerHead head(1 << 20);
  std::string out;
  size_t used = 0;
  EXPECT_TRUE(head.FeedHead(block, out, used));
  EXPECT_TRUE(head.Done());
  return head;
}

TEST(AnswerBodyTest, EndsWhereTheFramingSays) {
  for (const FramingRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const kxweb::AnswerHead head = HeadOf(row.head);
    const std::string bytes = row.body + kNext;
    // Whole.
    kxweb::AnswerBody whole(head, row.toHead);
    const size_t used = whole.Take(bytes);
    EXPECT_EQ(used, row.untilClose ? bytes.size() : row.body.size());
    EXPECT_EQ(whole.Ended(), !row.untilClose);
    EXPECT_EQ(whole.UntilClose(), row.untilClose);
    // A byte at a time: the same end.
    kxweb::AnswerBody pieces(head, row.toHead);
    size_t taken = 0;
    for (size_t i = 0; i < bytes.size() && !pieces.Ended(); ++i) {
      taken += pieces.Take(std::string_view(bytes).substr(i, 1));
    }
    EXPECT_EQ(taken, used);
    EXPECT_EQ(pieces.Ended(), !row.untilClose);
    EXPECT_EQ(pieces.Bytes(), static_cast<int64_t>(used));
  }
}

}  // namespace
