// The factory's table: all its words in their order, whole-word matching, the command wait
// defaults, and words whose class is not built being rejected like unknown words.
#include "player/command_factory.h"

#include "core/script/qel_command.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/text_codec.h"
#include "../core/script/probe_commands.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace {

TEST(CommandFactory, TableHoldsTheSeventyFourWordsInOrder) {
  const auto table = CCommandFactory::Table();
  ASSERT_EQ(table.size(), 74u);
  EXPECT_STREQ(table[0].typeWord, L"allwindows");
  EXPECT_STREQ(table[4].typeWord, L"playscenario");
  EXPECT_STREQ(table[5].typeWord, L"playscenariosection");
  EXPECT_STREQ(table[42].typeWord, L"transaction");
  EXPECT_STREQ(table[47].typeWord, L"block");
  EXPECT_STREQ(table[65].typeWord, L"comment");
  EXPECT_STREQ(table[73].typeWord, L"kestrix");
  EXPECT_STREQ(table[73].className, L"CKestrixCommand");
  std::set<std::wstring> words;
  for (const CommandFactoryRow& row : table) {
    SCOPED_TRACE(std::wstring(row.typeWord));
    EXPECT_TRUE(words.insert(row.typeWord).second) << "duplicate word";
    EXPECT_EQ(std::wstring(row.typeWord), plat::ToLowerAscii(row.typeWord));
  }
}

// The pages that give the number of script words give the table's: the table is the one source.
TEST(CommandFactory, ThePagesCountTheWordsOfTheTable) {
  const std::wregex count(LR"((\d+)\s+script\s+words)");
  for (const char* page : {"README.md", "docs/actions.md"}) {
    SCOPED_TRACE(page);
    const std::wstring text = plat::FromUtf8(kxtest::ReadFile(std::filesystem::path(KX_SOURCE_DIR) / page));
    int found = 0;
    for (std::wsregex_iterator at(text.begin(), text.end(), count), end; at != end; ++at, ++found) {
      EXPECT_EQ(std::stoul((*at)[1].str()), CCommandFactory::Table().size()) << plat::ToUtf8(at->str());
    }
    EXPECT_GT(found, 0) << "the page no longer gives the number of script words";
  }
}

TEST(CommandFactory, CommandWaitIsOffForTheRowsThatSaySo) {
  const std::set<std::wstring> noWait = {
      L"setdataset", L"setdatasetvalue", L"getfromdataset", L"settodataset", L"wait",
      L"resume",     L"timer",           L"transaction",    L"switch",       L"incvariable",
      L"loop",       L"skipto",          L"label",          L"throwerror",   L"comment",
      L"filler"};
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    SCOPED_TRACE(std::wstring(row.typeWord));
    EXPECT_EQ(row.commandWait, noWait.count(row.typeWord) == 0);
  }
}

TEST(CommandFactory, EveryWordBuildsItsClassOrIsRejectedAsUnknown) {
  // Walks the table: a built class gets the row's command wait; a word without its class is
  // refused with the text of an unknown word.
  // Words whose bare element is refused while it loads, with the class's own text.
  const std::map<std::wstring, std::wstring> refusedBare = {
      {L"passwordsave", L"Password value cannot be empty for Password Manager"}};
  CXmlParser parser;
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    SCOPED_TRACE(std::wstring(row.typeWord));
    xml::Document& doc = parser.GetDocument();
    ASSERT_TRUE(doc.LoadXml(L"<command type=\"" + std::wstring(row.typeWord) + L"\"/>"));
    const auto create = [&] { delete parser.CreateCommand(doc.DocumentElement()); };
    if (row.create == nullptr) {
      kxtest::ExpectQelError(
          create, testing::_,
          testing::StartsWith(L"command type was not recognized: " + std::wstring(row.typeWord)));
      continue;
    }
    if (auto refused = refusedBare.find(row.typeWord); refused != refusedBare.end()) {
      kxtest::ExpectQelError(create, testing::_, refused->second);
      continue;
    }
    std::unique_ptr<IQelCommand> command;
    kxtest::ExpectNoQelError([&] { command.reset(parser.CreateCommand(doc.DocumentElement())); });
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->m_TypeWord, row.typeWord);
    EXPECT_EQ(command->m_CommandWait, row.commandWait);
  }
}

TEST(CommandFactory, WordsMatchWholeAndAfterLowerCasing) {
  ScopedProbes probes({L"playscenario", L"block", L"comment"});
  CXmlParser parser;
  struct Case {
    const wchar_t* written;
    const wchar_t* word;  // null: rejected
  };
  const Case cases[] = {{L"Block", L"block"},
                        {L"BLOCK", L"block"},
                        {L"block", L"block"},
                        {L"playscenario", L"playscenario"},
                        {L"playscenariosection", L"playscenariosection"},  // its own word, not playscenario
                        {L"play", nullptr},
                        {L" block", nullptr},
                        {L"Comment", L"comment"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.written));
    ASSERT_TRUE(parser.GetDocument().LoadXml(L"<command type=\"" + std::wstring(c.written) +
                                             L"\"/>"));
    std::unique_ptr<IQelCommand> command;
    const auto create = [&] {
      command.reset(parser.CreateCommand(parser.GetDocument().DocumentElement()));
    };
    if (c.word == nullptr) {
      kxtest::ExpectQelError(create, CQelException::kResource, testing::_);
      continue;
    }
    kxtest::ExpectNoQelError(create);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->m_TypeWord, c.word);
  }
}

TEST(CommandFactory, OnlyWordsOfTheTableTakeATestCreator) {
  EXPECT_FALSE(CCommandFactory::SetCreatorForTesting(L"nosuchword", &ProbeCommand::Create));
  EXPECT_TRUE(CCommandFactory::SetCreatorForTesting(L"wait", &ProbeCommand::Create));
  std::unique_ptr<IQelCommand> wait(CCommandFactory::GetInstance()->Create(L"wait"));
  ASSERT_NE(wait, nullptr);
  EXPECT_FALSE(wait->m_CommandWait);
  EXPECT_TRUE(CCommandFactory::SetCreatorForTesting(L"wait", nullptr));
  // Null restores the table's own creator: no probe any more.
  std::unique_ptr<IQelCommand> own(CCommandFactory::GetInstance()->Create(L"wait"));
  EXPECT_EQ(dynamic_cast<ProbeCommand*>(own.get()), nullptr);
  EXPECT_EQ(CCommandFactory::GetInstance()->Create(L"nosuchword"), nullptr);
}

TEST(CommandFactory, AFailedChildLoadFreesWhatWasBuilt) {
  // Under the leak checker: the half-built parent and its earlier children are freed.
  ScopedProbes probes({L"loop", L"setvariable"});
  CXmlParser parser;
  ASSERT_TRUE(parser.GetDocument().LoadXml(
      L"<command type=\"loop\"><command type=\"setvariable\"/><command type=\"loop\">"
      L"<command type=\"nosuch\"/></command></command>"));
  kxtest::ExpectQelError(
      [&] { delete parser.CreateCommand(parser.GetDocument().DocumentElement()); }, testing::_,
      L"command type was not recognized: nosuch");
}

}  // namespace

TEST(CommandFactory, EveryClassWritesTheDescriptionItReturns) {
  // The step writes the description into the buffer of the previous step's text: a class that
  // inherits a fixed-text writer from its base while it describes itself otherwise, or that
  // appends to the old text, shows the wrong step line.
  CXmlParser parser;
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    if (row.create == nullptr) continue;
    SCOPED_TRACE(std::wstring(row.typeWord));
    xml::Document& doc = parser.GetDocument();
    ASSERT_TRUE(doc.LoadXml(L"<command type=\"" + std::wstring(row.typeWord) +
                            L"\" name=\"n.x\"/>"));
    std::unique_ptr<IQelCommand> command;
    // A word refused bare: its description is never asked for.
    if (kxtest::CatchQelError([&] { command.reset(parser.CreateCommand(doc.DocumentElement())); }))
      continue;
    std::wstring written = L"the previous step's description, longer than any of these";
    command->WriteLogDescription(written);
    EXPECT_EQ(written, command->GetLogDescription());
  }
}
