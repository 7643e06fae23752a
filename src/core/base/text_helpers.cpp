// Text and time helpers.
#include "core/base/text_helpers.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/qel_exception.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"

// Edits wide strings in place, splits and matches text, formats numbers and measures elapsed time.
// The pattern functions build on each other: AssignVariablesFromText calls MatchExpression for
// each expression, which cuts the pattern with SplitExpression, finds positions in a lower-cased
// copy and cuts the values from the original text. ContainsParts picks out candidate places, four
// at a time where SSE2 exists, and leaves the full comparison to NoteParts and HoldsAt. A timer
// needs Start before Stop, because Stop subtracts the steady reading that Start stored.
void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
  // An empty search text is found at every position, so the loop below would never end.
  if (search.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != std::wstring::npos) {
    text.replace(pos, search.size(), replacement);
    // Going on after the inserted text keeps it from being searched again: "a" replaced by "aa"
    // turns "aba" into "aabaa" and stops there.
    pos += replacement.size();
  }
}

void AppendShownValue(std::wstring& out, std::wstring_view value, size_t limit) {
  if (value.size() <= limit) {
    out.append(value);
    return;
  }
  // The count is that of the whole value: with a limit of 4, "abcdefgh" becomes "abcd... (8
  // characters)".
  out.append(value.substr(0, limit))
      .append(L"... (")
      .append(std::to_wstring(value.size()))
      .append(L" characters)");
}

void TrimWhitespace(std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return;
  const size_t last = text.find_last_not_of(blanks);
  text = text.substr(first, last - first + 1);
}

void StripTrailingNewlines(std::wstring& text) {
  while (!text.empty() && text.back() == L'\n') text.pop_back();
}

void QuoteIfContainsBlank(std::wstring& text) {
  // Since a text with a double quote is left alone, a second call adds no second pair of quotes.
  if (!text.empty() && text.find(L' ') != std::wstring::npos &&
      text.find(L'"') == std::wstring::npos) {
    text = L"\"" + text + L"\"";
  }
}

std::wstring FormatThreeDigits(int32_t number) {
  // Widened first, because the magnitude of INT32_MIN does not fit in 32 bits. 7 gives "007" and
  // -1234 gives "-234".
  const int64_t magnitude = std::llabs(static_cast<int64_t>(number)) % 1000;
  wchar_t digits[4] = {static_cast<wchar_t>(L'0' + magnitude / 100),
                       static_cast<wchar_t>(L'0' + (magnitude / 10) % 10),
                       static_cast<wchar_t>(L'0' + magnitude % 10), 0};
  return (number < 0 ? L"-" : L"") + std::wstring(digits);
}

namespace {

// Blanks in a row give no empty parts, but what follows the last blank is kept even when empty: "a
// b " gives "a", "b" and "". The result therefore has at least one part, a single empty one for an
// empty text.
template <typename String>
std::vector<String> SplitOnBlanksImpl(const String& text, typename String::value_type blank) {
  std::vector<String> parts;
  String rest = text;
  size_t pos;
  while ((pos = rest.find(blank)) != String::npos) {
    if (pos > 0) parts.push_back(rest.substr(0, pos));
    rest = rest.substr(pos + 1);
  }
  parts.push_back(rest);
  return parts;
}

// Where the separator that follows a value begins, searched in the lower-cased text from pos;
// the words [space], [newline] and [tab] (with or without a blank in front) stand for the first
// such character.
size_t FindSeparator(const std::wstring& lowered, const std::wstring& separator, size_t pos,
                     size_t& length) {
  struct Word {
    const wchar_t* word;
    wchar_t character;
  };
  static const Word kWords[] = {{L"[space]", L' '}, {L" [space]", L' '}, {L"[newline]", L'\n'},
                                {L" [newline]", L'\n'}, {L"[tab]", L'\t'}, {L" [tab]", L'\t'}};
  for (const Word& w : kWords) {
    // Only the exact lower-case spellings count as words; any other separator is searched for
    // literally.
    if (separator == w.word) {
      length = 1;
      return lowered.find(w.character, pos);
    }
  }
  length = separator.size();
  return lowered.find(separator, pos);
}

}  // namespace

std::vector<std::string> SplitOnBlanks(const std::string& text) {
  return SplitOnBlanksImpl(text, ' ');
}

std::vector<std::wstring> SplitOnBlanksW(const std::wstring& text) {
  return SplitOnBlanksImpl(text, L' ');
}

void SplitExpression(const std::wstring& expression, std::vector<std::wstring>& literals,
                     std::vector<std::wstring>& names) {
  literals.clear();
  names.clear();
  size_t pos = 0;
  size_t index = 0;
  while (pos < expression.size()) {
    size_t hash = expression.find(L'#', pos);
    // Without a further "#" the piece runs to the end of the expression, and pos then passes the
    // size, which ends the loop. Pieces alternate, starting with a literal: "a#x#b" gives the
    // literals "a" and "b" and the name "x".
    if (hash == std::wstring::npos) hash = expression.size();
    (index % 2 == 0 ? literals : names).push_back(expression.substr(pos, hash - pos));
    ++index;
    pos = hash + 1;
  }
  // Equal counts mean that the last piece was a name, so the expression must end in its closing
  // "#". "a#x" throws, while "a#x#" and "a#x#b" pass.
  if (names.size() == literals.size() && !expression.empty() && expression.back() != L'#') {
    qel::Throw(CQelException::kResource,
                            L"wrong expression missing # in " + expression);
  }
}

std::optional<std::vector<std::wstring>> MatchExpression(const std::wstring& expression,
                                                         const std::wstring& text,
                                                         std::vector<std::wstring>& names) {
  std::vector<std::wstring> literals;
  SplitExpression(expression, literals, names);
  std::vector<std::wstring> values;
  // A pattern without names counts as matched with no values; its literal is not looked for in the
  // text.
  if (names.empty()) return values;
  // Positions found in this copy are used to cut the original, so lower-casing must not change the
  // length.
  const std::wstring lowered = plat::ToLowerAscii(text);

  // Each literal is searched as written; the separator words stand for their character only
  // where they end a value.
  size_t p = literals.empty() ? std::wstring::npos : lowered.find(literals[0]);
  for (size_t j = 0; j < literals.size() && p != std::wstring::npos && values.size() < names.size();
       ++j) {
    const size_t valueStart = p + literals[j].size();
    // With no literal after it, a value takes the rest of the text. Two names with nothing between
    // them ("#x##y#") therefore never match: the first takes everything and the second gets no
    // value.
    if (j + 1 == literals.size() || literals[j + 1].empty()) {
      values.push_back(text.substr(std::min(valueStart, text.size())));
      break;
    }
    size_t separatorLength = 0;
    const size_t next = FindSeparator(lowered, literals[j + 1], valueStart, separatorLength);
    if (next == std::wstring::npos) break;
    // For "id=#a#;#b#" on "ID=7;Z" the first value starts at 3 and the separator is at 4, giving
    // "7". That separator is then the literal in front of the next value, which is "Z" in its
    // original case.
    values.push_back(text.substr(valueStart, next - valueStart));
    p = lowered.find(literals[j + 1], next);
  }
  // A literal that was not found ends the loop early and leaves too few values; a partial match is
  // dropped as a whole.
  if (values.size() != names.size()) return std::nullopt;
  return values;
}

void AssignVariablesFromText(
    const std::vector<std::wstring>& expressions, const std::wstring& text,
    const std::function<void(const std::wstring& name, const std::wstring& value)>& set) {
  for (const std::wstring& expression : expressions) {
    std::vector<std::wstring> names;
    const auto values = MatchExpression(expression, text, names);
    // MatchExpression fills names even when the text does not match, which is how every name can
    // be set to empty. It throws for a malformed expression, and by then the names of the
    // expressions before it have already been set.
    for (size_t i = 0; i < names.size(); ++i) {
      set(names[i], values ? (*values)[i] : std::wstring());
    }
  }
}

void CElapsedTimer::Start(int32_t pausedBaseline) {
  // Only the fields assigned here are reset; elapsed and referenceTime keep what an earlier span
  // left in them.
  start = plat::GetClock().LocalFileTime();
  end = 0;
  steadyStart = plat::GetClock().SteadyMillis();
  baseline = pausedBaseline;
}

int32_t CElapsedTimer::Stop(CElapsedTimer& timer) {
  plat::Clock& clock = plat::GetClock();
  timer.end = clock.LocalFileTime();
  const int64_t span = clock.SteadyMillis() - timer.steadyStart;
  if (span < 1) return 1;
  // The cap stops a span of more than about 24.8 days from overflowing 32 bits.
  timer.elapsed = static_cast<int32_t>(std::min<int64_t>(span, INT32_MAX));
  return timer.elapsed;
}

int32_t CElapsedTimer::StopExcludingPauses(CElapsedTimer& timer, int32_t pausedNow) {
  const int32_t full = Stop(timer);
  if (full <= 1) return 1;
  // Both paused totals count from the same origin, so their difference is the pause within this
  // span: a full span of 3000 with a baseline of 200 and 700 now gives 2500.
  return full - (pausedNow - timer.baseline);
}

namespace {

// Whether text holds part at the place.
bool HoldsAt(std::wstring_view text, size_t at, std::wstring_view part) {
  // The caller must keep at within text.size(), or the unsigned subtraction would wrap and let the
  // comparison read past the end.
  if (part.size() > text.size() - at) return false;
  for (size_t k = 0; k < part.size(); ++k) {
    if (text[at + k] != part[k]) return false;
  }
  return true;
}

// Notes the parts found at the places of four from `place` whose bits (four a place) are set
// in mask; true once both are found.
[[gnu::noinline]] bool NoteParts(std::wstring_view text, std::wstring_view first,
                                 std::wstring_view second, size_t place, unsigned mask,
                                 PartsFound& found) {
  while (mask != 0) {
    // The lowest set bit gives the first matching place: a mask of 0x0F00 has its lowest bit at 8,
    // so the lane is 2 and place + 2 is compared.
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask)) / 4;
    // A part already found is not compared again, and the flags carry over from one call to the
    // next.
    found.first = found.first || HoldsAt(text, place + lane, first);
    found.second = found.second || HoldsAt(text, place + lane, second);
    if (found.first && found.second) return true;
    mask &= ~(0xFu << (lane * 4));
  }
  return false;
}

}  // namespace

PartsFound ContainsParts(std::wstring_view text, std::wstring_view first,
                         std::wstring_view second) {
  PartsFound found{first.empty(), second.empty()};
  if (found.first && found.second) return found;
  // An empty part already counts as found. It borrows the other part's text so that front() and
  // back() below are valid; its flag keeps it from being compared.
  if (first.empty()) first = second;
  if (second.empty()) second = first;
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  // Four places at a time, each tested for the first and the last character of both parts:
  // only where one part's two match is the rest compared. Near the end, where the last
  // characters would be past it, the first characters alone are tested.
  static_assert(sizeof(wchar_t) == 4);
  const wchar_t* const data = text.data();
  const auto load = [data](size_t place) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + place));
  };
  const size_t lastA = first.size() - 1, lastB = second.size() - 1;
  const size_t reach = std::max(lastA, lastB);
  const __m128i startA = _mm_set1_epi32(first.front()), endA = _mm_set1_epi32(first.back());
  const __m128i startB = _mm_set1_epi32(second.front()), endB = _mm_set1_epi32(second.back());
  // The furthest load reads up to i + reach + 3, which this bound keeps inside the text. With n =
  // 10 and reach = 2 the loop takes places 0 to 7 and leaves 8 and 9 to the loops below.
  for (; i + reach + 4 <= n; i += 4) {
    const __m128i starts = load(i);
    const __m128i a =
        _mm_and_si128(_mm_cmpeq_epi32(starts, startA), _mm_cmpeq_epi32(load(i + lastA), endA));
    const __m128i b =
        _mm_and_si128(_mm_cmpeq_epi32(starts, startB), _mm_cmpeq_epi32(load(i + lastB), endB));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(a, b)));
    if (mask != 0 && NoteParts(text, first, second, i, mask, found)) return found;
  }
  // A part may no longer fit from here on; HoldsAt checks the length before it compares.
  for (; i + 4 <= n; i += 4) {
    const __m128i starts = load(i);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi32(starts, startA), _mm_cmpeq_epi32(starts, startB))));
    if (mask != 0 && NoteParts(text, first, second, i, mask, found)) return found;
  }
#endif
  // Takes the last places, at most three after the SSE2 loops, or the whole text without SSE2. The
  // mask 1 stands for lane 0, the place i itself.
  for (; i < n; ++i) {
    if ((text[i] == first.front() || text[i] == second.front()) &&
        NoteParts(text, first, second, i, 1, found)) {
      return found;
    }
  }
  return found;
}

std::wstring_view WriteDecimal(int32_t number, wchar_t (&digits)[12]) {
  wchar_t* const end = digits + 12;
  wchar_t* first = end;
  // Negating as unsigned is defined for INT32_MIN too and gives 2147483648. The longest result,
  // ten digits and the sign, takes 11 of the 12 places.
  uint32_t rest = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  // The body runs once even for zero, which gives "0" and not an empty view.
  do {
    *--first = static_cast<wchar_t>(L'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (number < 0) *--first = L'-';
  return {first, static_cast<size_t>(end - first)};
}
