// Expressions read from an action's element and applied to a text through the player context.
#include <gtest/gtest.h>

#include "core/script/expression_elements.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "test_host.h"
#include "../../test_support.h"

namespace {

// Lower-casing covers the marker names as well as the literal text, so #First# is collected as
// #first# and the values are read back under first and last. The <other> element adds no entry
// although it has an expression attribute too.
TEST(ExpressionElements, CollectedExpandedLoweredAndApplied) {
  kxtest::TempDir dir;
  const auto path = dir.path() / "e.xml";
  kxtest::WriteFile(path,
                    "<command type=\"x\"><expression expression=\"Name: #First#, %sep%#last#\"/>"
                    "<other expression=\"ignored\"/><EXPRESSION expression=\"\"/>"
                    "<expression expression=\"ID=#id#\"/></command>");
  CVariableManager variables;
  variables.SetVariable(L"sep", L"", L"script", L"string", L"", false);
  CXmlParser parser;
  parser.SetVariableManager(&variables);
  xml::Node root;
  parser.LoadFile(root, plat::FromNativePath(path.string()), true, false);

  std::vector<std::wstring> expressions;
  CollectExpressionElements(expressions, &parser, root);
  EXPECT_EQ(expressions, (std::vector<std::wstring>{L"name: #first#, #last#", L"id=#id#"}));

  kxtest::TestHost host;
  host.m_pVariableManager = &variables;
  // The text says NAME: while the collected pattern says name:, so matching ignores case, yet the
  // values keep the case of the text. The literal ", " between the markers ends the first value:
  // Ann goes to first and Lee to last.
  AssignVariablesFromText(expressions, &host, L"NAME: Ann, Lee");
  std::wstring value;
  EXPECT_EQ(variables.GetVariableValue(value, L"first"), L"Ann");
  EXPECT_EQ(variables.GetVariableValue(value, L"last"), L"Lee");
  EXPECT_EQ(variables.GetVariableValue(value, L"id"), L"");  // no match: empty
}

}  // namespace
