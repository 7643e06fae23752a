// Image parameters of the play-scenario action: each becomes a set-image-variable action that
// registers the image variable the called scenario searches for.
#include "image_fixture.h"

#include "core/script/play_scenario_command.h"
#include "recognition/image_into_variable_command.h"

namespace kxtest {
namespace {

// Loads a play-scenario command from XML and follows its image parameters until the parser knows a
// picture under the variable's name. LoadParameters builds and registers the actions, after
// m_pPlayer has been set; the picture is then read by ExecuteParameter, called directly in one
// test and through Execute in the other. The last test covers the cleaning of names used in file
// names.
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
  // The parser and the command hold the same object, so executing the parameter is visible to
  // whoever looks the variable up.
  EXPECT_EQ(variable, play->m_ImageParameters[0]);
  host.m_InteractiveRun = 1;  // the file is located as written
  // The list stores its entries under another type, so the cast is needed to reach
  // ExecuteParameter.
  dynamic_cast<ImageParameter*>(play->m_ImageParameters[0])->ExecuteParameter(&host);
  // As a plain variable, the image variable's value is its own name.
  EXPECT_EQ(Var(L"logo"), L"logo");
  int32_t width = 0, height = 0;
  variable->GetImageSize(width, height);
  // The size of the pattern written above, which shows that the file was really read.
  EXPECT_EQ(width, 12);
  EXPECT_EQ(height, 10);
}

TEST_F(PlayScenarioImages, Issue38ARelativeNameIsAnImageOfTheCalledScenario) {
  // project/scenarios/called.xml and project/images/logo.bmp: the parameter's bare name is
  // found where the called scenario's own images are, not two folders above the run folder.
  const std::filesystem::path project = dir.path() / "project";
  std::filesystem::create_directories(project / "scenarios");
  std::filesystem::create_directories(project / "images");
  WriteFile(project / "scenarios" / "called.xml",
            "<scenario type='scenario' name='called'>"
            "<command type='setvariable' step='1' variable='played' expression='yes'/>"
            "</scenario>");
  const std::wstring bmp = WriteBmp(Pattern(12, 10, 5), "logo.bmp");
  // Moved, not copied, so the bare name cannot be satisfied by a file left in the place where
  // WriteBmp put it.
  std::filesystem::rename(plat::ToNativePath(bmp), project / "images" / "logo.bmp");
  const std::wstring called = plat::FromNativePath((project / "scenarios" / "called.xml").string());
  auto* play = dynamic_cast<CPlayScenarioCommand*>(
      Load(L"<command type=\"playscenario\" filename=\"" + called + L"\">"
           L"<variable1 variable=\"logo\" vartype=\"image\">logo.bmp</variable1></command>"));
  ASSERT_NE(play, nullptr);
  play->m_pPlayer = &host;
  play->LoadParameters(&parser, play->m_pNode);
  ASSERT_EQ(play->m_ImageParameters.size(), 1u);
  // One call does both jobs: it executes the image parameter and plays the called scenario, whose
  // only step sets "played".
  play->Execute(&host);
  auto* variable = dynamic_cast<CSetImageVariableCommand*>(parser.FindImageVariable(L"logo"));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(std::filesystem::path(plat::ToNativePath(variable->GetImageFile())),
            project / "images" / "logo.bmp");
  int32_t width = 0, height = 0;
  variable->GetImageSize(width, height);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(Var(L"played"), L"yes");
}

// Each unsuitable character becomes one underscore: the four dots and two backslashes of the
// second row give six.
TEST(ImageVariableNames, FileNamePartsNeverLeaveTheirFolder) {
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {{L"logo", L"logo"}, {L"..\\..\\etc", L"______etc"}, {L"a/b:c", L"a_b_c"}};
  for (const Row& row : rows) EXPECT_EQ(SafeFileNamePart(row.in), row.out);
}

}  // namespace
}  // namespace kxtest
