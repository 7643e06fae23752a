// Loading scenario files into command trees: encodings, nesting, on-failure sections, named
// blocks, transaction pairs, encrypted attributes, and the exact errors of bad documents.
#include "core/script/block_command_container.h"
#include "core/script/command_container.h"
#include "core/vars/encrypted_value.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "probe_commands.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Gives the fixture's path in the player's "C:\..." form, which LoadScenario takes and m_FilePath
// later repeats. An empty name is allowed and yields the scenarios folder with its separator still
// at the end.
std::wstring Fixture(const char* name) {
  return plat::FromNativePath(std::string(KX_FIXTURES) + "/scenarios/" + name);
}

// Same path, but decoded from UTF-8 without the change to the player's form, because parse errors
// quote the file by its native name.
std::wstring NativeFixture(const char* name) {
  return plat::FromUtf8(std::string(KX_FIXTURES) + "/scenarios/" + name);
}

// One line per command: type word, name, step, marks; children indented below, the on-failure
// section as "onfail" with its own children.
void Dump(IQelCommand* command, int depth, std::wstring& out) {
  // Two spaces per depth level. An empty type word prints as "-", which is how an on-failure
  // section shows up, since it carries no type of its own.
  out += std::wstring(depth * 2, L' ') + (command->m_TypeWord.empty() ? L"-" : command->m_TypeWord.str()) +
         L" '" + command->m_Name + L"' " + std::to_wstring(command->m_Step);
  // Marks are written when set and left out otherwise, so a plain line in an expected tree also
  // asserts that the step has no skip expression, no section and still waits.
  if (command->m_ContinueOnFail) out += L" continueonfail";
  if (command->m_CommentedOut) out += L" commentedout";
  if (!command->ScenarioSection().empty()) out += L" section=" + command->ScenarioSection();
  if (!command->SkipExpression().empty()) out += L" skip=" + command->SkipExpression();
  if (!command->m_CommandWait) out += L" nowait";
  out += L"\n";
  for (int32_t i = 0; i < command->GetChildCount(); ++i) Dump(command->GetChild(i), depth + 1, out);
  // The on-failure section hangs on m_pOnFail and is not counted by GetChildCount, so the loop
  // above misses it. The cast gives null for a command that is no container, and such a command
  // ends here.
  auto* container = dynamic_cast<CCommandContainer*>(command);
  if (container != nullptr && container->m_pOnFail != nullptr) {
    out += std::wstring(depth * 2 + 2, L' ') + L"onfail:\n";
    // The label takes one level and the section the next. Under a root at depth 0, "onfail:" is
    // indented by 2 spaces, the section by 4 and its steps by 6.
    Dump(container->m_pOnFail, depth + 2, out);
  }
}

std::wstring DumpTree(IQelCommand* root) {
  std::wstring out;
  Dump(root, 0, out);
  return out;
}

class ScenarioLoading : public ::testing::Test {
 protected:
  // These are the action words the scenarios below may use. A fixture that gains a step of another
  // type needs its word here, unless the factory knows it already, or loading stops with "command
  // type was not recognized".
  ScenarioLoading() : m_probes({L"setvariable", L"if", L"loop", L"comment", L"transaction"}) {}

  // The caller owns the returned tree. Keep it in a local of the test body, so that it is gone
  // before the fixture's parser is destroyed.
  std::unique_ptr<CScenarioCommandContainer> Load(const char* file) {
    return std::unique_ptr<CScenarioCommandContainer>(m_parser.LoadScenario(Fixture(file)));
  }

  // Members are destroyed in reverse order, so the parser goes while the probes are still in
  // place.
  ScopedProbes m_probes;
  CXmlParser m_parser;  // declared after the probes and outliving every tree it built
};

TEST_F(ScenarioLoading, Utf8ScenarioWithNestingAndOnFailure) {
  auto scenario = Load("utf8.xml");
  // The skip expression is compared with %a% still in it: loading stores the text as written. The
  // step inside the on-failure section keeps its own number, 5, while the section itself has 0.
  EXPECT_EQ(DumpTree(scenario.get()),
            L"scenario 'Main Flow' 0\n"
            L"  setvariable 'first' 1 continueonfail section=login\n"
            L"  if 'check \u00FCmlaut' 2 skip=%a% = 1\n"
            L"    setvariable 'inner' 3 commentedout\n"
            L"    comment 'note' 4 nowait\n"
            L"  onfail:\n"
            L"    - 'recovery' 0\n"
            L"      setvariable 'cleanup' 5\n");
  EXPECT_EQ(scenario->OnFailMark(), L"onfail");
  EXPECT_EQ(scenario->m_ErrorMessageTemplate, L"failed: %_error%");
  EXPECT_EQ(scenario->m_FilePath, Fixture("utf8.xml"));
  EXPECT_EQ(scenario->m_FileName, L"utf8.xml");
  EXPECT_EQ(scenario->m_BaseName, L"utf8");
  // m_Folder ends without a separator, so it has to be added to rebuild the full path.
  EXPECT_EQ(scenario->m_Folder + L"\\utf8.xml", Fixture("utf8.xml"));
  // The log names a scenario after its file, not after the root's name attribute, which is "Main
  // Flow" here.
  EXPECT_EQ(scenario->GetLogDescription(), L"SCENARIO utf8");

  // The on-failure section is a plain container holding its own step.
  CCommandContainer* onFail = scenario->m_pOnFail;
  ASSERT_EQ(onFail->GetChildCount(), 1);
  EXPECT_EQ(onFail->GetChild(0)->m_Name, L"cleanup");
  EXPECT_EQ(onFail->GetTypeName(), L"CommandContainer");
  // An index past the end throws instead of giving null. With one child, 1 is the first bad index.
  EXPECT_THROW(onFail->GetChild(1), std::out_of_range);

  // Children are registered before their container, the root last under its name.
  const auto& attached = m_parser.GetAttachedObjects();
  // Stops the test here when nothing was registered, as back() and front() on an empty list are
  // undefined.
  ASSERT_FALSE(attached.empty());
  EXPECT_EQ(attached.back().object, scenario.get());
  EXPECT_EQ(attached.back().registeredName, L"Main Flow");
  EXPECT_EQ(attached.front().registeredName, L"first");
}

TEST_F(ScenarioLoading, RepeatedTextsAreHeldOnce) {
  auto scenario = Load("shared_texts.xml");
  ASSERT_EQ(scenario->GetChildCount(), 3);
  auto* first = dynamic_cast<CBlockCommandContainer*>(scenario->GetChild(0));
  auto* second = dynamic_cast<CBlockCommandContainer*>(scenario->GetChild(1));
  auto* workbook = dynamic_cast<CBlockCommandContainer*>(scenario->GetChild(2));
  ASSERT_TRUE(first && second && workbook);
  // Blocks that name one data-set file share one copy of the name.
  EXPECT_EQ(first->m_CsvFileName, L"orders.csv");
  // Compares addresses, not contents: two equal copies would pass a text comparison but fail this
  // one.
  EXPECT_EQ(&first->m_CsvFileName.str(), &second->m_CsvFileName.str());
  EXPECT_EQ(workbook->m_CsvFileName, L"other.csv");
  // The Excel texts exist only where the element names a workbook; the delimiter keeps its
  // default.
  EXPECT_EQ(first->m_pExcel, nullptr);
  ASSERT_NE(workbook->m_pExcel, nullptr);
  EXPECT_EQ(workbook->m_pExcel->handleName, L"book");
  EXPECT_EQ(workbook->m_pExcel->fileName, L"book.xlsx");
  EXPECT_EQ(workbook->m_pExcel->delimiter, L":");
  EXPECT_NE(workbook->m_pExcelSetup, nullptr);
  // A command's name and the loader's record of it are one text, until the name changes.
  const auto& attached = m_parser.GetAttachedObjects();
  // Looks the record up by object, because its place in the list depends on the order of
  // registration.
  const auto record = std::find_if(attached.begin(), attached.end(),
                                   [&](const auto& entry) { return entry.object == first; });
  ASSERT_NE(record, attached.end());
  EXPECT_EQ(&record->registeredName.str(), &first->m_Name.str());
  // Assigning must give the command a text of its own. Writing into the shared one would rename
  // the loader's record too.
  first->m_Name = L"renamed";
  EXPECT_EQ(record->registeredName, L"first order");
}

TEST_F(ScenarioLoading, EveryEncodingGivesTheSameTexts) {
  auto bom = Load("utf8_bom.xml");
  EXPECT_EQ(DumpTree(bom.get()), L"scenario '' 0\n  setvariable 'caf\u00E9 \u2615' 1\n");

  CXmlParser wideParser;
  // The parser is declared before its tree, so the tree is destroyed first. The same order holds
  // for the ANSI pair below.
  std::unique_ptr<CScenarioCommandContainer> wide(wideParser.LoadScenario(Fixture("utf16_bom.xml")));
  // The last character of the name lies outside the 16-bit range, so UTF-16 stores it as a
  // surrogate pair and the decoder has to join the halves.
  EXPECT_EQ(DumpTree(wide.get()),
            L"scenario 'wide' 0\n"
            L"  setvariable 'caf\u00E9 \u20AC \U0001F600' 1\n"
            L"  loop 'outer' 2 nowait\n"
            L"    setvariable 'x' 3\n");

  CXmlParser ansiParser;
  std::unique_ptr<CScenarioCommandContainer> ansi(ansiParser.LoadScenario(Fixture("windows1252.xml")));
  // The euro sign and the curly quotes tell Windows-1252 from Latin-1, which has control
  // characters at those byte values.
  EXPECT_EQ(DumpTree(ansi.get()), L"scenario 'ansi' 0\n  setvariable 'caf\u00E9 \u20AC' 1\n");
  std::wstring value;
  ASSERT_TRUE(ansiParser.GetAttribute(ansi->GetChild(0)->m_pNode, L"value", value, false, false));
  EXPECT_EQ(value, L"\u201Cquoted\u201D");
}

TEST_F(ScenarioLoading, NestedContainersLastOnFailWinsAndNamedBlocks) {
  auto scenario = Load("nested.xml");
  // Level2 shows one on-failure section, the second. The section that lost leaves no trace in the
  // tree, and a section's own steps may have on-failure sections in turn.
  EXPECT_EQ(DumpTree(scenario.get()),
            L"scenario 'nested' 0\n"
            L"  loop 'level1' 1 nowait\n"
            L"    loop 'level2' 2 nowait\n"
            L"      setvariable 'level3' 3\n"
            L"      onfail:\n"
            L"        - 'second section' 0\n"
            L"          setvariable 'handler' 4\n"
            L"          onfail:\n"
            L"            - 'inner section' 0\n"
            L"              setvariable 'last resort' 0\n"
            L"    setvariable 'after' 5\n");
  // A named block is kept in this map under its name and does not appear among the root's
  // children, as the tree above shows.
  ASSERT_EQ(scenario->m_NamedBlocks.size(), 1u);
  IQelCommand* block = scenario->m_NamedBlocks.at(L"named block");
  EXPECT_EQ(DumpTree(block), L"loop 'named block' 0 nowait\n  setvariable 'in block' 0\n");
}

// Each end looks backwards through the document for the nearest beginning of its name, across
// nesting levels, and a match is recorded on both partners. A step without a match keeps a null
// partner and loading still succeeds.
TEST_F(ScenarioLoading, TransactionEndsPairWithTheLatestEarlierBeginning) {
  auto scenario = Load("transactions.xml");
  auto transaction = [&](IQelCommand* c) { return dynamic_cast<ProbeTransaction*>(c); };
  ProbeTransaction* lateEndFirst = transaction(scenario->GetChild(0));
  ProbeTransaction* loginBegin = transaction(scenario->GetChild(1));
  ProbeTransaction* lateBegin = transaction(scenario->GetChild(2));
  ProbeTransaction* innerBegin = transaction(scenario->GetChild(3)->GetChild(0));
  ProbeTransaction* innerEnd = transaction(scenario->GetChild(3)->GetChild(1));
  ProbeTransaction* lateEnd = transaction(scenario->GetChild(4));
  ProbeTransaction* orphan = transaction(scenario->GetChild(5));

  EXPECT_EQ(lateEndFirst->m_pPartner, nullptr);  // its beginning comes later in the document
  EXPECT_EQ(innerEnd->m_pPartner, innerBegin);   // the later of two beginnings named "login"
  EXPECT_EQ(innerBegin->m_pPartner, innerEnd);
  // The inner end has taken the nearer "login" beginning, and one end serves one beginning, so
  // this outer one stays alone.
  EXPECT_EQ(loginBegin->m_pPartner, nullptr);
  EXPECT_EQ(lateEnd->m_pPartner, lateBegin);
  EXPECT_EQ(orphan->m_pPartner, nullptr);
  EXPECT_FALSE(scenario->GetChild(0)->m_CommandWait);
}

TEST_F(ScenarioLoading, EncryptedAttributesStayAsWrittenForTheActionToDecode) {
  auto scenario = Load("encrypted.xml");
  IQelCommand* step = scenario->GetChild(0);
  std::wstring hex;
  int32_t encrypted = 0;
  // The loader hands over the hex text. The separate "encrypted" attribute is what tells the
  // action to decipher it.
  ASSERT_TRUE(m_parser.GetAttribute(step->m_pNode, L"value", hex, false, true));
  ASSERT_TRUE(m_parser.GetIntAttribute(step->m_pNode, L"encrypted", encrypted));
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(hex, L"53ED066C20483D8BD4825AAA606C4FE0");
  // The fixture was written with Python's Blowfish under the default key.
  std::wstring plain;
  // The 32 hex digits are 16 bytes, two Blowfish blocks of 8, which hold the 12 characters of the
  // plain text.
  EXPECT_EQ(BlowfishDecryptHexW(GetEncryptedValueKey(), plain, hex), L"S3cret pass!");
}

TEST_F(ScenarioLoading, TypeWordsAreLowerCasedAndExpandedWhenTheParserHasVariables) {
  xml::Document& doc = m_parser.GetDocument();
  ASSERT_TRUE(doc.LoadBytes(
      "<s type=\"scenario\"><command type=\"%kind%\"/><command type=\"SetVariable\" "
      "name=\"%who%\"/></s>"));
  CVariableManager variables;
  variables.SetStringVariable(L"kind", L"LOOP", L"script");
  variables.SetStringVariable(L"who", L"Named By Variable", L"script");
  // Must come before AttachScenario, which expands type words and names while it builds the tree.
  // "%kind%" becomes "LOOP" and then "loop", whereas the expanded name keeps its capitals.
  m_parser.SetVariableManager(&variables);
  CScenarioCommandContainer scenario;
  m_parser.AttachScenario(&scenario, doc.DocumentElement());
  EXPECT_EQ(DumpTree(&scenario),
            L"scenario '' 0\n  loop '' 0 nowait\n  setvariable 'Named By Variable' 0\n");
  // The variables are a local of this test and the parser outlives them, so the pointer is taken
  // back before they go.
  m_parser.SetVariableManager(nullptr);

  // A sub-scenario's parser has no variable manager: the reference stays and is unknown.
  CXmlParser sub;
  ASSERT_TRUE(sub.GetDocument().LoadBytes("<s type=\"scenario\"><command type=\"%kind%\"/></s>"));
  CScenarioCommandContainer subScenario;
  kxtest::ExpectQelError(
      [&] { sub.AttachScenario(&subScenario, sub.GetDocument().DocumentElement()); }, testing::_,
      L"command type was not recognized: %kind%");
}

TEST_F(ScenarioLoading, BadScenariosGiveTheExactErrors) {
  struct BadCase {
    const char* file;
    // Held as a string, not a pointer, because the last two messages are put together at run time
    // from the fixture folder.
    std::wstring error;
  };
  // Spaces count: the root errors end in a blank and the parse errors have two after the colon. A
  // missing type attribute and an empty one are told apart by different messages.
  const BadCase cases[] = {
      {"bad_root_type.xml", L"the file does not appear to contain a valid scenario "},
      {"bad_no_root_type.xml", L"the file does not appear to contain a valid scenario "},
      {"bad_missing_type.xml", L"unspecified type"},
      {"bad_empty_type.xml", L"missing type (line 1)"},
      {"bad_unknown_type.xml", L"command type was not recognized: flytothemoon (line 1)"},
      {"bad_duplicate_block.xml", L"block with same name twice already found"},
      // A full path (given here in the Windows form) is written once, in native form, without
      // the base folder in front of it.
      {"bad_not_well_formed.xml", L"Error parsing file:  " + NativeFixture("bad_not_well_formed.xml")},
      {"bad_doctype.xml", L"Error parsing file:  " + NativeFixture("bad_doctype.xml")},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    // A new parser for each file keeps whatever a failed load left behind out of the next case.
    CXmlParser parser;
    // The delete matters when the expected error does not come: the tree that was returned is then
    // freed.
    kxtest::ExpectQelError([&] { delete parser.LoadScenario(Fixture(c.file)); },
                           CQelException::kResource, c.error);
  }
}

TEST(ScenarioLoadFile, MissingFilesAndOptionalLoads) {
  CXmlParser parser;
  xml::Node root;
  const std::wstring missing = Fixture("no_such_file.xml");
  // The message also names the process's current folder, so the expected text is built from it at
  // run time.
  kxtest::ExpectQelError(
      [&] { parser.LoadFile(root, missing, true, false); }, testing::_,
      L"file not found " +
          plat::FromUtf8(std::string(KX_FIXTURES) + "/scenarios/no_such_file.xml") +
          L"    with current folder " + plat::FromUtf8(std::filesystem::current_path().string()));
  kxtest::ExpectQelError([&] { parser.LoadFile(root, missing, true, true); },
                         CQelException::kResource, testing::_);
  // Not required: a missing or broken file gives a null root and no error.
  EXPECT_TRUE(parser.LoadFile(root, missing, false, false).IsNull());
  EXPECT_TRUE(parser.LoadFile(root, missing, false, true).IsNull());
  EXPECT_TRUE(parser.LoadFile(root, Fixture("bad_not_well_formed.xml"), false, false).IsNull());
  EXPECT_TRUE(root.IsNull());
  // The parser that just failed on three files is used again: an optional load that fails must not
  // hinder the next one.
  xml::Node loaded = parser.LoadFile(root, Fixture("utf8.xml"), false, false);
  // This is the element's tag. The same file loads as a scenario above, so the root is recognised
  // by its type attribute and its tag is free.
  EXPECT_EQ(loaded.Name(), L"myscenario");
  EXPECT_EQ(root, loaded);
  EXPECT_EQ(parser.GetFilePath(), Fixture("utf8.xml"));
}

TEST(ScenarioLoadFile, PathWithoutBackslashComesFromTheCurrentDirectory) {
  // A plain TEST has no fixture, so it installs the probes itself, one for each action word in
  // utf8.xml.
  ScopedProbes probes({L"setvariable", L"if", L"comment"});
  std::wstring folder = Fixture("");
  folder.pop_back();  // the trailing separator
  // Stays in force to the end of the test, because both the load and the expected path below
  // depend on the current directory.
  CScopedDirectory inFixtures(folder, false);
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario(parser.LoadScenario(L"utf8.xml"));
  // The bare name was resolved against the player's current directory, and the full path is what
  // the scenario stores.
  EXPECT_EQ(scenario->m_FilePath,
            CFileManager::GetInstance()->GetMyCurrentDirectory() + L"\\utf8.xml");
  EXPECT_EQ(scenario->m_BaseName, L"utf8");
}

}  // namespace
