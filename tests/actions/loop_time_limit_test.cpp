// The scenario's time limit ends a loop that would otherwise retry its failing pass for ever.
#include <gtest/gtest.h>

#include "core/base/qel_exception.h"
#include "platform/base/text_codec.h"
#include "../core/script/scenario_fixture.h"

namespace {

class LoopTimeLimit : public kxtest::ScenarioFixture {};

TEST_F(LoopTimeLimit, TimeOutEndsTheLoopAndPassesUp) {
  const std::filesystem::path file = dir.path() / "endless.xml";
  WriteScenario(file,
                "<command type=\"loop\" step=\"1\" iterations=\"1000\">"
                "<command type=\"setvariable\" step=\"1\" variable=\"n\" expression=\"x\"/>"
                "</command>",
                "maxexecutiontime=\"2500\"");
  const int64_t start = clock.SteadyMillis();
  std::wstring error;
  if (auto e = kxtest::CatchQelError([&] { LoadAndExecute(file); })) error = e->GetErrorText();
  // Each pass pauses one second: the limit is met in the third, not after a thousand.
  EXPECT_LT(clock.SteadyMillis() - start, 5000);
  std::wstring shown;
  variables.GetVariableValue(shown, L"_error");
  EXPECT_NE((error + L"|" + shown).find(L"execution time out"), std::wstring::npos)
      << plat::ToUtf8(error + L"|" + shown);
}

}  // namespace
