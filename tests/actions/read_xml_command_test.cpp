// The read-XML action on fixture files: values by XPath into a list variable in path order,
// warnings for empty and unmatched paths, missing and broken files, a namespaced document and
// expressions the document service rejects.
#include "actions/read_xml_command.h"

#include "../core/base/log_capture.h"
#include "platform/base/paths.h"
#include "platform/xml/xml.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kxtest::ActionRun;

// The files lie under the folder given by the KX_FIXTURES macro. The path is converted from the
// platform's form because it goes into an attribute of the script.
std::wstring Fixture(const char* name) {
  return plat::FromNativePath(std::string(KX_FIXTURES) + "/actions/varact/" + name);
}

// A readxml element on a fixture file with one "variable" child per path.
std::wstring Element(const std::wstring& file, const std::vector<std::wstring>& paths) {
  // Attributes are put in double quotes, so a path may hold single quotes, as in
  // //order[@id='B2']. Nothing is escaped: a double quote, an ampersand or a less-than sign would
  // break the XML.
  std::wstring element = L"<command type='readxml' filepath=\"" + file + L"\" variable='out'>";
  for (const std::wstring& path : paths) element += L"<variable path=\"" + path + L"\"/>";
  return element + L"</command>";
}

std::wstring EText(IQelCommand& action) {
  xml::Node attribute = action.m_pNode.GetAttributeNode(L"e_text");
  return attribute.IsNull() ? L"<none>" : attribute.Value();
}

TEST(ReadXmlCommand, ReadsEachPathIntoTheListInOrder) {
  struct Row {
    const char* name;
    const char* file;
    std::vector<std::wstring> paths;
    std::vector<std::wstring> values;
    const wchar_t* eText;
  };
  // The step text shows just the first value, with its index padded to three digits, and adds ",
  // ..." when there is more than one path. In the namespaced row the first path finds nothing, so
  // the text reads "= , ...", while the second value still lands in its own place.
  const Row rows[] = {
      {"element and attribute",
       "orders.xml",
       {L"/orders/order[1]/customer", L"//order[@id='B2']/total/@currency"},
       {L"Ann Lee", L"USD"},
       L"%out[001]% = Ann Lee, ..."},
      {"typed value of an element is all its text, trimmed",
       "orders.xml",
       {L"//order[2]/total"},
       {L"7.00"},
       L"%out[001]% = 7.00"},
      {"literal braces are removed, references stay",
       "orders.xml",
       {L"//note"},
       {L"keep %literal% as written"},
       L"%out[001]% = keep %literal% as written"},
      {"declared encoding",
       "latin1.xml",
       {L"/r/city"},
       {L"M\u00fcnchen"},
       L"%out[001]% = M\u00fcnchen"},
      {"unprefixed names do not match a namespaced element",
       "namespaced.xml",
       {L"/inventory/item/name", L"//*[local-name()='item'][2]/*[local-name()='name']"},
       {L"", L"Mug"},
       L"%out[001]% = , ..."},
      {"local names reach a default namespace",
       "namespaced.xml",
       {L"//*[local-name()='name' and namespace-uri()='urn:example:default']"},
       {L"Kettle"},
       L"%out[001]% = Kettle"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ActionRun run;
    auto action = run.Load<CReadXmlCommand>(Element(Fixture(row.file), row.paths));
    run.Run(*action);
    // List elements count from 1, so values[0] is compared with out[1].
    for (size_t i = 0; i < row.values.size(); ++i) {
      EXPECT_EQ(run.Value(L"out[" + std::to_wstring(i + 1) + L"]"), row.values[i]) << i + 1;
    }
    // Reading one element past the expected end gives an empty text, which shows that no further
    // value was added.
    EXPECT_EQ(run.Value(L"out[" + std::to_wstring(row.values.size() + 1) + L"]"), L"");
    EXPECT_EQ(EText(*action), row.eText);
  }
}

TEST(ReadXmlCommand, EmptyAndUnmatchedPathsWarnAndStayEmpty) {
  kxtest::LogCapture log;
  ActionRun run;
  // Element names are matched without regard to letter case, so "Variable" and "VARIABLE" count
  // and "other" does not. An empty path keeps its place, but an element without a path attribute
  // is skipped. Of the five children three remain: the unmatched path, the empty one and
  // //customer, which therefore lands in out[3].
  auto action = run.Load<CReadXmlCommand>(
      L"<command type='readxml' filepath=\"" + Fixture("orders.xml") + L"\" variable='out'>"
      L"<variable path='/orders/Order'/><Variable path=''/><variable/><other path='/x'/>"
      L"<VARIABLE path='//customer'/></command>");
  run.Run(*action);
  EXPECT_EQ(action->m_Paths.size(), 3u);
  EXPECT_EQ(run.Value(L"out[1]"), L"");
  EXPECT_EQ(run.Value(L"out[2]"), L"");
  EXPECT_EQ(run.Value(L"out[3]"), L"Ann Lee");
  // The path asks for "Order" where the file has "order". That is a warning and not an error, and
  // the run goes on to the later paths.
  EXPECT_TRUE(log.Contains(L"[WARNING]: Could not find value for %out[1]. note that Xpath "
                           L"Expressions are case sensitive"));
  EXPECT_TRUE(log.Contains(L"[WARNING]: Empty XPath in Read Variable #: 2"));
  EXPECT_TRUE(log.Contains(L"  XML File: " + Fixture("orders.xml")));
  EXPECT_TRUE(log.Contains(L"  Output Variable Array: out"));
  EXPECT_EQ(EText(*action), L"%out[001]% = , ...");
  EXPECT_EQ(action->GetLogDescription(), L"Read XML Into a Variable: %out[]%");
}

TEST(ReadXmlCommand, TwelvePathsKeepTheirOrder) {
  // Twelve paths take the index to two digits. If the elements were sorted as text (1, 10, 11, 12,
  // 2), the fifth place would hold the value of path 2, "B2", where "A1" is expected.
  std::vector<std::wstring> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(i % 2 == 0 ? L"//order[1]/@id" : L"//order[2]/@id");
  }
  ActionRun run;
  auto action = run.Load<CReadXmlCommand>(Element(Fixture("orders.xml"), paths));
  run.Run(*action);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(run.Value(L"out[" + std::to_wstring(i + 1) + L"]"), i % 2 == 0 ? L"A1" : L"B2");
  }
}

TEST(ReadXmlCommand, FileFailures) {
  struct Row {
    const char* name;
    std::wstring file;
    const wchar_t* error;
    const wchar_t* eText;
  };
  const std::wstring missing = Fixture("no-such.xml");
  // A null error stands for the missing-file text, which holds the full path and is put together
  // below. That row has no step text, as the file is looked for before one is written. The broken
  // file gets as far as a text, with an index that is not padded.
  const Row rows[] = {
      {"missing file", missing, nullptr, L"<none>"},
      {"not well-formed", Fixture("broken.xml"),
       L"Cannot read any value from XML file. Possible reason is that Xpath provided is invalid "
       L"or not case sensitive",
       L"%out[1]% = , ..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::LogCapture log;
    ActionRun run;
    // The variable starts as something other than a list, so the type check below shows that the
    // action replaces it.
    run.Set(L"out", L"old");
    auto action = run.Load<CReadXmlCommand>(Element(row.file, {L"//order/@id", L"//customer"}));
    const std::wstring error =
        row.error != nullptr ? row.error : L"Cannot find XML file: \"" + missing + L"\"";
    kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution, error);
    // The same text goes to the log as to the caller, with the error prefix before it.
    EXPECT_TRUE(log.Contains(L"[ERROR]: " + error));
    // The list exists with one empty element per path before the error.
    ASSERT_NE(run.variables.FindVariable(L"out"), nullptr);
    EXPECT_EQ(run.variables.FindVariable(L"out")->GetType(), L"list");
    EXPECT_EQ(run.Value(L"out[1]"), L"");
    EXPECT_EQ(run.Value(L"out[2]"), L"");
    EXPECT_EQ(EText(*action), row.eText);
  }
}

// A rejected expression fails the step as an execution error that names it and the document
// service's own words.
TEST(ReadXmlCommand, RejectedExpressionsFailTheStepNamingThem) {
  // The first is an unfinished predicate, the second uses a prefix that is not bound to a
  // namespace, and the third is valid XPath but gives a number and not nodes.
  const std::vector<std::wstring> rows = {L"//order[", L"/inv:inventory", L"count(//order)"};
  for (const std::wstring& path : rows) {
    SCOPED_TRACE(plat::ToUtf8(path));
    ActionRun run;
    // A good path comes first, so the number in the message must be 2 and not simply 1.
    auto action = run.Load<CReadXmlCommand>(Element(Fixture("namespaced.xml"), {L"/inventory", path}));
    // Parameters are read outside the check, so the expected error can only come from Execute.
    action->LoadParameters(&run.parser, action->m_pNode);
    kxtest::ExpectQelError([&] { action->Execute(&run.host); }, CQelException::kExecution,
                           testing::StartsWith(L"Cannot evaluate the XPath expression \"" + path +
                                               L"\" of Read Variable #2: COM error 0x80004005: "));
  }
}

TEST(ReadXmlCommand, RequiredAttributes) {
  const struct {
    const wchar_t* element;
    const wchar_t* error;
  } rows[] = {
      {L"<command type='readxml' variable='out'><variable path='/a'/></command>",
       L"Empty \"XML File\" property."},
      {L"<command type='readxml' filepath='%none%' variable='out'><variable path='/a'/></command>",
       L"Empty \"XML File\" property."},
      {L"<command type='readxml' filepath='a.xml'><variable path='/a'/></command>",
       L"Empty \"Output Variable\" property."},
      {L"<command type='readxml' filepath='a.xml' variable='out'><variable/></command>",
       L"Empty \"Read Variable(s)\" property."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.element));
    ActionRun run;
    auto action = run.Load<CReadXmlCommand>(row.element);
    kxtest::ExpectQelError([&] { action->LoadParameters(&run.parser, action->m_pNode); },
                           CQelException::kParameterNotDefined, row.error);
  }
}

}  // namespace
