// The fixture project played in-process through kestrix-play's own host: whichever way the
// called scenario ends, the player leaves the current directory, the data-set stack, the
// scenario stack, the current file name and the conditional flag as it found them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../core/script/player_state_guard.h"
#include "../test_support.h"
#include "core/base/file_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "host/host_context.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

namespace {

struct Outcome {
  bool failed = false;
  int type = -1;
  std::wstring handled;  // what main's on-failure section recorded, or "-"
  std::wstring welcome;  // the called scenario's first step ran with its parameters
};

class HostState : public ::testing::Test {
 protected:
  void SetUp() override {
    CFileManager* files = CFileManager::GetInstance();
    files->m_BaseFolder = plat::FromNativePath(m_Run.str());
    files->SetMyCurrentDirectory(files->m_BaseFolder);
  }

  Outcome Play(const std::wstring& trouble) {
    std::FILE* out = std::fopen("/dev/null", "w");
    Outcome outcome;
    {
      HostContext host(out);
      CVariableManager& variables = *host.GetVariableManager();
      variables.ResetBuiltinVariables();
      variables.SetStringVariable(L"who", L"Ada", L"global");
      variables.SetStringVariable(L"trouble", trouble, L"global");
      const std::wstring directory = CFileManager::GetInstance()->GetMyCurrentDirectory();
      const std::wstring fileName = g_currentScenarioFileName;

      CXmlParser parser;
      std::unique_ptr<CScenarioCommandContainer> scenario(LoadScenarioFile(
          parser,
          plat::FromNativePath(std::string(KX_FIXTURES) + "/e2e/project/scenarios/main/main.xml"),
          &host));
      if (auto error = kxtest::CatchQelError([&] { PlayScenario(scenario.get(), &host); })) {
        outcome.failed = true;
        outcome.type = error->GetType();
      }
      EXPECT_EQ(CFileManager::GetInstance()->GetMyCurrentDirectory(), directory);
      EXPECT_EQ(variables.GetInnermostDataSet(), nullptr);
      EXPECT_TRUE(host.m_ScenarioStack.empty());
      EXPECT_EQ(g_currentScenarioFileName, fileName);
      EXPECT_FALSE(host.m_InConditional);
      auto valueOf = [&variables](const wchar_t* name) {
        return variables.FindVariable(name) ? variables.FindVariable(name)->GetValue() : L"-";
      };
      outcome.handled = valueOf(L"handled");
      outcome.welcome = valueOf(L"welcome");
    }
    std::fclose(out);
    return outcome;
  }

  kxtest::PlayerStateGuard m_RestoreState;  // first: restores after the folder is gone
  kxtest::TempDir m_Run;
};

TEST_F(HostState, EveryWayOutOfTheCalledScenarioLeavesTheStateAsFound) {
  const wchar_t* const kMainFailure =
      L"the first value in the range is bigger than the second in: Set variable range to '[9-1]'";
  struct Case {
    const wchar_t* trouble;
    bool failed;
    int type;
    const wchar_t* handled;
  } cases[] = {
      // main's own failing step, handled by its on-failure section
      {L"none", false, -1, kMainFailure},
      // the user's to fix: main's on-failure section does not take it, the run fails
      {L"resource", true, CQelException::kResource, L"-"},
      {L"missingcsv", true, CQelException::kResource, L"-"},
      // the called scenario's failure becomes the failure of main's step
      {L"execution", false, -1,
       L"the first value in the range is bigger than the second in: Set variable span to '[5-2]'"},
      // exits end the called scenario or its block; main goes on to its own failing step
      {L"exitscenario", false, -1, kMainFailure},
      {L"exitblock", false, -1, kMainFailure},
      {L"exitrun", false, -1, kMainFailure},
      // a step without its parameter is skipped
      {L"skipped", false, -1, kMainFailure},
      // a resume outside any failure passes up to the host
      {L"resume", true, CQelException::kResume, L"-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.trouble));
    const Outcome outcome = Play(c.trouble);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(outcome.type, c.type);
    EXPECT_EQ(outcome.handled, c.handled);
    // The guest is the CSV line the first block read: positions carry over between runs.
    EXPECT_TRUE(outcome.welcome.starts_with(L"Welcome, ")) << plat::ToUtf8(outcome.welcome);
    EXPECT_TRUE(outcome.welcome.ends_with(L", to Kestrix Ltd (staging)"))
        << plat::ToUtf8(outcome.welcome);
  }
}

}  // namespace
