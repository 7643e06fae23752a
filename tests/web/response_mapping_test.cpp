// The mapping of answers into the output elements, without a network: JSON bracket paths and
// their quoting rules, colliding names, null and broken JSON; XML by XPath with upper-case and
// namespaced elements, literal braces, an answer that does not parse, and the XML file written
// back in the answer's own encoding (checked with Python's XML parser).
#include "web/http_client_command.h"

#include "../core/base/log_capture.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Values = std::map<std::wstring, std::wstring>;

// Fills the fields a finished request would leave behind, so each test can call ProcessResponse
// directly without sending anything. The folder member comes before the action, so it is current
// before the action is built and stays current until after the action is destroyed.
struct Mapping {
  kxtest::ScopedCurrentFolder folder;
  HttpClientCommand action;

  Mapping(const std::wstring& format, const std::wstring& body,
          std::vector<std::wstring> paths = {}) {
    action.m_Name = L"out";
    action.m_ResponseFormat = format;
    action.m_ResponseBody = body;
    action.m_VariablePaths = std::move(paths);
  }
  // The mapped element values in key order.
  std::vector<std::wstring> Elements() const {
    // The index in a key is padded to three digits, as in out[001], so key order is also the order
    // of the paths: out[002] comes before out[010].
    std::vector<std::wstring> out;
    for (const auto& [key, value] : action.m_Variables) out.push_back(value);
    return out;
  }
};

TEST(JsonMapping, FlattenedValuesAndTheirQuoting) {
  struct Row {
    const char* name;
    const wchar_t* body;
    Values values;
  };
  // Keys are lower-cased while values keep their case: the first row's body holds "Name", and its
  // value is listed under ["name"]. A null gives no entry but still uses up its index, so in
  // [["a\"b"], null, 7, false] the 7 stands at [2] and nothing stands at [1]. A top-level value
  // has no path, hence the empty key.
  const Row rows[] = {
      {"the documented example",
       LR"({"data":{"items":[{"Name":"a b","n":3},"x"]}})",
       {{LR"(["data"]["items"][0]["name"])", L"a b"},
        {LR"(["data"]["items"][0]["n"])", L"3"},
        {LR"(["data"]["items"][1])", L"x"}}},
      {"array strings are decoded as member strings are", LR"(["a","b c","d\"e\u00e9"])",
       {{L"[0]", L"a"}, {L"[1]", L"b c"}, {L"[2]", L"d\"e\u00e9"}}},
      {"member strings are decoded",
       LR"({"q":"a\"b","p":"C:\\x","nl":"l1\nl2","e":"\u00e9","t":true,"f":1.5,"z":null})",
       {{LR"(["q"])", L"a\"b"},
        {LR"(["p"])", L"C:\\x"},
        {LR"(["nl"])", L"l1\nl2"},
        {LR"(["e"])", L"\u00e9"},
        {LR"(["t"])", L"true"},
        {LR"(["f"])", L"1.5"}}},
      {"an array element's number keeps its JSON text", LR"([["a\"b"], null, 7, false])",
       {{L"[0][0]", L"a\"b"}, {L"[2]", L"7"}, {L"[3]", L"false"}}},
      {"names equal when lower-cased: the later wins", LR"({"Key":1,"key":2,"b":{"X":1,"x":0}})",
       {{LR"(["key"])", L"2"}, {LR"(["b"]["x"])", L"0"}}},
      {"the other order", LR"({"key":2,"KEY":1})", {{LR"(["key"])", L"1"}}},
      {"a top-level number", L" 42 ", {{L"", L"42"}}},
      {"a top-level string", L"\"top\"", {{L"", L"top"}}},
      {"null", L"null", {}},
      {"an empty object", L"{}", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Mapping mapping(L"json", row.body, {L"[0]"});
    mapping.action.ProcessResponse();
    // The whole map is compared, so an entry too many fails the row just as a wrong value does.
    EXPECT_EQ(mapping.action.m_JsonValues, row.values);
    // An answer without values makes no elements even though the path [0] was asked for. This
    // differs from a path that misses in an answer with values, which still gets an empty element.
    if (row.values.empty()) {
      EXPECT_TRUE(mapping.action.m_Variables.empty());
    }
  }
}

TEST(JsonMapping, PathsAreTrimmedAndLowerCasedAndMissingOnesStayEmpty) {
  kxtest::LogCapture log;
  // The format, the paths and the body's names differ in case, and the format and first path have
  // blanks around them. The second path matches nothing but must keep its place, or "true" would
  // move up to the second element.
  Mapping mapping(L" JSON ", LR"({"User":{"Id":"u-1"},"list":[true]})",
                  {LR"( ["user"]["ID"] )", LR"(["nope"])", L"[\"list\"][0]"});
  mapping.action.ProcessResponse();
  EXPECT_EQ(mapping.action.m_ResponseFormat, L"json");
  EXPECT_EQ(mapping.Elements(), (std::vector<std::wstring>{L"u-1", L"", L"true"}));
  // The stored key pads its index to three digits, while the log line checked next writes the same
  // kind of index without padding, as out[2].
  EXPECT_EQ(mapping.action.m_Variables.begin()->first, L"out[001]");
  EXPECT_TRUE(log.Contains(L"New variable value: %out[2]% ="));
  EXPECT_TRUE(log.Contains(L"Var detected in JSON: %[\"user\"][\"id\"]%=u-1"));
  EXPECT_TRUE(log.Contains(L"Expecting response format in json"));
}

TEST(JsonMapping, InvalidJsonLeavesWithTheParsersError) {
  // An object cut short, an empty place between commas, a cut literal, and text after a complete
  // value. The exception must come out of ProcessResponse, whereas XML that does not parse ends
  // quietly without elements.
  for (const wchar_t* body : {L"{\"a\":", L"[1,,2]", L"nul", L"{} x"}) {
    Mapping mapping(L"json", body, {L"[0]"});
    EXPECT_THROW(mapping.action.ProcessResponse(), web::json::json_exception)
        << plat::ToUtf8(body);
  }
}

TEST(XmlMapping, XPathValues) {
  struct Row {
    const char* name;
    const wchar_t* body;
    std::vector<std::wstring> paths;
    std::vector<std::wstring> values;
  };
  // XPath is case-sensitive, so /root/item misses <Root> and //item finds only the lower-case
  // element. An unprefixed name matches only elements without a namespace, which is why //a misses
  // and local-name() is needed. In the last two rows a path is given, yet no element is made, not
  // even an empty one.
  const Row rows[] = {
      {"upper-case elements are not matched by lower-cased paths",
       L"<Root><Item>v</Item><item>w</item></Root>",
       {L"/root/item", L"//item"},
       {L"", L"w"}},
      {"a namespaced element",
       L"<r xmlns='urn:x'><a>1</a></r>",
       {L"//a", L"//*[local-name()='a']"},
       {L"", L"1"}},
      {"literal braces lose their markers, references stay",
       L"<r a='{{x}}'>a {{b}} %c%</r>",
       {L"/r", L"/r/@a"},
       {L"a b %c%", L"x"}},
      {"JSON text is no XML", LR"({"a":1})", {L"/a"}, {}},
      {"an answer that does not parse", L"<r><x></r>", {L"/r"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Mapping mapping(L"XML", row.body, row.paths);
    mapping.action.ProcessResponse();
    EXPECT_EQ(mapping.Elements(), row.values);
  }
}

TEST(XmlMapping, UnmatchedPathsAreLoggedWithThreeDigits) {
  kxtest::LogCapture log;
  // The empty format still leads to the XML mapping: as JSON, "<r/>" would throw.
  Mapping mapping(L"", L"<r/>", {L"/x"});
  mapping.action.ProcessResponse();
  EXPECT_EQ(mapping.Elements(), std::vector<std::wstring>{L""});
  EXPECT_TRUE(log.Contains(L"New variable value: %out[001]% ="));
}

// The XML file as Python's parser reads it: the root's text.
std::wstring PythonRootText(const std::filesystem::path& file) {
  const std::string json = kxtest::RunCommand(
      std::string(kxtest::kPython) +
      " -c 'import json,sys,xml.etree.ElementTree as E; "
      "print(json.dumps(E.parse(sys.argv[1]).getroot().text))' " + file.string());
  // A root without text would be printed as null, which is not a string, so the file's root must
  // hold text.
  return plat::FromUtf8(web::json::value::parse(json).as_string());
}

TEST(XmlMapping, TheAnswerFileKeepsTheAnswersEncoding) {
  struct Row {
    const char* name;
    const wchar_t* body;
    bool utf8;
    std::string bytes;
  };
  const Row rows[] = {
      {"UTF-8", L"<r>Gr\u00fc\u00dfe\n</r>", true, "<r>Gr\xc3\xbc\xc3\x9f" "e\r\n</r>"},
      {"one byte per character", L"<?xml version='1.0' encoding='ISO-8859-1'?><r>\u00fc</r>",
       false, "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xfc</r>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Mapping mapping(L"xml", row.body, {L"/r"});
    // No request sets this flag here, so each row sets it by hand to choose the encoding of the
    // written file.
    mapping.action.m_ResponseIsUtf8 = row.utf8;
    // The relative name puts the file into the scratch folder that Mapping has made current.
    mapping.action.m_XmlFile = L"answer.xml";
    mapping.action.ProcessResponse();
    const auto file = mapping.folder.path() / "answer.xml";
    EXPECT_EQ(kxtest::ReadFile(file), row.bytes);
    std::wstring expected = PythonRootText(file);
    // Python gives the first row's text with its closing line break, while the mapped element has
    // none, so the ends are trimmed before the two are compared.
    TrimWhitespace(expected);
    EXPECT_EQ(mapping.Elements(), std::vector<std::wstring>{expected});
  }
}

}  // namespace
