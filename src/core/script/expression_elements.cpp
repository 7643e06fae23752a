// The expressions of an action's element, applied to a text through the player context.
#include "core/script/expression_elements.h"

#include "core/base/text_helpers.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"

// Gathers an element's expressions into a list and later applies that list to a text, handing each
// name and value found to the player's variable manager. The list is emptied first, so a null
// parser leaves it empty rather than stale. Lower-casing follows expansion, so text brought in by
// a variable is lowered too; repeated expressions are kept.
void CollectExpressionElements(std::vector<std::wstring>& out, CXmlParser* parser,
                               const xml::Node& element) {
  out.clear();
  if (!parser) return;
  for (const xml::Node& child : element.Children()) {
    std::wstring name;
    if (!parser->GetNodeName(child, name) || name != L"expression") continue;
    std::wstring expression;
    parser->GetAttribute(child, L"expression", expression, false, true);
    plat::LowerAsciiInPlace(expression);
    if (!expression.empty()) out.push_back(expression);
  }
}

void AssignVariablesFromText(const std::vector<std::wstring>& expressions, CPlayerContext* player,
                             const std::wstring& text, bool secret) {
  // Without a player or a manager the expressions are still applied, but the callback drops each
  // name and value.
  CVariableManager* variables = player ? player->GetVariableManager() : nullptr;
  AssignVariablesFromText(expressions, text,
                          [variables, secret](const std::wstring& name, const std::wstring& value) {
                            if (variables) {
                              variables->SetVariable(name, value, L"script", L"string", L"", false,
                                                     secret);
                            }
                          });
}
