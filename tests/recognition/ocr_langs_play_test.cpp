// The language data as a freshly built host finds it: kestrix-play started without the
// ocrlangs setting plays a find-word on a screen of the simulated desktop. Beside the program
// there is no Resources/langs, so the data the set-up provisioned serves; a copy of the
// program with a Resources/langs of its own reads that one first, and when it does not load,
// the step's error names it while Tesseract's own messages stay out of the terminal.
#include "recognition_fixture.h"

#include <opencv2/imgcodecs.hpp>

#include "../support/spawn.h"

namespace kxtest {
namespace {

struct Played {
  int status = -1;
  std::string out;
  std::string err;
  std::string vars;
  std::string log;
};

class OcrLangsPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy of the program must share the build's file system for a hard link.
    root = std::filesystem::path(KX_BINARY_DIR) / "tests" /
           ("ocr-langs-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "run");
    cv::Mat screen = WhiteScreen(320, 80);
    DrawDejaVu(screen, "Invoice paid", 16, 48, 22);
    cv::Mat bgr;
    cv::cvtColor(screen, bgr, cv::COLOR_BGRA2BGR);
    ASSERT_TRUE(cv::imwrite((root / "screen.ppm").string(), bgr));
    WriteFile(root / "scene.txt", "screenimage screen.ppm\n");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  Played Play(const std::string& program, const std::wstring& findWord) {
    WriteFile(root / "find.xml",
              plat::ToUtf8(L"<scenario type='scenario' name='find'><command type='findtextinimage' "
                           L"step='1' button='left' action='click' timeout='0' sleeptime='0' " +
                           findWord + L"><coordvars xvar='fx' yvar='fy'/></command></scenario>"));
    SpawnSpec spec;
    spec.argv = {program,   "--desktop", "sim",     "--scene", (root / "scene.txt").string(),
                 "--vars",  (root / "vars.txt").string(), "--log", (root / "run.log").string(),
                 "--log-level", "debug",
                 (root / "find.xml").string()};
    std::vector<std::string> env = EnvironmentWithout({"KESTRIX_OCRLANGS=", "KESTRIX_SETTINGS="});
    env.push_back("OMP_THREAD_LIMIT=1");
    spec.env = env;
    spec.stdoutFile = (root / "out.txt").string();
    spec.stderrFile = (root / "err.txt").string();
    Played played;
    pid_t pid = SpawnProcess(spec);
    EXPECT_GT(pid, 0) << program;
    if (!WaitProcess(pid, 120000, &played.status)) {
      StopProcess(pid);
      ADD_FAILURE() << "kestrix-play did not end within 120 s";
    }
    played.out = ReadFile(root / "out.txt");
    played.err = ReadFile(root / "err.txt");
    played.vars = ReadFile(root / "vars.txt");
    played.log = ReadFile(root / "run.log");
    return played;
  }

  std::filesystem::path root;
};

TEST_F(OcrLangsPlay, Issue38TheBuiltHostFindsAWordWithTheProvisionedData) {
  ASSERT_TRUE(std::filesystem::exists(ProvisionedLangs() / "eng" / "eng.traineddata"))
      << "scripts/provision-ocr-langs lays the data out";
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(KX_PLAY).parent_path() / "Resources"));
  const Played played = Play(KX_PLAY, L"language='english' stringtofind='paid'");
  EXPECT_TRUE(WIFEXITED(played.status) && WEXITSTATUS(played.status) == 0)
      << played.out << played.err;
  EXPECT_NE(played.vars.find("fx="), std::string::npos) << played.vars;

  // A copy of the program with language data beside it: that folder is tried first. Its
  // "eng" holds only the LSTM model, which the legacy engine mode cannot load.
  const std::filesystem::path bin = root / "bin";
  std::filesystem::create_directories(bin / "Resources" / "langs" / "eng");
  std::filesystem::create_hard_link(KX_PLAY, bin / "kestrix-play");
  std::filesystem::create_symlink(
      std::filesystem::canonical(ProvisionedLangs() / "eng_fast" / "eng.traineddata"),
      bin / "Resources" / "langs" / "eng" / "eng.traineddata");
  const Played beside =
      Play((bin / "kestrix-play").string(), L"language='english' ocrengine='0' stringtofind='paid'");
  EXPECT_TRUE(WIFEXITED(beside.status) && WEXITSTATUS(beside.status) == 1)
      << beside.out << beside.err;
  const std::string error = "Cannot find the resources for English language (" +
                            (bin / "Resources" / "langs" / "eng" / "eng.traineddata").string() +
                            " does not load with engine mode 0)";
  EXPECT_NE(beside.log.find(error), std::string::npos) << beside.log;
  EXPECT_NE(beside.log.find("Tesseract: "), std::string::npos) << "Tesseract's message is logged";
  // Nothing of Tesseract's own reaches the terminal's error stream.
  EXPECT_EQ(beside.err.find("Tesseract"), std::string::npos) << beside.err;
  EXPECT_EQ(beside.err.find("TESSDATA"), std::string::npos) << beside.err;
}

}  // namespace
}  // namespace kxtest
