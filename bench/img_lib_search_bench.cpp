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

void BM_Search(benchmark::State& state, Search search, std::string haystack, std::string needle, bool hint) {
  Images& s = Scene(haystack);
  const ImgLibImage& n = *s.needles.at(needle);
  const auto where = s.where.find(needle);
  const bool present = where != s.where.end();
  const int hx = hint ? (present ? where->second.x : 700) : 0;
  const int hy = hint ? (present ? where->second.y : 300) : 0;
  int x = 0, y = 0;
  const bool found = RunSearch(search, n, s.hay, hx, hy, x, y);
  // The binary and percent searches compare black-and-white planes, which may hold the needle
  // in more than one place; the grey searches must find exactly the cut-out.
  const bool grey = search == Search::Exact || search == Search::Tolerance;
  const bool mustFind = present || ((haystack == "uniform" || IsPeriodic(haystack)) &&
                                     needle.find("present") != std::string::npos);
  if (mustFind && !found) {
    state.SkipWithError("needle not found");
    return;
  }
  if (present && grey && (x != where->second.x || y != where->second.y)) {
    state.SkipWithError("needle found in the wrong place");
    return;
  }
  if (!mustFind && search == Search::Exact && found) {
    state.SkipWithError("absent needle found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunSearch(search, n, s.hay, hx, hy, x, y));
  }
}

void BM_OpenCv(benchmark::State& state, int method, std::string haystack, std::string needle) {
  Images& s = Scene(haystack);
  const cv::Mat& n = s.needleGrey.at(needle);
  cv::Mat result;
  double lo = 0, hi = 0;
  cv::Point loAt, hiAt;
  cv::matchTemplate(s.hayGrey, n, result, method);
  cv::minMaxLoc(result, &lo, &hi, &loAt, &hiAt);
  const auto where = s.where.find(needle);
  if (where != s.where.end() && method == cv::TM_SQDIFF && loAt != where->second) {
    state.SkipWithError("OpenCV finds the needle elsewhere");
    return;
  }
  for (auto _ : state) {
    cv::matchTemplate(s.hayGrey, n, result, method);
    cv::minMaxLoc(result, &lo, &hi, &loAt, &hiAt);
    benchmark::DoNotOptimize(loAt);
    benchmark::DoNotOptimize(hiAt);
  }
}

// The grey plane of a full UI-like screen: ImgLib's conversion of every row against
// cv::cvtColor on the same pixels, both into buffers made before the timing; each side's result
// is checked first (ImgLib's against its pixel rule, OpenCV's against its own formula).
void BM_GreyImgLib(benchmark::State& state) {
  const cv::Mat screen = UiScreen(7);
  std::vector<uint8_t> grey(size_t{kScreenW} * kScreenH);
  auto convert = [&] {
    for (int y = 0; y < kScreenH; ++y) {
      ImgLib::GreyRow(screen.ptr(y), kScreenW, grey.data() + size_t{kScreenW} * y);
    }
  };
  convert();
  for (int y = 0; y < kScreenH; y += 7) {
    for (int x = 0; x < kScreenW; x += 3) {
      const cv::Vec3b p = screen.at<cv::Vec3b>(y, x);
      if (grey[size_t{kScreenW} * y + x] != ImgLib::GreyValue(p[0], p[1], p[2])) {
        state.SkipWithError("wrong grey value");
        return;
      }
    }
  }
  for (auto _ : state) {
    convert();
    benchmark::DoNotOptimize(grey.data());
  }
}

void BM_GreyOpenCv(benchmark::State& state) {
  const cv::Mat screen = UiScreen(7);
  cv::Mat grey(kScreenH, kScreenW, CV_8UC1);
  cv::cvtColor(screen, grey, cv::COLOR_BGR2GRAY);
  const cv::Vec3b p = screen.at<cv::Vec3b>(500, 500);
  if (std::abs(grey.at<uint8_t>(500, 500) - (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2])) > 1) {
    state.SkipWithError("wrong grey value");
    return;
  }
  for (auto _ : state) {
    cv::cvtColor(screen, grey, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(grey.data);
  }
}

const char* kSearchNames[] = {"exact", "binary", "tolerance", "percent"};
const char* kHaystacks[] = {"ui", "uniform", "stripes", "checker"};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // our searches run on one thread; so does the peer
  auto add = [](benchmark::internal::Benchmark* b) {
    kxbench::Repeated(b, 3)->Unit(benchmark::kMillisecond)->MinTime(0.05);
  };
  for (const char* hay : kHaystacks) {
    for (const NeedleSize& n : kNeedles) {
      for (const char* presence : {"present", "absent"}) {
        const std::string needle = std::string(n.name) + "/" + presence;
        const std::string base = std::string(hay) + "/" + needle;
        add(benchmark::RegisterBenchmark(("OpenCv/sqdiff/" + base).c_str(), BM_OpenCv, cv::TM_SQDIFF, hay, needle));
        add(benchmark::RegisterBenchmark(("OpenCv/ccoeff_normed/" + base).c_str(), BM_OpenCv,
                                         cv::TM_CCOEFF_NORMED, hay, needle));
        for (int search = 0; search < 4; ++search) {
          for (bool hint : {false, true}) {
            const std::string name = std::string("ImgLib/") + kSearchNames[search] + "/" + base +
                                     (hint ? "/hint" : "/nohint");
            add(benchmark::RegisterBenchmark(name.c_str(), BM_Search, static_cast<Search>(search), hay,
                                             needle, hint));
          }
        }
      }
    }
  }
  add(benchmark::RegisterBenchmark("Grey/ImgLib", BM_GreyImgLib));
  add(benchmark::RegisterBenchmark("Grey/OpenCv", BM_GreyOpenCv));
  benchmark::Initialize(&argc, argv);
  kxbench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMedian time of each search as a ratio to OpenCV matchTemplate on the same images "
              "(below 1: faster than OpenCV)\n");
  std::printf("%-44s %10s %14s\n", "search", "/ SQDIFF", "/ CCOEFF_NORM");
  // The worst ratio to TM_CCOEFF_NORMED of each search over every screen, needle and hint.
  std::map<std::string, std::pair<double, std::string>> worst;
  for (const auto& [name, time] : reporter.median) {
    if (name.rfind("ImgLib/", 0) != 0) continue;
    const std::string search = name.substr(7, name.find('/', 7) - 7);
    const std::string rest = name.substr(name.find('/', 7) + 1);     // hay/size/presence/hint
    const std::string base = rest.substr(0, rest.rfind('/'));        // hay/size/presence
    const double sq = reporter.Seconds("OpenCv/sqdiff/" + base);
    const double cc = reporter.Seconds("OpenCv/ccoeff_normed/" + base);
    if (sq <= 0 || cc <= 0) continue;
    std::printf("%-44s %10.4f %14.4f\n", name.substr(7).c_str(), time / sq, time / cc);
    auto& w = worst[search];
    if (time / cc > w.first) w = {time / cc, rest};
  }
  std::printf("\n");
  bool all = true;
  for (const auto& [search, limit] : std::map<std::string, double>{
           {"exact", 0.25}, {"tolerance", 1.0}, {"percent", 1.0}}) {
    const auto w = worst.find(search);
    if (w == worst.end()) {
      all = kxbench::PrintGoal(search + " search on every screen", -1, 1, limit) && all;
      continue;
    }
    const std::string what = search + " search, worst screen (" + w->second.second + "), <= " +
                             (limit < 1 ? "1/4 of " : "") + "TM_CCOEFF_NORMED's time";
    all = kxbench::PrintGoal(what, w->second.first, 1.0, limit) && all;
  }
  all = kxbench::PrintGoal("grey image of a full screen <= cv::cvtColor's time", reporter.Seconds("Grey/ImgLib"),
                           reporter.Seconds("Grey/OpenCv"), 1.0) && all;
  benchmark::Shutdown();
  return 0;
}
