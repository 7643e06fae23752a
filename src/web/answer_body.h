// Where an answer's body ends on a connection that goes on to carry the next answer: after its
// Content-Length, after the last chunk of a chunked body and its trailers, at once for an
// answer that has none (to a HEAD request, 204, 304, 1xx), and otherwise only with the
// connection (a body read until the server closes, or a chunked body that breaks its framing:
// such a connection carries no next answer).
#pragma once

#include <cstdint>
#include <string_view>

namespace kxweb {

class AnswerHead;

class AnswerBody {
 public:
  /// The body that follows the whole final head `head`, an answer to a HEAD request when
  /// `toHead`.
  AnswerBody(const AnswerHead& head, bool toHead);

  /// Takes the next bytes after the head: how many of them belong to this body (all of them
  /// while it has not ended; the rest belong to the next answer).
  size_t Take(std::string_view data);
  /// The body is whole: what comes next on the connection is the next answer.
  bool Ended() const { return m_state == State::kEnded; }
  /// The body ends only with the connection, which then carries no next answer.
  bool UntilClose() const { return m_state == State::kUntilClose; }
  /// The body's bytes taken so far, framing included.
  int64_t Bytes() const { return m_bytes; }

 private:
  enum class State {
    kLength,     // `m_left` bytes of data to go
    kChunkSize,  // reading a chunk-size line (extensions ignored)
    kChunkData,  // `m_left` bytes of the chunk to go
    kChunkEnd,   // the CR LF after a chunk's data
    kTrailers,   // trailer lines up to an empty one
    kEnded,
    kUntilClose,
  };

  size_t TakeChunked(std::string_view data);

  State m_state = State::kEnded;
  int64_t m_left = 0;
  int64_t m_bytes = 0;
  int64_t m_size = 0;        // the chunk size read so far
  bool m_digits = false;     // the size line has a digit
  bool m_extension = false;  // past the size, in an extension
  size_t m_lineLength = 0;   // the trailer line's length so far (CR not counted)
};

}  // namespace kxweb
