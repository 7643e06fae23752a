// Setting a variable: the value text, its one-operation arithmetic, number formats and values
// decrypted from the scenario, which never reach a log or a display in clear.
#include "core/script/set_variable_command.h"

#include "core/vars/encrypted_value.h"
#include "core/vars/number_variable.h"
#include "core/base/log_manager.h"
#include "core/base/text_helpers.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// Exactly one variable reference: two percent signs, the first and the last character.
bool IsSingleReference(const std::wstring& text) {
  return text.size() >= 2 && text.front() == L'%' && text.back() == L'%' &&
         std::count(text.begin(), text.end(), L'%') == 2;
}

// What a warning of a number step says before and after the text that calculated nothing.
std::pair<const wchar_t*, const wchar_t*> FaultWords(CSetVariableCommand::ArithmeticFault fault) {
  using Fault = CSetVariableCommand::ArithmeticFault;
  switch (fault) {
    case Fault::kNone: return {L"'", L"' is not a number"};
    case Fault::kTwoOperations: return {L"more than one operation in '", L"', where only one can be calculated"};
    case Fault::kFirstNotNumber: return {L"the first operand of '", L"' is not a number"};
    case Fault::kSecondNotNumber: return {L"the second operand of '", L"' is not a number"};
    case Fault::kDivideByZero: return {L"division by zero in '", L"'"};
  }
  return {L"'", L"'"};
}

// The defaults every step shares (made at first use, so that no start-up order matters).
const SlimText& DecimalPoint() { static const SlimText text = SlimText::Interned(L"."); return text; }

}  // namespace

CSetVariableCommand::CSetVariableCommand() = default;

CSetVariableCommand::Formats::Formats()
    : scope(CVariable::ScriptScopeWord()),
      variableType(CVariable::StringTypeWord()),
      decimalSeparator(DecimalPoint()) {}

CSetVariableCommand::Formats& CSetVariableCommand::GetFormats() {
  if (!m_pFormats) m_pFormats = std::make_unique<Formats>();
  return *m_pFormats;
}

const CSetVariableCommand::Formats& CSetVariableCommand::CurrentFormats() const {
  static const Formats defaults;
  return m_pFormats ? *m_pFormats : defaults;
}

void CSetVariableCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  int32_t encrypted = Encrypted();
  parser->GetIntAttribute(node, L"encrypted", encrypted);
  SetEncrypted(encrypted);
  if (encrypted == 1) {
    std::wstring cipher;
    parser->GetAttribute(node, L"expression", cipher, false, false);
    parser->ExpandVariables(cipher, true);
    BlowfishDecryptHexW(GetEncryptedValueKey(), m_Value.Edit(), cipher);
    m_ShownValue = kSecretMask;
    SetArithmetic(false);
  }
  std::wstring type;
  if (parser->GetAttribute(node, L"vartype", type, true, false) && type != L"number") {
    SetArithmetic(false);
  }
}

void CSetVariableCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  using namespace std::string_view_literals;
  // Parameters that refer to no variable, read from a document without a change since: the
  // same reading again.
  if (ParametersStillRead(node)) return;
  KeepParametersRead(node, false);
  parser->GetAttribute(node, L"variable"sv, m_VariableName, false, false);
  bool fixed = CXmlParser::ExpandsToItself(m_VariableName.view());
  if (!fixed) {
    std::wstring& name = m_VariableName.Edit();
    parser->ExpandVariables(name, true);
    if (name.empty()) m_VariableName.clear();
  }
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"variable parameter is empty ");
  }
  // The type word, lower-cased: it turns arithmetic on and picks the formats below.
  std::wstring typeWord;
  const bool typed = parser->GetAttribute(node, L"vartype"sv, typeWord, true, false);
  if (Encrypted() == 0) {
    // The value is read into its own buffer; without the attribute the value of the last run
    // is expanded again.
    m_ShownValue = SlimText();
    bool present = false;
    if (std::wstring* own = m_Value.empty() ? &m_Value.Edit() : m_Value.Reusable()) {
      present = parser->GetAttribute(node, L"expression"sv, *own, false, false);
    } else {
      // A value shared with the variable it set is read beside it, and stays shared while it
      // reads the same.
      ScratchText scratch;
      std::wstring& read = scratch.text();
      present = parser->GetAttribute(node, L"expression"sv, read, false, false);
      if (present && m_Value.view() != read) m_Value = read;
    }
    m_ActionFlags = static_cast<uint8_t>(present ? m_ActionFlags | kValueRead : m_ActionFlags & ~kValueRead);
    bool unchanged = true;       // the expansion left the value as it was
    bool singleReference = false;  // written as exactly one %name%
    if (CXmlParser::ExpandsToItself(m_Value.view())) {
      m_ShownValue = m_Value;  // one text serves as both
    } else {
      fixed = false;
      std::wstring& value = m_Value.Edit();
      const std::wstring before = value;
      singleReference = present && IsSingleReference(before);
      parser->ExpandVariables(value, true, &m_ShownValue.Edit());
      unchanged = value == before;
      // Nearly always nothing in the value came from a secret: one text serves as both.
      if (m_ShownValue == m_Value) m_ShownValue = m_Value;
    }
    if (unchanged || singleReference) SetArithmetic(typed && typeWord == L"number");
  }
  // An arithmetic step changes its value when it runs, and an encrypted one is read once, at
  // load: neither reads the same way twice.
  fixed = fixed && Encrypted() == 0 && !Arithmetic();
  // A step of the default scope and type, without formats, keeps no formats of its own.
  SlimText scope;
  parser->GetAttribute(node, L"scope"sv, scope, true, false);
  const SlimText& scriptScope = CVariable::ScriptScopeWord();
  const SlimText& stringType = CVariable::StringTypeWord();
  if (scope.empty()) scope = scriptScope;
  SlimText variableType;
  if (!typeWord.empty()) variableType = std::move(typeWord);
  if (variableType.empty()) variableType = stringType;
  if (!m_pFormats && scope == scriptScope && variableType == stringType) {
    KeepParametersRead(node, fixed);
    return;
  }
  Formats& f = GetFormats();
  f.scope = scope.view() == scriptScope.view() ? scriptScope : std::move(scope);
  f.variableType = variableType.view() == stringType.view() ? stringType : std::move(variableType);
  // The formats of these types can refer to variables: read at every run.
  KeepParametersRead(node, fixed && f.variableType != L"time" && f.variableType != L"date" &&
                               f.variableType != L"number");
  if (f.variableType == L"time" || f.variableType == L"date") {
    parser->GetAttribute(node, L"varformat"sv, f.format, false, true);
  }
  if (f.variableType == L"number") {
    parser->GetIntAttribute(node, L"no_of_decimals"sv, f.decimals);
    parser->GetIntAttribute(node, L"digits_grouping"sv, f.groupSize);
    struct {
      const wchar_t* attribute;
      SlimText* field;
    } const texts[] = {{L"decimals_separator", &f.decimalSeparator},
                       {L"thousands_separator", &f.thousandsSeparator},
                       {L"currency_symbol", &f.currencySymbol},
                       {L"neg_symbol", &f.negativeSymbol}};
    for (const auto& text : texts) {
      text.field->clear();
      parser->GetAttribute(node, text.attribute, *text.field, false, false);
    }
  }
}

// A decrypted value is stored as it stands: a special-value text such as [Env PATH] must not
// be resolved (nor logged by the resolution). The variable is made afresh with its type, then
// given the value directly.
void CSetVariableCommand::SetSecretValue(CVariableManager* variables) {
  const Formats& f = CurrentFormats();
  variables->SetVariable(m_VariableName, L"", f.scope, f.variableType, f.format, false, true);
  CVariable* variable = variables->FindVariable(m_VariableName);
  if (variable == nullptr) {
    // A data-set column (handle:column) has no variable of its own to hold the text.
    variables->SetVariable(m_VariableName, m_Value, f.scope, f.variableType, f.format, false, true);
    return;
  }
  if (!variable->SetValue(m_Value)) variables->SetStringVariable(m_VariableName, m_Value, f.scope);
}

void CSetVariableCommand::Execute(CPlayerContext* player) {
  using namespace std::string_view_literals;
  const Formats& f = CurrentFormats();
  CVariableManager* variables = player->GetVariableManager();
  const bool secret = Encrypted() != 0;
  ArithmeticFault fault = ArithmeticFault::kNone;
  if (Arithmetic()) {
    std::wstring result = EvaluateArithmetic(m_Value, &m_ShownValue.str(), &fault);
    if (!result.empty()) {
      // A number computed from a secret is as secret as its operand.
      if (m_ShownValue != m_Value) m_ShownValue = kSecretMask;
      else m_ShownValue = result;
      m_Value = result;
    }
  }
  if (secret) {
    SetSecretValue(variables);
  } else {
    if (ParametersStillRead(m_pNode)) {
      // A value that reads the same at every run: the variable shares the step's texts.
      variables->SetSharedVariable(m_VariableName, m_Value, f.scope, f.variableType, f.format);
    } else {
      variables->SetVariable(m_VariableName, m_Value, f.scope, f.variableType, f.format, false);
    }
    // A value built from a secret keeps the parts that came from it masked wherever it shows.
    if (m_ShownValue != m_Value) variables->SetShownValue(m_VariableName, m_ShownValue);
  }
  if (m_VariableName.view() == L"_kestrixfullpath"sv) player->m_ChannelFolder = m_Value;
  if (f.variableType.view() == L"number"sv) {
    variables->SetNumberFormat(m_VariableName, f.decimals, f.groupSize, f.decimalSeparator,
                               f.thousandsSeparator, f.currencySymbol, f.negativeSymbol);
  }
  // The texts below only show the value: a long one is cut in them (it stays whole in the
  // variable), so that they cost no copy of it each; their buffer is the thread's own.
  ScratchText scratch;
  std::wstring& text = scratch.text();
  text.reserve(m_VariableName.size() + 4 + std::min(m_ShownValue.size(), kShownValueLimit) + 32);
  text.append(L"%").append(m_VariableName).append(L"% = ");
  const size_t shownAt = text.size();
  variables->AppendShownValueOf(text, m_VariableName);
  Log(text, kLogUltra);
  if (f.variableType.view() == L"number"sv) WarnOfUncalculatedNumber(variables, fault, text);
  // The host's record of script variables is a display too: a secret stays masked there.
  if (f.scope.view() == L"script"sv) {
    SlimText& recorded = player->m_ScriptVariables.Entry(m_VariableName);
    const std::wstring_view shown = std::wstring_view(text).substr(shownAt);
    // Most values show as the step holds them: the entry then shares the step's text.
    if (m_ShownValue.view() == shown) {
      if (!recorded.Shares(m_ShownValue)) recorded = m_ShownValue;
    } else if (recorded.view() != shown) {
      recorded = shown;
    }
  }
  WriteAttribute(L"e_text"sv, text);
  scratch.Release();
  if (GetChildCount() > 0) Play(player);
}

void CSetVariableCommand::WarnOfUncalculatedNumber(CVariableManager* variables, ArithmeticFault fault,
                                                   std::wstring_view set) {
  if (fault == ArithmeticFault::kNone) {
    // No operation was written: the text itself must give a number.
    const auto* number = dynamic_cast<const CNumberVariable*>(variables->FindVariable(m_VariableName));
    if (number == nullptr || number->HoldsReadNumber()) return;
  }
  const auto [before, after] = FaultWords(fault);
  const std::wstring what = before + m_ShownValue.str() + after;
  std::wstring where = m_pParser != nullptr && m_pNode ? m_pParser->WhereText(m_pNode) : std::wstring();
  Log(L"[WARNING]: setvariable: " + what + L", so " + std::wstring(set) + where, kLogAlways);
}

void CSetVariableCommand::ForgetReading() {
  // A reading that the next run makes again from the element is not kept after the step: a
  // scenario of many data-driven steps would otherwise hold a copy of every value it set. A
  // value read once (encrypted), a reading that stands (KeepParametersRead) and a value that
  // the next run takes from this one (no "expression") are kept. A parameter of a called
  // scenario is no step: it keeps its reading, which the call logs after setting it.
  if (ParametersStillRead(m_pNode) || Encrypted() != 0) return;
  m_VariableName.clear();
  if ((m_ActionFlags & kValueRead) == 0) return;
  m_Value.clear();
  m_ShownValue.clear();
}

std::wstring CSetVariableCommand::GetLogDescription() {
  std::wstring text;
  WriteLogDescription(text);
  return text;
}

void CSetVariableCommand::WriteLogDescription(std::wstring& out) {
  using namespace std::string_view_literals;
  out.assign(L"Set variable "sv);
  if (m_VariableName.empty() || m_Value.empty()) return;
  out.append(m_VariableName).append(L" to"sv);
  if (Encrypted() != 0) {
    out.append(L" "sv).append(kSecretMask);
    return;
  }
  // The step line shows the expanded value with what came from a secret masked.
  out.append(L" '"sv);
  AppendShownValue(out, m_ShownValue.str());
  out.push_back(L'\'');
}

std::wstring CSetVariableCommand::EvaluateArithmetic(const std::wstring& written,
                                                     const std::wstring* shownText,
                                                     ArithmeticFault* fault) {
  ArithmeticFault ignored;
  ArithmeticFault& why = fault != nullptr ? *fault : ignored;
  why = ArithmeticFault::kNone;
  // Most values hold no operator at all: they are passed over without a copy.
  if (written.find_first_of(L"+-/*") == std::wstring::npos) return {};
  std::wstring text = written;
  const auto dropBlanks = [](std::wstring& t) {
    t.erase(std::remove(t.begin(), t.end(), L' '), t.end());
    t.erase(std::remove(t.begin(), t.end(), L'\t'), t.end());
  };
  dropBlanks(text);
  std::wstring display = shownText != nullptr ? *shownText : text;
  dropBlanks(display);
  // Only a text without secret parts can be cut into the operands it shows.
  const bool hidden = display != text;

  size_t position = std::wstring::npos;
  wchar_t op = 0;
  for (wchar_t candidate : {L'+', L'-', L'/', L'*'}) {
    position = text.find(candidate);
    if (position != std::wstring::npos) {
      op = candidate;
      break;
    }
  }
  if (op == 0) return {};
  if (CLogManager::WillWrite(kLogUltra)) Log(L"Trying to evaluate arithmetic expression: " + display, kLogUltra);

  const auto operators = std::count_if(text.begin(), text.end(), [](wchar_t c) {
    return c == L'+' || c == L'-' || c == L'/' || c == L'*';
  });
  if (operators >= 2) {
    Log(L"Arithmatic Evaluation Error: Can't calculate more than one operation", kLogUltra);
    why = ArithmeticFault::kTwoOperations;
    return {};
  }

  const std::wstring leftText = text.substr(0, position);
  const std::wstring rightText = text.substr(position + 1);
  // A number is read when the conversion took characters, whatever the value: "0.00" is a
  // number as much as "9.60" is, so a total that starts at 0.00 can grow.
  const auto readNumber = [](const std::wstring& operand, double& value) {
    wchar_t* end = nullptr;
    value = std::wcstod(operand.c_str(), &end);
    return end != operand.c_str();
  };
  double left = 0;
  double right = 0;
  if (!readNumber(leftText, left)) {
    Log(L"Arithmatic Evaluation Error: the first variable is not a number (" + (hidden ? std::wstring(kSecretMask) : leftText) +
            L")",
        kLogUltra);
    // Nothing before a leading sign: the text is a signed number, not an operation.
    if (!leftText.empty()) why = ArithmeticFault::kFirstNotNumber;
    return {};
  }
  if (!readNumber(rightText, right)) {
    why = ArithmeticFault::kSecondNotNumber;
    return {};
  }

  double result = 0;
  switch (op) {
    case L'+': result = left + right; break;
    case L'-': result = left - right; break;
    case L'*': result = left * right; break;
    case L'/':
      if (right == 0) {
        Log(L"Arithmatic Evaluation Error: Divide by zero not allowed", kLogUltra);
        why = ArithmeticFault::kDivideByZero;
        return {};
      }
      result = left / right;
      break;
  }
  // The range test comes first: converting a double outside int32 (or NaN) is undefined.
  if (result >= INT32_MIN && result <= INT32_MAX && result == std::trunc(result)) {
    return std::to_wstring(static_cast<int32_t>(result));
  }
  return fmt::format(L"{:f}", result);
}
