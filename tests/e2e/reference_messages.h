// The messages that the scenario reference (docs/actions.md) quotes, and the texts the player's
// sources hold, so that the reference test can find every quoted message in the code or in the
// log of a played example, blanks and all.
//
// A quoted message is a text in double quotes after "Error", "Errors", "fails with", "logs",
// "Logs" or a required attribute's "yes: " in the same paragraph, table row or list item, or one
// that holds "[WARNING]"; code in
// backquotes is not read. A line break of the reference inside a quote stands for one blank.
// Inside a quote, "..." and a word of one or two capitals or FILE, FOLDER, NAME, WORD, TEXT,
// PATH, VALUE stand for a value (N, M, FX, ...): they split the quote into its fixed pieces. A
// stand-in in quotes after a blank of a quote is a value the message quotes ("the value "TEXT"
// of ..."), not the quote's end.
#pragma once

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace kxtest {

struct QuotedMessage {
  int line = 0;  // of docs/actions.md, where its paragraph, row or item begins
  std::string text;
};

/// The paragraphs, table rows and list items of a markdown text outside its fenced blocks and
/// comments, each as one line (its lines joined by one blank), with its first line's number.
inline std::vector<QuotedMessage> MarkdownUnits(const std::string& markdown) {
  std::vector<QuotedMessage> units;
  std::istringstream lines(markdown);
  std::string line;
  bool fenced = false, comment = false;
  QuotedMessage current;
  auto close = [&] {
    if (!current.text.empty()) units.push_back(current);
    current = {};
  };
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      close();
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (comment || line.rfind("<!--", 0) == 0) {
      close();
      comment = line.find("-->") == std::string::npos;
      continue;
    }
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[0] == '|' || line[0] == '#' ||
        line.rfind("- ", 0) == 0 || line.rfind("    ", 0) == 0) {
      close();
      if (first == std::string::npos || line.rfind("    ", 0) == 0) continue;
      current.line = number;
      current.text = line[0] == '-' ? line.substr(2) : line;
      if (line[0] == '|' || line[0] == '#') close();
      continue;
    }
    if (current.text.empty()) {
      current.line = number;
      current.text = line.substr(first);
    } else {
      current.text += " " + line.substr(first);
    }
  }
  close();
  return units;
}

/// The quoted messages of the reference (see the top of this file).
inline std::vector<QuotedMessage> QuotedMessages(const std::string& markdown) {
  static const std::regex trigger(R"(\bErrors?\b|fails with|\blogs\b|\bLogs\b|\byes: ")");
  static const std::regex quotedStandIn(
      R"re(^(?:\.\.\.|(?:[A-Z]{1,2}|FILE|FOLDER|NAME|WORD|TEXT|PATH|VALUE)\b)")re");
  std::vector<QuotedMessage> messages;
  for (const QuotedMessage& unit : MarkdownUnits(markdown)) {
    // Code in backquotes is an example or a value, not a message: it is left out.
    std::string text;
    for (size_t at = 0; at < unit.text.size(); ++at) {
      if (unit.text[at] != '`') {
        text += unit.text[at];
        continue;
      }
      const size_t end = unit.text.find('`', at + 1);
      if (end == std::string::npos) break;
      text += '\x02';
      at = end;
    }
    std::smatch found;
    const size_t from = std::regex_search(text, found, trigger)
                            ? static_cast<size_t>(found.position(0))
                            : std::string::npos;
    size_t open = text.find('"');
    while (open != std::string::npos) {
      size_t end = text.find('"', open + 1);
      // A stand-in in quotes right after a blank of a quote is quoted inside it, as the build
      // quotes a value inside its message: "the value "TEXT" of the attribute NAME".
      std::smatch inner;
      while (end != std::string::npos && end > open + 1 && text[end - 1] == ' ' &&
             std::regex_search(text.cbegin() + static_cast<long>(end) + 1, text.cend(), inner,
                               quotedStandIn))
        end = text.find('"', end + 1 + static_cast<size_t>(inner.length(0)));
      if (end == std::string::npos) break;
      const std::string quoted = text.substr(open + 1, end - open - 1);
      if ((open > from || quoted.find("[WARNING]") != std::string::npos) &&
          quoted.find_first_not_of(" ") != std::string::npos && quoted.find('\x02') == std::string::npos)
        messages.push_back({unit.line, quoted});
      open = text.find('"', end + 1);
    }
  }
  return messages;
}

/// A fixed piece of a quoted message, and whether a stand-in for a value touches it on the left
/// or on the right (where the build's own text may go on).
struct FixedPiece {
  std::string text;
  bool openLeft = false;
  bool openRight = false;
};

/// The fixed pieces of a quoted message: the texts between its stand-ins for values and, where
/// the message quotes a value inside it, between the quotation marks (the build writes a mark
/// of its own there, which is no part of its texts).
inline std::vector<FixedPiece> FixedPiecesOf(const std::string& message) {
  static const std::regex standIn(R"(\.\.\.|\b(?:[A-Z]{1,2}|FILE|FOLDER|NAME|WORD|TEXT|PATH|VALUE)\b|")");
  std::vector<FixedPiece> pieces;
  size_t from = 0;
  bool afterStandIn = false;
  auto add = [&](size_t end, bool beforeStandIn) {
    const std::string text = message.substr(from, end - from);
    if (text.find_first_not_of(' ') != std::string::npos)
      pieces.push_back({text, afterStandIn, beforeStandIn});
  };
  for (auto it = std::sregex_iterator(message.begin(), message.end(), standIn);
       it != std::sregex_iterator(); ++it) {
    const bool mark = it->str() == "\"";
    add(static_cast<size_t>(it->position(0)), !mark);
    from = static_cast<size_t>(it->position(0) + it->length(0));
    afterStandIn = !mark;
  }
  add(message.size(), false);
  return pieces;
}

inline std::vector<std::string> FixedPieces(const std::string& message) {
  std::vector<std::string> texts;
  for (const FixedPiece& piece : FixedPiecesOf(message)) texts.push_back(piece.text);
  return texts;
}

/// The string literals of C++ sources, each run of adjacent literals joined as the compiler
/// joins them, their escapes decoded; comments and character literals are passed over.
class SourceTexts {
 public:
  void Add(const std::string& code) {
    std::string run;
    bool inRun = false;
    size_t at = 0;
    auto endRun = [&] {
      if (inRun && !run.empty()) m_texts.push_back(run);
      run.clear();
      inRun = false;
    };
    while (at < code.size()) {
      const char c = code[at];
      if (c == '/' && at + 1 < code.size() && code[at + 1] == '/') {
        at = code.find('\n', at);
        if (at == std::string::npos) break;
        continue;
      }
      if (c == '/' && at + 1 < code.size() && code[at + 1] == '*') {
        at = code.find("*/", at + 2);
        if (at == std::string::npos) break;
        at += 2;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++at;
        continue;
      }
      if (c == '\'') {  // a character literal ('"' must not open a string)
        endRun();
        for (++at; at < code.size() && code[at] != '\''; ++at)
          if (code[at] == '\\') ++at;
        ++at;
        continue;
      }
      if (c == 'R' && at + 1 < code.size() && code[at + 1] == '"' &&
          (at == 0 || !IsWordChar(code[at - 1]) || code[at - 1] == 'L' || code[at - 1] == '8')) {
        const size_t paren = code.find('(', at + 2);
        if (paren == std::string::npos) break;
        const std::string close = ")" + code.substr(at + 2, paren - at - 2) + "\"";
        const size_t end = code.find(close, paren + 1);
        if (end == std::string::npos) break;
        run += code.substr(paren + 1, end - paren - 1);
        inRun = true;
        at = end + close.size();
        continue;
      }
      if (c == '"') {
        for (++at; at < code.size() && code[at] != '"'; ++at) {
          if (code[at] != '\\' || at + 1 >= code.size()) {
            run += code[at];
            continue;
          }
          const char next = code[++at];
          run += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        }
        ++at;
        inRun = true;
        continue;
      }
      // A prefix of the literal that follows (L, u8, u, U) does not end a run of literals.
      if (IsPrefixOfLiteral(code, at)) {
        ++at;
        continue;
      }
      endRun();
      ++at;
    }
    endRun();
  }

  /// Makes the indexes; call once after the last Add.
  void Index() {
    m_whole.insert(m_texts.begin(), m_texts.end());
    m_sorted = m_texts;
    std::sort(m_sorted.begin(), m_sorted.end());
    for (const std::string& text : m_texts) m_reversed.emplace_back(text.rbegin(), text.rend());
    std::sort(m_reversed.begin(), m_reversed.end());
    for (const std::string& text : m_texts) (m_corpus += text) += '\0';
    static const std::regex field(R"(\{[^{}]*\}|%l?[sdu]|["\n\r])");
    for (const std::string& text : m_texts) {
      std::sregex_token_iterator it(text.begin(), text.end(), field, -1), end;
      for (; it != end; ++it)
        if (it->length() > 0) m_parts.insert(it->str());
    }
    m_sortedParts.assign(m_parts.begin(), m_parts.end());
    std::sort(m_sortedParts.begin(), m_sortedParts.end());
    for (const std::string& part : m_parts) {
      m_reversedParts.emplace_back(part.rbegin(), part.rend());
      (m_partCorpus += part) += '\0';
    }
    std::sort(m_reversedParts.begin(), m_reversedParts.end());
  }

  /// Whether the piece is the player's own text: part of one literal, or the end of one, whole
  /// literals and the start of another one after the other (a message put together from
  /// literals, such as "[WARNING]: " and the warning's text), at most three of them: more
  /// would let words of different messages make up any text.
  /// The texts may also be parts of literals between their format fields: a format string
  /// puts a value, and another text, inside a message.
  bool Holds(const std::string& piece) const {
    return HoldsIn(piece, m_corpus, m_sorted, m_reversed, m_whole) ||
           HoldsIn(piece, m_partCorpus, m_sortedParts, m_reversedParts, m_parts);
  }

  /// Whether the piece is made of whole texts of the player, at most three one after the
  /// other, so that a blank or a mark the reference adds or leaves out at either end shows. A
  /// whole text is a literal, or a part of one between its format fields ("{}", "%d", ...),
  /// quotation marks and line breaks (the reference quotes a text in quotes on its own). Where
  /// a stand-in for a value touches the piece, the build's text may go on: that end may lie
  /// inside a text.
  size_t size() const { return m_texts.size(); }

  bool HoldsWhole(const FixedPiece& piece) const {
    // A quote may leave out the ": " that joins its message to what stands before it (a file's
    // name, a step's).
    return HoldsWholeText(piece) || (!piece.openLeft && HoldsWholeText({": " + piece.text, false, piece.openRight}));
  }

 private:
  bool HoldsWholeText(const FixedPiece& piece) const {
    const std::string& text = piece.text;
    const size_t n = text.size();
    if (piece.openLeft && piece.openRight && m_partCorpus.find(text) != std::string::npos) return true;
    std::vector<int> texts(n + 1, kUnreached);
    texts[0] = 0;
    for (size_t j = 1; j <= n && piece.openLeft; ++j) {
      if (HasPrefix(m_reversedParts, std::string(text.rend() - static_cast<long>(j), text.rend())))
        texts[j] = 1;
    }
    for (size_t j = 0; j < n; ++j) {
      if (texts[j] >= kMostTexts) continue;
      if (piece.openRight && HasPrefix(m_sortedParts, text.substr(j))) return true;
      // The last text of a piece that ends the quote, after another one, is no lone mark: a
      // "." or ":" of its own would let any quote end in it.
      for (size_t k = j + 1; k <= n; ++k)
        if ((k < n || j == 0 || Joinable(text.substr(j))) && m_parts.count(text.substr(j, k - j)))
          texts[k] = std::min(texts[k], texts[j] + 1);
    }
    return texts[n] <= kMostTexts;
  }


  static bool HoldsIn(const std::string& piece, const std::string& corpus,
                      const std::vector<std::string>& sorted, const std::vector<std::string>& reversed,
                      const std::unordered_set<std::string>& whole) {
    if (corpus.find(piece) != std::string::npos) return true;
    const size_t n = piece.size();
    std::vector<int> texts(n + 1, kUnreached);  // the fewest texts that make up piece[0, j)
    for (size_t j = 1; j < n; ++j) {
      if (HasPrefix(reversed, std::string(piece.rend() - static_cast<long>(j), piece.rend())))
        texts[j] = 1;
    }
    for (size_t j = 1; j < n; ++j) {
      if (texts[j] >= kMostTexts) continue;
      if (HasPrefix(sorted, piece.substr(j))) return true;
      for (size_t k = j + 1; k < n; ++k)
        if (whole.count(piece.substr(j, k - j))) texts[k] = std::min(texts[k], texts[j] + 1);
    }
    return false;
  }

  static constexpr int kMostTexts = 3;
  static constexpr int kUnreached = 1 << 20;
  static bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  /// Whether a text may end a message put together from texts: one with a letter or digit, or
  /// the one blank that joins a message and its detail.
  static bool Joinable(const std::string& text) {
    return text == " " || std::any_of(text.begin(), text.end(),
                                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  }
  static bool IsPrefixOfLiteral(const std::string& code, size_t at) {
    if (at > 0 && IsWordChar(code[at - 1]) && code[at - 1] != 'u') return false;
    size_t end = at;
    while (end < code.size() && (code[end] == 'L' || code[end] == 'u' || code[end] == 'U' || code[end] == '8'))
      ++end;
    return end > at && end < code.size() && (code[end] == '"' || code[end] == 'R');
  }
  static bool HasPrefix(const std::vector<std::string>& sorted, const std::string& prefix) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
    return it != sorted.end() && it->compare(0, prefix.size(), prefix) == 0;
  }

  std::vector<std::string> m_texts;
  std::unordered_set<std::string> m_whole;
  std::unordered_set<std::string> m_parts;  // the literals cut at fields, quotes, line breaks
  std::vector<std::string> m_sortedParts, m_reversedParts;
  std::string m_partCorpus;
  std::vector<std::string> m_sorted, m_reversed;
  std::string m_corpus;
};

/// Whether a log holds the message on one of its lines, each stand-in for a value standing for
/// any text of that line.
inline bool LogHolds(const std::string& log, const std::string& message) {
  const std::vector<std::string> pieces = FixedPieces(message);
  if (pieces.empty()) return false;
  for (size_t start = log.find(pieces[0]); start != std::string::npos;
       start = log.find(pieces[0], start + 1)) {
    const size_t lineEnd = std::min(log.find('\n', start), log.size());
    size_t at = start + pieces[0].size();
    bool all = true;
    for (size_t i = 1; i < pieces.size() && all; ++i) {
      const size_t next = log.find(pieces[i], at);
      all = next != std::string::npos && next + pieces[i].size() <= lineEnd;
      if (all) at = next + pieces[i].size();
    }
    if (all) return true;
  }
  return false;
}

}  // namespace kxtest
