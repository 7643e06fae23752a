// kestrix-play on the x11 desktop plays a click-on-image action against a window of the X test
// client that paints its pattern: the cut of the pattern is found where OpenCV finds it in a
// screen capture, and the client receives the button press at the cut's centre.
#include "x11_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

// The client's pattern at window pixel (x, y), as blue, green, red.
cv::Vec3b PatternPixel(int x, int y) {
  return cv::Vec3b(static_cast<uint8_t>((x + y) & 255), static_cast<uint8_t>((y * 5) & 255),
                   static_cast<uint8_t>((x * 7) & 255));
}

class X11ClickOnImage : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start(true);
    fs::create_directories(dir);
  }
  // The server and its manager end on every way out of the test, a failed assertion too.
  void TearDown() override {
    server.StopAll();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  x11test::XServer server;
  const std::string dir = x11test::TempPath("click-on-image");
};

TEST_F(X11ClickOnImage, ClicksTheCentreOfTheFoundCut) {
  ASSERT_FALSE(HasFatalFailure());
  {
    x11test::TestClient client({"--title", "Kx Pattern", "--x", "300", "--y", "200", "--w", "250",
                                "--h", "200", "--pattern"});
    ASSERT_NE(client.Window(), 0u);
    // A 30 x 20 cut from (100, 60) of the window; the pattern repeats every 256 pixels, so the
    // window is kept smaller than that for the cut to be the only one.
    cv::Mat cut(20, 30, CV_8UC3);
    for (int y = 0; y < cut.rows; ++y)
      for (int x = 0; x < cut.cols; ++x) cut.at<cv::Vec3b>(y, x) = PatternPixel(100 + x, 60 + y);
    ASSERT_TRUE(cv::imwrite(dir + "/cut.bmp", cut));

    // Where the cut is on the screen, by OpenCV over a capture of the desktop.
    std::unique_ptr<plat::Desktop> desktop = plat::x11::CreateX11Desktop(server.display());
    cv::Point at(-1, -1);
    ASSERT_TRUE(WaitUntil(10000, [&] {
      plat::Image shot;
      if (!desktop->CaptureScreen(plat::Rect{0, 0, 1920, 1080}, &shot)) return false;
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(shot.height, shot.width, CV_8UC4, shot.bgra.data()), bgr,
                   cv::COLOR_BGRA2BGR);
      cv::Mat scores;
      cv::matchTemplate(bgr, cut, scores, cv::TM_SQDIFF_NORMED);
      double best = 0;
      cv::minMaxLoc(scores, &best, nullptr, &at, nullptr);
      return best < 1e-4;
    })) << "the painted cut is not on the screen";

    const std::string scenario = dir + "/click.xml";
    std::ofstream(scenario)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<scenario type=\"scenario\" name=\"click\">\n"
           "  <command type=\"clickonimage\" step=\"1\" timeout=\"5000\" sleeptime=\"100\" "
           "mousebutton=\"left\" clicktype=\"click\" anchorx=\"center\" anchory=\"center\">"
           "<bitmapname>" << dir << "/cut.bmp</bitmapname></command>\n"
           "</scenario>\n";
    pid_t play = x11test::Spawn({KX_PLAY, "--desktop", "x11", "--log", dir + "/run.log",
                                 scenario},
                                dir + "/out.txt");
    int status = 0;
    const bool ended = WaitUntil(30000, [&] { return waitpid(play, &status, WNOHANG) == play; });
    if (!ended) x11test::Stop(play);
    ASSERT_TRUE(ended);
    EXPECT_EQ(WEXITSTATUS(status), 0) << x11test::ReadFile(dir + "/out.txt")
                                      << x11test::ReadFile(dir + "/run.log");
    // The click point is the cut's centre; the cursor stands one pixel beyond it.
    const std::string press = client.WaitLine("button press 1 ");
    EXPECT_EQ(press, "button press 1 " + std::to_string(at.x + 15 + 1) + " " +
                         std::to_string(at.y + 10 + 1));
    EXPECT_FALSE(client.WaitLine("button release 1 ").empty());
  }
}

}  // namespace
