// The head of an answer read as its bytes arrive from a server: interim answers (100 Continue,
// 103 Early Hints) taken out, every head byte counted against the header limit, and the final
// head's status, Content-Length and Location read, before the SDK sees any of it. What the SDK
// gets is the final head and what follows it, so an interim answer is never taken for the
// answer and an answer whose length is ambiguous never reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxweb {

class AnswerHead {
 public:
  explicit AnswerHead(int64_t headerLimit) : m_limit(headerLimit) {}

  /// Takes the next bytes from the server and appends to `out` what goes on to the client:
  /// nothing while a head is being read, the final head once it is whole, and every byte after
  /// it as it stands. False once the answer is refused (Failure() says why); nothing more is
  /// to be fed then.
  bool Feed(std::string_view data, std::string& out);
  /// As Feed, but takes the bytes only up to the final head's end: `used` tells how many it
  /// took, and what follows the head is the caller's (the body, framed by AnswerBody).
  bool FeedHead(std::string_view data, std::string& out, size_t& used);

  /// The final head has been read.
  bool Done() const { return m_done; }
  /// Its status code; 0 when its status line is not one (the client then reports it).
  int Status() const { return m_status; }
  /// Its Location header as sent (blanks around it removed); empty when it has none.
  const std::string& Location() const { return m_location; }
  /// Its Content-Length, when it has one.
  std::optional<int64_t> ContentLength() const { return m_length; }
  /// Whether it has a Transfer-Encoding, and whether the last coding named is chunked.
  bool HasTransferEncoding() const { return m_coded; }
  bool Chunked() const { return m_chunked; }
  /// How many head bytes came, the interim answers' included.
  int64_t HeadBytes() const { return m_headBytes; }
  /// Why the answer was refused; empty while it is not.
  const std::wstring& Failure() const { return m_failure; }

 private:
  // One whole head block: an interim one is dropped, the final one read and passed on.
  bool EndBlock(std::string& out);
  bool ReadHeaders();
  bool Refuse(std::wstring text);

  int64_t m_limit;
  int64_t m_headBytes = 0;
  std::string m_block;  // the head block being read
  bool m_done = false;
  int m_status = 0;
  std::string m_location;
  std::optional<int64_t> m_length;
  bool m_coded = false;
  bool m_chunked = false;
  std::wstring m_failure;
};

/// The status line's code ("HTTP/1.1 302 Found" gives 302); 0 when the line is no status line.
int StatusOfLine(std::string_view line);

/// A redirect's Location resolved against the URL it answered (an absolute http or https URL),
/// as a client resolves a reference: an absolute URL stands, "//host/p" takes the scheme,
/// "/p" the scheme and authority, "p" and "../p" the base's folder, "?q" the base's path; the
/// fragment is dropped and "." and ".." segments are removed. False for a Location that holds
/// control characters, blanks or nothing.
bool ResolveLocation(std::string_view base, std::string_view location, std::string& target);

/// The scheme of a reference, lower-cased ("FILE:///x" gives "file"); empty when it has none.
std::string LocationScheme(std::string_view location);

}  // namespace kxweb
