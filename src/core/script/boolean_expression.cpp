#include "core/script/boolean_expression.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr wchar_t kNoVariableManager[] = L"Cannot find the Variable Manager of the robot.";
constexpr wchar_t kInvalidOperator[] =
    L"Cannot parse the expression (invalid operator in expression). expression: ";

[[noreturn]] void ThrowParseError(const wchar_t* what, const std::wstring& condition) {
  throw new CQelException(CQelException::kResource, what, condition, L"");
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
std::wstring ToBooleanString(const std::wstring& compact, CVariableManager& variables,
                             const LiteralExpander& expand) {
  std::wstring out;
  std::wstring comparison;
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

// One side of a comparison: a variable of the store (borrowed) or the side's temporary string
// variable, which never enters the store, so a script variable that happens to share the
// temporary's name is neither replaced nor deleted.
struct Operand {
  const CVariable* variable = nullptr;
  std::wstring shown;  // the value text as the comparison's log lines show it
};

// What one side needs while it is resolved and compared. A thread's outermost comparison reuses
// one of these from call to call, so that a condition tested on every line of a data set makes
// its texts and its temporary variable once; a comparison made inside another (through the
// expansion of a side) gets its own.
struct SideScratch {
  explicit SideScratch(const wchar_t* temporaryName) : temporary(temporaryName, L"", L"script") {}
  std::wstring side, name, column;
  CVariable temporary;  // a plain string variable: its value is all that changes
  Operand operand;
};

struct ComparisonScratch {
  SideScratch left{L"tempVar1"};
  SideScratch right{L"tempVar2"};
};

// Resolves scratch.side (emptied or changed on the way) into scratch.operand.
void ResolveSide(SideScratch& scratch, CVariableManager& variables, const LiteralExpander& expand) {
  std::wstring& side = scratch.side;
  Operand& operand = scratch.operand;
  TrimWhitespace(side);
  const size_t percents = static_cast<size_t>(std::count(side.begin(), side.end(), L'%'));
  const auto useTemporary = [&](const std::wstring& value) {
    scratch.temporary.CVariable::SetValue(value);
    operand.variable = &scratch.temporary;
  };
  if (side.size() >= 3 && side.front() == L'%' && side.back() == L'%' && percents == 2) {
    scratch.name.assign(side, 1, side.size() - 2);
    if (variables.GetDataSetValue(scratch.name, scratch.column)) {
      operand.shown = scratch.column;
      useTemporary(scratch.column);
      return;
    }
    if (const CVariable* stored = variables.FindVariable(scratch.name)) {
      operand.shown = variables.ShownValue(scratch.name, stored->GetValue());
      operand.variable = stored;
      return;
    }
  }
  operand.shown = side;
  if (expand && percents > 1) expand(side, operand.shown);
  plat::LowerAsciiInPlace(side);
  plat::LowerAsciiInPlace(operand.shown);
  if (side == L"empty") {
    side.clear();
    if (operand.shown == L"empty") operand.shown.clear();
  }
  useTemporary(side);
}

int Compare(ComparisonScratch& scratch, CVariableManager& variables,
            const std::wstring& comparison, const LiteralExpander& expand) {
  const OperatorRow* found = nullptr;
  size_t at = std::wstring::npos;
  for (const OperatorRow& row : kOperators) {
    at = comparison.find(row.text);
    if (at != std::wstring::npos) {
      found = &row;
      break;
    }
  }
  if (!found) {
    const std::wstring message = kInvalidOperator + comparison;
    Log(L"[ERROR]: " + message, 0);
    throw new CQelException(CQelException::kResource, message, 0, L"");
  }
  scratch.left.side.assign(comparison, 0, at);
  ResolveSide(scratch.left, variables, expand);
  scratch.right.side.assign(comparison, at + found->text.size());
  ResolveSide(scratch.right, variables, expand);
  const Operand& left = scratch.left.operand;
  const Operand& right = scratch.right.operand;
  const CComparisonDisplay display(*left.variable, left.shown, *right.variable, right.shown);
  const int32_t r = left.variable->Compare(*right.variable);
  if (r == -2) {
    Log(L"[WARNING]: Unknown outcome of comparing values: \"" + left.shown + L"\" , \"" +
            right.shown + L"\"",
        0);
    return 1;
  }
  return Holds(found->op, r) ? 1 : 0;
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
  struct Release {
    ~Release() { inUse = false; }
  } const release;
  return Compare(reused, variables, comparison, expand);
}

bool EvaluateBooleanExpression(CPlayerContext* player, const std::wstring& condition,
                               const LiteralExpander& expand) {
  CVariableManager* variables = player ? player->GetVariableManager() : nullptr;
  if (!variables) {
    Log(std::wstring(L"[ERROR]: ") + kNoVariableManager, 0);
    throw new CQelException(CQelException::kResource, kNoVariableManager, 0, L"");
  }
  std::wstring text = condition;
  ReplaceAll(text, L" AND ", L" & ");
  ReplaceAll(text, L" OR ", L" | ");
  bool result = false;
  if (!text.empty()) {
    const std::wstring compact = Compact(text);
    if (CLogManager::WillWrite(3)) {
      Log(L"cExp = '" + compact + L"'", 3);
      Log(L"wExp = '" + text + L"'", 3);
    }
    const std::wstring booleans = ToBooleanString(compact, *variables, expand);
    result = EvaluatePostfix(ToPostfix(booleans, text), text);
  }
  if (CLogManager::WillWrite(3)) Log(L"Result of expression: " + text + (result ? L" is TRUE" : L" is FALSE"), 3);
  return result;
}
