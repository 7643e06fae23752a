// Small text services shared by many actions: in-place edits of wide strings, number and split
// helpers, the "expression" patterns with which actions cut a result text into variables
// (literals and #name# pieces), and the elapsed-time record of transactions, pauses and waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);
// How much of a value a text that only shows it (a log line, the balloon, the step's feedback)
// holds: past it the shown text ends in "..." and the value's length, so that a value of
// millions of characters is not copied into every text about it.
inline constexpr size_t kShownValueLimit = 64 * 1024;
// Appends the value to `out`, cut past the limit as said above.
void AppendShownValue(std::wstring& out, std::wstring_view value, size_t limit = kShownValueLimit);
// A text buffer the thread keeps from call to call, for a text made and dropped within one
// call (an attribute read as a number, a log line): its memory serves every call after. A
// call that starts while the buffer is taken (a nested one) gets a buffer of its own.
class ScratchText {
 public:
  ScratchText() : m_taken(!Busy()) {
    if (!m_taken) return;
    Busy() = true;
    Kept().clear();
  }
  ~ScratchText() { Release(); }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  /// The buffer, emptied when it was taken; valid until Release.
  std::wstring& text() { return m_taken ? Kept() : m_own; }
  /// Gives the thread's buffer back before the end of the scope.
  void Release() {
    if (!m_taken) return;
    // A rare long text does not keep its memory for the rest of the thread's life.
    if (Kept().capacity() > kKeptLimit) std::wstring().swap(Kept());
    Busy() = false;
    m_taken = false;
  }

 private:
  static constexpr size_t kKeptLimit = 256 * 1024;  // characters
  static std::wstring& Kept() {
    static thread_local std::wstring kept;
    return kept;
  }
  static bool& Busy() {
    static thread_local bool busy = false;
    return busy;
  }
  bool m_taken;
  std::wstring m_own;
};

// Whether each of two parts occurs in text, as text.find(part) != npos, both looked for in one
// pass: the step loop asks it of every step's description.
struct PartsFound {
  bool first = false;
  bool second = false;
};
PartsFound ContainsParts(std::wstring_view text, std::wstring_view first, std::wstring_view second);
inline bool ContainsText(std::wstring_view text, std::wstring_view part) {
  return ContainsParts(text, part, part).first;
}
// Removes " \t\r\n" from both ends; a text made only of those characters is left as it is.
void TrimWhitespace(std::wstring& text);
// Removes every LF at the end (CR stays).
void StripTrailingNewlines(std::wstring& text);
// Quotes a non-empty text that holds a blank and no double quote.
void QuoteIfContainsBlank(std::wstring& text);
// The decimal digits of the number, "-" in front of a negative one, written at the end of
// `digits` without a formatter (the step loop writes a step number at every step); the view is
// of that array.
std::wstring_view WriteDecimal(int32_t number, wchar_t (&digits)[12]);
// The last three decimal digits of the magnitude, "-" in front of a negative number.
std::wstring FormatThreeDigits(int32_t number);
std::vector<std::string> SplitOnBlanks(const std::string& text);
std::vector<std::wstring> SplitOnBlanksW(const std::wstring& text);

// Splits "lit#name#lit#name..." into its literals and names; raises the error type (type 0,
// "wrong expression missing # in ...") for a last name without its closing "#".
void SplitExpression(const std::wstring& expression, std::vector<std::wstring>& literals,
                     std::vector<std::wstring>& names);

// Matches one expression against the text (literals found without regard to ASCII case, values
// cut from the text as given). Returns one value per name, or nothing when the pattern does not
// match. Raises like SplitExpression.
std::optional<std::vector<std::wstring>> MatchExpression(const std::wstring& expression,
                                                         const std::wstring& text,
                                                         std::vector<std::wstring>& names);

// Applies each expression to the text and hands every name with its value to set: the matched
// values, or empty texts for all names of an expression that does not match.
void AssignVariablesFromText(
    const std::vector<std::wstring>& expressions, const std::wstring& text,
    const std::function<void(const std::wstring& name, const std::wstring& value)>& set);

// A timed span. Start and end are local file times (100 ns since 1601, local) for display; the
// span itself is measured on the steady clock, so a change of the system time cannot stretch or
// shrink it.
struct CElapsedTimer {
  int64_t start = 0;  // 0 = not started
  int64_t end = 0;    // 0 while running
  int32_t referenceTime = -1;
  int32_t elapsed = 0;
  int32_t baseline = 0;  // the player's paused total at the start, ms

  // Starts the span now with the given paused-total baseline.
  void Start(int32_t pausedBaseline = 0);
  // Measures: the elapsed milliseconds, or 1 when less than one millisecond has passed (elapsed
  // is then left as it was).
  static int32_t Stop(CElapsedTimer& timer);
  // As Stop, less the pauses since the start (elapsed keeps the full span).
  static int32_t StopExcludingPauses(CElapsedTimer& timer, int32_t pausedNow);

  int64_t steadyStart = 0;
};
