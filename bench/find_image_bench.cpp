// A whole find-image step with the template engine (usecv="1") against one-thread OpenCV in
// Python locating the same needle on the same grey screen (bench/find_image_locate.py,
// cv2.setNumThreads(1), cv2.matchTemplate with TM_CCOEFF_NORMED and minMaxLoc). Our side is a
// findbitmap step of a loaded scenario played on the simulated desktop: its parameters read,
// the needle file loaded, the screen captured and turned grey, the search and the result,
// timed from the step loop's notice that the step starts to its notice that it has run. It is
// timed cold, as the first step of a fresh process (everything the first find-image of a run
// pays for once), and warm, as the steps after it (the median of a few plays). Each round starts
// a fresh process of this program for our side and asks the resident peer for its locate, in
// turn (the order alternating), both timed in CPU time on one thread; the goals are on the
// medians of the rounds' ratios, cold and warm, on every screen: a desktop-like one, noise and
// stripes (whose needle fits many places equally well), needles present and absent. The
// answers are checked to agree: both absent, or found at the same place or at places whose
// pixels are the same (a repetitive screen holds the needle more than once).
//
// usage: find_image_bench [rounds [keep]]   (prints "skip" when python3-opencv is absent)
//        find_image_bench --step FOLDER CASE [WARM]   (our side of a case alone)
#include "core/desk/img_lib.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"
#include "player/command_factory.h"
#include "recognition/find_image/find_bitmap_command.h"
#include "recognition/find_image/find_image_template.h"
#include "recognition/image_utils.h"
#include "../tests/core/script/null_host.h"

#include "bench_goal.h"
#include "resident.h"
#include "resident_peer.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef KX_BENCH_DIR
#define KX_BENCH_DIR "bench"
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kGoal = 1.0;
constexpr double kConfidence = 0.8;  // line percentage 20
constexpr int kWarmSteps = 5;

// A desktop-like screen: windows with title bars, text-like rows of glyphs, buttons, icons.
cv::Mat UiScreen(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cv::Mat m(kH, kW, CV_8UC3, cv::Scalar(0x6A, 0x4A, 0x2A));
  for (int w = 0; w < 8; ++w) {
    const cv::Rect r(pick(0, 1400), pick(0, 600), pick(400, 500), pick(300, 450));
    cv::rectangle(m, r, cv::Scalar(0xF4, 0xF4, 0xF4), cv::FILLED);
    cv::rectangle(m, cv::Rect(r.x, r.y, r.width, 26), cv::Scalar(pick(80, 200), 0x60, 0x30),
                  cv::FILLED);
    for (int line = r.y + 40; line + 14 < r.y + r.height - 50; line += 20) {
      std::string text;
      for (int c = pick(10, 40); c > 0; --c) text += static_cast<char>(pick('a', 'z'));
      cv::putText(m, text, {r.x + 10, line + 12}, cv::FONT_HERSHEY_SIMPLEX, 0.45,
                  cv::Scalar(0x20, 0x20, 0x20), 1, cv::LINE_AA);
    }
    for (int b = 0; b < 3; ++b) {
      const cv::Rect button(r.x + 20 + b * 110, r.y + r.height - 40, 90, 26);
      cv::rectangle(m, button, cv::Scalar(0xE1, 0xE1, 0xE1), cv::FILLED);
      cv::rectangle(m, button, cv::Scalar(0xAD, 0xAD, 0xAD), 1);
      cv::putText(m, b == 0 ? "OK" : b == 1 ? "Cancel" : "Help", {button.x + 12, button.y + 18},
                  cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    }
  }
  for (int i = 0; i < 10; ++i) {
    const cv::Rect icon(12, 12 + i * 90, 56, 56);
    cv::rectangle(m, icon, cv::Scalar(pick(0, 255), pick(0, 255), pick(0, 255)), cv::FILLED);
    cv::circle(m, {40, 40 + i * 90}, 14, cv::Scalar(pick(0, 255), pick(0, 255), pick(0, 255)),
               cv::FILLED);
  }
  // A dialog at a fixed place, the source of the needles that are present.
  const cv::Rect dialog(900, 480, 320, 130);
  cv::rectangle(m, dialog, cv::Scalar(0xF0, 0xF0, 0xF0), cv::FILLED);
  cv::rectangle(m, cv::Rect(dialog.x, dialog.y, dialog.width, 24), cv::Scalar(0xC0, 0x70, 0x20),
                cv::FILLED);
  cv::putText(m, "Save changes?", {dialog.x + 16, dialog.y + 60}, cv::FONT_HERSHEY_SIMPLEX, 0.7,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(dialog.x + 120, dialog.y + 90, 80, 28), cv::Scalar(0xE1, 0xE1, 0xE1),
                cv::FILLED);
  cv::putText(m, "OK", {dialog.x + 148, dialog.y + 110}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  return m;
}

// Colour noise, the same for the same seed.
cv::Mat Noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = m.ptr<uint8_t>(y);
    for (int x = 0; x < w * 3; ++x) p[x] = static_cast<uint8_t>(rng() >> 24);
  }
  return m;
}

// One-pixel vertical stripes: columns alternately 0x20 and 0xF0 in every channel.
cv::Mat FineStripes(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int x = 0; x < w; ++x) m.col(x).setTo(x % 2 == 0 ? cv::Scalar::all(0x20) : cv::Scalar::all(0xF0));
  return m;
}

// Vertical stripes of a period of 8 columns in four colours; horizontal ones when turned.
cv::Mat Stripes(int w, int h, bool horizontal) {
  static const cv::Vec3b colours[] = {{0x20, 0x40, 0x60}, {0xE0, 0xD0, 0xC0}, {0x80, 0x30, 0x90},
                                      {0x10, 0xA0, 0x50}};
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = colours[((horizontal ? y : x) / 2) % 4];
  }
  return m;
}

struct CaseSpec {
  const char* name;
  const char* screen;  // "ui", "noise", "stripes", "fine stripes"
  // The needle: cut from the screen at the rectangle ("square": with a small grey square drawn
  // into it), or from a picture of its own ("noise", "stripes" turned) for an absent one.
  const char* source;
  cv::Rect cut;
};

const CaseSpec kCases[] = {
    {"ui 16x16 present", "ui", "screen", {924, 528, 16, 16}},
    {"ui 16x16 absent", "ui", "noise", {0, 0, 16, 16}},
    {"ui icon 56x56 present", "ui", "screen", {12, 192, 56, 56}},
    {"ui dialog 240x80 present", "ui", "screen", {910, 500, 240, 80}},
    {"ui 120x40 absent", "ui", "noise", {10, 10, 120, 40}},
    {"noise 16x16 present", "noise", "screen", {700, 400, 16, 16}},
    {"stripes 200x100 present", "stripes", "screen", {301, 200, 200, 100}},
    {"stripes 200x100 absent", "stripes", "turned", {0, 0, 200, 100}},
    // A near match on a repetitive screen: every aligned place scores the same, just short of
    // a perfect match (a grid of identical cells or a list of identical rows is this case).
    {"stripes 200x100 near", "stripes", "square", {301, 200, 200, 100}},
    // The same on the finest repetition: one-pixel stripes of two greys, the needle the
    // screen's own corner with the small square in its middle; a near match stands at every
    // second column.
    {"fine stripes 200x100 near", "fine stripes", "square", {0, 0, 200, 100}},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

cv::Mat ScreenOf(const std::string& name) {
  if (name == "ui") return UiScreen(1);
  if (name == "noise") return Noise(kW, kH, 5);
  if (name == "fine stripes") return FineStripes(kW, kH);
  return Stripes(kW, kH, false);
}

cv::Mat NeedleOf(const CaseSpec& c, const cv::Mat& screen) {
  const std::string source = c.source;
  if (source == "screen") return screen(c.cut).clone();
  if (source == "noise") return Noise(c.cut.width, c.cut.height, 77);
  if (source == "square") {
    cv::Mat needle = screen(c.cut).clone();
    cv::rectangle(needle, cv::Rect(97, 47, 6, 6), cv::Scalar(0x80, 0x80, 0x80), cv::FILLED);
    return needle;
  }
  return Stripes(c.cut.width, c.cut.height, true);
}

void Show(plat::sim::SimDesktop& desktop, const cv::Mat& screen) {
  cv::Mat bgra;
  cv::cvtColor(screen, bgra, cv::COLOR_BGR2BGRA);
  plat::Image image(kW, kH);
  std::memcpy(image.bgra.data(), bgra.data, image.bgra.size());
  desktop.SetScreen(image);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The files of a case: the needle as a bitmap and a scenario of one findbitmap step on it.
std::filesystem::path NeedleFile(const std::filesystem::path& dir, int index) {
  return dir / ("needle" + std::to_string(index) + ".bmp");
}
std::filesystem::path ScenarioFile(const std::filesystem::path& dir, int index) {
  return dir / ("find" + std::to_string(index) + ".xml");
}

bool WriteCaseFiles(const std::filesystem::path& dir, int index, const cv::Mat& needle) {
  ImgLibImage image;
  if (!ImgLib::FillFromBgr(&image, needle.data, needle.cols, needle.rows, static_cast<int>(needle.step),
                           false, false, 0))
    return false;
  const std::wstring bmp = plat::FromNativePath(NeedleFile(dir, index).string());
  const bool saved = ImgLib::savebitmap(&image, bmp.c_str());
  ImgLib::freebitmap(&image);
  // One pass (timeout 0); the found corner goes into img_x and img_y; an absent needle goes on.
  std::ofstream(ScenarioFile(dir, index))
      << "<command type=\"scenario\" name=\"bench\" usecv=\"1\">"
         "<command type=\"findbitmap\" step=\"1\" name=\"find\" timeout=\"0\" "
         "percentlinetolerance=\"20\" anchorx=\"left\" anchory=\"top\" continueonfail=\"1\" "
         "statusvariable=\"found\">"
         "<bitmapname>"
      << plat::ToUtf8(bmp) << "</bitmapname></command></command>";
  return saved;
}

// A host that times each step between the step loop's two notices, in this thread's CPU time.
class StepTimingHost : public kxtest::NullHost {
 public:
  void OnCommandStarting(IQelCommand*) override { m_start = kxbench::ThreadCpuSeconds(); }
  void OnCommandExecuted(IQelCommand*) override { m_seconds = kxbench::ThreadCpuSeconds() - m_start; }
  double Seconds() const { return m_seconds; }

 private:
  double m_start = 0;
  double m_seconds = 0;
};

// Our side, in a fresh process: the case's screen shown, its scenario loaded, then the step
// played once cold and kWarmSteps times warm, each timed in this thread's CPU time. Prints
// "cold-seconds warm-seconds x y" (x and y -1 when absent).
int RunOurSide(const std::filesystem::path& dir, int index, int warmSteps) {
  cv::setNumThreads(1);
  // The run folders of the scenario are made in the current folder.
  std::filesystem::current_path(dir);
  const CaseSpec& c = kCases[index];
  plat::sim::SimDesktop desktop;
  plat::SetDesktop(&desktop);
  Show(desktop, ScreenOf(c.screen));
  CCommandFactory::GetInstance();
  CVariableManager variables;
  StepTimingHost host;
  host.m_pVariableManager = &variables;
  host.m_BalloonMode = 2;
  host.m_InteractiveRun = 0;
  CXmlParser parser;
  parser.SetVariableManager(&variables);
  std::unique_ptr<CScenarioCommandContainer> root(
      parser.LoadScenario(plat::FromNativePath(ScenarioFile(dir, index).string())));
  if (!root) return 1;
  // The scenario's own settings (usecv) are the context's while it plays; the steps are
  // played the way its step loop plays them.
  auto play = [&] {
    variables.SetVariable(L"img_x", L"-1", L"script", L"string", L"", false);
    variables.SetVariable(L"img_y", L"-1", L"script", L"string", L"", false);
    root->ExecuteStep(&host);
    return host.Seconds();
  };
  const double cold = play();
  std::vector<double> warm;
  for (int i = 0; i < std::max(1, warmSteps); ++i) warm.push_back(play());
  std::wstring x, y, status;
  variables.GetVariableValue(x, L"img_x");
  variables.GetVariableValue(y, L"img_y");
  variables.GetVariableValue(status, L"found");
  if (status != L"success") x = y = L"-1";
  std::printf("%.9f %.9f %s %s\n", cold, Median(warm), plat::ToUtf8(x).c_str(), plat::ToUtf8(y).c_str());
  std::fflush(stdout);
  plat::SetDesktop(nullptr);
  std::_Exit(0);
}

// The resident Python peer (find_image_locate.py): its first line is "ready", or "SKIP ..."
// when it cannot run.
class Peer : public kxbench::ResidentPeer {
 public:
  bool Start() {
    if (!ResidentPeer::Start({"/usr/bin/python3", KX_BENCH_DIR "/find_image_locate.py"})) return false;
    m_first = Ask("");
    return true;
  }
  const std::string& First() const { return m_first; }
  ~Peer() { Stop("quit"); }

 private:
  std::string m_first;
};

// Whether two answers agree on the grey screen: both absent, or the same pixels under both.
bool SameAnswer(const cv::Mat& grey, const cv::Size& needle, int x1, int y1, int x2, int y2) {
  if (x1 < 0 || x2 < 0) return x1 < 0 && x2 < 0;
  if (x1 == x2 && y1 == y2) return true;
  const cv::Rect a(x1, y1, needle.width, needle.height), b(x2, y2, needle.width, needle.height);
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  if ((a & all) != a || (b & all) != b) return false;
  return cv::countNonZero(grey(a) != grey(b)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc >= 4 && std::strcmp(argv[1], "--step") == 0)
    return RunOurSide(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : kWarmSteps);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  cv::setNumThreads(1);
  Peer peer;
  if (!peer.Start() || peer.First() != "ready") {
    std::printf("find_image_bench: skip: %s\n",
                peer.First().empty() ? "the Python peer did not start" : peer.First().c_str());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("kx-find-image-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  plat::sim::SimDesktop desktop;
  plat::SetDesktop(&desktop);
  const SearchArea area{0, kW, 0, kH};
  std::printf("find_image_bench: %d interleaved rounds, one thread each side, CPU time; the goal: "
              "a whole find-image step, cold and warm, at most %.1f times one-thread OpenCV's "
              "locate, with the same answers\n", rounds, kGoal);
  std::printf("%-26s %-10s %-10s %9s %9s %9s %7s %7s %s\n", "case", "ours", "opencv", "cold ms",
              "warm ms", "cv ms", "cold", "warm", "goal");
  bool allSame = true;
  double worstCold = 0, worstWarm = 0;
  std::string worstColdCase, worstWarmCase;
  for (int i = 0; i < kCaseCount; ++i) {
    const CaseSpec& c = kCases[i];
    const cv::Mat screen = ScreenOf(c.screen);
    const cv::Mat needle = NeedleOf(c, screen);
    if (!WriteCaseFiles(dir, i, needle)) {
      std::printf("%-26s the needle file cannot be written\n", c.name);
      allSame = false;
      continue;
    }
    // The grey pixels the peer searches: the engine's own capture of the screen and its grey
    // of the needle, handed over as PGM files (read back byte for byte).
    Show(desktop, screen);
    cv::Mat grey;
    CaptureGrey(area, nullptr, grey);
    const std::string screenPath = (dir / ("s" + std::to_string(i) + ".pgm")).string();
    const std::string needlePath = (dir / ("n" + std::to_string(i) + ".pgm")).string();
    cv::imwrite(screenPath, grey);
    cv::imwrite(needlePath, GreyOf(needle));
    peer.Ask("load s " + screenPath);
    peer.Ask("load n " + needlePath);
    const std::string request = "match s n 1";
    peer.Ask(request);  // untimed
    std::vector<double> coldRatios, warmRatios, colds, warms, peers;
    int ourX = -1, ourY = -1, peerX = -1, peerY = -1;
    bool ran = true;
    for (int r = 0; r < rounds && ran; ++r) {
      double cold = 0, warm = 0, theirs = 0;
      auto oursSide = [&] {
        std::string text;
        ran = kxbench::RunProgram({self, "--step", dir.string(), std::to_string(i)}, text) && ran;
        std::istringstream fields(text);
        ran = static_cast<bool>(fields >> cold >> warm >> ourX >> ourY) && ran;
      };
      auto peerSide = [&] {
        std::istringstream fields(peer.Ask(request));
        double best = 0, wall = 0;
        fields >> peerX >> peerY >> best >> wall >> theirs;
        if (std::round(best * 100.0) / 100.0 < kConfidence) peerX = peerY = -1;
      };
      kxbench::InTurn(r, oursSide, peerSide);
      coldRatios.push_back(theirs > 0 ? cold / theirs : 1e9);
      warmRatios.push_back(theirs > 0 ? warm / theirs : 1e9);
      colds.push_back(cold * 1e3);
      warms.push_back(warm * 1e3);
      peers.push_back(theirs * 1e3);
    }
    if (!ran) {
      std::printf("%-26s our side did not run\n", c.name);
      allSame = false;
      continue;
    }
    const auto answer = [](int x, int y) {
      return x < 0 ? std::string("absent") : std::to_string(x) + "," + std::to_string(y);
    };
    const bool same = SameAnswer(grey, needle.size(), ourX, ourY, peerX, peerY);
    const double cold = Median(coldRatios), warm = Median(warmRatios);
    const bool met = same && cold <= kGoal && warm <= kGoal;
    allSame = allSame && same;
    if (cold > worstCold) {
      worstCold = cold;
      worstColdCase = c.name;
    }
    if (warm > worstWarm) {
      worstWarm = warm;
      worstWarmCase = c.name;
    }
    std::printf("%-26s %-10s %-10s %9.2f %9.2f %9.2f %7.3f %7.3f %s%s\n", c.name,
                answer(ourX, ourY).c_str(), answer(peerX, peerY).c_str(), Median(colds),
                Median(warms), Median(peers), cold, warm, met ? "met" : "NOT MET",
                same ? "" : " (answers differ)");
  }
  if (allSame) {
    kxbench::PrintGoal("template engine's whole step, cold, at most one-thread OpenCV's locate (worst: " +
                           worstColdCase + ")", worstCold, 1, kGoal);
    kxbench::PrintGoal("template engine's whole step, warm, at most one-thread OpenCV's locate (worst: " +
                           worstWarmCase + ")", worstWarm, 1, kGoal);
  } else {
    std::printf("goal template engine's whole step at most one-thread OpenCV's locate: NOT MET (answers differ)\n");
  }
  plat::SetDesktop(nullptr);
  // "keep" after the rounds leaves the case files for a look at our side alone (--step).
  if (argc > 2 && std::strcmp(argv[2], "keep") == 0) {
    std::printf("the case files are kept in %s\n", dir.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
