// Find-word on real windows against the tesseract command as the oracle: a fixture with the
// x11 desktop on an Xvfb of its own under openbox, real applications in surroundings of their
// own, a settled capture of a part of the screen, the words the command reads there with
// their boxes, and find-word asked for each of them, one attempt, with a middle-button
// release (which the windows ignore, so one window serves all its words).
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../../core/base/log_capture.h"
#include "../../../core/script/test_host.h"
#include "../../../test_support.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "recognition/find_word.h"
#include "recognition/ocr_engine.h"
#include "x11_fixture.h"

namespace x11test {

struct OracleWord {
  std::string text;  // as find-word is asked for it
  cv::Rect box;      // screen pixels
  double confidence;
};

// A word the command read as find-word is asked for it: lower-cased, without the punctuation
// read around it; empty for a word of no letter or digit, and for one with a character outside
// ASCII unless such characters are taken (they count as letters then).
inline std::string TrimmedWord(const std::string& read, bool nonAscii) {
  size_t first = 0, last = read.size();
  while (first < last && std::ispunct(static_cast<unsigned char>(read[first]))) ++first;
  while (last > first && std::ispunct(static_cast<unsigned char>(read[last - 1]))) --last;
  std::string word = read.substr(first, last - first);
  bool alnum = false;
  for (char& c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128 && !nonAscii) return {};
    alnum = alnum || u >= 128 || std::isalnum(u) != 0;
    if (u < 128) c = static_cast<char>(std::tolower(u));
  }
  return alnum ? word : std::string();
}

// How the command reads a capture.
struct OracleReading {
  std::vector<int> scales;           // each enlargement read; their words are joined
  std::vector<std::string> options;  // the command's own, before its TSV output
  std::string (*searched)(const std::string& read);  // a word as asked for, empty: not asked
};

// Every word the command reads with a confidence of at least 80, but for those named as not to
// be asked for, with each box where the command read that word: the click may land on any.
using OracleBoxes = std::map<std::string, std::vector<cv::Rect>>;

class FindWordFixture : public DesktopFixture<> {
 protected:
  explicit FindWordFixture(const std::string& name) : m_dir(TempPath(name)) {}

  void SetUp() override {
    StartDesktop(true);
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(m_dir);
    plat::Settings::Instance().Override(plat::setting::kOcrLangs,
                                        plat::FromUtf8(kxtest::ProvisionedLangs().string()));
    m_host.m_BalloonMode = 2;
    m_host.m_pVariableManager = &m_variables;
    m_host.m_ScenarioStack.push_back(&m_scenario);
    m_parser.SetVariableManager(&m_variables);
  }
  void TearDown() override {
    ForgetOcrState(&m_host);
    m_host.m_ScenarioStack.clear();
    plat::Settings::Instance().Reload();
    Stop(m_app);
    DesktopFixture<>::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  cv::Mat Capture(const cv::Rect& area) {
    plat::Image image;
    if (!m_desktop->CaptureScreen(plat::Rect{area.x, area.y, area.br().x, area.br().y}, &image)) {
      return cv::Mat();
    }
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(image.height, image.width, CV_8UC4, image.bgra.data()), bgr,
                 cv::COLOR_BGRA2BGR);  // the captured alpha is not an opacity
    return bgr;
  }

  // The capture of the area `where` gives, once two looks 300 ms apart agree on the area and
  // on its pixels (the window manager has placed the window where it stays, the toolkit has
  // drawn it all); the area in `area`.
  cv::Mat SettledCapture(const std::function<cv::Rect()>& where, cv::Rect* area) {
    cv::Mat last, now;
    cv::Rect lastArea;
    WaitUntil(20000, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const cv::Rect looked = where();
      now = looked.area() > 0 ? Capture(looked) : cv::Mat();
      const bool same = !last.empty() && !now.empty() && looked == lastArea &&
                        now.size == last.size && cv::norm(now, last, cv::NORM_INF) == 0;
      last = now;
      lastArea = looked;
      return same;
    });
    *area = lastArea;
    return now;
  }

  // The words the tesseract command reads on the capture of the area, enlarged first as the
  // command reads the toolkits' small text best; boxes in screen pixels.
  std::vector<OracleWord> OracleWords(const cv::Mat& bgr, const cv::Rect& area,
                                      const OracleReading& reading) {
    std::vector<OracleWord> words;
    for (const int scale : reading.scales) {
      const std::string png = m_dir + "/oracle.png";
      cv::Mat enlarged;
      cv::resize(bgr, enlarged, cv::Size(), scale, scale, cv::INTER_CUBIC);
      cv::imwrite(png, enlarged);
      kxtest::SpawnSpec spec;
      spec.argv = {"tesseract",
                   png,
                   m_dir + "/oracle",
                   "--tessdata-dir",
                   kxtest::ProvisionedLangs().string() + "/eng",
                   "-l",
                   "eng"};
      spec.argv.insert(spec.argv.end(), reading.options.begin(), reading.options.end());
      spec.argv.insert(spec.argv.end(), {"-c", "tessedit_create_tsv=1"});
      // One thread: OpenMP's waiting threads crawl on a loaded machine.
      std::vector<std::string> env = kxtest::EnvironmentWithout({"OMP_THREAD_LIMIT="});
      env.push_back("OMP_THREAD_LIMIT=1");
      spec.env = env;
      spec.stderrFile = m_dir + "/tesseract.err";
      pid_t pid = kxtest::SpawnProcess(spec);
      EXPECT_GT(pid, 0) << "tesseract could not be started";
      int status = 0;
      if (pid > 0 && !kxtest::WaitProcess(pid, 60000, &status)) {
        kxtest::StopProcess(pid);
        ADD_FAILURE() << "tesseract did not end within 60 s";
      }
      EXPECT_EQ(status, 0) << ReadFile(m_dir + "/tesseract.err");
      for (const std::string& line : ReadLines(m_dir + "/oracle.tsv")) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string item; std::getline(fields, item, '\t');) f.push_back(item);
        if (f.size() < 12 || f[0] != "5" || reading.searched(f[11]).empty()) continue;
        words.push_back(
            {reading.searched(f[11]),
             cv::Rect(area.x + std::stoi(f[6]) / scale, area.y + std::stoi(f[7]) / scale,
                      (std::stoi(f[8]) + scale - 1) / scale, (std::stoi(f[9]) + scale - 1) / scale),
             std::stod(f[10])});
      }
    }
    return words;
  }

  // Find-word for the word within the area, one attempt, with the step's further attributes;
  // the cursor afterwards, or nothing.
  std::optional<plat::Point> Find(const std::string& word, const cv::Rect& area,
                                  const std::wstring& attributes = L"") {
    const std::wstring element =
        L"<command type='findtextinimage' button='middle' action='up' language='english' "
        L"timeout='0' sleeptime='0' " + attributes + L" stringtofind='" +
        plat::FromUtf8(word) + L"'><textareactrl xstart='" + std::to_wstring(area.x) + L"' xend='" +
        std::to_wstring(area.br().x - 1) + L"' ystart='" + std::to_wstring(area.y) + L"' yend='" +
        std::to_wstring(area.br().y - 1) + L"'/></command>";
    EXPECT_TRUE(m_parser.GetDocument().LoadXml(element));
    CFindWord action;
    m_parser.AttachCommand(m_parser.GetDocument().DocumentElement(), &action);
    m_desktop->SetCursorPos(0, 0);
    if (auto error = kxtest::CatchQelError([&] {
          action.LoadParameters(&m_parser, action.m_pNode);
          action.Execute(&m_host);
        })) {
      EXPECT_EQ(plat::ToUtf8(error->GetErrorText()), "Cannot find the text: \"" + word + "\"");
      return std::nullopt;
    }
    plat::Point cursor;
    m_desktop->GetCursorPos(&cursor);
    return cursor;
  }

  // Asks find-word within the area for every word the command read with a confidence of at
  // least 80, but for those in `notAsked`, and expects each found at a point inside one of the
  // command's boxes for it, give or take 3 pixels; the words asked, with their boxes.
  OracleBoxes ExpectEveryWordFound(const std::vector<OracleWord>& oracle, const cv::Rect& area,
                                   const std::vector<std::string>& notAsked = {}) {
    OracleBoxes boxes;
    for (const OracleWord& o : oracle) {
      const bool skipped = std::find(notAsked.begin(), notAsked.end(), o.text) != notAsked.end();
      if (o.confidence >= 80 && !skipped) boxes[o.text];
    }
    for (const OracleWord& o : oracle) {
      if (boxes.count(o.text)) boxes[o.text].push_back(o.box);
    }
    constexpr int kSlack = 3;
    for (const auto& [word, where] : boxes) {
      const std::optional<plat::Point> found = Find(word, area);
      if (!found) {
        ADD_FAILURE() << "\"" << word << "\" not found";
        continue;
      }
      bool inside = false;
      for (const cv::Rect& box : where) {
        inside = inside || (found->x >= box.x - kSlack && found->x < box.br().x + kSlack &&
                            found->y >= box.y - kSlack && found->y < box.br().y + kSlack);
      }
      EXPECT_TRUE(inside) << "\"" << word << "\" found at " << found->x << "," << found->y
                          << ", the command's first box at " << where[0].x << "," << where[0].y
                          << " " << where[0].width << "x" << where[0].height;
    }
    return boxes;
  }

  // The searches read at the resolution of their settings: the engine guessed none.
  void ExpectNoResolutionGuessed() {
    EXPECT_EQ(m_log.Text().find("Estimating resolution"), std::string::npos)
        << "a search read with the engine's own guess of the resolution";
  }

  AppEnvironment m_apps;
  const std::string m_dir;
  CVariableManager m_variables;
  CXmlParser m_parser;
  kxtest::TestHost m_host;
  CScenarioCommandContainer m_scenario;
  kxtest::LogCapture m_log{2};  // the engine's messages too
  pid_t m_app = -1;             // the application shown
};

}  // namespace x11test
