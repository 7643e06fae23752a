// The common step attributes every command reads, result attributes written onto the element,
// and transaction names written as variable references.
#include "core/script/qel_command.h"

#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "probe_commands.h"

#include <gtest/gtest.h>

namespace {

// The probe inherits its loading from CCommandContainer, so the values checked here come from the
// shared code. An element that carries none of the common attributes still leaves the command
// bound to its parser and node, and m_CommandWait is true unless something says otherwise.
TEST(Command, ElementWithoutCommonAttributesGivesTheDefaults) {
  CXmlParser parser;
  ASSERT_TRUE(parser.GetDocument().LoadBytes("<command type=\"x\"/>"));
  ProbeCommand command;
  command.LoadFromXml(&parser, parser.GetDocument().DocumentElement());
  EXPECT_EQ(command.m_Step, 0);
  EXPECT_EQ(command.m_ContinueOnFail, 0);
  EXPECT_EQ(command.m_CommentedOut, 0);
  EXPECT_TRUE(command.m_Name.empty());
  EXPECT_TRUE(command.ScenarioSection().empty());
  EXPECT_TRUE(command.m_CommandWait);
  EXPECT_EQ(command.m_pParser, &parser);
  EXPECT_EQ(command.m_pNode, parser.GetDocument().DocumentElement());
}

// References are expanded before a number is parsed: with n holding "7", "%n%2" becomes "72" and
// is read as the step 72. The variable manager must be set on the parser before the load, since
// the expansion happens there.
TEST(Command, CommonAttributesAreReadAsTheirRowsSay) {
  CXmlParser parser;
  CVariableManager variables;
  variables.SetStringVariable(L"v", L"Seven", L"script");
  variables.SetStringVariable(L"n", L"7", L"script");
  parser.SetVariableManager(&variables);
  ASSERT_TRUE(parser.GetDocument().LoadBytes(
      "<command name=\"N %v%\" statusvariable=\"S%v%\" continueonfail=\"%n%\" step=\"%n%2\" "
      "commentedout=\"1\" skipexpression=\"%a% = 1\" id=\"I%v%\" ScenarioSection=\"Part %v%\" "
      "STYLENAME=\"Bold\" stepalias=\"A %v%\"/>"));
  ProbeCommand command;
  command.LoadFromXml(&parser, parser.GetDocument().DocumentElement());
  EXPECT_EQ(command.m_Name, L"N Seven");
  EXPECT_EQ(command.StatusVariable(), L"SSeven");
  EXPECT_EQ(command.m_ContinueOnFail, 7);
  EXPECT_EQ(command.m_Step, 72);
  EXPECT_EQ(command.m_CommentedOut, 1);
  EXPECT_EQ(command.SkipExpression(), L"%a% = 1");       // expanded when evaluated
  EXPECT_EQ(command.Id(), L"ISeven");
  EXPECT_EQ(command.ScenarioSection(), L"part %v%");     // lower-cased, not expanded
  EXPECT_EQ(command.StyleName(), L"bold");
  EXPECT_EQ(command.StepAlias(), L"A Seven");
}

// A write before the load is dropped without an error, because the command has no node yet. The
// value read back is the raw text, as the last argument false turns expansion off. The write with
// an empty name adds nothing, so the element still has one attribute.
TEST(Command, WriteAttributeGoesOntoTheOwnElement) {
  CXmlParser parser;
  ASSERT_TRUE(parser.GetDocument().LoadBytes("<s><command e_text=\"old\"/></s>"));
  ProbeCommand command;
  command.WriteAttribute(L"e_text", L"ignored");  // no element or parser yet
  command.LoadFromXml(&parser, parser.GetDocument().DocumentElement().FirstChild());
  command.WriteAttribute(L"e_text", L"%x% = 5");
  command.WriteAttribute(L"", L"nothing");
  std::wstring value;
  ASSERT_TRUE(parser.GetAttribute(command.m_pNode, L"e_text", value, false, false));
  EXPECT_EQ(value, L"%x% = 5");
  EXPECT_EQ(command.m_pNode.Attributes().size(), 1u);
}

// Each call resolves from the raw name, not from the last result. After the first call m_Name is
// "Login" and holds no reference any more, so only the kept "%tx%" lets the second call give
// "Logout".
TEST(Command, TransactionNamedByAVariableFollowsItsValue) {
  CVariableManager variables;
  variables.SetStringVariable(L"tx", L"Login", L"script");
  ProbeCommand command;
  command.m_Name = L"%tx%";
  command.ResolveTransactionName(&variables);
  EXPECT_EQ(command.m_Name, L"Login");
  EXPECT_EQ(command.RawName(), L"%tx%");
  variables.SetStringVariable(L"tx", L"Logout", L"script");
  command.ResolveTransactionName(&variables);
  EXPECT_EQ(command.m_Name, L"Logout");

  // Resolving a name that refers to an unknown variable gives an empty name and leaves that
  // variable defined in the manager.
  ProbeCommand unknown;
  unknown.m_Name = L"%nosuch%";
  unknown.ResolveTransactionName(&variables);
  EXPECT_EQ(unknown.m_Name, L"");
  EXPECT_NE(variables.FindVariable(L"nosuch"), nullptr);

  // Two percent signs with nothing between them name no variable, so the text stays as written,
  // with a manager or with null.
  ProbeCommand plain;
  plain.m_Name = L"%%";
  plain.ResolveTransactionName(&variables);
  EXPECT_EQ(plain.m_Name, L"%%");
  plain.ResolveTransactionName(nullptr);
  EXPECT_EQ(plain.m_Name, L"%%");
}

}  // namespace
