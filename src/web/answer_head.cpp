// The head of an answer as it arrives, and the redirect target its Location names.
#include "web/answer_head.h"

#include "web/bounded_exchange.h"

#include <algorithm>
#include <vector>

namespace kxweb {

namespace {

// Collects an answer's head from pieces of any size and hands on only the final one; separate
// functions resolve redirect targets. Feed and FeedHead gather bytes in m_block up to a blank
// line, then EndBlock drops an interim block or has ReadHeaders read the final one before it is
// appended to the output. A refusal is kept in m_failure, and later calls then fail at once.
// LocationScheme and ResolveLocation share no state with the class and work on plain strings.
constexpr std::string_view kBlockEnd = "\r\n\r\n";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::wstring Widen(std::string_view text) {
  // Shown in a message: printable ASCII as it stands, anything else as "?".
  std::wstring wide;
  for (char c : text.substr(0, 64)) wide += c >= 0x20 && c < 0x7f ? static_cast<wchar_t>(c) : L'?';
  if (text.size() > 64) wide += L"...";
  return wide;
}

// The numbers of a Content-Length value: one, or several separated by commas (a list that a
// proxy may have joined). False for anything else.
bool LengthsOf(std::string_view text, std::vector<int64_t>& lengths) {
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string_view part =
        Trim(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    // At most 18 digits keep the number below 10^18, so int64_t cannot overflow; an empty part, as
    // in "5,,5" or "5,", fails too.
    if (part.empty() || part.size() > 18) return false;
    int64_t number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    lengths.push_back(number);
    if (comma == std::string_view::npos) return true;
    at = comma + 1;
  }
}

}  // namespace

int StatusOfLine(std::string_view line) {
  // "HTTP/" digit "." digit SP 3DIGIT, then SP and a reason or the line's end.
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  // A fourth digit makes it no status: "HTTP/1.1 2000" gives 0, while "HTTP/1.1 200" may end right
  // after the code.
  if (line.size() > blank + 4 && line[blank + 4] != ' ') return 0;
  return code >= 100 ? code : 0;
}

// Returns false so that callers can pass it straight on. The text must not be empty, as FeedHead
// knows a refusal by it; views into m_block are no longer valid after the clear().
bool AnswerHead::Refuse(std::wstring text) {
  m_failure = std::move(text);
  m_block.clear();
  return false;
}

bool AnswerHead::Feed(std::string_view data, std::string& out) {
  size_t used = 0;
  if (!FeedHead(data, out, used)) return false;
  // Once the head is done, FeedHead takes nothing and leaves `used` at 0, so later pieces pass
  // through here whole.
  if (m_done && used < data.size()) out.append(data.substr(used));
  return true;
}

bool AnswerHead::FeedHead(std::string_view data, std::string& out, size_t& used) {
  used = 0;
  if (!m_failure.empty()) return false;
  size_t at = 0;
  while (at < data.size() && !m_done) {
    // The bytes up to the block's end, which may begin among the last bytes already held.
    size_t take = data.size() - at;
    // Up to 3 held bytes and the first 3 new ones are joined to find a blank line cut by a piece's
    // edge. With "\r\n\r" held and "\nab" new, the seam matches at 0 and `take` becomes 0 + 4 - 3
    // = 1.
    const size_t held = std::min<size_t>(m_block.size(), kBlockEnd.size() - 1);
    const std::string seam =
        m_block.substr(m_block.size() - held) + std::string(data.substr(at, kBlockEnd.size() - 1));
    const size_t inSeam = seam.find(kBlockEnd);
    // A match in the seam begins among the held bytes, so it comes before one that lies wholly in
    // the new data.
    const size_t inData = inSeam != std::string::npos ? std::string_view::npos : data.find(kBlockEnd, at);
    const bool ends = inSeam != std::string::npos || inData != std::string_view::npos;
    if (inSeam != std::string::npos) {
      take = inSeam + kBlockEnd.size() - held;
    } else if (inData != std::string_view::npos) {
      take = inData - at + kBlockEnd.size();
    }
    // Checked before the append, so m_block stays within the limit. m_headBytes is not reset
    // between blocks, so an endless run of interim answers is refused too.
    if (static_cast<int64_t>(take) > m_limit - m_headBytes) return Refuse(HeaderLimitText(m_limit));
    m_block.append(data.substr(at, take));
    m_headBytes += static_cast<int64_t>(take);
    at += take;
    used = at;
    if (ends && !EndBlock(out)) return false;
  }
  return true;
}

bool AnswerHead::EndBlock(std::string& out) {
  const size_t lineEnd = m_block.find("\r\n");
  const int status = StatusOfLine(std::string_view(m_block).substr(0, lineEnd));
  // 101 changes the protocol: what follows is no HTTP answer, and the client decides.
  if (status >= 100 && status < 200 && status != 101) {
    m_block.clear();
    return true;
  }
  m_status = status;
  // The headers are read before anything is appended, so no byte of a refused head reaches `out`.
  if (!ReadHeaders()) return false;
  m_done = true;
  out.append(m_block);
  m_block.clear();
  m_block.shrink_to_fit();
  return true;
}

bool AnswerHead::ReadHeaders() {
  std::string_view rest(m_block);
  // FeedHead calls EndBlock only with a block that holds a blank line, so this "\r\n" is always
  // found.
  rest.remove_prefix(rest.find("\r\n") + 2);
  bool haveLocation = false;
  std::vector<int64_t> lengths;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameWord(name, "content-length")) {
      // `lengths` gathers over all the headers: "5, 5" in one and "5" in another agree, while a
      // "6" in either is refused.
      if (!LengthsOf(value, lengths)) {
        return Refuse(L"the answer's Content-Length is not a length: " + Widen(value));
      }
      for (const int64_t length : lengths) {
        if (length != lengths.front()) {
          // Two lengths leave the answer's end unknown: read by one, the rest would be taken
          // for the next answer.
          return Refuse(L"the answer has Content-Length headers that differ (" +
                        std::to_wstring(lengths.front()) + L" and " + std::to_wstring(length) +
                        L")");
        }
      }
      m_length = lengths.front();
    } else if (SameWord(name, "transfer-encoding")) {
      // The codings apply in the order named, over all the headers: the last one decides.
      m_coded = true;
      const size_t comma = value.rfind(',');
      const std::string_view last =
          Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
      // An empty last item leaves what an earlier header set; a later header that ends in gzip
      // turns m_chunked off again.
      if (!last.empty()) m_chunked = SameWord(last, "chunked");
    } else if (SameWord(name, "location") && !haveLocation) {
      // This has to be a copy, as EndBlock clears m_block afterwards. haveLocation makes the first
      // header count, even an empty one.
      m_location.assign(value);
      haveLocation = true;
    }
  }
  return true;
}

std::string LocationScheme(std::string_view location) {
  const size_t colon = location.find(':');
  const size_t stop = location.find_first_of("/?#");
  // A colon after "/", "?" or "#" belongs to the path, query or fragment: "/a:b" has no scheme.
  if (colon == std::string_view::npos || colon == 0 || (stop != std::string_view::npos && stop < colon)) {
    return "";
  }
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = location[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
    scheme += Lower(c);
  }
  return scheme;
}

bool ResolveLocation(std::string_view base, std::string_view location, std::string& target) {
  struct Parts {
    std::string scheme, authority, path, query;
    bool hasAuthority = false, hasQuery = false;
  };
  // The parts of a reference (RFC 3986, appendix B); the fragment is dropped.
  const auto split = [](std::string_view text) {
    Parts parts;
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    parts.scheme = LocationScheme(text);
    if (!parts.scheme.empty()) text.remove_prefix(parts.scheme.size() + 1);
    if (text.substr(0, 2) == "//") {
      text.remove_prefix(2);
      const size_t end = text.find_first_of("/?");
      parts.authority = std::string(text.substr(0, end));
      parts.hasAuthority = true;
      text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    const size_t question = text.find('?');
    parts.path = std::string(text.substr(0, question));
    if (question != std::string_view::npos) {
      parts.query = std::string(text.substr(question + 1));
      parts.hasQuery = true;
    }
    return parts;
  };
  // "." and ".." segments removed (RFC 3986, 5.2.4).
  const auto clean = [](const std::string& path) {
    std::vector<std::string> segments;
    size_t at = path.empty() || path[0] != '/' ? 0 : 1;
    bool trailing = false;
    // `at` may equal the size: "/a/" yields a last, empty segment, which keeps its closing slash.
    while (at <= path.size()) {
      const size_t slash = path.find('/', at);
      const std::string segment = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      trailing = segment == "." || segment == "..";
      if (segment == "..") {
        // At the root there is nothing to remove and ".." is dropped: "/../x" gives "/x".
        if (!segments.empty()) segments.pop_back();
      } else if (segment != ".") {
        segments.push_back(segment);
      }
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    // A closing "." or ".." names a folder: "/a/b/.." leaves only "a", and the result is "/a/".
    if (trailing || out.empty()) out += "/";
    return out;
  };

  std::string reference;
  for (char c : location) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
    // A blank becomes "%20" and the byte 0xC3 becomes "%C3"; "%" itself is left alone, so escapes
    // already there are not escaped twice.
    if (byte == ' ' || byte >= 0x80) {
      static const char kHex[] = "0123456789ABCDEF";
      reference += '%';
      reference += kHex[byte >> 4];
      reference += kHex[byte & 15];
    } else {
      reference += c;
    }
  }
  if (reference.empty()) return false;
  const Parts from = split(base);
  if (from.scheme.empty() || !from.hasAuthority) return false;
  const Parts ref = split(reference);
  Parts to;
  if (!ref.scheme.empty()) {
    to = ref;
    to.path = clean(ref.path);
  } else if (ref.hasAuthority) {
    to = ref;
    to.scheme = from.scheme;
    to.path = clean(ref.path);
  } else {
    to.scheme = from.scheme;
    to.authority = from.authority;
    to.hasAuthority = true;
    if (ref.path.empty()) {
      // A lone fragment such as "#x" also comes here and resolves to the base's own path and
      // query.
      to.path = from.path.empty() ? "/" : from.path;
      to.query = ref.hasQuery ? ref.query : from.query;
      to.hasQuery = ref.hasQuery || from.hasQuery;
    } else {
      if (ref.path[0] == '/') {
        to.path = clean(ref.path);
      } else {
        const size_t slash = from.path.rfind('/');
        // Base path "/a/b" with "../c" gives "/a/../c", cleaned to "/c"; a base without a path
        // counts as "/".
        to.path = clean((slash == std::string::npos ? std::string("/") : from.path.substr(0, slash + 1)) + ref.path);
      }
      to.query = ref.query;
      to.hasQuery = ref.hasQuery;
    }
  }
  if (!to.hasAuthority || to.authority.empty()) return false;
  target = to.scheme + "://" + to.authority + to.path + (to.hasQuery ? "?" + to.query : "");
  return true;
}

}  // namespace kxweb
