// Image parameters of the play-scenario action: each becomes a set-image-variable action that
// registers the image variable the called scenario searches for.
#include "image_fixture.h"

#include "core/script/play_scenario_command.h"
#include "recognition/image_variable_command.h"

namespace kxtest {
namespace {

class PlayScenarioImages : public ImageStage {};

TEST_F(PlayScenarioImages, ImageParameterRegistersTheVariable) {
  const std::wstring bmp = WriteBmp(Pattern(12, 10, 5), "logo.bmp");
  auto* play = dynamic_cast<CPlayScenarioCommand*>(Load(
      L"<command type=\"playscenario\" filename=\"called.xml\">"
      L"<variable1 variable=\"logo\" vartype=\"image\">" + bmp + L"</variable1>"
      L"<variable2 variable=\"empty\" vartype=\"image\"></variable2></command>"));
  ASSERT_NE(play, nullptr);
  play->m_pPlayer = &host;
  play->LoadParameters(&parser, play->m_pNode);
  ASSERT_EQ(play->m_ImageParameters.size(), 1u);  // an empty parameter is left out
  auto* variable = dynamic_cast<CSetImageVariableCommand*>(parser.FindImageVariable(L"logo"));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable, play->m_ImageParameters[0]);
  host.m_InteractiveRun = 1;  // the file is located as written
  dynamic_cast<IImageParameter*>(play->m_ImageParameters[0])->ExecuteParameter(&host);
  EXPECT_EQ(Var(L"logo"), L"logo");
  int32_t width = 0, height = 0;
  variable->GetImageSize(width, height);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(height, 10);
}

TEST(ImageVariableNames, FileNamePartsNeverLeaveTheirFolder) {
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {{L"logo", L"logo"}, {L"..\\..\\etc", L"______etc"}, {L"a/b:c", L"a_b_c"}};
  for (const Row& row : rows) EXPECT_EQ(SafeFileNamePart(row.in), row.out);
}

}  // namespace
}  // namespace kxtest
