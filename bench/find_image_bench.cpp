// The template engine (find-image with usecv="1") against one-thread OpenCV in Python on the
// same grey pixels: the bench's grey screens and needles go to a resident Python child
// (bench/find_image_locate.py, cv2.setNumThreads(1), cv2.matchTemplate with TM_CCOEFF_NORMED
// and minMaxLoc) and both sides run on one thread (cv::setNumThreads(1) here too). Our side is
// one pass of the engine over a changed screen: the search image set and the prepared template
// matched (the template is prepared once per call of the engine; its preparation is printed
// beside). The rounds interleave the two sides, alternating which goes first; each side is
// timed by its own clock around the matches only, and the goal is the median of the ratios
// within the rounds. The answers of both sides, and of the whole-image OpenCV match in this
// process, are checked to agree. Also the cost of an unchanged pass (capture and comparison
// with the previous capture), which is all that a pass over a static screen costs.
//
// usage: find_image_bench [rounds]   (prints "skip" when python3-opencv is absent)
#include "recognition/find_image/find_image_command.h"
#include "recognition/image_utils.h"
#include "recognition/find_image/find_image_template.h"

#include "platform/desktop.h"
#include "platform/sim/sim_desktop.h"

#include "bench_goal.h"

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
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef KX_BENCH_DIR
#define KX_BENCH_DIR "bench"
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kGoal = 1.1;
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

// The resident Python peer (find_image_locate.py), spoken to over two pipes.
class Peer {
 public:
  bool Start() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl("/usr/bin/python3", "python3", KX_BENCH_DIR "/find_image_locate.py", nullptr);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_in = fdopen(fromChild[0], "r");
    m_out = fdopen(toChild[1], "w");
    m_first = Ask("");
    return m_pid > 0 && m_in != nullptr && m_out != nullptr;
  }
  // The first line of the child: "ready", or "SKIP ..." when it cannot run.
  const std::string& First() const { return m_first; }
  // Sends a request (none when empty) and returns the line of the answer.
  std::string Ask(const std::string& request) {
    if (!request.empty()) {
      std::fputs((request + "\n").c_str(), m_out);
      std::fflush(m_out);
    }
    char line[512];
    if (std::fgets(line, sizeof line, m_in) == nullptr) return {};
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }
  ~Peer() {
    if (m_out != nullptr) {
      std::fputs("quit\n", m_out);
      std::fclose(m_out);
    }
    if (m_in != nullptr) std::fclose(m_in);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
  std::string m_first;
};

struct Case {
  std::string name;
  const cv::Mat* screen;  // BGR
  std::string screenName;
  cv::Mat needle;  // BGR
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  cv::setNumThreads(1);
  Peer peer;
  if (!peer.Start() || peer.First() != "ready") {
    std::printf("find_image_bench: skip: %s\n",
                peer.First().empty() ? "the Python peer did not start" : peer.First().c_str());
    return 0;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kx-find-image-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  // Two screens, needles cut from them (present) and one cut from noise (absent).
  const cv::Mat a = Screen(1), b = Screen(2), other = Noise(200, 100);
  const struct {
    const char* name;
    const cv::Mat* screen;
    const char* screenName;
    const cv::Mat* source;
    cv::Rect cut;
  } cuts[] = {{"icon 56x56", &a, "a", &a, {12, 192, 56, 56}},
              {"button 80x28", &a, "a", &a, {1020, 570, 80, 28}},
              {"dialog 240x80", &b, "b", &b, {910, 500, 240, 80}},
              {"absent 120x40", &b, "b", &other, {10, 10, 120, 40}}};
  std::vector<Case> cases;
  for (const auto& c : cuts) cases.push_back({c.name, c.screen, c.screenName, (*c.source)(c.cut).clone()});

  plat::sim::SimDesktop desktop;
  plat::SetDesktop(&desktop);
  const SearchArea area{0, kW, 0, kH};
  auto show = [&](const cv::Mat& screen) {
    cv::Mat bgra;
    cv::cvtColor(screen, bgra, cv::COLOR_BGR2BGRA);
    plat::Image image(kW, kH);
    std::memcpy(image.bgra.data(), bgra.data, image.bgra.size());
    desktop.SetScreen(image);
  };
  // The grey pixels both sides search: the engine's own capture of each screen, and its grey
  // of each needle, handed to the peer as PGM files (read back byte for byte).
  for (const auto& [name, screen] : {std::pair<std::string, const cv::Mat*>{"a", &a}, {"b", &b}}) {
    show(*screen);
    cv::Mat grey;
    CaptureGrey(area, nullptr, grey);
    const std::string path = (dir / (name + ".pgm")).string();
    cv::imwrite(path, grey);
    peer.Ask("load " + name + " " + path);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = (dir / ("n" + std::to_string(i) + ".pgm")).string();
    cv::imwrite(path, GreyOf(cases[i].needle));
    peer.Ask("load n" + std::to_string(i) + " " + path);
  }

  std::printf("find_image_bench: %d interleaved rounds, one thread each side; the goal: our pass "
              "at most %.1f times one-thread OpenCV, with the same answers\n", rounds, kGoal);
  std::printf("%-16s %-10s %-10s %10s %10s %8s %8s %8s %s\n", "needle", "ours", "opencv",
              "ours ms", "opencv ms", "full ms", "prep ms", "ratio", "goal");
  bool allSame = true;
  double worst = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    show(*c.screen);
    cv::Mat grey;
    CaptureGrey(area, nullptr, grey);
    const cv::Mat templateGrey = GreyOf(c.needle);
    GreyTemplate prepared(templateGrey);
    GreySearch search;  // the engine keeps one for all passes of a call
    int32_t x = -1, y = -1;
    bool found = false;
    auto pass = [&] {
      x = y = -1;
      search.SetImage(grey);
      found = search.Match(prepared, kConfidence, x, y, nullptr);
    };
    pass();  // untimed: the template's spectrum for this size, as after the first pass
    const auto start = std::chrono::steady_clock::now();
    pass();
    const double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int calls = std::max(1, static_cast<int>(0.03 / std::max(once, 1e-6)));
    const std::string request = "match " + c.screenName + " n" + std::to_string(i) + " " + std::to_string(calls);
    peer.Ask(request);  // untimed round of the peer
    std::vector<double> ratios, oursTimes, peerTimes;
    std::string peerAnswer;
    for (int r = 0; r < rounds; ++r) {
      double ours = 0, theirs = 0;
      auto oursSide = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < calls; ++k) pass();
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
      };
      auto peerSide = [&] {
        std::istringstream fields(peer.Ask(request));
        int px = -1, py = -1;
        double best = 0;
        fields >> px >> py >> best >> theirs;
        const bool peerFound = std::round(best * 100.0) / 100.0 >= kConfidence;
        peerAnswer = peerFound ? std::to_string(px) + "," + std::to_string(py) : "absent";
      };
      kxbench::InTurn(r, oursSide, peerSide);
      ratios.push_back(theirs > 0 ? ours / theirs : 1e9);
      oursTimes.push_back(ours * 1e3);
      peerTimes.push_back(theirs * 1e3);
    }
    const double preparation = MedianMs(5, [&] {
      GreyTemplate fresh(templateGrey);
      int32_t fx = 0, fy = 0;
      search.SetImage(grey);
      search.Match(fresh, kConfidence, fx, fy, nullptr);
    }) - Median(oursTimes);
    int32_t fullX = -1, fullY = -1;
    bool fullFound = false;
    const double full = MedianMs(3, [&] {
      fullFound = MatchTemplateGrey(templateGrey, grey, kConfidence, fullX, fullY, nullptr);
    });
    const std::string ourAnswer = found ? std::to_string(x) + "," + std::to_string(y) : "absent";
    const std::string fullAnswer =
        fullFound ? std::to_string(fullX) + "," + std::to_string(fullY) : "absent";
    const bool same = ourAnswer == peerAnswer && ourAnswer == fullAnswer;
    const double ratio = Median(ratios);
    const bool met = same && ratio <= kGoal;
    allSame = allSame && same;
    worst = std::max(worst, ratio);
    std::printf("%-16s %-10s %-10s %10.2f %10.2f %8.2f %8.2f %8.3f %s%s\n", c.name.c_str(),
                ourAnswer.c_str(), peerAnswer.c_str(), Median(oursTimes), Median(peerTimes), full,
                preparation, ratio, met ? "met" : "NOT MET", same ? "" : " (answers differ)");
  }

  // An unchanged pass: the capture and its comparison with the previous one, no search.
  show(a);
  cv::Mat previous;
  CaptureGrey(area, nullptr, previous);
  const double unchanged = MedianMs(rounds, [&] {
    cv::Mat grey;
    CaptureGrey(area, nullptr, grey);
    if (!SameGrey(previous, grey)) std::abort();
  });
  GreyTemplate templateGrey(GreyOf(cases[1].needle));
  GreySearch search;
  const double searched = MedianMs(rounds, [&] {
    cv::Mat g;
    CaptureGrey(area, nullptr, g);
    int32_t x = 0, y = 0;
    search.SetImage(g);
    search.Match(templateGrey, kConfidence, x, y, nullptr);
  });
  std::printf("unchanged pass (capture + comparison): %.2f ms = %.2f of a searched pass (%.2f ms)\n",
              unchanged, unchanged / searched, searched);
  if (allSame) {
    kxbench::PrintGoal("template engine at most 1.1x one-thread OpenCV (the slowest needle)", worst, 1, kGoal);
  } else {
    std::printf("goal template engine at most 1.1x one-thread OpenCV: NOT MET (answers differ)\n");
  }
  plat::SetDesktop(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
