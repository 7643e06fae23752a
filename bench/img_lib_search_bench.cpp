// The four ImgLib bitmap searches beside OpenCV's matchTemplate (TM_SQDIFF and
// TM_CCOEFF_NORMED with minMaxLoc, on the grey plane), on 1920 x 1080 haystacks: a UI-like
// synthetic screen, a uniform one, 1-pixel stripes and a 1-pixel checkerboard; needles 16x16,
// 64x32 and 200x100, present and absent; no hint and an exact hint. Both sides search the same
// grey pixels on one thread, results are checked before timing, and every case runs three
// repetitions whose median is kept. After the run each search's time is printed as a ratio to
// OpenCV's on the same images, then the goals: the exact search at most a quarter of
// TM_CCOEFF_NORMED's time on every case, the tolerance and percent searches at most its time,
// and the grey plane of a screen at most cv::cvtColor's time.
#include "core/desk/img_lib.h"

#include "bench_goal.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
constexpr int kNo = -1;

struct NeedleSize {
  int w, h;
  const char* name;
};
constexpr NeedleSize kNeedles[] = {{16, 16, "16x16"}, {64, 32, "64x32"}, {200, 100, "200x100"}};

// A desktop-like picture: a light background, windows with title bars and borders, buttons,
// text-like glyph rows, icons and a gradient.
cv::Mat UiScreen(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cv::Mat m(kScreenH, kScreenW, CV_8UC3, cv::Scalar(0xF0, 0xF0, 0xF0));
  cv::rectangle(m, cv::Rect(0, kScreenH - 40, kScreenW, 40), cv::Scalar(0x30, 0x30, 0x30), cv::FILLED);
  for (int w = 0; w < 9; ++w) {
    const cv::Rect r(pick(0, 1500), pick(0, 700), pick(300, 900), pick(200, 500));
    cv::rectangle(m, r, cv::Scalar(0xFF, 0xFF, 0xFF), cv::FILLED);
    cv::rectangle(m, r, cv::Scalar(0x80, 0x80, 0x80), 1);
    const cv::Rect title(r.x, r.y, r.width, 28);
    for (int x = 0; x < title.width && title.x + x < kScreenW; ++x) {
      cv::line(m, {title.x + x, title.y}, {title.x + x, title.y + 27},
               cv::Scalar(0xC0 - x * 0x40 / std::max(1, title.width), 0x70, 0x20), 1);
    }
    // Text lines: small glyph boxes of dark pixels.
    for (int line = r.y + 40; line + 12 < r.y + r.height; line += 18) {
      int x = r.x + 10;
      while (x + 8 < r.x + r.width - 10) {
        const int word = pick(2, 9);
        for (int g = 0; g < word && x + 8 < r.x + r.width - 10; ++g, x += 8) {
          for (int p = 0; p < 14; ++p) {
            const int gx = x + pick(0, 5), gy = line + pick(0, 10);
            if (gx < kScreenW && gy < kScreenH) m.at<cv::Vec3b>(gy, gx) = cv::Vec3b(0x20, 0x20, 0x20);
          }
        }
        x += 8;
      }
    }
    // Buttons.
    for (int b = 0; b < 3; ++b) {
      const cv::Rect button(r.x + 20 + b * 110, r.y + r.height - 40, 90, 26);
      cv::rectangle(m, button, cv::Scalar(0xE1, 0xE1, 0xE1), cv::FILLED);
      cv::rectangle(m, button, cv::Scalar(0xAD, 0xAD, 0xAD), 1);
    }
  }
  // Desktop icons.
  for (int i = 0; i < 12; ++i) {
    const cv::Rect icon(10, 10 + i * 80, 48, 48);
    cv::rectangle(m, icon, cv::Scalar(pick(0, 255), pick(0, 255), pick(0, 255)), cv::FILLED);
    cv::circle(m, {34, 34 + i * 80}, 12, cv::Scalar(pick(0, 255), pick(0, 255), pick(0, 255)), cv::FILLED);
  }
  return m;
}

struct Images {
  ImgLibImage hay;
  cv::Mat hayGrey;  // the grey plane, top-down
  std::map<std::string, std::unique_ptr<ImgLibImage>> needles;
  std::map<std::string, cv::Mat> needleGrey;
  std::map<std::string, cv::Point> where;  // present needles only
};

void Load(ImgLibImage& image, const cv::Mat& bgr) {
  ImgLib::FillFromBgr(&image, bgr.data, static_cast<uint32_t>(bgr.cols), static_cast<uint32_t>(bgr.rows),
                      bgr.step, false, true, 128);
}

cv::Mat GreyPlane(const ImgLibImage& image) {
  cv::Mat m(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC1);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(m.ptr(static_cast<int>(y)), image.grey.get() + size_t{image.height - 1 - y} * image.greyStride,
                image.width);
  }
  return m;
}

// A place on the screen where a needle of that size has detail and occurs only once.
cv::Point DetailedUniquePlace(const cv::Mat& grey, const NeedleSize& n) {
  for (int y = 200; y + n.h < kScreenH; y += 37) {
    for (int x = 300; x + n.w < kScreenW; x += 53) {
      const cv::Mat cut = grey(cv::Rect(x, y, n.w, n.h));
      cv::Scalar mean, deviation;
      cv::meanStdDev(cut, mean, deviation);
      if (deviation[0] < 40) continue;
      cv::Mat result;
      cv::matchTemplate(grey, cut, result, cv::TM_SQDIFF);
      if (cv::countNonZero(result < 0.5) == 1) return {x, y};
    }
  }
  return {0, 0};
}

// A periodic screen: 1-pixel vertical stripes, or a checkerboard of 1-pixel squares, of a dark
// and a light grey.
cv::Mat PeriodicScreen(bool checkerboard) {
  cv::Mat m(kScreenH, kScreenW, CV_8UC3);
  for (int y = 0; y < kScreenH; ++y) {
    for (int x = 0; x < kScreenW; ++x) {
      const bool dark = checkerboard ? (x + y) % 2 == 0 : x % 2 == 0;
      m.at<cv::Vec3b>(y, x) = dark ? cv::Vec3b(0x20, 0x20, 0x20) : cv::Vec3b(0xF0, 0xF0, 0xF0);
    }
  }
  return m;
}

// A cut of a periodic screen with a small square of another grey in its middle: the pattern
// matches around it everywhere, the square nowhere.
cv::Mat PeriodicWithDefect(const cv::Mat& screen, const NeedleSize& n) {
  cv::Mat cut = screen(cv::Rect(0, 0, n.w, n.h)).clone();
  const int side = std::min(6, std::min(n.w, n.h) / 2);
  cv::rectangle(cut, cv::Rect(n.w / 2 - side / 2, n.h / 2 - side / 2, side, side),
                cv::Scalar(0x80, 0x80, 0x80), cv::FILLED);
  return cut;
}

bool IsPeriodic(const std::string& haystack) { return haystack == "stripes" || haystack == "checker"; }

// Present needles are cut from the haystack (on the uniform and periodic screens they are found
// in many places); absent ones come from another UI-like screen, or on a periodic screen are
// the pattern with a defect.
Images& Scene(const std::string& haystack) {
  static std::map<std::string, Images> scenes;
  auto it = scenes.find(haystack);
  if (it != scenes.end()) return it->second;
  Images& s = scenes[haystack];
  const cv::Mat ui = UiScreen(7);
  const cv::Mat screen = haystack == "ui"        ? ui
                         : haystack == "stripes" ? PeriodicScreen(false)
                         : haystack == "checker" ? PeriodicScreen(true)
                                                 : cv::Mat(kScreenH, kScreenW, CV_8UC3, cv::Scalar(0xF0, 0xF0, 0xF0));
  Load(s.hay, screen);
  s.hayGrey = GreyPlane(s.hay);
  ImgLibImage uiImage, otherImage;
  Load(uiImage, ui);
  const cv::Mat other = UiScreen(99);
  Load(otherImage, other);
  const cv::Mat uiGrey = GreyPlane(uiImage), otherGrey = GreyPlane(otherImage);
  for (const NeedleSize& n : kNeedles) {
    for (const char* presence : {"present", "absent"}) {
      const std::string key = std::string(n.name) + "/" + presence;
      const bool present = std::string(presence) == "present";
      auto image = std::make_unique<ImgLibImage>();
      if (IsPeriodic(haystack)) {
        Load(*image, present ? screen(cv::Rect(100, 100, n.w, n.h)).clone() : PeriodicWithDefect(screen, n));
      } else {
        const cv::Point at = DetailedUniquePlace(present ? uiGrey : otherGrey, n);
        Load(*image, (present ? screen : other)(cv::Rect(at.x, at.y, n.w, n.h)).clone());
        if (present && haystack == "ui") s.where[key] = at;
      }
      s.needleGrey[key] = GreyPlane(*image);
      s.needles[key] = std::move(image);
    }
  }
  return s;
}

enum class Search { Exact, Binary, Tolerance, Percent };

bool RunSearch(Search search, const ImgLibImage& n, const ImgLibImage& h, int hx, int hy, int& x, int& y) {
  int32_t ox = 0, oy = 0, tol = 0;
  bool found = false;
  switch (search) {
    case Search::Exact:
      found = ImgLib::searchexact(&n, &h, ox, oy, hx, hy, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo);
      break;
    case Search::Binary:
      found = ImgLib::searchbinary(&n, &h, ox, oy, hx, hy, kNo, kNo, kNo, kNo);
      break;
    case Search::Tolerance:
      found = ImgLib::searchtolerance(&n, &h, ox, oy, hx, hy, 95, tol, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo);
      break;
    case Search::Percent:
      found = ImgLib::searchpercent(&n, &h, ox, oy, hx, hy == 0 ? 0 : hy - 1, 95, kNo, kNo, kNo, kNo);
      if (found) ++oy;  // the percent search reports the row above the top edge
      break;
  }
  x = ox;
  y = oy;
  return found;
}

// The case's answer is checked before it is timed: an empty text when it is right, else what
// is wrong.
std::string CheckSearch(Search search, const std::string& haystack, const std::string& needle,
                        bool hint, int& hx, int& hy) {
  Images& s = Scene(haystack);
  const ImgLibImage& n = *s.needles.at(needle);
  const auto where = s.where.find(needle);
  const bool present = where != s.where.end();
  hx = hint ? (present ? where->second.x : 700) : 0;
  hy = hint ? (present ? where->second.y : 300) : 0;
  int x = 0, y = 0;
  const bool found = RunSearch(search, n, s.hay, hx, hy, x, y);
  // The binary and percent searches compare black-and-white planes, which may hold the needle
  // in more than one place; the grey searches must find exactly the cut-out.
  const bool grey = search == Search::Exact || search == Search::Tolerance;
  const bool mustFind = present || ((haystack == "uniform" || IsPeriodic(haystack)) &&
                                     needle.find("present") != std::string::npos);
  if (mustFind && !found) return "needle not found";
  if (present && grey && (x != where->second.x || y != where->second.y)) return "needle found in the wrong place";
  if (!mustFind && search == Search::Exact && found) return "absent needle found";
  return {};
}

std::string CheckOpenCv(const std::string& haystack, const std::string& needle) {
  Images& s = Scene(haystack);
  cv::Mat result;
  double lo = 0, hi = 0;
  cv::Point loAt, hiAt;
  cv::matchTemplate(s.hayGrey, s.needleGrey.at(needle), result, cv::TM_SQDIFF);
  cv::minMaxLoc(result, &lo, &hi, &loAt, &hiAt);
  const auto where = s.where.find(needle);
  if (where != s.where.end() && loAt != where->second) return "OpenCV finds the needle elsewhere";
  return {};
}

void OpenCvLocate(const cv::Mat& hay, const cv::Mat& needle, cv::Mat& result) {
  double lo = 0, hi = 0;
  cv::Point loAt, hiAt;
  cv::matchTemplate(hay, needle, result, cv::TM_CCOEFF_NORMED);
  cv::minMaxLoc(result, &lo, &hi, &loAt, &hiAt);
  benchmark::DoNotOptimize(hiAt);
}

// The grey plane of a full UI-like screen: ImgLib's conversion of every row against
// cv::cvtColor on the same pixels, both into buffers made before the timing; each side's result
// is checked first (ImgLib's against its pixel rule, OpenCV's against its own formula).
// Both sides' answers are checked before the timing (ImgLib's against its pixel rule, OpenCV's
// against its own formula); false when one is wrong.
bool PairGrey(kxbench::PairedMedians& out) {
  const cv::Mat screen = UiScreen(7);
  std::vector<uint8_t> grey(size_t{kScreenW} * kScreenH);
  auto convert = [&] {
    for (int y = 0; y < kScreenH; ++y) {
      ImgLib::GreyRow(screen.ptr(y), kScreenW, grey.data() + size_t{kScreenW} * y);
    }
    benchmark::DoNotOptimize(grey.data());
  };
  convert();
  for (int y = 0; y < kScreenH; y += 7) {
    for (int x = 0; x < kScreenW; x += 3) {
      const cv::Vec3b p = screen.at<cv::Vec3b>(y, x);
      if (grey[size_t{kScreenW} * y + x] != ImgLib::GreyValue(p[0], p[1], p[2])) return false;
    }
  }
  cv::Mat cvGrey(kScreenH, kScreenW, CV_8UC1);
  auto cvConvert = [&] {
    cv::cvtColor(screen, cvGrey, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(cvGrey.data);
  };
  cvConvert();
  const cv::Vec3b p = screen.at<cv::Vec3b>(500, 500);
  if (std::abs(cvGrey.at<uint8_t>(500, 500) - (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2])) > 1) return false;
  out = kxbench::MedianPaired(convert, cvConvert, 9, kxbench::Timing::kThreadCpu);
  return true;
}

const char* kSearchNames[] = {"exact", "binary", "tolerance", "percent"};

struct Variant {
  Search search;
  bool hint;
  int hx, hy;
  std::string name;   // search/screen/needle/presence/hint
  std::string where;  // screen/needle/presence/hint
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
const char* kHaystacks[] = {"ui", "uniform", "stripes", "checker"};

}  // namespace

int main() {
  cv::setNumThreads(1);  // our searches run on one thread; so does the peer
  constexpr int kRounds = 9;
  std::printf("Each search beside OpenCV's TM_CCOEFF_NORMED locate (matchTemplate and minMaxLoc) on "
              "the same images, in CPU time: %d interleaved rounds a case, the median of the rounds' "
              "ratios (below 1: faster than OpenCV)\n", kRounds);
  std::printf("%-44s %12s %12s %10s\n", "search", "ours ms", "opencv ms", "ratio");
  // The worst paired ratio of each search over every screen, needle and hint.
  std::map<std::string, std::pair<double, std::string>> worst;
  std::map<std::string, std::string> failed;
  for (const char* hay : kHaystacks) {
    for (const NeedleSize& n : kNeedles) {
      for (const char* presence : {"present", "absent"}) {
        const std::string needle = std::string(n.name) + "/" + presence;
        const std::string base = std::string(hay) + "/" + needle;
        Images& s = Scene(hay);
        const cv::Mat& hayGrey = s.hayGrey;
        const cv::Mat& needleGrey = s.needleGrey.at(needle);
        cv::Mat result;
        const std::string cvWrong = CheckOpenCv(hay, needle);
        std::vector<Variant> variants;
        for (int search = 0; search < 4; ++search) {
          for (bool hint : {false, true}) {
            const std::string name = std::string(kSearchNames[search]) + "/" + base + (hint ? "/hint" : "/nohint");
            int hx = 0, hy = 0;
            std::string wrong = CheckSearch(static_cast<Search>(search), hay, needle, hint, hx, hy);
            if (wrong.empty()) wrong = cvWrong;
            if (!wrong.empty()) {
              std::printf("%-44s %s\n", name.c_str(), wrong.c_str());
              failed[kSearchNames[search]] = name + ": " + wrong;
              continue;
            }
            variants.push_back({static_cast<Search>(search), hint, hx, hy, name, base + (hint ? "/hint" : "/nohint")});
          }
        }
        if (variants.empty()) continue;
        // Each side repeated for a few milliseconds a round; one untimed round first.
        const ImgLibImage& image = *s.needles.at(needle);
        const auto once = [&](const Variant& v) {
          int x = 0, y = 0;
          benchmark::DoNotOptimize(RunSearch(v.search, image, s.hay, v.hx, v.hy, x, y));
        };
        const auto cpuOf = [](auto f, int calls) {
          const double start = kxbench::ThreadCpuSeconds();
          for (int i = 0; i < calls; ++i) f();
          return (kxbench::ThreadCpuSeconds() - start) / calls;
        };
        const auto callsFor = [&](auto f) {
          const double t = cpuOf(f, 1);
          return t <= 0 ? 1000 : std::max(1, static_cast<int>(0.004 / t));
        };
        const int cvCalls = callsFor([&] { OpenCvLocate(hayGrey, needleGrey, result); });
        std::vector<int> calls;
        for (const Variant& v : variants) calls.push_back(callsFor([&] { once(v); }));
        std::vector<std::vector<double>> ratios(variants.size()), times(variants.size());
        std::vector<double> cvTimes;
        for (int r = 0; r < kRounds; ++r) {
          double cv = 0;
          std::vector<double> ours(variants.size());
          kxbench::InTurn(
              r, [&] { cv = cpuOf([&] { OpenCvLocate(hayGrey, needleGrey, result); }, cvCalls); },
              [&] {
                for (size_t v = 0; v < variants.size(); ++v) ours[v] = cpuOf([&] { once(variants[v]); }, calls[v]);
              });
          cvTimes.push_back(cv);
          for (size_t v = 0; v < variants.size(); ++v) {
            ratios[v].push_back(ours[v] / cv);
            times[v].push_back(ours[v]);
          }
        }
        for (size_t v = 0; v < variants.size(); ++v) {
          const double ratio = Median(ratios[v]);
          std::printf("%-44s %12.4f %12.4f %10.4f\n", variants[v].name.c_str(), Median(times[v]) * 1e3,
                      Median(cvTimes) * 1e3, ratio);
          auto& w = worst[kSearchNames[static_cast<int>(variants[v].search)]];
          if (ratio > w.first) w = {ratio, variants[v].where};
        }
      }
    }
  }
  std::printf("\n");
  for (const auto& [search, limit] : std::map<std::string, double>{
           {"exact", 0.25}, {"tolerance", 1.0}, {"percent", 1.0}}) {
    const auto w = worst.find(search);
    if (w == worst.end() || failed.count(search) != 0) {
      if (failed.count(search) != 0) std::printf("%s\n", failed[search].c_str());
      kxbench::PrintGoal(search + " search on every screen", -1, 1, limit);
      continue;
    }
    const std::string what = search + " search, worst screen (" + w->second.second + "), <= " +
                             (limit < 1 ? "1/4 of " : "") + "TM_CCOEFF_NORMED's time";
    kxbench::PrintGoal(what, w->second.first, 1.0, limit);
  }
  kxbench::PairedMedians grey;
  if (!PairGrey(grey)) {
    std::printf("grey image of a full screen: a wrong grey value\n");
    kxbench::PrintGoal("grey image of a full screen <= cv::cvtColor's time", -1, 1, 1.0);
  } else {
    std::printf("grey image of a full screen: %.3f ms; cv::cvtColor: %.3f ms\n", grey.ours * 1e3,
                grey.peer * 1e3);
    kxbench::PrintGoal("grey image of a full screen <= cv::cvtColor's time", grey.ratio, 1.0, 1.0);
  }
  return 0;
}
