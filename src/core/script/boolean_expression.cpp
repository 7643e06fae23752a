#include "core/script/boolean_expression.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/datetime_variable.h"
#include "core/vars/number_variable.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/scope_exit.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace {

constexpr wchar_t kNoVariableManager[] = L"Cannot find the Variable Manager of the robot.";
constexpr wchar_t kInvalidOperator[] =
    L"Cannot parse the expression (invalid operator in expression). expression: ";

[[noreturn]] void ThrowParseError(const wchar_t* what, const std::wstring& condition) {
  qel::Throw(CQelException::kResource, what, condition);
}

bool IsStructural(wchar_t c) {
  return c == L'(' || c == L')' || c == L'&' || c == L'|' || c == L'=' || c == L'>' ||
         c == L'<' || c == L'!';
}

// Drops the blanks that only separate operands from operators, and tabs and line ends, while
// keeping the blanks inside a value ("New York") and those after the last operand.
std::wstring Compact(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  bool inOperand = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\t' || c == L'\r' || c == L'\n') continue;
    if (IsStructural(c)) {
      out += c;
      inOperand = false;
      continue;
    }
    if (c != L' ') {
      out += c;
      inOperand = true;
      continue;
    }
    if (!inOperand) continue;
    const size_t next = text.find_first_not_of(L' ', i);
    if (next != std::wstring::npos && IsStructural(text[next])) continue;
    out += c;
  }
  return out;
}

// Every comparison of the compacted text replaced by "1" or "0", the grouping and joining
// characters kept.
// `comparison` is the caller's buffer for the comparison being collected.
std::wstring ToBooleanString(const std::wstring& compact, CVariableManager& variables,
                             const LiteralExpander& expand, std::wstring& comparison) {
  std::wstring out;
  comparison.clear();
  const auto flush = [&] {
    if (comparison.empty()) return;
    out += EvaluateComparison(variables, comparison, expand) != 0 ? L'1' : L'0';
    comparison.clear();
  };
  for (const wchar_t c : compact) {
    if (c != L'&' && c != L'|' && c != L'(' && c != L')') {
      comparison += c;
      continue;
    }
    flush();
    out += c;
  }
  flush();
  return out;
}

// "&" and "|" have the same precedence and group from the left; a "(" never closed is left in
// the output, where the evaluation treats it as an "or" and so reports the missing operand.
std::wstring ToPostfix(const std::wstring& booleans, const std::wstring& condition) {
  std::wstring postfix;
  std::wstring stack;
  for (const wchar_t c : booleans) {
    switch (c) {
      case L'0':
      case L'1':
        postfix += c;
        break;
      case L'&':
      case L'|':
        while (!stack.empty() && stack.back() != L'(') {
          postfix += stack.back();
          stack.pop_back();
        }
        stack += c;
        break;
      case L'(':
        stack += c;
        break;
      case L')':
        while (!stack.empty() && stack.back() != L'(') {
          postfix += stack.back();
          stack.pop_back();
        }
        if (stack.empty()) ThrowParseError(L"Cannot parse the expression (parentheses I)", condition);
        stack.pop_back();
        break;
      default:
        break;
    }
  }
  postfix.append(stack.rbegin(), stack.rend());
  return postfix;
}

bool EvaluatePostfix(const std::wstring& postfix, const std::wstring& condition) {
  std::wstring stack;
  for (const wchar_t c : postfix) {
    if (c == L'0' || c == L'1') {
      stack += c;
      continue;
    }
    if (stack.size() < 2)
      ThrowParseError(L"Cannot parse the expression (infix to posfix)", condition);
    const wchar_t a = stack.back();
    stack.pop_back();
    const wchar_t b = stack.back();
    stack.pop_back();
    if ((a != L'0' && a != L'1') || (b != L'0' && b != L'1'))
      ThrowParseError(L"Cannot parse the expression (invalid boolean)", condition);
    const bool result = c == L'&' ? (a == L'1' && b == L'1') : (a == L'1' || b == L'1');
    stack += result ? L'1' : L'0';
  }
  if (stack.size() != 1) ThrowParseError(L"Cannot parse the expression (parentheses II)", condition);
  return stack[0] == L'1';
}

enum class Operator { kEqual, kNotEqual, kGreaterOrEqual, kLessOrEqual, kGreater, kLess };

struct OperatorRow {
  std::wstring_view text;
  Operator op;
};
// Tried in this order: the first that occurs anywhere decides, not the leftmost.
constexpr std::array<OperatorRow, 6> kOperators = {{
    {L"==", Operator::kEqual},
    {L"!=", Operator::kNotEqual},
    {L">=", Operator::kGreaterOrEqual},
    {L"<=", Operator::kLessOrEqual},
    {L">", Operator::kGreater},
    {L"<", Operator::kLess},
}};

bool IsOrdering(Operator op) {
  return op == Operator::kGreaterOrEqual || op == Operator::kLessOrEqual ||
         op == Operator::kGreater || op == Operator::kLess;
}

// Whether the side compares as a number: a number variable, or a text of a number's form. A
// date or time variable compares as what it is.
bool IsNumberSide(const CVariable& side) {
  return dynamic_cast<const CNumberVariable*>(&side) != nullptr || IsNumberText(side.GetValueText());
}
bool IsTextSide(const CVariable& side) {
  return dynamic_cast<const CDatetimeVariable*>(&side) == nullptr && !IsNumberSide(side);
}

bool Holds(Operator op, int32_t r) {
  switch (op) {
    case Operator::kEqual: return r == 0;
    case Operator::kNotEqual: return r != 0;
    case Operator::kGreaterOrEqual: return r == 0 || r == 1;
    case Operator::kLessOrEqual: return r == -1 || r == 0;
    case Operator::kGreater: return r == 1;
    case Operator::kLess: return r == -1;
  }
  return false;
}

// What one side needs while it is resolved and compared. A thread's outermost comparison reuses
// one of these from call to call, so that a condition tested on every line of a data set makes
// its texts and its temporary variable once, and reads the parts of a comparison text that
// depend on the text alone (its operator, its trimmed sides, a plain literal's value) only when
// the text differs from the last one; a comparison made inside another (through the expansion
// of a side) gets its own.
struct SideScratch {
  explicit SideScratch(const wchar_t* temporaryName) : temporary(temporaryName, L"", L"script") {}
  // Of the comparison text: the side trimmed, its count of "%", and for a side with neither a
  // column reference nor an expansion to make, its value.
  std::wstring trimmed;
  size_t percents = 0;
  bool reference = false;  // %name%: a column or a store variable first
  std::wstring name;
  bool plain = false;      // at most one "%": the literal is the same at every call
  std::wstring literal;
  // Of this call.
  std::wstring side, column, shown;
  CVariable temporary;  // a plain string variable: its value is all that changes
  const CVariable* variable = nullptr;
  // Where the value text the comparison's lines show comes from: the compared value itself, the
  // expansion's display twin in `shown`, or the store's display twin of the store variable.
  enum class Shown { kValue, kOwn, kStore } shownFrom = Shown::kValue;
};

struct ComparisonScratch {
  SideScratch left{L"tempVar1"};
  SideScratch right{L"tempVar2"};
  std::wstring comparison;  // the text the parts below were read from
  const OperatorRow* found = nullptr;
};

// The parts of one side that depend on its text alone.
void PrepareSide(SideScratch& scratch, std::wstring_view text) {
  std::wstring& trimmed = scratch.trimmed;
  trimmed.assign(text);
  TrimWhitespace(trimmed);
  scratch.percents = static_cast<size_t>(std::count(trimmed.begin(), trimmed.end(), L'%'));
  scratch.reference = trimmed.size() >= 3 && trimmed.front() == L'%' && trimmed.back() == L'%' &&
                      scratch.percents == 2;
  if (scratch.reference) scratch.name.assign(trimmed, 1, trimmed.size() - 2);
  scratch.plain = scratch.percents <= 1;
  if (scratch.plain) {
    scratch.literal = trimmed;
    plat::LowerAsciiInPlace(scratch.literal);
    if (scratch.literal == L"empty") scratch.literal.clear();
  }
}

// The value text the comparison's lines show for the side.
const std::wstring& ShownOf(SideScratch& scratch, CVariableManager& variables) {
  switch (scratch.shownFrom) {
    case SideScratch::Shown::kValue:
      return scratch.variable->GetValueText();
    case SideScratch::Shown::kOwn:
      break;
    case SideScratch::Shown::kStore:
      scratch.shown = variables.ShownValue(scratch.name, scratch.variable->GetValue());
      scratch.shownFrom = SideScratch::Shown::kOwn;
      break;
  }
  return scratch.shown;
}

// Resolves the prepared side into scratch.variable.
void ResolveSide(SideScratch& scratch, CVariableManager& variables, const LiteralExpander& expand) {
  const auto useTemporary = [&](const std::wstring& value) {
    scratch.temporary.CVariable::SetValue(value);
    scratch.variable = &scratch.temporary;
    scratch.shownFrom = SideScratch::Shown::kValue;
  };
  if (scratch.reference) {
    if (variables.GetDataSetValue(scratch.name, scratch.column)) {
      useTemporary(scratch.column);
      return;
    }
    if (const CVariable* stored = variables.FindVariable(scratch.name)) {
      scratch.variable = stored;
      scratch.shownFrom = SideScratch::Shown::kStore;
      return;
    }
  }
  // Without an expansion the display twin is the literal itself.
  if (scratch.plain) {
    useTemporary(scratch.literal);
    return;
  }
  if (!expand) {
    scratch.side = scratch.trimmed;
    plat::LowerAsciiInPlace(scratch.side);
    if (scratch.side == L"empty") scratch.side.clear();
    useTemporary(scratch.side);
    return;
  }
  std::wstring& side = scratch.side;
  std::wstring& shown = scratch.shown;
  side = scratch.trimmed;
  shown = side;
  expand(side, shown);
  plat::LowerAsciiInPlace(side);
  plat::LowerAsciiInPlace(shown);
  if (side == L"empty") {
    side.clear();
    if (shown == L"empty") shown.clear();
  }
  useTemporary(side);
  scratch.shownFrom = SideScratch::Shown::kOwn;
}

int Compare(ComparisonScratch& scratch, CVariableManager& variables,
            const std::wstring& comparison, const LiteralExpander& expand) {
  if (scratch.found == nullptr || scratch.comparison != comparison) {
    scratch.found = nullptr;
    size_t at = std::wstring::npos;
    for (const OperatorRow& row : kOperators) {
      at = comparison.find(row.text);
      if (at != std::wstring::npos) {
        scratch.found = &row;
        break;
      }
    }
    if (!scratch.found) {
      const std::wstring message = kInvalidOperator + comparison;
      Log(L"[ERROR]: " + message, kLogAlways);
      qel::Throw(CQelException::kResource, message);
    }
    const std::wstring_view text(comparison);
    PrepareSide(scratch.left, text.substr(0, at));
    PrepareSide(scratch.right, text.substr(at + scratch.found->text.size()));
    scratch.comparison = comparison;
  }
  ResolveSide(scratch.left, variables, expand);
  ResolveSide(scratch.right, variables, expand);
  const CVariable& left = *scratch.left.variable;
  const CVariable& right = *scratch.right.variable;
  // The display twins are only read by the comparison's log lines.
  std::optional<ComparisonDisplay> display;
  if (CLogManager::WillWrite(kLogInfo))
    display.emplace(left, ShownOf(scratch.left, variables), right, ShownOf(scratch.right, variables));
  const int32_t r = left.Compare(right);
  if (r == -2) {
    Log(L"[WARNING]: Unknown outcome of comparing values: \"" + ShownOf(scratch.left, variables) +
            L"\" , \"" + ShownOf(scratch.right, variables) + L"\"",
        kLogAlways);
    return 1;
  }
  // A number ordered against a text that is no number ("10" > "5;") is ordered as texts, by
  // their first characters, which is never what the condition meant.
  if (IsOrdering(scratch.found->op) && ((IsNumberSide(left) && IsTextSide(right)) ||
                                        (IsTextSide(left) && IsNumberSide(right)))) {
    Log(L"[WARNING]: A number and a text that is no number are ordered as texts: \"" +
            ShownOf(scratch.left, variables) + L"\" " + std::wstring(scratch.found->text) +
            L" \"" + ShownOf(scratch.right, variables) + L"\"",
        kLogAlways);
  }
  return Holds(scratch.found->op, r) ? 1 : 0;
}

// The texts of a condition that depend on its text alone, kept for the next call with the
// same condition: a condition tested on every line of a data set is rewritten and compacted
// once.
struct PreparedCondition {
  bool ready = false;
  std::wstring condition;  // as given
  std::wstring text;       // with " AND " and " OR " replaced
  std::wstring compact;
  // The compacted text is one comparison: no "&", "|" or parenthesis joins or groups others.
  bool single = false;
  std::wstring comparison;  // the buffer of the comparison being collected
};

bool Evaluate(PreparedCondition& prepared, CVariableManager& variables,
              const std::wstring& condition, const LiteralExpander& expand) {
  if (!prepared.ready || prepared.condition != condition) {
    prepared.ready = false;
    prepared.text = condition;
    ReplaceAll(prepared.text, L" AND ", L" & ");
    ReplaceAll(prepared.text, L" OR ", L" | ");
    prepared.compact = Compact(prepared.text);
    prepared.single = !prepared.compact.empty() &&
                      prepared.compact.find_first_of(L"&|()") == std::wstring::npos;
    prepared.condition = condition;
    prepared.ready = true;
  }
  const std::wstring& text = prepared.text;
  bool result = false;
  if (!text.empty()) {
    const std::wstring& compact = prepared.compact;
    if (CLogManager::WillWrite(kLogUltra)) {
      Log(L"cExp = '" + compact + L"'", kLogUltra);
      Log(L"wExp = '" + text + L"'", kLogUltra);
    }
    if (prepared.single) {
      // What the boolean string, its postfix form and their evaluation come to for one
      // comparison, without building them.
      result = EvaluateComparison(variables, compact, expand) != 0;
    } else {
      const std::wstring booleans = ToBooleanString(compact, variables, expand, prepared.comparison);
      result = EvaluatePostfix(ToPostfix(booleans, text), text);
    }
  }
  if (CLogManager::WillWrite(kLogUltra)) Log(L"Result of expression: " + text + (result ? L" is TRUE" : L" is FALSE"), kLogUltra);
  return result;
}

}  // namespace

int EvaluateComparison(CVariableManager& variables, const std::wstring& comparison,
                       const LiteralExpander& expand) {
  static thread_local ComparisonScratch reused;
  static thread_local bool inUse = false;
  if (inUse) {
    ComparisonScratch own;
    return Compare(own, variables, comparison, expand);
  }
  inUse = true;
  const plat::ScopeExit release([] { inUse = false; });
  return Compare(reused, variables, comparison, expand);
}

bool EvaluateBooleanExpression(CPlayerContext* player, const std::wstring& condition,
                               const LiteralExpander& expand) {
  CVariableManager* variables = player ? player->GetVariableManager() : nullptr;
  if (!variables) {
    Log(std::wstring(L"[ERROR]: ") + kNoVariableManager, kLogAlways);
    qel::Throw(CQelException::kResource, kNoVariableManager);
  }
  // A thread's outermost condition keeps its prepared texts from call to call; one evaluated
  // inside another (through the expansion of a side) prepares its own.
  static thread_local PreparedCondition reused;
  static thread_local bool inUse = false;
  if (inUse) {
    PreparedCondition own;
    return Evaluate(own, *variables, condition, expand);
  }
  inUse = true;
  const plat::ScopeExit release([] { inUse = false; });
  return Evaluate(reused, *variables, condition, expand);
}
