// The head of an answer as a server's bytes bring it (status line, header blocks, interim
// answers, Content-Length, Location) and the redirect target its Location names. Byte 1 is
// the size of the pieces the bytes arrive in (1 to 256), byte 2 the header limit in units of
// 64 bytes (1 to 256); the rest is what the server sends. The bytes read in pieces and read
// whole give the same head; what goes on to the client is the final head and the rest of the
// bytes as they came; a resolved target is an absolute URL that resolves to itself.
#include "fuzz_support.h"

#include "web/answer_head.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fault: %s\n", what);
  std::abort();
}

struct Read {
  bool ok = true;
  std::string out;
  kxweb::AnswerHead head;
  explicit Read(int64_t limit) : head(limit) {}
};

void Feed(Read& read, std::string_view bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size() && read.ok; at += piece) {
    read.ok = read.head.Feed(bytes.substr(at, piece), read.out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const int64_t limit = (static_cast<int64_t>(data[1]) + 1) * 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  kxfuzz::Guarded([&] {
    Read pieces(limit);
    Feed(pieces, bytes, piece);
    Read whole(limit);
    Feed(whole, bytes, bytes.size() + 1);
    Check(pieces.ok == whole.ok && pieces.out == whole.out &&
              pieces.head.Done() == whole.head.Done() &&
              pieces.head.Status() == whole.head.Status() &&
              pieces.head.Location() == whole.head.Location() &&
              pieces.head.Failure() == whole.head.Failure(),
          "the pieces the bytes came in changed the head");
    const kxweb::AnswerHead& head = whole.head;
    Check(head.HeadBytes() <= limit, "the head passed its limit");
    Check(whole.ok == head.Failure().empty(), "a refusal without a reason");
    if (!whole.ok) return;
    if (!head.Done()) {
      Check(whole.out.empty(), "bytes passed on before the head was whole");
      return;
    }
    const size_t end = whole.out.find("\r\n\r\n");
    Check(end != std::string::npos, "the head passed on has no end");
    Check(whole.out.substr(end + 4) == bytes.substr(static_cast<size_t>(head.HeadBytes())),
          "the bytes after the head were not passed on as they came");
    Check(head.Status() < 100 || head.Status() >= 200 || head.Status() == 101,
          "an interim answer was taken for the answer");
    for (const char* base : {"http://h:8080/a/b/c?q=1", "https://[::1]/"}) {
      std::string target;
      if (!kxweb::ResolveLocation(base, head.Location(), target)) continue;
      Check(target.find("://") != std::string::npos, "a resolved target is not absolute");
      for (char c : target) Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f, "a blank or control byte in a target");
      std::string again;
      Check(kxweb::ResolveLocation(target, target, again) && again == target,
            "a resolved target does not resolve to itself");
    }
  });
  return 0;
}
