// What a run of kestrix-play brings into its process: the image codecs and their libraries
// only when a step encodes a picture, every other run going without them.
#include <gtest/gtest.h>

#include "play_runner.h"

namespace {

using kxtest::PlayRunner;

// The loader's own trace of the files it opens (LD_DEBUG=files) goes to standard error.
TEST(HostStartup, TheImageCodecsAreOpenedOnlyByAStepThatEncodesAPicture) {
  struct Row {
    const char* name;
    const char* step;
    bool codecs;
  };
  const Row rows[] = {
      {"variables", R"(<command type="setvariable" step="1" variable="v" expression="x"/>)", false},
      {"screenshot", R"(<command type="takescreenshot" step="1" filename="shot.jpg" directory="%DIR%"/>)",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayRunner runner;
    std::string step = row.step;
    if (const size_t at = step.find("%DIR%"); at != std::string::npos)
      step.replace(at, 5, runner.folder().string());
    kxtest::WriteFile(runner.folder() / "run.xml",
                      "<scenario type=\"scenario\" name=\"run\">\n  " + step + "\n</scenario>\n");
    const kxtest::PlayRun run =
        runner.Run({"--desktop", "sim", "--log-level", "none", "run.xml"}, "LD_DEBUG=files");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("run.xml: OK (1 iteration)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("libopencv_imgcodecs") != std::string::npos, row.codecs);
    if (row.codecs) {
      // A JPEG file: its start-of-image marker.
      EXPECT_EQ(kxtest::ReadFile(runner.folder() / "shot.jpg").substr(0, 2), "\xFF\xD8");
    }
  }
}

}  // namespace
