// The play-scenario action over files on disk: the called file found next to the caller or in
// the sibling folder named after it, parameters set before it loads, and the file name, the
// conditional flag, the section to play, the directory and the scenario stack put back after
// success and after failure.
#include <gtest/gtest.h>

#include <memory>

#include "core/script/command_container.h"
#include "player/command_factory.h"
#include "core/base/file_manager.h"
#include "core/script/play_scenario_command.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "platform/base/text_codec.h"
#include "scenario_fixture.h"

namespace {

std::vector<std::wstring> g_trace;

// Records name=value (value expanded) and the current scenario file name; fails with type 1
// when "fail" is 1.
class PlayProbe : public CCommandContainer {
 public:
  static IQelCommand* Create() { return new PlayProbe(); }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override {
    m_value.clear();
    parser->GetAttribute(node, L"value", m_value, false, true);
    parser->GetIntAttribute(node, L"fail", m_fail);
  }
  void Execute(CPlayerContext* player) override {
    g_trace.push_back(m_Name + L"=" + m_value + L"@" + g_currentScenarioFileName);
    if (m_fail == 1) throw new CQelException(1, m_Name + L" failed", 0, L"");
  }
  std::wstring GetLogDescription() override { return L"Probe " + m_Name; }
  std::wstring GetBalloonText() override { return m_Name; }
  std::wstring GetTypeName() override { return L"Probe"; }
  std::wstring m_value;
  int32_t m_fail = 0;
};

class PlayScenarioTest : public kxtest::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    g_trace.clear();
    CCommandFactory::SetCreatorForTesting(L"setvariable", &PlayProbe::Create);
    CFileManager::GetInstance()->m_BaseFolder = Win(dir.path() / "run") + L"\\";
    std::filesystem::create_directories(dir.path() / "run");
  }

  void RunMain(const std::string& body) {
    const auto path = dir.path() / "proj" / "main" / "main.xml";
    WriteScenario(path, body);
    LoadAndExecute(path);
  }
};

using Trace = std::vector<std::wstring>;

TEST_F(PlayScenarioTest, SiblingFolderLayoutWithParametersInDocumentOrder) {
  WriteScenario(dir.path() / "proj" / "child" / "child.xml",
                "<command type=\"setvariable\" name=\"in\" value=\"%p1%-%p2%-%p11%\"/>");
  g_currentScenarioFileName = L"main.xml";
  RunMain(
      "<command type=\"playscenario\" name=\"call\" filename=\"child.xml\">"
      "<variable2 variable=\"p2\" vartype=\"string\" expression=\"two\"/>"
      "<variable1 variable=\"p1\" vartype=\"string\" expression=\"one\"/>"
      "<variable11 variable=\"p11\" vartype=\"string\" expression=\"eleven\"/>"
      "<variable3 variable=\"p3\" vartype=\"image\"></variable3>"
      "</command><command type=\"setvariable\" name=\"after\"/>");
  EXPECT_EQ(g_trace, (Trace{L"in=one-two-@child.xml", L"after=@main.xml"}));
  EXPECT_EQ(host.CallsOf("OnCommandExecuted").size() > 0, true);
}

TEST_F(PlayScenarioTest, PathResolution) {
  const auto main = dir.path() / "p" / "main";
  const std::wstring mainFolder = Win(main);
  const std::wstring parent = Win(dir.path() / "p");
  // Nothing exists: the path next to the caller stays (the load reports it).
  EXPECT_EQ(CPlayScenarioCommand::ResolvePath(L"child.xml", mainFolder), mainFolder + L"\\child.xml");
  WriteScenario(dir.path() / "p" / "child" / "child.xml", "");
  EXPECT_EQ(CPlayScenarioCommand::ResolvePath(L"child.xml", mainFolder),
            parent + L"\\child\\child.xml");
  WriteScenario(main / "child.xml", "");
  EXPECT_EQ(CPlayScenarioCommand::ResolvePath(L"child.xml", mainFolder), mainFolder + L"\\child.xml");
  // A name with a backslash is used as written when it exists.
  EXPECT_EQ(CPlayScenarioCommand::ResolvePath(mainFolder + L"\\child.xml", L"C:\\elsewhere"),
            mainFolder + L"\\child.xml");
}

// A called scenario named with '/' below the caller's folder: its file name, its run folder and
// the scenario an error of it names all come from the part after the '/'.
TEST_F(PlayScenarioTest, FileNameWithSlashesNamesTheScenarioByItsLastPart) {
  WriteScenario(dir.path() / "proj" / "main" / "sub" / "child.xml",
                "<command type=\"setvariable\" name=\"in\" value=\"x\"/>");
  WriteScenario(dir.path() / "proj" / "main" / "sub" / "bad.xml",
                "<command type=\"setvariable\" name=\"boom\" fail=\"1\"/>");
  g_currentScenarioFileName = L"main.xml";
  RunMain("<command type=\"playscenario\" name=\"call\" filename=\"sub/child.xml\"/>");
  EXPECT_EQ(g_trace, (Trace{L"in=x@child.xml"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "run" / "child"));
  if (auto e = kxtest::ExpectQelError(
          [&] {
            RunMain("<command type=\"playscenario\" name=\"call\" filename=\"sub/bad.xml\"/>");
          },
          testing::_, testing::_)) {
    EXPECT_EQ(e->m_Scenario, L"bad.xml");
  }
  // The folder layout of a called scenario takes the name after the last '/' as well.
  const std::wstring mainFolder = Win(dir.path() / "proj" / "main");
  WriteScenario(dir.path() / "proj" / "sibling" / "sibling.xml", "");
  EXPECT_EQ(CPlayScenarioCommand::ResolvePath(L"gone/sibling.xml", mainFolder),
            Win(dir.path() / "proj") + L"\\sibling\\sibling.xml");
}

TEST_F(PlayScenarioTest, FailureOfTheCalledScenarioRestoresEverything) {
  WriteScenario(dir.path() / "proj" / "main" / "bad.xml",
                "<command type=\"setvariable\" name=\"boom\" fail=\"1\" scenariosection=\"S2\"/>");
  const std::wstring before = CFileManager::GetInstance()->GetMyCurrentDirectory();
  g_currentScenarioFileName = L"main.xml";
  host.m_InConditional = true;
  for (const char* word : {"playscenario", "playscenariosection"}) {
    SCOPED_TRACE(word);
    kxtest::ExpectQelError(
        [&] {
          RunMain(std::string("<command type=\"") + word +
                  "\" name=\"call\" filename=\"bad.xml\" section=\"S2\"/>");
        },
        testing::_, L"boom failed");
    EXPECT_EQ(g_currentScenarioFileName, L"main.xml");
    EXPECT_TRUE(host.m_InConditional);
    EXPECT_EQ(host.m_SectionToPlay, L"");  // "s2" while the section played
    EXPECT_EQ(CFileManager::GetInstance()->GetMyCurrentDirectory(), before);
    EXPECT_TRUE(host.m_ScenarioStack.empty());
  }
  // A missing file is a load error that leaves the same state.
  kxtest::ExpectQelError(
      [&] { RunMain("<command type=\"playscenario\" name=\"call\" filename=\"missing.xml\"/>"); },
      testing::_, testing::_);
  EXPECT_EQ(g_currentScenarioFileName, L"main.xml");
  EXPECT_EQ(CFileManager::GetInstance()->GetMyCurrentDirectory(), before);
  EXPECT_TRUE(host.m_ScenarioStack.empty());
}

}  // namespace

namespace {

// A file name built from a secret reaches neither the step's description nor the load error.
TEST_F(PlayScenarioTest, FileNameFromASecretIsMaskedInTheLoadError) {
  variables.SetVariable(L"pwd", L"Secret123", L"script", L"string", L"", false, true);
  g_currentScenarioFileName = L"main.xml";
  std::wstring error;
  if (auto e = kxtest::CatchQelError([&] {
        RunMain("<command type=\"playscenario\" name=\"call\" filename=\"%pwd%.xml\"/>");
      })) {
    error = e->GetErrorText();
  }
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find(L"Secret123"), std::wstring::npos) << plat::ToUtf8(error);
  EXPECT_EQ(error.find(L"secret123"), std::wstring::npos) << plat::ToUtf8(error);
  EXPECT_NE(error.find(L"*****"), std::wstring::npos) << plat::ToUtf8(error);
}

}  // namespace
