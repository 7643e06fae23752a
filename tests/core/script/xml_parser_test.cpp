// Attribute access, numbers from text, %name% expansion and writing through CXmlParser.
#include "core/script/xml_parser.h"
#include "core/base/qel_exception.h"

#include "core/script/qel_command.h"
#include "core/vars/dataset.h"
#include "core/vars/variable_manager.h"
#include "platform/base/text_codec.h"
#include "probe_commands.h"
#include "../../test_support.h"
#include "../base/log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>

namespace {

// Runs CXmlParser over small documents parsed from memory and checks what it returns, what it
// leaves in the caller's variables and what it throws. Most tests load an element through
// ParseElement, hand it to a parser and compare the result with a table row. References only
// resolve once a CVariableManager has been set on the parser, so the Expansion fixture does that
// before each of its tests. The secret tests also rely on state kept in the parser between an
// expansion and the masking that follows it.
xml::Node ParseElement(xml::Document& doc, const char* text) {
  EXPECT_TRUE(doc.LoadBytes(text)) << text;
  return doc.DocumentElement();
}

struct LookupCase {
  const char* name;
  const char* element;
  const wchar_t* request;
  bool found;
  const wchar_t* value;  // the value read, or the caller's default when not found
};

// The case of the request decides how strict the lookup is. A request in lower case takes the
// exact name first and then the first attribute that differs only in case, so "type" finds Type. A
// request holding a capital matches its exact spelling only, so "Type" does not find type.
TEST(XmlParser, AttributeLookupIsExactThenCaseInsensitive) {
  const LookupCase cases[] = {
      {"exact", "<e type=\"t\"/>", L"type", true, L"t"},
      {"attribute-in-capitals-found", "<e Type=\"T\"/>", L"type", true, L"T"},
      {"request-in-capitals-needs-exact-spelling", "<e type=\"t\"/>", L"Type", false, L"default"},
      {"mixed-case-request-exact", "<e ClassName=\"c\"/>", L"ClassName", true, L"c"},
      {"mixed-case-request-other-spelling", "<e Classname=\"c\"/>", L"ClassName", false,
       L"default"},
      {"exact-beats-earlier-folded", "<e DUP=\"folded\" dup=\"exact\"/>", L"dup", true,
       L"exact"},
      {"first-folded-in-order", "<e Dup=\"one\" DUP=\"two\"/>", L"dup", true, L"one"},
      {"mixed-case-request-skips-lower-twin", "<e classname=\"lower\" ClassName=\"exact\"/>",
       L"ClassName", true, L"exact"},
      {"empty-value-found", "<e empty=\"\"/>", L"empty", true, L""},
      {"missing", "<e other=\"x\"/>", L"type", false, L"default"},
      {"same-length-only", "<e types=\"x\"/>", L"type", false, L"default"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    xml::Document doc;
    xml::Node e = ParseElement(doc, c.element);
    CXmlParser parser;
    // The seed tells "not found" from "found but empty": a missing attribute must leave "default"
    // in place, while the empty-value row must replace it with an empty text.
    std::wstring value = L"default";
    // The fourth argument asks for lower-casing and the fifth for expansion. Lower-casing stays
    // off here so that the value shows which of two similarly named attributes was picked.
    EXPECT_EQ(parser.GetAttribute(e, c.request, value, false, true), c.found);
    EXPECT_EQ(value, c.value);
  }
}

TEST(XmlParser, ATextExpandsToItselfExactlyWhenItHoldsNoMarker) {
  // Each marker (and a character next to one) at every offset of texts up to 35 long, wide
  // and in UTF-8: whichever group of characters or bytes it falls in is looked at. U+2525 is
  // three bytes, none of them '%'.
  for (const wchar_t marker : {L'%', L'{', L'\0', L'&', L'}', static_cast<wchar_t>(0x2525)}) {
    for (size_t size = 1; size <= 35; ++size) {
      for (size_t at = 0; at < size; ++at) {
        std::wstring text(size, L'a');
        text[at] = marker;
        // A lone '{' already counts as a marker, although a literal section needs two; a lone '}'
        // does not. U+2525 is made of two 0x25 bytes, the code of '%', so a wide scan that
        // compared bytes instead of characters would take it for a marker.
        const bool plain = marker != L'%' && marker != L'{' && marker != L'\0';
        EXPECT_EQ(CXmlParser::ExpandsToItself(text), plain)
            << static_cast<int>(marker) << " at " << at << " of " << size;
        EXPECT_EQ(CXmlParser::ExpandsToItself(std::string_view(plat::ToUtf8(text))), plain)
            << static_cast<int>(marker) << " at " << at << " of " << size << " in UTF-8";
      }
    }
  }
  // Empty text has no character to look at and so expands to itself, in the wide and in the UTF-8
  // overload.
  EXPECT_TRUE(CXmlParser::ExpandsToItself(L""));
  EXPECT_TRUE(CXmlParser::ExpandsToItself(std::string_view()));
}

TEST(XmlParser, LowerCasingFoldsAsciiOnlyAndFollowsExpansion) {
  xml::Document doc;
  // The bytes C3 84 and C3 A9 are U+00C4 and U+00E9 in UTF-8. The first is a capital outside ASCII
  // and has to come through lower-casing unchanged.
  xml::Node e = ParseElement(doc, "<e v=\"MiXeD \xC3\x84\xC3\xA9 %Ref%\"/>");
  CXmlParser parser;
  CVariableManager variables;
  variables.SetStringVariable(L"Ref", L"VALUE", L"script");
  parser.SetVariableManager(&variables);
  std::wstring value;
  // Variable names are case-sensitive, so the reference must be looked up as %Ref% before anything
  // is folded. Folding comes afterwards and also reaches the inserted text, which turns VALUE into
  // value.
  ASSERT_TRUE(parser.GetAttribute(e, L"v", value, true, true));
  EXPECT_EQ(value, L"mixed \u00C4\u00E9 value");
  // With expansion off the reference is ordinary text and is folded too, so the result names a
  // different variable, %ref%.
  ASSERT_TRUE(parser.GetAttribute(e, L"v", value, true, false));
  EXPECT_EQ(value, L"mixed \u00C4\u00E9 %ref%");
}

// A node that exists but cannot carry attributes reads like a missing attribute and leaves the
// caller's value alone. A null node is a caller error and throws instead of returning false.
TEST(XmlParser, AttributeOfANonElementIsNotFoundAndANullNodeIsAComError) {
  xml::Document doc;
  xml::Node e = ParseElement(doc, "<e>text</e>");
  CXmlParser parser;
  std::wstring value = L"kept";
  EXPECT_FALSE(parser.GetAttribute(e.FirstChild(), L"a", value, false, false));
  EXPECT_EQ(value, L"kept");
  try {
    parser.GetAttribute(xml::Node(), L"a", value, false, false);
    FAIL() << "no error";
  } catch (const plat::ComError& error) {
    EXPECT_EQ(error.Error(), plat::hr::kPointer);
  }
}

// What a classic-locale wide stream makes of the text: the reference the parser follows.
int32_t StreamInt(const std::wstring& text) {
  // The stream is given the classic locale explicitly, so the global locale of the test process
  // cannot change which digits or separators it accepts.
  std::wistringstream in(text);
  in.imbue(std::locale::classic());
  // The seed shows whether the extraction wrote anything. Text with no number stores 0 and an
  // overflow stores the nearest limit, but text of blanks alone ends before the number is read and
  // leaves 12345.
  int32_t value = 12345;
  in >> value;
  return value;
}

struct NumberCase {
  const wchar_t* text;
  int32_t expected;  // 12345: the caller's value is kept
};

// Parsing skips leading white space, takes an optional sign and stops at the first character that
// is no decimal digit. "0x1A" therefore gives 0 and "1.9" gives 1, and "- 3" gives 0 because the
// sign has no digit right after it. Values out of range are clamped to the limits of int32_t.
TEST(XmlParser, NumbersAreTheLongestDecimalPrefix) {
  const NumberCase cases[] = {
      {L"12abc", 12},         {L" 7", 7},
      {L"-3", -3},            {L"+5", 5},
      {L"abc", 0},            {L"   ", 12345},
      {L"0x1A", 0},           {L"1.9", 1},
      {L"\t\n42", 42},        {L"- 3", 0},
      {L"007", 7},            {L"2147483647", 2147483647},
      {L"2147483648", std::numeric_limits<int32_t>::max()},
      {L"-2147483648", std::numeric_limits<int32_t>::min()},
      {L"-99999999999999999999", std::numeric_limits<int32_t>::min()},
      {L"\u0663", 0},  // an Arabic-Indic digit is no digit here
  };
  for (const NumberCase& c : cases) {
    // Narrowing character by character loses the Arabic-Indic digit, which does no harm because
    // the string only labels a failure.
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    // Blank text gives an empty optional, not 0. Mapping that to 12345 makes it comparable with
    // StreamInt, whose seed survives in the same case.
    const int32_t parsed = CXmlParser::ParseIntPrefix(c.text).value_or(12345);
    EXPECT_EQ(parsed, c.expected);
    EXPECT_EQ(parsed, StreamInt(c.text));
  }
  struct FloatCase {
    const wchar_t* text;
    float expected;
  };
  // An exponent without digits is dropped, so "7e" gives 7, and "inf" is not read as a number.
  const FloatCase floats[] = {{L"1.5e3x", 1500.0f}, {L".5", 0.5f},   {L"-2.25 ", -2.25f},
                              {L"abc", 0.0f},       {L"3.", 3.0f},   {L"7e", 7.0f},
                              {L"inf", 0.0f},       {L" +1e-2", 0.01f}};
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    // No row expects -1, so an empty optional fails the row instead of passing for a parsed 0.
    EXPECT_FLOAT_EQ(CXmlParser::ParseFloatPrefix(c.text).value_or(-1.0f), c.expected);
  }
}

TEST(XmlParser, IntegerGetterKeepsTheDefaultWhenAbsentOrEmpty) {
  xml::Document doc;
  xml::Node e = ParseElement(doc, "<e text=\"abc\" empty=\"\" blank=\" \" ref=\"%n%\"/>");
  CXmlParser parser;
  CVariableManager variables;
  variables.SetStringVariable(L"n", L" 12x", L"script");
  parser.SetVariableManager(&variables);
  int32_t value = 99;
  // The result says that the attribute is present, not that a number was stored: a blank or empty
  // attribute returns true and still leaves 99.
  EXPECT_TRUE(parser.GetIntAttribute(e, L"blank", value));
  EXPECT_EQ(value, 99);
  // A text that starts with no number is refused as a missing attribute is, never read as 0.
  kxtest::ExpectQelError([&] { parser.GetIntAttribute(e, L"text", value); },
                         CQelException::kParameterNotDefined,
                         L"Parameter text is not a whole number: \"abc\"");
  // The refusal is thrown before the output is touched, so a caller that catches it still has its
  // default.
  EXPECT_EQ(value, 99);
  EXPECT_FALSE(parser.GetIntAttribute(e, L"missing", value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(parser.GetIntAttribute(e, L"empty", value));
  EXPECT_EQ(value, 99);
  // The reference is expanded first and the number is read from the result: %n% becomes " 12x",
  // which gives 12.
  EXPECT_TRUE(parser.GetIntAttribute(e, L"ref", value));
  EXPECT_EQ(value, 12);
}

// A data set with the single column "col". Its value carries literal markers and a percent sign,
// so the test can see that column values go through the same literal step as variables. For other
// names it returns false and leaves the value unset, which lets the fixture's variables still be
// found while it is pushed.
class OneColumnDataSet : public CsvDatasetView {
 public:
  const std::vector<std::wstring>* GetHeader() const override { return &m_header; }
  bool GetValue(const std::wstring& column, std::wstring& value) override {
    if (column != L"col") return false;
    value = L"{{50%}} from csv";
    return true;
  }

 private:
  std::vector<std::wstring> m_header{L"col"};
};

struct ExpansionCase {
  const char* name;
  const wchar_t* text;
  bool removeMarkers;
  const wchar_t* expected;
};

// The variables cover the kinds of value that expansion must tell apart: plain text, a reference
// (x), a lone percent (pct), a literal section (lit) and an empty text. They are stored as
// written, so x really holds %b%. Each test gets a fresh fixture, so variables and secrets set in
// one test do not reach another.
class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    m_variables.SetStringVariable(L"a", L"A", L"script");
    m_variables.SetStringVariable(L"b", L"B", L"script");
    m_variables.SetStringVariable(L"x", L"%b%", L"script");
    m_variables.SetStringVariable(L"pct", L"50%", L"script");
    m_variables.SetStringVariable(L"lit", L"{{%a%}}", L"script");
    m_variables.SetStringVariable(L"empty", L"", L"script");
    m_parser.SetVariableManager(&m_variables);
  }

  CVariableManager m_variables;
  CXmlParser m_parser;
};

// References are paired from the right. In "%a%b%" the last two percents enclose b, which leaves
// "%aB". In "%x%!%a%" the right reference becomes A first; x then puts %b% at the start, and the
// rescan turns "%b%!A" into "B!A".
TEST_F(Expansion, ReferencesLiteralsAndValuesAsTheyStand) {
  const ExpansionCase cases[] = {
      {"lone-percent", L"50% off", true, L"50% off"},
      {"adjacent-percents-name-the-empty-variable", L"[%%]", true, L"[]"},
      {"inside-a-word", L"a%b%c", true, L"aBc"},
      {"two-references", L"%a% and %b%", true, L"A and B"},
      {"right-to-left", L"%a%b%", true, L"%aB"},
      {"adjacent-references", L"%a%%b%", true, L"AB"},
      {"literal-markers-removed", L"{{100%}}", true, L"100%"},
      {"literal-markers-kept", L"{{100%}}", false, L"{{100%}}"},
      {"literal-reference", L"{{%a%}} %b%", true, L"%a% B"},
      {"literal-reference-kept", L"{{%a%}}", false, L"{{%a%}}"},
      {"two-literals", L"{{%a%}}-{{%b%}}", true, L"%a%-%b%"},
      {"unclosed-literal", L"{{abc", true, L"{{abc"},
      {"unclosed-literal-still-expands", L"{{%a%", true, L"{{A"},
      // A value that lands at the start is scanned again with what follows it; a value
      // inserted elsewhere is not.
      {"value-at-start-expanded-again", L"%x%", true, L"B"},
      {"value-elsewhere-not-expanded-again", L"y%x%", true, L"y%b%"},
      {"values-side-by-side-rescanned-together", L"%x%%a%", true, L"BA"},
      {"value-at-start-rescanned-with-the-rest", L"%x%!%a%", true, L"B!A"},
      // A '%' that a value brought pairs only with a '%' of the same value: the percents of
      // two values never make a reference, and a value's lone '%' does not swallow the
      // reference of the value before it.
      {"percents-of-two-values-at-the-start", L"%pct%%pct%", true, L"50%50%"},
      {"reference-in-a-value-before-a-lone-percent", L"%x%%pct%", true, L"B50%"},
      {"lone-percent-before-a-value-with-a-reference", L"%pct%%x%", true, L"50%B"},
      {"lone-percent-and-the-text-after-it", L"%pct%%a%!", true, L"50%A!"},
      {"percents-of-two-values-elsewhere", L"-%pct%%pct%", true, L"-50%50%"},
      {"percent-inside-a-value", L"%pct% %a%", true, L"50% A"},
      // The literal step applies to every value: its markers go, its percents stay literal.
      {"literal-inside-a-value", L"%lit%", true, L"%a%"},
      {"literal-inside-a-value-later", L"x%lit%", true, L"x%a%"},
      {"literal-inside-a-value-markers-kept", L"%lit%", false, L"{{%a%}}"},
      {"empty-value", L"<%empty%>", true, L"<>"},
      {"data-set-column-first", L"%col%!", true, L"50% from csv!"},
  };
  OneColumnDataSet dataSet;
  // While the set is pushed its columns take part in name lookup, which is how %col% resolves
  // although no such variable was set.
  m_variables.PushDataSet(&dataSet);
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = c.text;
    m_parser.ExpandVariables(text, c.removeMarkers);
    EXPECT_EQ(text, c.expected);
  }
  // The manager was given the address of a local object and outlives it, so the set must be popped
  // before the test body ends.
  m_variables.PopDataSet();
}

TEST_F(Expansion, UnknownVariableIsCreatedEmpty) {
  std::wstring text = L"[%nosuch%]";
  // This has to be checked before the expansion, because expanding an unknown name has a side
  // effect: the variable exists afterwards, with an empty value.
  ASSERT_EQ(m_variables.FindVariable(L"nosuch"), nullptr);
  m_parser.ExpandVariables(text, true);
  EXPECT_EQ(text, L"[]");
  EXPECT_NE(m_variables.FindVariable(L"nosuch"), nullptr);
}

// Resolving references and removing literal markers are separate steps. Only the first needs a
// variable manager, so without one "{{5%}}" still loses its markers when asked to.
TEST(XmlParserExpansion, WithoutVariableManagerReferencesStayAndMarkersGo) {
  CXmlParser parser;
  std::wstring text = L"%x% {{5%}}";
  parser.ExpandVariables(text, true);
  EXPECT_EQ(text, L"%x% 5%");
  text = L"{{5%}}";
  parser.ExpandVariables(text, false);
  EXPECT_EQ(text, L"{{5%}}");
}

// Indirection: a variable holding a reference (written in a literal section when it was set)
// gives the value of the variable it names, through any number of steps.
TEST_F(Expansion, AValueAtTheStartNamesAnotherVariable) {
  xml::Document doc;
  xml::Node e = ParseElement(doc, "<e value='{{%v2%}}' chain='{{%v1%}}'/>");
  std::wstring value;
  ASSERT_TRUE(m_parser.GetAttribute(e, L"value", value, false, true));
  // Reading the attribute removes the literal markers but does not expand what they enclose, so
  // the variable set next holds the reference itself. The rows below depend on that, hence the
  // fatal assertion.
  ASSERT_EQ(value, L"%v2%");
  m_variables.SetStringVariable(L"v1", value, L"script");
  m_variables.SetStringVariable(L"v2", L"second", L"script");
  ASSERT_TRUE(m_parser.GetAttribute(e, L"chain", value, false, true));
  // The value is now %v1%, which makes a chain: %v0% gives %v1%, a rescan gives %v2% and another
  // gives "second".
  m_variables.SetStringVariable(L"v0", value, L"script");
  // In "%v1% and %v1%" the left value lands at the start, and the rescan it causes covers the
  // whole text, so the right one is resolved as well. In "[%v1%]" the bracket comes first, so
  // nothing is rescanned and %v2% stays.
  const struct {
    const wchar_t* text;
    const wchar_t* expected;
  } rows[] = {
      {L"%v1%", L"second"}, {L"%v0%", L"second"}, {L"%v1% and %v1%", L"second and second"},
      {L"[%v1%]", L"[%v2%]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.text));
    std::wstring text = row.text;
    m_parser.ExpandVariables(text, true);
    EXPECT_EQ(text, row.expected);
  }
}

// A value that refers to itself would rescan for ever, or double on each rescan: the rescans
// are bounded in number and length, with one warning, and the rest keeps its references.
TEST_F(Expansion, SelfReferringValuesAreBounded) {
  m_variables.SetStringVariable(L"self", L"%self%", L"script");
  m_variables.SetStringVariable(L"grow", L"%grow%%grow%", L"script");
  kxtest::LogCapture log(1);
  std::wstring text = L"%self%";
  m_parser.ExpandVariables(text, true);
  // Each rescan gives the same text back, so the length never grows and only the count of rescans
  // can end the loop.
  EXPECT_EQ(text, L"%self%");
  EXPECT_TRUE(log.Contains(L"[WARNING]: variable references expanded no further after 64 rescans"));

  text = L"%grow%";
  m_parser.ExpandVariables(text, true);
  // Each replacement turns the six characters of %grow% into twelve, so one rescan can at most
  // double the text. A pass that starts within the limit may therefore end above it, but not
  // beyond about twice its size.
  EXPECT_LE(text.size(), 2 * CXmlParser::kMaxExpansionLength + 16);
  EXPECT_GT(text.size(), CXmlParser::kMaxExpansionLength);
  EXPECT_EQ(text.substr(0, 6), L"%grow%");

  // A long value without references is no reason to stop or warn.
  const std::wstring long_value(CXmlParser::kMaxExpansionLength + 10, L'z');
  m_variables.SetStringVariable(L"big", long_value, L"script");
  // A second capture is needed because the first one already holds the warnings of the
  // self-referring values.
  kxtest::LogCapture quiet(1);
  text = L"%big%";
  m_parser.ExpandVariables(text, true);
  EXPECT_EQ(text, long_value);
  EXPECT_FALSE(quiet.Contains(L"[WARNING]"));
}

// A secret value holding "%...%" or "{{...}}" (a generated password) arrives exactly as it
// is held, wherever it lands and whatever is rescanned around it; so does a value built from
// it.
TEST_F(Expansion, ASecretValueArrivesExactlyAsTheVariableHoldsIt) {
  // The password holds every form that expansion reacts to: a reference, a literal section, a
  // reference inside a literal section and a lone percent at the end, which could pair with a
  // percent that follows it.
  const std::wstring password = L"p%a%q{{b}}r{{%b%}}%";
  m_variables.SetStringVariable(L"pw", password, L"script");
  m_variables.MarkSecret(L"pw");
  m_variables.SetStringVariable(L"built", L"%a%" + password, L"script");
  // "built" is not marked secret itself. Its shown value differs from its real one, and that is
  // enough for the whole value, including the leading %a%, to be inserted without further
  // expansion.
  m_variables.SetShownValue(L"built", L"%a%*****");
  // Protection covers the inserted value and not the text around it. In "{{x}}%pw%" the markers
  // around x go while those in the password stay, and in "%x%%pw%" the value of x is still
  // rescanned to B.
  const struct {
    const wchar_t* text;
    std::wstring expected;
  } rows[] = {
      {L"%pw%", password},
      {L"{{x}}%pw%", L"x" + password},
      {L"%pw%%a%", password + L"A"},
      {L"%x%%pw%", L"B" + password},
      {L"%pw%%x%", password + L"B"},  // the rescan reaches the plain value after it
      {L"%built%", L"%a%" + password},
      {L"%pw%%pw%", password + password},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.text));
    std::wstring expanded = row.text;
    m_parser.ExpandVariables(expanded, true);
    EXPECT_EQ(expanded, row.expected);
  }
}

// Issue 11: the display twin masks the parts that came from a secret, and nothing else: with
// the password "e", "hello there" stays as it is.
TEST_F(Expansion, TheDisplayTwinMasksOnlyWhatCameFromASecret) {
  m_variables.SetStringVariable(L"pw", L"e", L"script");
  m_variables.MarkSecret(L"pw");
  // The variable is partly secret: its shown value masks the last word only, so the other letters
  // "e" in "hello" must stay readable.
  m_variables.SetStringVariable(L"greeting", L"hello e", L"script");
  m_variables.SetShownValue(L"greeting", L"hello *****");
  const struct {
    const wchar_t* text;
    const wchar_t* expanded;
    const wchar_t* shown;
  } rows[] = {
      {L"hello there", L"hello there", L"hello there"},
      {L"hello there %pw%!", L"hello there e!", L"hello there *****!"},
      {L"%pw%%a%%pw%", L"eAe", L"*****A*****"},
      {L"%greeting% there", L"hello e there", L"hello ***** there"},
      {L"{{%pw%}} %pw%", L"%pw% e", L"%pw% *****"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.text));
    std::wstring text = row.text;
    // The old content must be replaced even when the text has no reference at all, as in the first
    // row.
    std::wstring shown = L"stale";
    m_parser.ExpandVariables(text, true, &shown);
    EXPECT_EQ(text, row.expanded);
    EXPECT_EQ(shown, row.shown);
  }
  xml::Document doc;
  xml::Node e = ParseElement(doc, "<e Value='Say %PW% and %pw%'/>");
  std::wstring value;
  std::wstring shown;
  // %PW% is another name than %pw% and expands to nothing, which leaves the two blanks. Both
  // outputs are lower-cased, and the mask still covers just the part that came from the secret.
  ASSERT_TRUE(m_parser.GetAttribute(e, L"value", value, true, true, &shown));
  EXPECT_EQ(value, L"say  and e");
  EXPECT_EQ(shown, L"say  and *****");
}

// Texts built from a step's expanded attributes (descriptions, error texts, log lines) are
// masked with the secret parts that expansion put into that step, in any ASCII letter case;
// a new step forgets them, and a secret the step did not use masks nothing.
TEST_F(Expansion, TheStepMasksTheSecretPartsItsExpansionInserted) {
  m_variables.SetStringVariable(L"pw", L"Hunter2", L"script");
  m_variables.MarkSecret(L"pw");
  // This secret is first used at the end of the test. Until then the letter "e" in the built texts
  // must stay as it is, although the variable is already marked.
  m_variables.SetStringVariable(L"e", L"e", L"script");
  m_variables.MarkSecret(L"e");
  m_variables.SetStringVariable(L"mixed", L"id Hunter2 end", L"script");
  m_variables.SetShownValue(L"mixed", L"id ***** end");
  // The shown value has nothing in common with the real one, so the whole value counts as secret.
  // For "mixed" it is only the middle part that differs, and "id" and "end" stay readable.
  m_variables.SetStringVariable(L"odd", L"changed in place", L"script");
  m_variables.SetShownValue(L"odd", L"*****");
  const struct {
    const wchar_t* attribute;  // expanded in the step
    const wchar_t* text;       // built by the action afterwards
    const wchar_t* masked;
  } rows[] = {
      {L"%pw%.xlsx", L"could not find C:\\docs\\Hunter2.xlsx", L"could not find C:\\docs\\*****.xlsx"},
      {L"%pw%", L"Unrecognized action hunter2 / HUNTER2", L"Unrecognized action ***** / *****"},
      {L"%mixed%", L"run id Hunter2 end, id hunter2 end", L"run id ***** end, id ***** end"},
      {L"%odd%", L"was changed in place", L"was *****"},
      {L"%a% plain", L"hello there", L"hello there"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attribute));
    // Without this the secrets of earlier rows would still be masked, and a row could pass or fail
    // because of the one before it.
    m_parser.ForgetStepSecrets();
    std::wstring attribute = row.attribute;
    // The expanded text is not used further. The call matters because it records in the parser
    // which secret parts it inserted, and MaskStepSecrets works from that record.
    m_parser.ExpandVariables(attribute, true);
    std::wstring text = row.text;
    m_parser.MaskStepSecrets(text);
    EXPECT_EQ(text, row.masked);
  }
  m_parser.ForgetStepSecrets();
  std::wstring text = L"Hunter2 here";
  m_parser.MaskStepSecrets(text);
  EXPECT_EQ(text, L"Hunter2 here") << "forgotten with the step";
  std::wstring attribute = L"%e%";
  m_parser.ExpandVariables(attribute, true);
  text = L"e here";
  m_parser.MaskStepSecrets(text);
  // Masking looks for the secret anywhere in the text, inside words too: all three letters "e" are
  // replaced.
  EXPECT_EQ(text, L"***** h*****r*****") << "a one-letter secret masks its step's texts only";
}

// The annotated form is for reading, not for use as a value. A variable with an empty value keeps
// its reference, literal sections keep their markers and a secret shows its name with a mask.
TEST_F(Expansion, AnnotatedFormShowsNamesAndValuesButNoSecrets) {
  m_variables.SetStringVariable(L"pwd", L"hunter2", L"script");
  m_variables.MarkSecret(L"pwd");
  std::wstring text = L"%a% and %empty% {{lit}} %pwd%";
  m_parser.ExpandVariablesAnnotated(text, L"<b>", L"</b>");
  EXPECT_EQ(text, L"<b>a (A)</b> and %empty% {{lit}} <b>pwd (*****)</b>");

  CXmlParser bare;
  text = L"%a%";
  bare.ExpandVariablesAnnotated(text, L"%", L"%");
  EXPECT_EQ(text, L"%a%");
}

TEST(XmlParser, ChildElementsAndTexts) {
  xml::Document doc;
  xml::Node e = ParseElement(doc, "<e><!--c--><Value> %a% {{%a%}} </Value><n> 42x</n></e>");
  CXmlParser parser;
  CVariableManager variables;
  variables.SetStringVariable(L"a", L"A", L"script");
  parser.SetVariableManager(&variables);

  xml::Node child;
  // Child elements are matched without regard to case even when the request has capitals, unlike
  // attributes.
  EXPECT_TRUE(parser.FindChildElement(e, L"VALUE", child));
  EXPECT_EQ(child.Name(), L"Value");
  // An empty name accepts the first child of whatever kind, here the comment.
  EXPECT_TRUE(parser.FindChildElement(e, L"", child));
  EXPECT_EQ(child.Type(), xml::NodeType::Comment);
  EXPECT_FALSE(parser.FindChildElement(e, L"none", child));
  // A failed search clears the output node, so a node found earlier cannot be mistaken for a
  // match. The text getter below does the opposite and keeps the caller's text.
  EXPECT_TRUE(child.IsNull());

  std::wstring text = L"kept";
  EXPECT_TRUE(parser.GetChildElementText(e, L"value", text, true));
  EXPECT_EQ(text, L"A %a%");
  // The surrounding blanks are trimmed with expansion on or off.
  EXPECT_TRUE(parser.GetChildElementText(e, L"value", text, false));
  EXPECT_EQ(text, L"%a% {{%a%}}");
  text = L"kept";
  EXPECT_FALSE(parser.GetChildElementText(e, L"none", text, true));
  EXPECT_EQ(text, L"kept");
  int32_t number = 5;
  EXPECT_TRUE(parser.GetChildElementInt(e, L"N", number));
  EXPECT_EQ(number, 42);
  // Index 1 is the Value element, because the comment counts as child 0.
  EXPECT_EQ(parser.GetNodeText(text, e.Children()[1]), L"A %a%");
  std::wstring name;
  // GetNodeName gives the name in lower case, while Name() keeps the spelling of the document.
  EXPECT_TRUE(parser.GetNodeName(e.Children()[1], name));
  EXPECT_EQ(name, L"value");
}

TEST(XmlParser, WritesAttributesAndIndentedChildren) {
  CXmlParser parser;
  xml::Document& doc = parser.GetDocument();
  doc.AppendChild(doc.CreateProcessingInstruction(L"xml", L"version=\"1.0\""));
  xml::Node root = doc.AppendChild(doc.CreateElement(L"csvmanager"));
  xml::Node file;
  // The new element comes back through the first argument and is already attached to root. An
  // empty text adds no text content, so it is written as a self-closing tag.
  parser.AddChildElement(file, root, L"csvfile", L"");
  parser.SetAttribute(file, L"name", L"C:\\a.csv");
  parser.SetIntAttribute(file, L"lastlineused", -1);
  // Setting the same attribute again replaces its value and adds no second one. The number is
  // written without digit grouping.
  parser.SetIntAttribute(file, L"lastlineused", 1234567);
  xml::Node second;
  parser.AddChildElement(second, root, L"excelfile", L"text");
  // Each added child starts on a new line after a tab, but the closing tag of the root follows the
  // last child directly.
  EXPECT_EQ(doc.SaveToBytes(),
            "<?xml version=\"1.0\"?>\n<csvmanager>\n\t<csvfile name=\"C:\\a.csv\" "
            "lastlineused=\"1234567\"/>\n\t<excelfile>text</excelfile></csvmanager>\n");
  EXPECT_THROW(parser.SetAttribute(xml::Node(), L"a", L"b"), plat::ComError);
}

TEST(XmlParser, ImageVariablesLiveInTheVariableManager) {
  CXmlParser parser;
  ProbeCommand action;
  parser.RegisterImageVariable(L"logo", &action);
  // Registering without a manager is not an error; the registration is just not there to be found.
  EXPECT_EQ(parser.FindImageVariable(L"logo"), nullptr);  // no variable manager

  CVariableManager variables;
  parser.SetVariableManager(&variables);
  parser.RegisterImageVariable(L"logo", &action);
  EXPECT_EQ(parser.FindImageVariable(L"logo"), &action);
  // Names of image variables are matched with their exact case.
  EXPECT_EQ(parser.FindImageVariable(L"Logo"), nullptr);
  EXPECT_EQ(variables.GetImageVariables().at(L"logo"), &action);
}

// The element stays usable for reading and writing although the caller never holds a handle to the
// document it belongs to.
TEST(XmlParser, DetachedElementOutlivesItsDocumentHandle) {
  xml::Node element = CreateDetachedElement();
  EXPECT_EQ(element.Name(), L"document");
  EXPECT_TRUE(element.Parent().IsNull());
  element.SetAttribute(L"name", L"Start Component x");
  EXPECT_EQ(element.GetAttributeNode(L"name").Value(), L"Start Component x");
}

// The elements a scenario makes for its own steps share one side document of the parser: they
// can be appended to one another, never into the scenario's document.
TEST(XmlParser, SideElementsShareOneDocumentApartFromTheLoadedOne) {
  CXmlParser parser;
  xml::Node loaded = parser.GetDocument().CreateElement(L"scenario");
  xml::Node first = parser.CreateSideElement();
  xml::Node second = parser.CreateSideElement();
  EXPECT_EQ(first.Name(), L"document");
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(first.Parent().IsNull());
  EXPECT_NO_THROW(first.AppendChild(second));
  try {
    // The loaded element need not be attached to anything: having been created by the other
    // document is enough for the append to be refused.
    loaded.AppendChild(parser.CreateSideElement());
    ADD_FAILURE() << "a side element went into the loaded document";
  } catch (const plat::ComError& error) {
    EXPECT_EQ(error.Error(), plat::hr::kInvalidArg);
  }
}

}  // namespace
