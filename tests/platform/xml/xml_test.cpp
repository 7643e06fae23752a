// The XML document service: encodings, typed values, the refusal of DOCTYPEs and entities,
// handle lifetime, editing, saving and XPath selection with its errors. Documents are kept in a
// form of this layer's own: libxml2's own tree of the same bytes is the oracle for what a
// loaded document holds and how it serialises, and the XPath view must follow every edit.
#include "platform/xml/xml.h"

#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "../../test_support.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace std::string_literals;

// Each unit is written low byte first after the mark FF FE, so the euro sign U+20AC becomes AC 20.
// The input is already in UTF-16 units, so a surrogate pair would pass through as its two halves.
std::string Utf16LeWithBom(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

struct EncodingCase {
  const char* name;
  std::string bytes;
};

TEST(Xml, LoadsEveryEncodingOfTheSameDocument) {
  // "é€" in each encoding: é is 0xE9 and € is 0x80 in Windows-1252 (0x80 is a control
  // character in Latin-1, so this also tells the two apart).
  const EncodingCase cases[] = {
      {"utf8", "<r a=\"\xC3\xA9\">\xE2\x82\xAC</r>"},
      {"utf8-bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r a=\"\xC3\xA9\">\xE2\x82\xAC</r>"},
      {"utf16-bom", Utf16LeWithBom(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                   u"<r a=\"\u00E9\">\u20AC</r>")},
      {"windows-1252",
       "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><r a=\"\xE9\">\x80</r>"},
      {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xA4</r>"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    xml::Document doc;
    ASSERT_TRUE(doc.LoadBytes(c.bytes)) << std::string(c.name);
    xml::Node root = doc.DocumentElement();
    EXPECT_EQ(root.GetAttributeNode(L"a").Value(), L"\u00E9");
    // The ISO-8859-1 text holds byte 0xA4, the currency sign of that encoding, because Latin-1 has
    // no euro sign. It is therefore the one case with another expected text.
    const std::wstring expected = std::string(c.name) == "iso-8859-1" ? L"\u00A4" : L"\u20AC";
    EXPECT_EQ(root.TypedValue(), expected);
  }
}

TEST(Xml, RejectsWhatIsNotWellFormedOrNotInItsEncoding) {
  const char* bad[] = {
      "",
      "<r>",
      "<r></s>",
      "<r a=\"1\" a=\"2\"/>",
      "<r>\xE9</r>",  // Latin-1 byte in a document without declaration (so UTF-8)
      "<r>&undefined;</r>",
      "<a/><b/>",
  };
  for (const char* bytes : bad) {
    SCOPED_TRACE(bytes);
    xml::Document doc;
    EXPECT_FALSE(doc.LoadBytes(bytes));
    // A failed load has to give both a code and a reason, and it must leave no root, so a caller
    // cannot go on with the part that was read before the error.
    EXPECT_NE(doc.GetParseError().errorCode, 0);
    EXPECT_FALSE(doc.GetParseError().reason.empty());
    EXPECT_TRUE(doc.DocumentElement().IsNull());
  }
}

TEST(Xml, RefusesEveryDoctypeAndNeverExpandsOrFetchesEntities) {
  const char* doctypes[] = {
      "<!DOCTYPE r><r/>",
      "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;&c;</r>",
      "<!DOCTYPE r PUBLIC \"-//x//y\" \"http://127.0.0.1:9/never.dtd\"><r/>",
  };
  // The bare DOCTYPE in the first row gets the same reason as the ones with entities, so the
  // declaration itself is what is refused. The nested entities would grow from 10 characters to
  // 100 and 1000, and the four references in the body to 4000.
  for (const char* bytes : doctypes) {
    SCOPED_TRACE(bytes);
    xml::Document doc;
    EXPECT_FALSE(doc.LoadBytes(bytes));
    EXPECT_EQ(doc.GetParseError().reason, L"a document type declaration (DOCTYPE) is not allowed");
    EXPECT_TRUE(doc.DocumentElement().IsNull());
  }
  // Character references and the predefined entities are part of XML itself.
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r a=\"&lt;&#x41;&amp;\">&gt;&#66;</r>"));
  EXPECT_EQ(doc.DocumentElement().GetAttributeNode(L"a").Value(), L"<A&");
  EXPECT_EQ(doc.DocumentElement().TypedValue(), L">B");
}

TEST(Xml, TypedValueIsAllDescendantTextWithoutBlankNodes) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes(
      "<r>\n  <a>one <b>two</b><!-- not text --><![CDATA[ <3 ]]></a>\n  <c>  x  y </c>\n"
      "  <d xml:space=\"preserve\">  kept  </d>\n</r>"));
  xml::Node root = doc.DocumentElement();
  std::vector<xml::Node> children = root.Children();
  ASSERT_EQ(children.size(), 3u);  // the white-space-only text between elements is gone
  // The pieces are "one ", "two" and " <3 " from the CDATA section; joined and trimmed at the ends
  // they give "one two <3". The comment adds nothing. Blanks inside the text stay, as the two
  // between x and y show, and xml:space="preserve" turns the trimming off.
  EXPECT_EQ(children[0].TypedValue(), L"one two <3");
  EXPECT_EQ(children[1].TypedValue(), L"x  y");
  EXPECT_EQ(children[2].TypedValue(), L"  kept  ");
  EXPECT_EQ(root.FirstChild().Name(), L"a");

  xml::Document kept;
  // The switch is set before the load because it governs what the load keeps. The line break
  // before c and the one after it then count as text nodes, which makes three children.
  kept.SetPreserveWhiteSpace(true);
  ASSERT_TRUE(kept.LoadBytes("<r>\n  <c>  x </c>\n</r>"));
  EXPECT_EQ(kept.DocumentElement().Children().size(), 3u);
  EXPECT_EQ(kept.DocumentElement().FirstChild().Type(), xml::NodeType::Text);
}

// Names are compared in place against the UTF-8 of the document: prefixes, characters beyond
// ASCII (also outside the basic plane) and the ASCII folding of the attribute's side.
TEST(Xml, AttributesAreFoundByTheirQualifiedName) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r xmlns:Pf=\"urn:p\" Pf:Ab=\"1\" \xC3\xA9t\xC3\xA9=\"2\" "
                            "x\xF0\x9F\x98\x80=\"3\" Abc=\"4\" ab=\"5\"/>"));
  const xml::Node root = doc.DocumentElement();
  struct Row {
    const wchar_t* name;
    bool fold;
    const wchar_t* value;  // null: not found
  };
  // Folding lowers the attribute's name but not the name asked for: with it "pf:ab" finds Pf:Ab,
  // while "AB" finds nothing although ab is there. The prefix is part of the name, so "Ab" alone
  // does not reach Pf:Ab. Names that are a character short or long fail too.
  const Row rows[] = {
      {L"Pf:Ab", false, L"1"},  {L"pf:ab", false, nullptr}, {L"pf:ab", true, L"1"},
      {L"Ab", false, nullptr},  {L"Pf:", false, nullptr},   {L"Pf:Abx", false, nullptr},
      {L"\u00E9t\u00E9", false, L"2"}, {L"\u00E9t", false, nullptr},
      {L"x\U0001F600", false, L"3"},  {L"abc", true, L"4"},  {L"ab", false, L"5"},
      {L"ab", true, L"5"},      {L"AB", true, nullptr},      {L"", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << plat::ToUtf8(row.name) << " fold " << row.fold);
    const xml::Node found = root.FindAttribute(row.name, row.fold);
    if (row.value == nullptr) {
      EXPECT_TRUE(found.IsNull());
    } else {
      ASSERT_FALSE(found.IsNull());
      EXPECT_EQ(found.Value(), row.value);
    }
  }
}

TEST(Xml, NodeNamesTypesAndAttributeMapInDocumentOrder) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes(
      "<?pi data?><r xmlns:p=\"urn:p\" z=\"1\" p:y=\"2\" a=\"3\"><p:e/>t<!--c--></r>"));
  xml::Node root = doc.DocumentElement();
  std::vector<std::wstring> names;
  for (const xml::Node& a : root.Attributes()) names.push_back(a.Name());
  // The namespace declaration xmlns:p is not among the attributes, and the rest keep the order of
  // the text and not that of the alphabet.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"z", L"p:y", L"a"}));
  EXPECT_EQ(root.GetAttributeNode(L"p:y").NamespaceUri(), L"urn:p");
  EXPECT_TRUE(root.GetAttributeNode(L"Z").IsNull());  // exact names only

  std::vector<xml::Node> kids = root.Children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].Name(), L"p:e");
  EXPECT_EQ(kids[0].NamespaceUri(), L"urn:p");
  EXPECT_EQ(kids[1].Name(), L"#text");
  EXPECT_EQ(kids[2].Type(), xml::NodeType::Comment);
  // The document node's children include what stands before the root, so its first child is the
  // processing instruction and not the element r.
  EXPECT_EQ(doc.AsNode().FirstChild().Type(), xml::NodeType::ProcessingInstruction);
  EXPECT_EQ(doc.AsNode().Name(), L"#document");
  // An attribute is not a child of its element, and its Parent is null.
  EXPECT_TRUE(root.GetAttributeNode(L"a").Parent().IsNull());
}

TEST(Xml, HandlesKeepTheirDocumentAlive) {
  xml::Node item;
  xml::Node replacedChild;
  {
    xml::Document doc;
    ASSERT_TRUE(doc.LoadBytes("<r><item k=\"v\"><old>gone</old></item></r>"));
    item = doc.DocumentElement().FirstChild();
    replacedChild = item.FirstChild();
    // Setting the text of item takes the element old out of it. The handle to that element still
    // reads "gone" but no longer has a parent.
    item.SetTypedValue(L"new");
    ASSERT_TRUE(doc.LoadBytes("<other/>"));  // a later load does not free the earlier tree
  }
  // The document object is gone by now, and it had loaded another text before that. What still
  // holds the first tree are the two handles.
  EXPECT_EQ(item.GetAttributeNode(L"k").Value(), L"v");
  EXPECT_EQ(item.TypedValue(), L"new");
  EXPECT_EQ(replacedChild.TypedValue(), L"gone");
  EXPECT_TRUE(replacedChild.Parent().IsNull());
  // The owner is reached from a node of the first load, yet its root is that of the second: the
  // document carries on with its latest content while item stays in the earlier tree.
  EXPECT_EQ(item.OwnerDocument().DocumentElement().Name(), L"other");
}

TEST(Xml, NullHandleAndForbiddenEditsAreComErrors) {
  xml::Node null;
  try {
    // A null handle throws a pointer error at its first use instead of crashing.
    null.Name();
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    EXPECT_EQ(e.Error(), plat::hr::kPointer);
  }
  xml::Document doc;
  xml::Document other;
  xml::Node root = doc.AppendChild(doc.CreateElement(L"r"));
  EXPECT_THROW(doc.CreateElement(L"1bad"), plat::ComError);
  EXPECT_THROW(root.SetAttribute(L"", L"x"), plat::ComError);
  // The document node takes a single root element and no text, so a second element and a text node
  // are both refused.
  EXPECT_THROW(doc.AppendChild(doc.CreateElement(L"second")), plat::ComError);
  EXPECT_THROW(doc.AppendChild(doc.CreateTextNode(L"t")), plat::ComError);
  try {
    // A node can be inserted just in the document that created it. A foreign one is refused as an
    // invalid argument.
    root.AppendChild(other.CreateElement(L"x"));
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    EXPECT_EQ(e.Error(), plat::hr::kInvalidArg);
  }
  xml::Node child = root.AppendChild(doc.CreateElement(L"c"));
  // root already contains child, so this would make the tree a cycle.
  EXPECT_THROW(child.AppendChild(root), plat::ComError);
}

// The process id in the name keeps test programs that run at the same time apart.
// create_directories accepts a folder that is already there. Removing it is left to the caller.
std::filesystem::path TempFolder() {
  auto dir = std::filesystem::temp_directory_path() /
             ("kx_xml_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Binary mode returns the bytes as they lie on disk. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Xml, BuildsEditsAndSavesADocument) {
  xml::Document doc;
  // A processing instruction named xml becomes the XML declaration of the saved file, without an
  // encoding since none is given here.
  doc.AppendChild(doc.CreateProcessingInstruction(L"xml", L"version=\"1.0\""));
  xml::Node root = doc.AppendChild(doc.CreateElement(L"csvmanager"));
  root.AppendChild(doc.CreateTextNode(L"\n\t"));
  root.AppendChild(doc.CreateTextNode(L""));  // adjacent text nodes stay separate nodes
  xml::Node file = root.AppendChild(doc.CreateElement(L"csvfile"));
  file.SetAttribute(L"name", L"C:\\data\\a&b <\"x\">.csv");
  file.SetAttribute(L"lastlineused", L"3");
  file.SetAttribute(L"lastlineused", L"4");  // replaced, not doubled
  // The two text nodes and csvfile make three; the empty text counts as a node although it adds
  // nothing to the saved bytes.
  EXPECT_EQ(root.Children().size(), 3u);

  const auto path = TempFolder() / "positions.xml";
  doc.Save(plat::FromNativePath(path.string()));
  // The backslashes and the line break in the text are written as they are, while the ampersand,
  // the angle brackets and the quotes in the attribute are escaped. Loading the file again below
  // shows that the escapes give back the same value.
  EXPECT_EQ(ReadAll(path),
            "<?xml version=\"1.0\"?>\n<csvmanager>\n\t<csvfile name=\"C:\\data\\a&amp;b "
            "&lt;&quot;x&quot;&gt;.csv\" lastlineused=\"4\"/></csvmanager>\n");

  xml::Document back;
  ASSERT_TRUE(back.Load(plat::FromNativePath(path.string())));
  xml::Node read = back.SelectSingleNode(L"/csvmanager/csvfile");
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(read.GetAttributeNode(L"name").Value(), L"C:\\data\\a&b <\"x\">.csv");
  std::filesystem::remove_all(path.parent_path());
}

TEST(Xml, AttributeLookupsAgreeWithAScanOfTheAttributes) {
  // Every way of looking an attribute up gives what a scan of the element's attributes gives:
  // exact names, names that only fold to the one asked for, names other elements hold, names
  // no element holds, and names that only an attribute set after loading brings.
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><c Type=\"1\" step=\"2\" STEP=\"3\" xmlns:p=\"u\" p:x=\"4\"/>"
                            "<d name=\"5\" Ab=\"6\" a=\"7\"/></r>"));
  xml::Node c = doc.DocumentElement().FirstChild();
  xml::Node d = c.NextSibling();
  d.SetAttribute(L"LateName", L"8");
  // The plain scan that serves as the oracle. Mode 0 takes an exact match, mode 1 the first name
  // that folds to the one asked for, and mode 2 an exact match wherever it stands, else the first
  // folded one. Asked for "type" in mode 2 it gives Type; asked for "TYPE" it gives nothing,
  // because the name asked for is compared as it is.
  const auto scan = [](const xml::Node& element, std::wstring_view name, int mode) {
    xml::Node folded;
    for (const xml::Node& attribute : element.Attributes()) {
      const std::wstring written = attribute.Name();
      if (mode != 1 && written == name) return attribute;
      if (mode != 0 && folded.IsNull() && plat::ToLowerAscii(written) == name) folded = attribute;
    }
    return folded;
  };
  const wchar_t* const names[] = {L"type", L"Type", L"TYPE", L"step", L"STEP", L"Step", L"name",
                                  L"ab", L"Ab", L"a", L"A", L"p:x", L"latename", L"LateName",
                                  L"missing", L"", L"x", L"typ"};
  for (const xml::Node& element : {c, d}) {
    for (const wchar_t* name : names) {
      SCOPED_TRACE(plat::ToUtf8(name));
      // Nodes are compared and not values, so the lookup must give the very attribute the scan
      // found, and a null handle where the scan found none.
      EXPECT_EQ(element.FindAttributeExactOrFolded(name), scan(element, name, 2));
      EXPECT_EQ(element.FindAttribute(name, false), scan(element, name, 0));
      EXPECT_EQ(element.FindAttribute(name, true), scan(element, name, 1));
    }
  }
}

TEST(Xml, SettingAnAttributeAgainKeepsOrReplacesItsValueExactly) {
  // A value written again is compared with the stored one before anything changes: equal
  // texts leave it, any difference (a prefix, a longer text, another non-ASCII character)
  // replaces it, and XPath and saving see the result.
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
  } const cases[] = {
      {L"same", L"same"},         {L"same", L"sam"},           {L"sam", L"same"},
      {L"", L"x"},                {L"x", L""},                 {L"caf\u00e9", L"caf\u00e9"},
      {L"caf\u00e9", L"caf\u00e8"}, {L"caf\u00e9", L"cafe"},    {L"\u20ac1", L"\u20ac1"},
      {L"3", L"4"},               {L"same", L"sane"},          {L"ab", L"a\u00e9"},
      {L"a\u00e9", L"ab"},        {L"a\u00e9", L"a\u00e9"},    {L"\u00e9", L"\u00e9\u00e9"},
  };
  for (const Case& c : cases) {
    xml::Document doc;
    ASSERT_TRUE(doc.LoadBytes("<r><c a=\"0\"/></r>"));
    xml::Node element = doc.DocumentElement().FirstChild();
    element.SetAttribute(L"e_text", c.first);
    // The XPath query runs between the two writes on purpose. If a view of the document is kept
    // for queries, it exists by now, and the same query after the second write shows whether it
    // followed.
    ASSERT_EQ(doc.SelectSingleNode(L"/r/c/@e_text").Value(), c.first);
    element.SetAttribute(L"e_text", c.second);
    EXPECT_EQ(element.GetAttributeNode(L"e_text").Value(), c.second) << plat::ToUtf8(c.second);
    EXPECT_EQ(doc.SelectSingleNode(L"/r/c/@e_text").Value(), c.second);
    EXPECT_EQ(doc.SaveToBytes(), "<r><c a=\"0\" e_text=\"" + plat::ToUtf8(c.second) + "\"/></r>\n");
  }
}

TEST(Xml, ALastingValueStaysAsItWasThroughEveryLaterEdit) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><c comment=\"caf\xc3\xa9 note\" other=\"x\"/></r>"));
  xml::Node element = doc.DocumentElement().FirstChild();
  // This pointer leads into text the document holds. It is kept through the edits below and read
  // again at the end of them, where it must still show the loaded value.
  const char* loaded = element.GetAttributeNode(L"comment").LastingValueUtf8();
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded, "caf\xc3\xa9 note");
  EXPECT_EQ(element.LastingValueUtf8(), nullptr);  // an element has no value
  // A new attribute set to the value of one never edited stands on its text; one set to a
  // value of its own has a text of its own, lasting too.
  element.SetAttributeToValueOf(L"e_text", element.GetAttributeNode(L"comment"));
  element.SetAttribute(L"e_other", L"x!");
  // Comparing the pointers themselves shows that e_text stands on the same text as comment and was
  // not given a copy. The next check compares characters, since e_other has a text of its own.
  EXPECT_EQ(element.GetAttributeNode(L"e_text").LastingValueUtf8(), loaded);
  EXPECT_STREQ(element.GetAttributeNode(L"e_other").LastingValueUtf8(), "x!");
  const uint32_t edits = element.DocumentEdits();
  element.SetAttributeToValueOf(L"e_text", element.GetAttributeNode(L"comment"));
  EXPECT_EQ(element.DocumentEdits(), edits);  // the value it holds: no change
  // Edits of either side, shorter and longer, leave the other and the lasting text as they were.
  element.SetAttribute(L"e_text", L"edited");
  // Once a value has been edited it has no lasting text, and null says so. Callers have to expect
  // that and read the value in another way.
  EXPECT_EQ(element.GetAttributeNode(L"e_text").LastingValueUtf8(), nullptr);
  EXPECT_EQ(element.GetAttributeNode(L"e_text").Value(), L"edited");
  EXPECT_EQ(element.GetAttributeNode(L"comment").Value(), L"caf\u00e9 note");
  // The comment is first made shorter and then longer than it was loaded, because the two may be
  // stored in different ways. Neither may touch the text the earlier pointer leads to.
  element.SetAttribute(L"comment", L"a");
  element.SetAttribute(L"comment", L"a longer comment than the first one was");
  EXPECT_EQ(element.GetAttributeNode(L"comment").LastingValueUtf8(), nullptr);
  EXPECT_STREQ(loaded, "caf\xc3\xa9 note");
  // Set to the value of an edited one, an attribute gets a copy: the edited one is written over
  // in place. Values of another document, or of an element, are copied too.
  element.SetAttributeToValueOf(L"e_copy", element.GetAttributeNode(L"e_text"));
  element.SetAttribute(L"e_text", L"again");
  EXPECT_EQ(element.GetAttributeNode(L"e_copy").Value(), L"edited");
  element.SetAttributeToValueOf(L"e_copy", element.GetAttributeNode(L"e_text"));
  EXPECT_EQ(element.GetAttributeNode(L"e_copy").Value(), L"again");
  element.SetAttributeToValueOf(L"e_copy", element.GetAttributeNode(L"e_text"));
  // The copy is edited this time and its source left alone; the saved document below must show
  // e_text still as "again".
  element.SetAttribute(L"e_copy", L"edited");
  {
    // The other document is gone before the values are read, so the two attributes cannot lean on
    // its text. The first value comes from an attribute, the second from a text node.
    xml::Document other;
    ASSERT_TRUE(other.LoadBytes("<o v=\"from the other\">its text</o>"));
    element.SetAttributeToValueOf(L"e_far", other.DocumentElement().GetAttributeNode(L"v"));
    element.SetAttributeToValueOf(L"e_node", other.DocumentElement().FirstChild());
  }
  EXPECT_EQ(element.GetAttributeNode(L"e_far").Value(), L"from the other");
  EXPECT_EQ(element.GetAttributeNode(L"e_node").Value(), L"its text");
  EXPECT_THROW(element.SetAttributeToValueOf(L"1bad", element.GetAttributeNode(L"other")),
               plat::ComError);
  // New attributes follow the loaded ones in the order in which they were first set, and later
  // values do not move them. The refused name has left nothing behind.
  EXPECT_EQ(doc.SaveToBytes(),
            "<r><c comment=\"a longer comment than the first one was\" other=\"x\" "
            "e_text=\"again\" e_other=\"x!\" e_copy=\"edited\" e_far=\"from the other\" "
            "e_node=\"its text\"/></r>\n");
}

TEST(Xml, TheEditCountMovesWithEveryChangeAndOnlyThen) {
  // Beside the count of every change, the count without results: written as results, values
  // and new attributes move only the first.
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><c a=\"0\"/><d>text</d></r>"));
  xml::Node c = doc.DocumentElement().FirstChild();
  xml::Node d = c.NextSibling();
  // A null handle answers 0 here instead of throwing, and a loaded document has a count other than
  // 0, so the two can be told apart.
  EXPECT_EQ(xml::Node().DocumentEdits(), 0u);
  EXPECT_EQ(xml::Node().EditsBesideResults(), 0u);
  EXPECT_NE(c.EditsBesideResults(), 0u);
  constexpr auto kResult = xml::Write::kResult;
  // The steps run in this order on one document and build on each other. For example, a is set to
  // "1" in the third, e_text of d takes that value later, and setting a to the value of e_text
  // then changes nothing because both hold "1". Moving a step can turn its expected flags round.
  const struct {
    const char* name;
    std::function<void()> edit;
    bool changes;
    bool edits;  // a change beside results
  } steps[] = {
      {"a value written again", [&] { c.SetAttribute(L"a", L"0"); }, false, false},
      {"a reading", [&] { (void)doc.SelectSingleNode(L"/r/c/@a").Value(); }, false, false},
      {"another value", [&] { c.SetAttribute(L"a", L"1"); }, true, true},
      {"a new attribute", [&] { c.SetAttribute(L"e_text", L"x"); }, true, true},
      {"the new attribute written again", [&] { c.SetAttribute(L"e_text", L"x"); }, false, false},
      {"a new result", [&] { d.SetAttribute(L"e_text", L"y", kResult); }, true, false},
      {"a result changed", [&] { d.SetAttribute(L"e_text", L"z", kResult); }, true, false},
      {"a result written again", [&] { d.SetAttribute(L"e_text", L"z", kResult); }, false, false},
      {"a result set to a value",
       [&] { d.SetAttributeToValueOf(L"e_text", c.GetAttributeNode(L"a"), kResult); }, true, false},
      {"a new result set to a value",
       [&] { d.SetAttributeToValueOf(L"e_copy", c.GetAttributeNode(L"a"), kResult); }, true, false},
      {"a value set to another's it holds already",
       [&] { c.SetAttributeToValueOf(L"a", d.GetAttributeNode(L"e_text")); }, false, false},
      {"an attribute's own value", [&] { c.GetAttributeNode(L"a").SetTypedValue(L"2"); }, true, true},
      {"an element's text", [&] { d.SetTypedValue(L"other"); }, true, true},
      {"a node moved", [&] { doc.DocumentElement().AppendChild(c); }, true, true},
      {"a detached element made", [&] { (void)doc.CreateElement(L"n"); }, false, false},
      {"white space kept from now on", [&] { doc.SetPreserveWhiteSpace(true); }, true, true},
      {"white space kept again", [&] { doc.SetPreserveWhiteSpace(true); }, false, false},
      {"a new load", [&] { ASSERT_TRUE(doc.LoadBytes("<r><c a=\"1\"/></r>")); }, true, true},
  };
  uint32_t before = c.DocumentEdits();
  uint32_t editsBefore = c.EditsBesideResults();
  for (const auto& step : steps) {
    step.edit();
    // The counts are read through the document and not through c, because the last step loads new
    // content and c then belongs to the earlier tree.
    const uint32_t after = doc.AsNode().DocumentEdits();
    const uint32_t editsAfter = doc.AsNode().EditsBesideResults();
    EXPECT_EQ(after != before, step.changes) << step.name;
    EXPECT_EQ(editsAfter != editsBefore, step.edits) << step.name;
    // The counts may stay or rise but not fall, so a number noted earlier cannot come back for
    // different content.
    EXPECT_GE(after, before) << step.name;
    EXPECT_GE(editsAfter, editsBefore) << step.name;
    before = after;
    editsBefore = editsAfter;
  }
}

TEST(Xml, SavesInTheEncodingTheDocumentDeclares) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\xE9\"/>"));
  doc.DocumentElement().SetAttribute(L"b", L"\u20AC");
  // The euro sign was set as wide text and is written as the single byte 0x80, its place in
  // Windows-1252. The declaration is kept as it was loaded.
  EXPECT_EQ(doc.SaveToBytes(),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r a=\"\xE9\" b=\"\x80\"/>\n");

  xml::Document plain;
  ASSERT_TRUE(plain.LoadBytes("<r>\xC3\xA9</r>"));
  // Without a declaration the text is saved as UTF-8, and no declaration is added. A line break
  // ends the output in either case.
  EXPECT_EQ(plain.SaveToBytes(), "<r>\xC3\xA9</r>\n");
}

TEST(Xml, SaveToAFolderThatDoesNotExistIsAComError) {
  xml::Document doc;
  doc.AppendChild(doc.CreateElement(L"r"));
  try {
    doc.Save(L"C:\\no\\such\\folder\\kx\\x.xml");
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    // The missing folder is reported with the number for a missing file.
    EXPECT_EQ(e.Error(), plat::hr::FromWin32(plat::winerr::kFileNotFound));
  }
}

TEST(Xml, LoadOfAMissingFileFailsWithItsWindowsError) {
  xml::Document doc;
  // Loading reports a missing file by returning false with the error in GetParseError, while
  // saving throws.
  EXPECT_FALSE(doc.Load(L"C:\\no\\such\\file.xml"));
  EXPECT_EQ(doc.GetParseError().errorCode, plat::hr::FromWin32(plat::winerr::kFileNotFound));
}

struct XPathCase {
  const char* name;
  const wchar_t* xpath;
  std::vector<std::wstring> expected;  // typed values of the selected nodes
};

TEST(Xml, XPathSelectsInDocumentOrderWithSelectionNamespaces) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes(
      "<AuthenticationStatus xmlns=\"urn:auth\" xmlns:q=\"urn:q\">"
      "<Result>success</Result><q:v n=\"1\">a</q:v><q:v n=\"2\">b</q:v></AuthenticationStatus>"));
  // Several declarations can be given with blanks between them, in single or double quotes. The
  // prefixes are for the expressions alone: a and z need not be those of the document, which uses
  // none and q.
  doc.SetSelectionNamespaces(L"xmlns:a='urn:auth'  xmlns:z=\"urn:q\"");
  // An unprefixed name in XPath means no namespace, so the plain path misses the elements in the
  // default one, while name() compares the name as written and finds them. The union names the
  // second v before Result, yet the nodes come back in document order.
  const XPathCase cases[] = {
      {"by-local-name", L"/*[name()='AuthenticationStatus']/*[name()='Result']", {L"success"}},
      {"unprefixed-means-no-namespace", L"/AuthenticationStatus/Result", {}},
      {"selection-prefix", L"/a:AuthenticationStatus/a:Result", {L"success"}},
      {"other-prefix-same-uri", L"//z:v", {L"a", L"b"}},
      {"attribute", L"//z:v[2]/@n", {L"2"}},
      {"union-in-document-order", L"//z:v[2] | //a:Result", {L"success", L"b"}},
      {"text-node", L"//a:Result/text()", {L"success"}},
      {"case-sensitive", L"//a:result", {}},
  };
  for (const XPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> values;
    for (const xml::Node& n : doc.SelectNodes(c.xpath)) values.push_back(n.TypedValue());
    EXPECT_EQ(values, c.expected);
    xml::Node first = doc.SelectSingleNode(c.xpath);
    // SelectSingleNode gives a null handle exactly where the list is empty; an expression that
    // matches nothing is not an error.
    EXPECT_EQ(first.IsNull(), c.expected.empty());
  }
  // Relative to a node.
  xml::Node second = doc.SelectNodes(L"//z:v")[1];
  // A relative path starts at the node it is asked of, here the second v, and the prefixes set on
  // the document apply there too.
  EXPECT_EQ(second.SelectSingleNode(L"preceding-sibling::z:v").TypedValue(), L"a");
  EXPECT_EQ(second.SelectSingleNode(L"@n").Value(), L"2");
}

TEST(Xml, InvalidXPathIsAComErrorWithTheFailHresult) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><a/></r>"));
  // The expressions fail for different reasons: an open bracket, an empty text, a path without its
  // last step, a prefix nobody declared and an unknown function. count(//a) is valid XPath but
  // yields a number where nodes are wanted. Callers see the same error code for each.
  const wchar_t* bad[] = {L"//a[", L"", L"/r/", L"count(//a)", L"//undeclared:a", L"foo()"};
  for (const wchar_t* xpath : bad) {
    SCOPED_TRACE(std::string(xpath, xpath + std::wcslen(xpath)));
    try {
      doc.SelectSingleNode(xpath);
      ADD_FAILURE() << "no error";
    } catch (const plat::ComError& e) {
      EXPECT_EQ(e.Error(), plat::hr::kFail);
      EXPECT_NE(e.Description().find(L"invalid XPath expression"), std::wstring::npos);
    }
  }
  // A namespace address must be in quotes, and the next check shows that a declaration must begin
  // with xmlns.
  EXPECT_THROW(doc.SetSelectionNamespaces(L"xmlns:a=urn"), plat::ComError);
  EXPECT_THROW(doc.SetSelectionNamespaces(L"prefix:a='urn'"), plat::ComError);
}

}  // namespace

namespace {

// A UTF-8 byte-order mark wins over a declaration naming another encoding, with a warning;
// without the contradiction there is no warning.
TEST(XmlDocument, ByteOrderMarkWinsOverTheDeclaredEncoding) {
  struct Row {
    const char* name;
    std::string bytes;
    bool warned;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Row rows[] = {
      {"mark and windows-1252",
       bom + "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"Z\xC3\xBCrich\"/>", true},
      {"mark and UTF-8", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"Z\xC3\xBCrich\"/>",
       false},
      {"mark without declaration", bom + "<a t=\"Z\xC3\xBCrich\"/>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    xml::Document doc;
    ASSERT_TRUE(doc.LoadBytes(row.bytes));
    // Read as Windows-1252 the bytes C3 BC would give two characters. The single one expected
    // shows that the mark decided, also where the declaration says otherwise.
    EXPECT_EQ(doc.DocumentElement().GetAttributeNode(L"t").Value(), L"Z\u00FCrich");
    EXPECT_EQ(!doc.GetLoadWarning().empty(), row.warned);
  }
}

}  // namespace

namespace {


// libxml2 leaves a pointer null where there is no text, and std::string must not be built from
// null, so that case becomes an empty string.
std::string Narrow(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// One line per node, in document order: depth, type, name, namespace, value; attributes
// after their element.
void DumpLibxml2(xmlNodePtr node, int depth, std::string& out) {
  // Siblings are handled by the loop and children by recursion, so the stack grows with the depth
  // of the tree and not with the number of nodes on a level. An empty list ends at once.
  for (; node != nullptr; node = node->next) {
    std::string name = Narrow(node->name);
    if ((node->type == XML_ELEMENT_NODE) && node->ns != nullptr && node->ns->prefix != nullptr) {
      name = Narrow(node->ns->prefix) + ":" + name;
    }
    const int type = node->type == XML_PI_NODE ? 7 : node->type;
    const std::string uri =
        node->type == XML_ELEMENT_NODE && node->ns != nullptr ? Narrow(node->ns->href) : "";
    // libxml2 has its own names for text, CDATA and comment nodes. They are replaced by the DOM
    // names the other dump prints, or each such line would differ.
    if (node->type == XML_TEXT_NODE) name = "#text";
    if (node->type == XML_CDATA_SECTION_NODE) name = "#cdata-section";
    if (node->type == XML_COMMENT_NODE) name = "#comment";
    out += std::to_string(depth) + " " + std::to_string(type) + " " + name + " {" + uri + "} [" +
           (node->type == XML_ELEMENT_NODE ? "" : Narrow(node->content)) + "]\n";
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      std::string attrName = Narrow(a->name);
      if (a->ns != nullptr && a->ns->prefix != nullptr) attrName = Narrow(a->ns->prefix) + ":" + attrName;
      // xmlNodeGetContent returns a newly allocated string with references resolved, and the
      // caller has to free it.
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      out += std::to_string(depth) + " @" + attrName + " {" +
             (a->ns != nullptr ? Narrow(a->ns->href) : "") + "} [" + Narrow(value) + "]\n";
      xmlFree(value);
    }
    DumpLibxml2(node->children, depth + 1, out);
  }
}

// Prints the same lines as the libxml2 dump, from the nodes of this layer. The two formats have to
// be changed together. Name, namespace and value are taken as the interface gives them, so a wrong
// answer shows in the comparison.
void DumpOurs(const xml::Node& first, int depth, std::string& out) {
  for (xml::Node node = first; node; node = node.NextSibling()) {
    out += std::to_string(depth) + " " + std::to_string(static_cast<int>(node.Type())) + " " +
           plat::ToUtf8(node.Name()) + " {" + plat::ToUtf8(node.NamespaceUri()) + "} [" +
           plat::ToUtf8(node.Value()) + "]\n";
    for (const xml::Node& a : node.Attributes()) {
      out += std::to_string(depth) + " @" + plat::ToUtf8(a.Name()) + " {" +
             plat::ToUtf8(a.NamespaceUri()) + "} [" + plat::ToUtf8(a.Value()) + "]\n";
    }
    DumpOurs(node.FirstChild(), depth + 1, out);
  }
}

std::string SaveWithLibxml2(xmlDocPtr doc, const char* encoding, int options) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, options);
  xmlSaveDoc(save, doc);
  // Closing the save context writes out what it still holds, so it has to come before the buffer
  // is read. The bytes are copied into the string before the buffer is freed.
  xmlSaveClose(save);
  std::string bytes(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return bytes;
}

struct ParityCase {
  const char* name;
  std::string bytes;
};

// More nodes, attributes and text than one chunk of each holds, with texts and CDATA larger
// than a block of the text store and consecutive CDATA sections between them.
std::string LargeDocument() {
  std::string bytes = "<r>";
  // Within each thousand, record 7 gets a text of 70000 + i letters and a CDATA section, and
  // record 9 a section of 300000 letters with a short one right behind it. Over 6000 records that
  // makes six of each. The line break after a record is a text node too, as white space is kept.
  for (int i = 0; i < 6000; ++i) {
    bytes += "<c step=\"" + std::to_string(i) + "\" v=\"v\xC3\xA9" + std::to_string(i) + "\">";
    if (i % 1000 == 7) bytes += std::string(70000 + i, 'a' + i % 26) + "<![CDATA[x]]>";
    if (i % 1000 == 9) bytes += "<![CDATA[" + std::string(300000, 'q') + "]]><![CDATA[z]]>";
    bytes += "t" + std::to_string(i) + "</c>\n";
  }
  return bytes + "</r>";
}

// White space is preserved here, as libxml2 keeps it; its removal has tests of its own.
TEST(XmlCompact, HoldsAndSavesWhatLibxml2ItselfMakesOfTheBytes) {
  const ParityCase cases[] = {
      {"namespaces",
       "<?xml version=\"1.0\"?>\n<a:r xmlns:a=\"urn:a\" xmlns=\"urn:d\" a:k=\"1\" k=\"2\">"
       "<e><a:e xmlns:a=\"urn:other\" a:x=\"y\"/></e><f xmlns=\"\"/></a:r>"},
      {"attribute escapes",
       "<r a=\"&amp;&#38;&lt;&gt;&quot;&apos;\" b=\"l1\nl2\tt&#10;&#9;&#13;\" c='\"'/>"},
      {"text escapes and merging", "<r>a&lt;b&amp;c&#x20AC;\r\nd&gt;]]&gt;</r>"},
      {"cdata", "<r><![CDATA[a<]]><![CDATA[b]]>t<![CDATA[]]></r>"},
      {"markup around the root",
       "<?pi one?><!--before--><r><?target?><!-- in --></r><!--after--><?pi two ?>"},
      {"white space kept",
       "<r>\n  <a xml:space=\"preserve\">  x  </a>\n  <b xml:space=\"default\"> </b>\n</r>"},
      {"names beyond ASCII", "<\xC3\xA9t\xC3\xA9 \xE2\x82\xACx=\"\xF0\x9F\x98\x80\"/>"},
      {"standalone windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?><r a=\"\xE9\x80\">"
       "\x80</r>"},
      {"declared UTF-16", Utf16LeWithBom(u"<?xml version='1.0'?><r>\u20AC</r>")},
      {"empty elements", "<r><a/><b></b><c> </c></r>"},
      {"records and texts over many chunks", LargeDocument()},
  };
  for (const ParityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The options forbid network access and keep libxml2 from printing its own messages. The rest
    // stays at its defaults, so CDATA sections remain nodes of their own.
    xmlDocPtr peer = xmlReadMemory(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr,
                                   nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    ASSERT_NE(peer, nullptr);
    xml::Document doc;
    doc.SetPreserveWhiteSpace(true);
    ASSERT_TRUE(doc.LoadBytes(c.bytes)) << plat::ToUtf8(doc.GetParseError().reason);

    std::string expected;
    std::string actual;
    // Both dumps start at the first child of the document, so comments and instructions before and
    // after the root are compared as well.
    DumpLibxml2(peer->children, 0, expected);
    DumpOurs(doc.AsNode().FirstChild(), 0, actual);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(plat::ToUtf8(doc.Xml()), SaveWithLibxml2(peer, "UTF-8", XML_SAVE_NO_DECL));
    // Saving is compared just for texts with a declaration, because libxml2 with options 0 writes
    // one even where the source has none. The second search finds the declaration in UTF-16LE; its
    // length 9 is needed since the pattern contains NUL bytes.
    const bool declared = c.bytes.find("<?xml") != std::string::npos ||
                          c.bytes.find(std::string("<\0?\0x\0m\0l", 9)) != std::string::npos;
    if (declared) {
      // The encoding of libxml2's own tree is used, with UTF-8 where the document names none. Both
      // sides then write the same encoding in the declaration and the same bytes after it.
      const std::string encoding = peer->encoding != nullptr ? Narrow(peer->encoding) : "UTF-8";
      EXPECT_EQ(doc.SaveToBytes(), SaveWithLibxml2(peer, encoding.c_str(), 0));
    }
    xmlFreeDoc(peer);
  }
}

std::vector<std::wstring> Values(const std::vector<xml::Node>& nodes) {
  std::vector<std::wstring> values;
  for (const xml::Node& n : nodes) values.push_back(n.TypedValue());
  return values;
}

TEST(XmlCompact, XPathFollowsEveryEditAndReachesDetachedNodes) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><i n=\"1\">a</i><i n=\"2\">b</i></r>"));
  using V = std::vector<std::wstring>;
  // This query comes before the edits, so that a view built for it would be out of date in the
  // checks below unless it follows them.
  EXPECT_EQ(Values(doc.SelectNodes(L"//i")), (V{L"a", L"b"}));

  xml::Node second = doc.SelectNodes(L"//i")[1];
  second.SetTypedValue(L"B");
  EXPECT_EQ(Values(doc.SelectNodes(L"//i[@n='2']")), (V{L"B"}));
  second.SetAttribute(L"n", L"3");
  EXPECT_TRUE(doc.SelectNodes(L"//i[@n='2']").empty());
  second.SetAttribute(L"new", L"x");
  // The attribute name did not occur in the document when it was loaded, so the query has to find
  // a name added later.
  EXPECT_EQ(Values(doc.SelectNodes(L"//@new")), (V{L"x"}));

  // Moved to the front: document order follows.
  xml::Node root = doc.DocumentElement();
  xml::Node third = root.AppendChild(doc.CreateElement(L"i"));
  third.SetTypedValue(L"c");
  EXPECT_EQ(Values(doc.SelectNodes(L"//i")), (V{L"a", L"B", L"c"}));
  xml::Node first = root.FirstChild();
  // Appending a node that already has a parent moves it. The first i goes behind the others, and
  // the order a, B, c becomes B, c, a.
  root.AppendChild(first);
  EXPECT_EQ(Values(doc.SelectNodes(L"//i")), (V{L"B", L"c", L"a"}));
  EXPECT_EQ(root.FirstChild(), second);

  // A detached element answers relative paths; "/" is still its document's root.
  xml::Node loose = doc.CreateElement(L"loose");
  loose.AppendChild(doc.CreateElement(L"inner")).SetTypedValue(L"in");
  EXPECT_EQ(Values(loose.SelectNodes(L"inner")), (V{L"in"}));
  // An absolute path leaves the detached element and finds the three i of the document. The
  // reverse does not hold: the next query from the document does not reach the element inner.
  EXPECT_EQ(loose.SelectNodes(L"/r/i").size(), 3u);
  EXPECT_TRUE(doc.SelectNodes(L"//inner").empty());
  EXPECT_EQ(loose.SelectSingleNode(L"inner").Parent(), loose);
}

TEST(XmlCompact, NodesOfAnEarlierLoadStayReadableButBelongToAnotherDocument) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<old><kept k=\"v\">text</kept></old>"));
  xml::Node kept = doc.SelectSingleNode(L"/old/kept");
  ASSERT_TRUE(doc.LoadBytes("<new/>"));
  EXPECT_EQ(kept.GetAttributeNode(L"k").Value(), L"v");
  // XPath still works within the earlier tree, upwards as well, although the document has loaded
  // something else since.
  EXPECT_EQ(kept.SelectSingleNode(L"..").Name(), L"old");
  EXPECT_EQ(doc.SelectNodes(L"//kept").size(), 0u);
  try {
    // After a new load the old nodes count as those of a foreign document. They can be read but
    // not inserted, even though the document object is the same.
    doc.DocumentElement().AppendChild(kept);
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    EXPECT_EQ(e.Error(), plat::hr::kInvalidArg);
  }
  // A failed load leaves an empty document; the earlier handles still read.
  EXPECT_FALSE(doc.LoadBytes("<broken>"));
  EXPECT_TRUE(doc.DocumentElement().IsNull());
  EXPECT_EQ(kept.TypedValue(), L"text");
}

TEST(XmlCompact, CheapAccessorsAgreeWithTheWideOnes) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r Type=\"A\" type=\"b\" Other=\"\xC3\xA9\">t</r>"));
  const xml::Node root = doc.DocumentElement();
  EXPECT_EQ(root.NameView(), L"r");
  EXPECT_EQ(root.FirstChild().NameView(), L"#text");
  EXPECT_EQ(root.FirstChild().ValueUtf8(), "t");
  // Type stands first and folds to the name asked for, but type matches exactly and is taken, so
  // the order of the attributes does not decide between the two.
  EXPECT_EQ(root.FindAttributeExactOrFolded(L"type").Value(), L"b");   // exact wins
  EXPECT_EQ(root.FindAttributeExactOrFolded(L"other").ValueUtf8(), "\xC3\xA9");
  EXPECT_EQ(root.FindAttributeExactOrFolded(L"Type").Value(), L"A");
  // The name asked for is not folded, so callers that want any case have to pass it in lower case.
  EXPECT_TRUE(root.FindAttributeExactOrFolded(L"OTHER").IsNull());
  EXPECT_TRUE(root.FindAttributeExactOrFolded(L"r").IsNull());
  // A name's view outlives the names added after it.
  const std::wstring_view name = root.NameView();
  // Two hundred new names make the store of names grow. A view that pointed into memory moved by
  // that growth would no longer read "r".
  for (int i = 0; i < 200; ++i) doc.CreateElement(L"n" + std::to_wstring(i));
  EXPECT_EQ(name, L"r");
  xml::Node attribute = root.GetAttributeNode(L"Other");
  attribute.SetTypedValue(L"changed");
  EXPECT_EQ(attribute.ValueUtf8(), "changed");
  EXPECT_EQ(root.GetAttributeNode(L"Other").Value(), L"changed");
}

// Values of an element's attributes and texts as Python's ElementTree reads the saved
// document: one line per element with a "name" attribute, "name=<hex of the UTF-8 value>" for
// each attribute asked for ("-" when absent) and the hex of its text.
std::map<std::string, std::string> ReadBackWithPython(const std::string& saved,
                                                      const std::string& attributes) {
  // The folder lives until the function returns, which is long enough because the command has
  // finished and its output is a string by then.
  kxtest::TempDir dir;
  const auto path = dir.path() / "saved.xml";
  kxtest::WriteFile(path, saved);
  // Values are printed in hexadecimal, so blanks, line breaks and characters beyond ASCII in them
  // cannot upset the splitting into lines. The attribute names reach the shell without quotes and
  // must be a plain list with commas.
  const std::string out = kxtest::RunCommand(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as ET\n"
      "h = lambda v: '-' if v is None else v.encode('utf-8').hex()\n"
      "for e in ET.parse(sys.argv[1]).iter():\n"
      "  if e.get('name') is None: continue\n"
      "  print(e.get('name'), ' '.join(h(e.get(a)) for a in sys.argv[2].split(',')), h(e.text))\" '" +
      path.string() + "' " + attributes);
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The first blank ends the name, so the name attributes must not contain one. Lines without a
    // blank are skipped, and a name that occurs twice keeps its last line.
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) lines[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return lines;
}

std::string Hex(const std::wstring& text) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned because a negative char shifted right would index before the
  // digits. For é the result is "c3a9".
  for (const unsigned char c : plat::ToUtf8(text)) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

TEST(XmlEdits, ValuesEditedAgainAndAgainReadBackExactlyAndSaveAsEdited) {
  // Two attributes and a text edited in turn through values that grow (beyond a page and a
  // block of the text store), shrink, and mix ASCII with longer UTF-8 sequences: each keeps
  // its own last value, whether read through a handle taken before the edits, a new lookup,
  // XPath or the saved document.
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><a name=\"a\" v=\"loaded\">text</a><b name=\"b\" v=\"other\"/></r>"));
  xml::Node a = doc.DocumentElement().FirstChild();
  xml::Node b = a.NextSibling();
  // The handles to the attribute and to the text are taken before the first edit and used to the
  // end, so they must follow their values wherever these are stored.
  xml::Node held = a.GetAttributeNode(L"v");
  xml::Node text = a.FirstChild();
  const std::wstring values[] = {
      L"", L"x", L"short", std::wstring(100, L'm'), L"\u00e9\u20ac\U0001F600 mixed",
      L"loaded", std::wstring(70000, L'p'), L"s", std::wstring(300000, L'\u20ac'), L"s2",
      L"\U0001F600", std::wstring(7, L'\u00e9'), std::wstring(8, L'\u00e9'), L"",
      std::wstring(15, L'y'), std::wstring(16, L'y'), std::wstring(64, L'y'), L"end",
  };
  std::wstring lastA = L"loaded", lastB = L"other", lastText = L"text";
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    lastA = values[i];
    // The offsets 5 and 11 give the three places different values in one round. In round 3 the
    // first gets 100 letters, the second 300000 euro signs, which are 900000 bytes in UTF-8, and
    // the text 15 letters. A write that ran into its neighbour's text would show at once.
    lastB = values[(i + 5) % std::size(values)] + L"|b";
    lastText = values[(i + 11) % std::size(values)];
    // The rounds take turns between setting by name on the element and setting through the old
    // handle, and both ways must reach the same attribute.
    if (i % 2 == 0) {
      a.SetAttribute(L"v", lastA);
    } else {
      held.SetTypedValue(lastA);
    }
    b.SetAttribute(L"v", lastB);
    text.SetTypedValue(lastText);
    ASSERT_EQ(held.Value(), lastA);
    ASSERT_EQ(held.ValueUtf8(), plat::ToUtf8(lastA));
    ASSERT_EQ(a.GetAttributeNode(L"v").Value(), lastA);
    ASSERT_EQ(b.FindAttribute(L"v", true).Value(), lastB);
    ASSERT_EQ(text.Value(), lastText);
    ASSERT_EQ(doc.SelectSingleNode(L"/r/b/@v").Value(), lastB);
  }
  const auto read = ReadBackWithPython(doc.SaveToBytes(), "v");
  ASSERT_EQ(read.size(), 2u);
  // The last round leaves "end" in the first attribute and a single character outside the basic
  // plane in the text. The second element has no text, which Python reports as "-".
  EXPECT_EQ(read.at("a"), Hex(lastA) + " " + Hex(lastText));
  EXPECT_EQ(read.at("b"), Hex(lastB) + " -");
}

TEST(XmlEdits, ResultsWrittenOnManyElementsSaveAsLibxml2AndPythonSeeThem) {
  // Every element gets a new attribute, then the same value again, then a longer, a shorter
  // or a non-ASCII one: the saved bytes are what libxml2 writes for its own tree given the
  // same edits, and Python reads every value back.
  constexpr int kElements = 10000;
  std::string bytes = "<r>";
  for (int i = 0; i < kElements; ++i) {
    bytes += "<c name=\"" + std::to_string(i) + "\" expression=\"value " + std::to_string(i) + "\"/>";
  }
  bytes += "</r>";
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes(bytes));
  xmlDocPtr peer = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(peer, nullptr);
  std::vector<xml::Node> elements = doc.DocumentElement().Children();
  ASSERT_EQ(elements.size(), static_cast<size_t>(kElements));
  std::vector<std::wstring> expected(kElements);
  const auto write = [&](int pass) {
    // The source has no white space between the elements, so the children of libxml2's root and
    // the list of this layer correspond one to one, and both can be walked in step.
    xmlNodePtr x = xmlDocGetRootElement(peer)->children;
    for (int i = 0; i < kElements; ++i, x = x->next) {
      std::wstring value = L"%v" + std::to_wstring(i) + L"% = value " + std::to_wstring(i);
      // In the last pass a third of the values grows by up to 49 plus signs, a third becomes an é
      // and one digit, and the rest is written unchanged. Element 7777 leaves the remainder 1 and
      // ends as é7.
      if (pass == 2 && i % 3 == 0) value += std::wstring(i % 50, L'+');
      if (pass == 2 && i % 3 == 1) value = L"\u00e9" + std::to_wstring(i % 10);
      expected[i] = value;
      elements[i].SetAttribute(L"e_text", value);
      // xmlSetProp copies the value, so the temporary UTF-8 string needs to last just to the end
      // of the call. It takes the raw text; escaping happens on saving.
      xmlSetProp(x, reinterpret_cast<const xmlChar*>("e_text"),
                 reinterpret_cast<const xmlChar*>(plat::ToUtf8(value).c_str()));
    }
  };
  for (int pass = 0; pass < 3; ++pass) write(pass);
  // One comparison of the whole output covers the order of the attributes, the values and the
  // escapes for the 10000 elements.
  EXPECT_EQ(doc.SaveToBytes(), SaveWithLibxml2(peer, "UTF-8", XML_SAVE_NO_DECL));
  xmlFreeDoc(peer);
  EXPECT_EQ(doc.SelectNodes(L"/r/c[@e_text]").size(), static_cast<size_t>(kElements));
  EXPECT_EQ(doc.SelectSingleNode(L"/r/c[@name='7777']/@e_text").Value(), expected[7777]);
  const auto read = ReadBackWithPython(doc.SaveToBytes(), "e_text,expression");
  ASSERT_EQ(read.size(), static_cast<size_t>(kElements));
  for (int i = 0; i < kElements; ++i) {
    ASSERT_EQ(read.at(std::to_string(i)),
              Hex(expected[i]) + " " + Hex(L"value " + std::to_wstring(i)) + " -")
        << i;
  }
}

TEST(XmlEdits, AnAttributeSetByTheNameSetLastIsStillFoundAndValidatedByItsName) {
  // Setting the same name on element after element takes a shorter way; it must give what
  // the first setting gives: a namespaced attribute of the same local name is another
  // attribute, the case of a name matters, an invalid name is refused after a valid one, and a
  // new load of the document starts from its own attributes.
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r xmlns:p=\"urn:p\"><c p:e_text=\"ns\"/><d/></r>"));
  xml::Node c = doc.DocumentElement().FirstChild();
  xml::Node d = c.NextSibling();
  // The element already has p:e_text with the same local name. The plain name must not touch it
  // and adds a second attribute, one without a namespace.
  c.SetAttribute(L"e_text", L"plain");
  d.SetAttribute(L"e_text", L"one");
  d.SetAttribute(L"E_TEXT", L"two");
  // The name set just before differs in case. Going back to the first spelling must change the
  // existing e_text, which keeps its place before E_TEXT.
  d.SetAttribute(L"e_text", L"three");
  // A valid name was set just before, and this one still has to be checked: it begins with a
  // digit, and the next one contains a blank.
  EXPECT_THROW(d.SetAttribute(L"1e_text", L"x"), plat::ComError);
  EXPECT_THROW(d.SetAttribute(L"e text", L"x"), plat::ComError);
  EXPECT_EQ(c.GetAttributeNode(L"p:e_text").Value(), L"ns");
  EXPECT_EQ(c.GetAttributeNode(L"e_text").NamespaceUri(), L"");
  EXPECT_EQ(doc.SaveToBytes(),
            "<r xmlns:p=\"urn:p\"><c p:e_text=\"ns\" e_text=\"plain\"/>"
            "<d e_text=\"three\" E_TEXT=\"two\"/></r>\n");
  ASSERT_TRUE(doc.LoadBytes("<r><e e_text=\"loaded\"/></r>"));
  xml::Node e = doc.DocumentElement().FirstChild();
  // The same name was in use before the load. It must find the attribute the new text brought and
  // change it, not add a second one beside it.
  e.SetAttribute(L"e_text", L"again");
  e.SetAttribute(L"other", L"new");
  EXPECT_EQ(doc.SaveToBytes(), "<r><e e_text=\"again\" other=\"new\"/></r>\n");
  // A prefixed name set last stands for attributes of more than one namespace: the loaded one
  // of the element takes the value.
  ASSERT_TRUE(doc.LoadBytes("<r xmlns:p=\"urn:p\"><f p:x=\"a\"/><g/></r>"));
  xml::Node f = doc.DocumentElement().FirstChild();
  // The sibling without the attribute is set first, so p:x is the name set last when f is reached.
  // The value must then go into the loaded attribute of f, which keeps its namespace.
  f.NextSibling().SetAttribute(L"p:x", L"1");
  f.SetAttribute(L"p:x", L"2");
  EXPECT_EQ(f.GetAttributeNode(L"p:x").NamespaceUri(), L"urn:p");
  EXPECT_EQ(doc.SaveToBytes(), "<r xmlns:p=\"urn:p\"><f p:x=\"2\"/><g p:x=\"1\"/></r>\n");
}

}  // namespace
