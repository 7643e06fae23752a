// The XML document service: encodings, typed values, the refusal of DOCTYPEs and entities,
// handle lifetime, editing, saving and XPath selection with its errors.
#include "platform/xml.h"

#include "platform/paths.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::string_literals;

// Writes the mark FF FE and then the low byte of each code unit before the high one: '<' (0x3C)
// becomes 3C 00 and € (0x20AC) becomes AC 20. Surrogate halves need no special case, because units
// are copied one by one.
std::string Utf16LeWithBom(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The bytes are a std::string because the UTF-16 row holds zero bytes, which would cut a plain C
// string short after the first character.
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
    // A failed load ends the whole test here, since the checks below need a document element to
    // read from.
    ASSERT_TRUE(doc.LoadBytes(c.bytes)) << std::string(c.name);
    xml::Node root = doc.DocumentElement();
    EXPECT_EQ(root.GetAttributeNode(L"a").Value(), L"\u00E9");
    // The Latin-1 row carries byte 0xA4, which is the currency sign there. The euro does not exist
    // in ISO-8859-1, so this row cannot share the expected text of the others.
    const std::wstring expected = std::string(c.name) == "iso-8859-1" ? L"\u00A4" : L"\u20AC";
    EXPECT_EQ(root.TypedValue(), expected);
  }
}

// Malformed input is an ordinary failure and not an exception: LoadBytes returns false, the parse
// error carries a code and a reason, and the document is left without a root. The rows cover empty
// input, open and mismatched tags, a doubled attribute, a bad byte sequence, an unknown entity and
// two roots.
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
    EXPECT_NE(doc.GetParseError().errorCode, 0);
    EXPECT_FALSE(doc.GetParseError().reason.empty());
    // Even where the parser had already read a complete element, as with <a/> in the last row, no
    // partial tree may stay behind.
    EXPECT_TRUE(doc.DocumentElement().IsNull());
  }
}

TEST(Xml, RefusesEveryDoctypeAndNeverExpandsOrFetchesEntities) {
  // The first row declares nothing harmful and is refused all the same, so the refusal hangs on
  // the declaration itself and not on its content. In the nested row b would be 100 characters and
  // c 1000, so the four references would grow to 4000 if they were expanded.
  const char* doctypes[] = {
      "<!DOCTYPE r><r/>",
      "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;&c;</r>",
      "<!DOCTYPE r PUBLIC \"-//x//y\" \"http://127.0.0.1:9/never.dtd\"><r/>",
  };
  for (const char* bytes : doctypes) {
    SCOPED_TRACE(bytes);
    xml::Document doc;
    EXPECT_FALSE(doc.LoadBytes(bytes));
    // The exact reason is compared so that a row cannot pass for another cause, such as an
    // undefined entity or a file that could not be fetched.
    EXPECT_EQ(doc.GetParseError().reason, L"a document type declaration (DOCTYPE) is not allowed");
    EXPECT_TRUE(doc.DocumentElement().IsNull());
  }
  // Character references and the predefined entities are part of XML itself.
  xml::Document doc;
  // 0x41 is A in hexadecimal and 66 is B in decimal, so both forms of character reference are
  // covered, one in an attribute and one in text.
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
  // The pieces are "one ", "two" and " <3" from the CDATA section; the comment adds nothing. The
  // blank that opens the CDATA section survives because it lies inside the joined text and not at
  // its end.
  EXPECT_EQ(children[0].TypedValue(), L"one two <3");
  // Trimming takes the outer blanks away and leaves the double blank in the middle as it is: runs
  // of white space are not collapsed.
  EXPECT_EQ(children[1].TypedValue(), L"x  y");
  // xml:space="preserve" on the element itself switches the trimming off for its value.
  EXPECT_EQ(children[2].TypedValue(), L"  kept  ");
  EXPECT_EQ(root.FirstChild().Name(), L"a");

  xml::Document kept;
  // The switch is set before the load, because the blank text nodes are kept or dropped while the
  // tree is built.
  kept.SetPreserveWhiteSpace(true);
  ASSERT_TRUE(kept.LoadBytes("<r>\n  <c>  x </c>\n</r>"));
  // The three children are the line break with its indent, the element c and the closing line
  // break.
  EXPECT_EQ(kept.DocumentElement().Children().size(), 3u);
  EXPECT_EQ(kept.DocumentElement().FirstChild().Type(), xml::NodeType::Text);
}

// Names are compared in place against the UTF-8 of the document: prefixes, characters beyond
// ASCII (also outside the basic plane) and the ASCII folding of the attribute's side.
TEST(Xml, AttributesAreFoundByTheirQualifiedName) {
  xml::Document doc;
  // C3 A9 is é in UTF-8 and F0 9F 98 80 is U+1F600, a character of four bytes. Abc and ab stand
  // side by side so that a match on a part of a name or on the wrong case would return a visibly
  // different value.
  ASSERT_TRUE(doc.LoadBytes("<r xmlns:Pf=\"urn:p\" Pf:Ab=\"1\" \xC3\xA9t\xC3\xA9=\"2\" "
                            "x\xF0\x9F\x98\x80=\"3\" Abc=\"4\" ab=\"5\"/>"));
  const xml::Node root = doc.DocumentElement();
  struct Row {
    const wchar_t* name;
    bool fold;
    const wchar_t* value;  // null: not found
  };
  // Folding lowers the document's name and leaves the searched name alone: "abc" finds Abc, but
  // "AB" finds nothing even with folding on. A caller that folds must therefore pass a lower-case
  // name. "Pf:", "Pf:Abx" and "ét" check that neither side may be a mere beginning of the other,
  // and "Ab" that the prefix is part of the name.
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
      // The null check has to end the test before the value is read, since there is no attribute
      // behind a null handle.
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
  // The order is that of the source, not alphabetical, and the xmlns:p declaration does not appear
  // among the attributes.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"z", L"p:y", L"a"}));
  EXPECT_EQ(root.GetAttributeNode(L"p:y").NamespaceUri(), L"urn:p");
  EXPECT_TRUE(root.GetAttributeNode(L"Z").IsNull());  // exact names only

  std::vector<xml::Node> kids = root.Children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].Name(), L"p:e");
  EXPECT_EQ(kids[0].NamespaceUri(), L"urn:p");
  EXPECT_EQ(kids[1].Name(), L"#text");
  EXPECT_EQ(kids[2].Type(), xml::NodeType::Comment);
  // The processing instruction comes before the root, so the first child of the document node is
  // not the document element here.
  EXPECT_EQ(doc.AsNode().FirstChild().Type(), xml::NodeType::ProcessingInstruction);
  EXPECT_EQ(doc.AsNode().Name(), L"#document");
  // An attribute belongs to its element but is not its child, so it reports no parent.
  EXPECT_TRUE(root.GetAttributeNode(L"a").Parent().IsNull());
}

TEST(Xml, HandlesKeepTheirDocumentAlive) {
  // Both handles are declared outside the inner block so that they outlive the Document object
  // they came from.
  xml::Node item;
  xml::Node replacedChild;
  {
    xml::Document doc;
    ASSERT_TRUE(doc.LoadBytes("<r><item k=\"v\"><old>gone</old></item></r>"));
    item = doc.DocumentElement().FirstChild();
    replacedChild = item.FirstChild();
    // Setting the value replaces the element's children, which detaches <old> while replacedChild
    // still refers to it.
    item.SetTypedValue(L"new");
    ASSERT_TRUE(doc.LoadBytes("<other/>"));  // a later load does not free the earlier tree
  }
  EXPECT_EQ(item.GetAttributeNode(L"k").Value(), L"v");
  EXPECT_EQ(item.TypedValue(), L"new");
  EXPECT_EQ(replacedChild.TypedValue(), L"gone");
  // The detached node stays readable with its own text but no longer leads back to item.
  EXPECT_TRUE(replacedChild.Parent().IsNull());
  // The owner is the document with its present content, so an old node leads to the root of the
  // later load and not to the tree it lives in itself.
  EXPECT_EQ(item.OwnerDocument().DocumentElement().Name(), L"other");
}

TEST(Xml, NullHandleAndForbiddenEditsAreComErrors) {
  xml::Node null;
  try {
    null.Name();
    // Reached only when the call did not throw; the same pattern is used below to look at the
    // error code, which EXPECT_THROW cannot do.
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    EXPECT_EQ(e.Error(), plat::hr::kPointer);
  }
  xml::Document doc;
  xml::Document other;
  // The document now has its root, which is what makes the second element below a forbidden edit.
  xml::Node root = doc.AppendChild(doc.CreateElement(L"r"));
  EXPECT_THROW(doc.CreateElement(L"1bad"), plat::ComError);
  EXPECT_THROW(root.SetAttribute(L"", L"x"), plat::ComError);
  EXPECT_THROW(doc.AppendChild(doc.CreateElement(L"second")), plat::ComError);
  // Text is not allowed beside the root, at the level of the document.
  EXPECT_THROW(doc.AppendChild(doc.CreateTextNode(L"t")), plat::ComError);
  try {
    // A node made by another document is refused as an invalid argument and is not moved over or
    // copied silently.
    root.AppendChild(other.CreateElement(L"x"));
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    EXPECT_EQ(e.Error(), plat::hr::kInvalidArg);
  }
  xml::Node child = root.AppendChild(doc.CreateElement(L"c"));
  // The root would become its own descendant, so the tree would contain a cycle.
  EXPECT_THROW(child.AppendChild(root), plat::ComError);
}

// The process number in the folder name keeps test processes that run at the same time apart. A
// folder that already exists is no error, and removing it is left to the caller.
std::filesystem::path TempFolder() {
  auto dir = std::filesystem::temp_directory_path() /
             ("kx_xml_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes as they were written, so the comparison also covers line ends. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Xml, BuildsEditsAndSavesADocument) {
  xml::Document doc;
  // The XML declaration is built like any processing instruction, under the target name xml, and
  // must come first in the document.
  doc.AppendChild(doc.CreateProcessingInstruction(L"xml", L"version=\"1.0\""));
  xml::Node root = doc.AppendChild(doc.CreateElement(L"csvmanager"));
  // Line breaks and indents inside the root come from text nodes like this one: saving adds none,
  // which is why the closing tag follows the csvfile element directly in the expected bytes.
  root.AppendChild(doc.CreateTextNode(L"\n\t"));
  root.AppendChild(doc.CreateTextNode(L""));  // adjacent text nodes stay separate nodes
  xml::Node file = root.AppendChild(doc.CreateElement(L"csvfile"));
  // The value holds &, <, > and double quotes, which must be escaped on saving and come back
  // unchanged after loading.
  file.SetAttribute(L"name", L"C:\\data\\a&b <\"x\">.csv");
  file.SetAttribute(L"lastlineused", L"3");
  file.SetAttribute(L"lastlineused", L"4");  // replaced, not doubled
  // Two text nodes, one of them empty, and the element.
  EXPECT_EQ(root.Children().size(), 3u);

  const auto path = TempFolder() / "positions.xml";
  doc.Save(plat::FromNativePath(path.string()));
  // Saving puts a line break after the declaration and one after the root, and keeps the
  // attributes in the order in which they were first set.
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

TEST(Xml, SavesInTheEncodingTheDocumentDeclares) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\xE9\"/>"));
  // The euro is U+20AC but a single byte, 0x80, in Windows-1252, so the expected bytes show that
  // new content is converted too and not just the loaded part passed through.
  doc.DocumentElement().SetAttribute(L"b", L"\u20AC");
  EXPECT_EQ(doc.SaveToBytes(),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r a=\"\xE9\" b=\"\x80\"/>\n");

  xml::Document plain;
  ASSERT_TRUE(plain.LoadBytes("<r>\xC3\xA9</r>"));
  // Without a declaration the output is UTF-8, and none is added.
  EXPECT_EQ(plain.SaveToBytes(), "<r>\xC3\xA9</r>\n");
}

TEST(Xml, SaveToAFolderThatDoesNotExistIsAComError) {
  xml::Document doc;
  doc.AppendChild(doc.CreateElement(L"r"));
  try {
    doc.Save(L"C:\\no\\such\\folder\\kx\\x.xml");
    FAIL() << "no error";
  } catch (const plat::ComError& e) {
    // The missing folder is reported with the code for a missing file, and by an exception, unlike
    // a failed Load, which returns false.
    EXPECT_EQ(e.Error(), plat::hr::FromWin32(plat::winerr::kFileNotFound));
  }
}

TEST(Xml, LoadOfAMissingFileFailsWithItsWindowsError) {
  xml::Document doc;
  EXPECT_FALSE(doc.Load(L"C:\\no\\such\\file.xml"));
  // No text was parsed, yet the Windows error arrives through the same parse error that reports
  // malformed XML.
  EXPECT_EQ(doc.GetParseError().errorCode, plat::hr::FromWin32(plat::winerr::kFileNotFound));
}

// An empty list of expected values means that nothing is selected, in which case the single-node
// call must give a null handle.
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
  // The string mixes both kinds of quotes and has two blanks between the declarations, and both
  // forms must be accepted. The prefix z is bound to the URI that the document calls q: what
  // counts is the URI, not the prefix.
  doc.SetSelectionNamespaces(L"xmlns:a='urn:auth'  xmlns:z=\"urn:q\"");
  // The document has a default namespace, so a path without prefixes finds nothing, while name()
  // compares the written name and does. The union names b before the Result element, yet success
  // comes first because it stands earlier in the document.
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
    EXPECT_EQ(first.IsNull(), c.expected.empty());
  }
  // Relative to a node.
  xml::Node second = doc.SelectNodes(L"//z:v")[1];
  // The prefixes set on the document also hold for a selection that starts at one of its nodes.
  EXPECT_EQ(second.SelectSingleNode(L"preceding-sibling::z:v").TypedValue(), L"a");
  EXPECT_EQ(second.SelectSingleNode(L"@n").Value(), L"2");
}

TEST(Xml, InvalidXPathIsAComErrorWithTheFailHresult) {
  xml::Document doc;
  ASSERT_TRUE(doc.LoadBytes("<r><a/></r>"));
  // Not all of these are syntax errors: count(//a) is valid XPath but gives a number instead of
  // nodes, and the last two use a prefix and a function that nobody declared. They share one error
  // code.
  const wchar_t* bad[] = {L"//a[", L"", L"/r/", L"count(//a)", L"//undeclared:a", L"foo()"};
  for (const wchar_t* xpath : bad) {
    // Copying each wide character into a char is enough here because the expressions are plain
    // ASCII.
    SCOPED_TRACE(std::string(xpath, xpath + std::wcslen(xpath)));
    try {
      doc.SelectSingleNode(xpath);
      ADD_FAILURE() << "no error";
    } catch (const plat::ComError& e) {
      EXPECT_EQ(e.Error(), plat::hr::kFail);
      EXPECT_NE(e.Description().find(L"invalid XPath expression"), std::wstring::npos);
    }
  }
  // The first string lacks the quotes around the URI, and the second is quoted but is not an xmlns
  // declaration.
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
  // C3 BC is ü in UTF-8 but would be two characters in Windows-1252, so the value read back shows
  // which encoding was used.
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
    EXPECT_EQ(doc.DocumentElement().GetAttributeNode(L"t").Value(), L"Z\u00FCrich");
    // The warning is separate from the result of the load, which succeeds in all three rows.
    EXPECT_EQ(!doc.GetLoadWarning().empty(), row.warned);
  }
}

}  // namespace
