// Variable functions and the cutting of a value into variables by patterns.
#include "actions/variable_functions_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"

#include <algorithm>

namespace {

// The "expression" attribute of every "expression" child, expanded and lower-cased, when not
// empty.
std::vector<std::wstring> CollectPatterns(CXmlParser* parser, const xml::Node& node) {
  std::vector<std::wstring> patterns;
  for (const xml::Node& child : node.Children()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"expression") continue;
    std::wstring pattern;
    parser->GetAttribute(child, L"expression", pattern, false, true);
    // Lower-casing comes after the expansion, so letters that a variable brings into the pattern
    // are lowered as well.
    pattern = plat::ToLowerAscii(pattern);
    // Empty patterns are dropped here, so an empty list tells LoadParameters and Execute that
    // there is nothing to cut.
    if (!pattern.empty()) patterns.push_back(pattern);
  }
  return patterns;
}

}  // namespace

void CVariableFunctionsCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // Read without expansion, because the action needs the variable's name and not its value.
  parser->GetAttribute(node, L"variable", m_VariableName, false, false);
  // Every percent sign goes, wherever it stands: "%total%" becomes "total", and "%%" becomes empty
  // and is refused below.
  m_VariableName.erase(std::remove(m_VariableName.begin(), m_VariableName.end(), L'%'),
                       m_VariableName.end());
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"variable parameter is empty ");
  }
  m_Patterns = CollectPatterns(parser, node);
  parser->GetAttribute(node, L"varfunction", m_FunctionName, true, true);
  // Either one is enough: a function alone changes the variable, patterns alone cut its value as
  // it stands.
  if (m_FunctionName.empty() && m_Patterns.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Function name and RegEx are empty");
  }
  parser->GetAttribute(node, L"vartype", m_VariableType, true, false);
  if (m_VariableType.empty()) m_VariableType = L"string";
  parser->GetAttribute(node, L"varformat", m_Format, false, true);
  parser->GetAttribute(node, L"delimiter", m_Delimiter, false, true);
  // The attribute holds a backslash and a letter as two characters. The whole delimiter must
  // match, so "\n;" stays as written. A replaced value is a real control character and matches
  // none of the later tests.
  if (m_Delimiter == L"\\n") m_Delimiter = L"\n";
  if (m_Delimiter == L"\\r\\n") m_Delimiter = L"\r\n";
  if (m_Delimiter == L"\\t") m_Delimiter = L"\t";
  parser->GetIntAttribute(node, L"changevalue", m_ChangeValue);
}

void CVariableFunctionsCommand::Execute(CPlayerContext* player) {
  CVariableManager* variables = player->GetVariableManager();
  // What a function makes of a secret (upper case, a part, a replacement) is a secret too:
  // the mask of a value built from one cannot follow the function's change.
  std::wstring before;
  // Read before the function runs, since afterwards the value may no longer contain the text that
  // the masking recognises.
  variables->GetVariableValue(before, m_VariableName);
  // Secret by its own mark, or because the shown form differs from the value, which means that
  // some part of it is masked.
  const bool fromSecret = variables->IsSecret(m_VariableName) ||
                          variables->ShownValue(m_VariableName, before) != before;
  if (!m_FunctionName.empty()) {
    if (!variables->ApplyVariableFunction(m_VariableName, m_FunctionName, m_Delimiter, m_Format,
                                          m_ChangeValue)) {
      Log(L"[ERROR]: Variable function failed: " + m_FunctionName, kLogAlways);
      qel::Throw(CQelException::kExecution,
                              L"Failed to execute variable function: \"" + m_FunctionName + L"\"");
    }
    Log(L"Variable function succeeded: " + m_FunctionName + L"(%" + m_VariableName + L"%)", kLogUltra);
  }
  // This comes after the function, so the patterns cut the changed value. With no function name
  // they cut the value as it was.
  if (!m_Patterns.empty() && variables->EnsureVariable(m_VariableName)) {
    std::wstring text;
    variables->GetVariableValue(text, m_VariableName);
    AssignVariablesFromText(m_Patterns, text, [variables, fromSecret](const std::wstring& name,
                                                                      const std::wstring& value) {
      // The last argument hands the secret mark on to each variable cut from the text.
      variables->SetVariable(name, value, L"script", L"string", L"", false, fromSecret);
    });
  }
  // Read again, because the function may have changed the value and a pattern may have assigned to
  // this same variable.
  std::wstring value;
  variables->GetVariableValue(value, m_VariableName);
  // A secret, or a value built from one, stays masked.
  const std::wstring text = L"%" + m_VariableName + L"% = " +
                            variables->ShownValue(m_VariableName, value);
  Log(text, kLogUltra);
  if (GetChildCount() > 0) Play(player);
}

std::wstring CVariableFunctionsCommand::GetLogDescription() {
  std::wstring text = L"Variable Function";
  // An action that has patterns but no function gets the bare title.
  if (m_VariableName.empty() || m_FunctionName.empty()) return text;
  text += L": " + m_FunctionName + L"(%" + m_VariableName + L"%";
  // A change value other than 0 takes the place of the delimiter, and the format follows either. A
  // split of "list" at ";" with change value 0 gives "Variable Function: split(%list%, ';')".
  if (m_ChangeValue != 0) {
    text += L", " + std::to_wstring(m_ChangeValue);
  } else if (m_FunctionName == L"split") {
    text += L", '" + m_Delimiter + L"'";
  }
  if (!m_Format.empty()) text += L", '" + m_Format + L"'";
  return text + L")";
}
