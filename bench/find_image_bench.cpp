// The template engine's pass against the way the common Python screen-automation libraries
// locate an image (bench/find_image_locate.py: cv2.imread of the needle, grey pictures,
// cv2.matchTemplate with TM_CCOEFF_NORMED, minMaxLoc, the best score against the
// confidence), in one run on the same 1920 x 1080 screens and needles. Our pass is what the
// engine does per capture: the grey capture of the area from the desktop and the match of the
// template (loaded and prepared once per call of the engine, as the engine does; the cost of
// that preparation is printed beside); each side is timed by its own clock around the locate
// only. The "full" column is the whole-image OpenCV match the engine used before, for scale. Also the cost of an unchanged pass (capture and comparison
// with the previous capture), which is all that a pass over a static screen costs.
//
// usage: find_image_bench [repetitions]   (prints "skip" when python3-opencv is absent)
#include "recognition/find_image/find_image_command.h"
#include "recognition/image_utils.h"
#include "recognition/find_image/find_image_template.h"

#include "platform/desktop.h"
#include "platform/sim/sim_desktop.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef KX_BENCH_DIR
#define KX_BENCH_DIR "bench"
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kGoal = 2.0;
constexpr double kConfidence = 0.8;  // line percentage 20

// A desktop-like screen: windows with title bars, text-like rows of glyphs, buttons, icons.
cv::Mat Screen(uint32_t seed) {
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
  cv::putText(m, seed == 1 ? "Save changes?" : "Delete the file?", {dialog.x + 16, dialog.y + 60},
              cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(dialog.x + 120, dialog.y + 90, 80, 28), cv::Scalar(0xE1, 0xE1, 0xE1),
                cv::FILLED);
  cv::putText(m, "OK", {dialog.x + 148, dialog.y + 110}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  return m;
}

// A needle that matches nothing: grey noise.
cv::Mat Noise(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double MedianMs(int repetitions, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(times);
}

struct Case {
  std::string name;
  cv::Mat screen;   // BGR
  cv::Mat needle;   // BGR
  std::string needlePath;
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (std::system("/usr/bin/python3 -c 'import cv2' 2>/dev/null") != 0) {
    std::printf("find_image_bench: skip: python3-opencv is not installed for /usr/bin/python3\n");
    return 0;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kx-find-image-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  // Two screens, needles cut from them (present) and one cut from a third screen (absent).
  std::vector<Case> cases;
  const cv::Mat a = Screen(1), b = Screen(2), other = Noise(200, 100);
  const struct {
    const char* name;
    const cv::Mat* screen;
    const cv::Mat* source;
    cv::Rect cut;
  } cuts[] = {{"icon 56x56", &a, &a, {12, 192, 56, 56}},
              {"button 80x28", &a, &a, {1020, 570, 80, 28}},
              {"dialog 240x80", &b, &b, {910, 500, 240, 80}},
              {"absent 120x40", &b, &other, {10, 10, 120, 40}}};
  for (const auto& c : cuts) {
    Case item{c.name, *c.screen, (*c.source)(c.cut).clone(), (dir / (std::string("n") +
                                                                    std::to_string(cases.size()) + ".png")).string()};
    cv::imwrite(item.needlePath, item.needle);
    cases.push_back(item);
  }
  cv::imwrite((dir / "a.png").string(), a);
  cv::imwrite((dir / "b.png").string(), b);

  // The Python side, one process per screen; its lines: needle found x y median-ms.
  std::map<std::string, std::vector<std::string>> peer;
  for (const char* screenName : {"a", "b"}) {
    std::string command = "/usr/bin/python3 " KX_BENCH_DIR "/find_image_locate.py " +
                          (dir / (std::string(screenName) + ".png")).string() + " " +
                          std::to_string(kConfidence) + " " + std::to_string(repetitions);
    for (const Case& c : cases) {
      if ((c.screen.data == a.data) == (std::string(screenName) == "a")) command += " " + c.needlePath;
    }
    const std::string out = (dir / "peer.txt").string();
    if (std::system((command + " > " + out).c_str()) != 0) {
      std::printf("find_image_bench: the Python peer failed: %s\n", command.c_str());
      return 1;
    }
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SKIP", 0) == 0) {
        std::printf("find_image_bench: skip: %s\n", line.c_str());
        return 0;
      }
      std::istringstream fields(line);
      std::string path, found, x, y, ms;
      fields >> path >> found >> x >> y >> ms;
      peer[path] = {found, x, y, ms};
    }
  }

  plat::sim::SimDesktop desktop;
  plat::SetDesktop(&desktop);
  std::printf("find_image_bench: %d repetitions, medians; the goal: our pass at least %.0f times "
              "faster than the Python locate, with the same answers\n",
              repetitions, kGoal);
  std::printf("%-16s %-14s %-14s %10s %10s %8s %8s %8s %s\n", "needle", "ours", "python",
              "ours ms", "python ms", "full ms", "prep ms", "ratio", "goal");
  bool allMet = true;
  const SearchArea area{0, kW, 0, kH};
  // One untimed pass first: the first screen-sized buffers of a process fault in fresh pages
  // (until the allocator keeps such blocks), which a running player has long paid; the Python
  // side times a warm interpreter too.
  {
    cv::Mat bgra;
    cv::cvtColor(cases[0].screen, bgra, cv::COLOR_BGR2BGRA);
    plat::Image image(kW, kH);
    std::memcpy(image.bgra.data(), bgra.data, image.bgra.size());
    desktop.SetScreen(image);
    GreyTemplate warm(GreyOf(cases[0].needle));
    GreySearch search;
    for (int i = 0; i < 2; ++i) {
      cv::Mat grey;
      CaptureGrey(area, nullptr, grey);
      int32_t x = 0, y = 0;
      search.SetImage(grey);
      search.Match(warm, kConfidence, x, y, nullptr);
    }
  }
  for (const Case& c : cases) {
    cv::Mat bgra;
    cv::cvtColor(c.screen, bgra, cv::COLOR_BGR2BGRA);
    plat::Image image(kW, kH);
    std::memcpy(image.bgra.data(), bgra.data, image.bgra.size());
    desktop.SetScreen(image);
    const cv::Mat templateGrey = GreyOf(cv::imread(c.needlePath, cv::IMREAD_COLOR));
    GreyTemplate prepared(templateGrey);
    GreySearch search;  // the engine keeps one for all passes of a call
    int32_t x = -1, y = -1;
    bool found = false;
    const double ours = MedianMs(repetitions, [&] {
      cv::Mat grey;
      CaptureGrey(area, nullptr, grey);
      x = y = -1;
      search.SetImage(grey);
      found = search.Match(prepared, kConfidence, x, y, nullptr);
    });
    const double preparation = MedianMs(repetitions, [&] {
      cv::Mat grey;
      CaptureGrey(area, nullptr, grey);
      GreyTemplate fresh(templateGrey);
      int32_t fx = 0, fy = 0;
      search.SetImage(grey);
      search.Match(fresh, kConfidence, fx, fy, nullptr);
    }) - ours;
    int32_t fullX = -1, fullY = -1;
    bool fullFound = false;
    const double full = MedianMs(repetitions, [&] {
      cv::Mat grey;
      CaptureGrey(area, nullptr, grey);
      fullFound = MatchTemplateGrey(templateGrey, grey, kConfidence, fullX, fullY, nullptr);
    });
    const std::vector<std::string>& theirs = peer[c.needlePath];
    if (theirs.size() != 4) {
      std::printf("%-16s the Python peer gave no answer\n", c.name.c_str());
      allMet = false;
      continue;
    }
    const std::string ourAnswer = found ? std::to_string(x) + "," + std::to_string(y) : "absent";
    const std::string theirAnswer = theirs[0] == "1" ? theirs[1] + "," + theirs[2] : "absent";
    const double python = std::atof(theirs[3].c_str());
    const double ratio = python / ours;
    const std::string fullAnswer =
        fullFound ? std::to_string(fullX) + "," + std::to_string(fullY) : "absent";
    const bool same = ourAnswer == theirAnswer && ourAnswer == fullAnswer;
    const bool met = same && ratio >= kGoal;
    allMet = allMet && met;
    std::printf("%-16s %-14s %-14s %10.2f %10.2f %8.2f %8.2f %7.2fx %s%s\n", c.name.c_str(),
                ourAnswer.c_str(), theirAnswer.c_str(), ours, python, full, preparation, ratio,
                met ? "met" : "NOT MET", same ? "" : " (answers differ)");
  }

  // An unchanged pass: the capture and its comparison with the previous one, no search.
  cv::Mat previous;
  CaptureGrey(area, nullptr, previous);
  const double unchanged = MedianMs(repetitions, [&] {
    cv::Mat grey;
    CaptureGrey(area, nullptr, grey);
    if (!SameGrey(previous, grey)) std::abort();
  });
  cv::Mat grey;
  CaptureGrey(area, nullptr, grey);
  GreyTemplate templateGrey(GreyOf(cases[1].needle));
  GreySearch search;
  const double searched = MedianMs(repetitions, [&] {
    cv::Mat g;
    CaptureGrey(area, nullptr, g);
    int32_t x = 0, y = 0;
    search.SetImage(g);
    search.Match(templateGrey, kConfidence, x, y, nullptr);
  });
  std::printf("unchanged pass (capture + comparison): %.2f ms = %.2f of a searched pass (%.2f ms)\n",
              unchanged, unchanged / searched, searched);
  std::printf("goal overall: %s\n", allMet ? "met" : "NOT MET");
  plat::SetDesktop(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
