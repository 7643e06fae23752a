// The framing of an answer's body on a connection that is used again.
#include "web/answer_body.h"

#include "web/answer_head.h"

#include <algorithm>

namespace kxweb {

// Finds where one answer's body ends, so that the bytes after it can go to the next answer. The
// constructor picks a starting state from the parsed head, Take moves that state on as data comes,
// and TakeChunked does so for the chunked states. What must last between calls is kept in members,
// so a piece of data may stop anywhere, even inside a chunk-size line. Broken chunk framing turns
// into kUntilClose, from which no path leads back.
AnswerBody::AnswerBody(const AnswerHead& head, bool toHead) {
  const int status = head.Status();
  // Tested before any length: an answer to HEAD may name the Content-Length of a body that is not
  // sent, and waiting for it would swallow the next answer.
  if (toHead || status == 204 || status == 304 ||
      (status >= 100 && status < 200 && status != 101)) {
    m_state = State::kEnded;
  } else if (status == 101 || status == 0) {
    m_state = State::kUntilClose;  // another protocol follows, or no HTTP answer at all
  } else if (head.HasTransferEncoding()) {
    // Transfer-Encoding is tested before Content-Length, so a head with both is not framed by its
    // length.
    m_state = head.Chunked() ? State::kChunkSize : State::kUntilClose;
  } else if (head.ContentLength()) {
    m_left = *head.ContentLength();
    // A length of 0 must end here, as Ended() has to hold before any byte is taken.
    m_state = m_left > 0 ? State::kLength : State::kEnded;
  } else {
    m_state = State::kUntilClose;
  }
}

size_t AnswerBody::Take(std::string_view data) {
  size_t used = 0;
  switch (m_state) {
    case State::kEnded: break;
    case State::kUntilClose: used = data.size(); break;
    case State::kLength:
      used = static_cast<size_t>(std::min<int64_t>(m_left, static_cast<int64_t>(data.size())));
      m_left -= static_cast<int64_t>(used);
      if (m_left == 0) m_state = State::kEnded;
      break;
    case State::kChunkSize:
    case State::kChunkData:
    case State::kChunkEnd:
    case State::kTrailers: used = TakeChunked(data); break;
  }
  m_bytes += static_cast<int64_t>(used);
  return used;
}

size_t AnswerBody::TakeChunked(std::string_view data) {
  constexpr int64_t kLargestChunk = int64_t{1} << 56;
  size_t at = 0;
  while (at < data.size()) {
    const char c = data[at];
    switch (m_state) {
      case State::kChunkData: {
        const size_t take =
            static_cast<size_t>(std::min<int64_t>(m_left, static_cast<int64_t>(data.size() - at)));
        at += take;
        m_left -= static_cast<int64_t>(take);
        if (m_left == 0) m_state = State::kChunkEnd;
        continue;
      }
      case State::kChunkSize: {
        ++at;
        if (c == '\n') {
          if (!m_digits) {
            m_state = State::kUntilClose;  // no size: the framing is broken
          } else if (m_size == 0) {
            m_state = State::kTrailers;
          } else {
            m_left = m_size;
            m_state = State::kChunkData;
          }
          m_size = 0;
          m_digits = m_extension = false;
          m_lineLength = 0;
          continue;
        }
        if (m_extension || c == '\r') continue;
        if (c == ';' || c == ' ' || c == '\t') {
          m_extension = true;
          continue;
        }
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        // The size is tested before the multiplication: an m_size of 2^56 still passes and becomes
        // at most 2^60 + 15, which fits int64_t.
        if (digit < 0 || m_size > kLargestChunk) {
          m_state = State::kUntilClose;
          return data.size();
        }
        m_size = m_size * 16 + digit;
        m_digits = true;
        continue;
      }
      case State::kChunkEnd:
        ++at;
        if (c == '\n') {
          m_state = State::kChunkSize;
        } else if (c != '\r') {
          m_state = State::kUntilClose;
          return data.size();
        }
        continue;
      case State::kTrailers:
        ++at;
        if (c == '\n') {
          // "\r\n" alone has length 0 and ends the body, while "A: b\r\n" counts 4 and leads on to
          // the next line.
          if (m_lineLength == 0) {
            m_state = State::kEnded;
            return at;
          }
          m_lineLength = 0;
        } else if (c != '\r') {
          ++m_lineLength;
        }
        continue;
      case State::kUntilClose: return data.size();
      case State::kLength:
      case State::kEnded: return at;
    }
  }
  return at;
}

}  // namespace kxweb
