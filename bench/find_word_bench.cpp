// Find-word per attempt on a rendered text-rich 1920x1080 screen, with the word present and
// absent, one OpenMP thread for all, the median of interleaved rounds:
// - the goals, against the floor: the present and the absent attempt each at most 1.05 times
//   one whole-screen pass of the tesseract command on the same capture (its TSV words give
//   the peer's answer for the present word), less the time of the same command on a 1x1
//   picture (its start and the loading of its language);
// - the goal on the overhead: the time of an attempt at most 1.2 times the time spent inside
//   the OCR engine's calls during that attempt (the passes are those the algorithm asks for;
//   what lies around them is ours), for the present and the absent word.
// Also where a present attempt's time goes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/core/script/test_host.h"
#include "bench_goal.h"
#include "core/base/log_manager.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"
#include "recognition/find_word.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

void Draw(cv::Mat& bgra, FT_Face face, const std::string& text, int x, int baseline) {
  int pen = x;
  for (unsigned char c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int px = pen + g->bitmap_left + static_cast<int>(col);
        const int py = baseline - g->bitmap_top + static_cast<int>(row);
        if (px < 0 || py < 0 || px >= bgra.cols || py >= bgra.rows) continue;
        const uint8_t a = g->bitmap.buffer[row * g->bitmap.pitch + col];
        cv::Vec4b& p = bgra.at<cv::Vec4b>(py, px);
        for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(p[ch] * (255 - a) / 255);
      }
    }
    pen += static_cast<int>(g->advance.x >> 6);
  }
}

// A desktop-like screen: a title bar, a menu line, a dialog with buttons and some lines.
cv::Mat RenderScreen() {
  cv::Mat screen(1080, 1920, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  FT_Library library;
  FT_Face face;
  FT_Init_FreeType(&library);
  FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 18);
  Draw(screen, face, "File   Edit   View   Tools   Window   Help", 20, 30);
  const char* lines[] = {"The report was saved in the documents folder.",
                         "Check the connection before you start the transfer.",
                         "Every change is written to the journal."};
  for (int i = 0; i < 3; ++i) Draw(screen, face, lines[i], 60, 200 + 40 * i);
  cv::rectangle(screen, cv::Rect(700, 500, 520, 200), cv::Scalar(80, 80, 80, 255), 1);
  Draw(screen, face, "Profile settings file", 760, 560);
  for (int i = 0; i < 2; ++i) {
    cv::rectangle(screen, cv::Rect(760 + 180 * i, 620, 120, 36), cv::Scalar(60, 60, 60, 255), 1);
  }
  // A document window full of text: what an absent word costs is every line of it.
  const char* words[] = {"account", "balance", "transfer", "invoice", "customer", "payment",
                         "order", "delivery", "address", "number", "status", "pending",
                         "approved", "monthly", "report", "summary", "total", "amount"};
  for (int line = 0; line < 20; ++line) {
    std::string text;
    for (int w = 0; w < 9; ++w) text += std::string(words[(line * 7 + w * 5) % 18]) + " ";
    Draw(screen, face, text, 1260, 120 + 34 * line);
  }
  Draw(screen, face, "OK", 805, 645);
  Draw(screen, face, "Cancel", 965, 645);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return screen;
}

constexpr int kRepetitions = 5;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One whole-screen tesseract command pass; the centre of the words "settings" to "file".
double PeerPass(const std::string& png, const std::string& langs, cv::Point& centre) {
  const std::string out = png + ".tsv";
  const std::string command = "tesseract '" + png + "' '" + png + "' --tessdata-dir '" + langs +
                              "/eng' -l eng -c tessedit_create_tsv=1 >/dev/null 2>&1";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::ifstream tsv(out);
  std::string line;
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  while (std::getline(tsv, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string item;
    while (std::getline(fields, item, '\t')) f.push_back(item);
    if (f.size() < 12) continue;
    if (f[11] == "settings" && x0 < 0) x0 = std::stoi(f[6]), y0 = std::stoi(f[7]);
    if (f[11] == "file" && x0 >= 0 && x1 < 0) {
      x1 = std::stoi(f[6]) + std::stoi(f[8]), y1 = std::stoi(f[7]) + std::stoi(f[9]);
    }
  }
  centre = x1 < 0 ? cv::Point(-1, -1) : cv::Point((x0 + x1) / 2, (y0 + y1) / 2);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  // OpenMP reads its thread limit when the library loads: start again with it set.
  if (const char* limit = std::getenv("OMP_THREAD_LIMIT"); limit == nullptr ||
                                                          std::strcmp(limit, "1") != 0) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  KeepOcrBuffersInHeap();  // as the hosts do at start-up
  const std::string langs = plat::Settings::Instance().IsConfigured(plat::setting::kOcrLangs)
                                ? plat::ToUtf8(plat::Settings::Instance().Get(plat::setting::kOcrLangs))
                                : "/usr/local/share/kestrix/langs";
  plat::Settings::Instance().Override(plat::setting::kOcrLangs, plat::FromUtf8(langs));
  CLogManager::s_logLevel = 0;

  const cv::Mat screen = RenderScreen();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kestrix-find-word-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string png = (dir / "screen.png").string();
  cv::imwrite(png, screen);

  plat::VirtualClock virtualClock;
  plat::ScopedClock scopedClock(virtualClock);
  plat::sim::SimDesktop desktop;
  plat::ScopedDesktop scopedDesktop(desktop);
  plat::Image image(screen.cols, screen.rows);
  std::memcpy(image.bgra.data(), screen.data, image.bgra.size());
  desktop.SetScreen(image);

  CVariableManager variables;
  kxtest::TestHost host;
  host.m_pVariableManager = &variables;
  host.m_BalloonMode = 2;
  CScenarioCommandContainer scenario;
  host.m_ScenarioStack.push_back(&scenario);
  CXmlParser parser;
  parser.SetVariableManager(&variables);

  auto attempt = [&](const std::wstring& text, plat::Point& at) {
    parser.GetDocument().LoadXml(L"<command type='findtextinimage' language='english' "
                                 L"button='left' action='click' timeout='0' stringtofind='" +
                                 text + L"'/>");
    CFindWord action;
    parser.AttachCommand(parser.GetDocument().DocumentElement(), &action);
    action.LoadParameters(&parser, action.m_pNode);
    const auto start = Clock::now();
    bool found = true;
    try {
      action.Execute(&host);
    } catch (CQelException* error) {
      found = false;
      DeleteQelException(error);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    desktop.GetCursorPos(&at);
    return found ? ms : -ms;
  };

  plat::Point at;
  attempt(L"settings file", at);  // loads the engine and applies the settings once
  const std::string dot = (dir / "dot.png").string();
  cv::imwrite(dot, cv::Mat(1, 1, CV_8UC4, cv::Scalar(255, 255, 255, 255)));
  // Rounds: present, absent, the peer and the peer's start, in turn (reversed every other
  // round); the engine's time is read around each attempt.
  std::vector<double> present, absent, peer, ownPresent, ownAbsent, peerRatios, peerAbsentRatios;
  cv::Point peerCentre;
  bool presentFound = true, absentFound = false;
  auto timedAttempt = [&](const std::wstring& text, plat::Point& where, double& engineMs) {
    const double before = OcrEngineSeconds();
    const double ms = attempt(text, where);
    engineMs = (OcrEngineSeconds() - before) * 1e3;
    return ms;
  };
  for (int i = 0; i < kRepetitions; ++i) {
    double presentMs = 0, absentMs = 0, peerMs = 0, engineP = 0, engineA = 0;
    auto ours = [&] {
      presentMs = timedAttempt(L"settings file", at, engineP);
      plat::Point none;
      absentMs = timedAttempt(L"transmogrify", none, engineA);
    };
    auto theirs = [&] {
      cv::Point ignored;
      const double start = PeerPass(dot, langs, ignored);
      peerMs = PeerPass(png, langs, peerCentre) - start;
    };
    kxbench::InTurn(i, ours, theirs);
    presentFound &= presentMs > 0;
    absentFound |= absentMs > 0;
    present.push_back(std::abs(presentMs) / engineP);
    absent.push_back(std::abs(absentMs) / engineA);
    ownPresent.push_back(std::abs(presentMs));
    ownAbsent.push_back(std::abs(absentMs));
    peer.push_back(peerMs);
    peerRatios.push_back(std::abs(presentMs) / peerMs);
    peerAbsentRatios.push_back(std::abs(absentMs) / peerMs);
  }
  const double peerMs = Median(peer);
  std::printf("find-word on a text-rich 1920x1080 screen, OMP_THREAD_LIMIT=1 (medians of %d "
              "interleaved rounds)\n", kRepetitions);
  std::printf("  tesseract command, whole screen, its start taken out: %8.1f ms, \"settings file\" at (%d, %d)\n",
              peerMs, peerCentre.x, peerCentre.y);
  std::printf("  find-word attempt, present: %8.1f ms (%.2f times its engine time), at (%d, %d)%s\n",
              Median(ownPresent), Median(present), at.x, at.y, presentFound ? "" : " NOT FOUND");
  std::printf("  find-word attempt, absent:  %8.1f ms (%.2f times its engine time)%s\n",
              Median(ownAbsent), Median(absent), absentFound ? " FOUND (wrong)" : "");
  const bool same = presentFound && std::abs(at.x - peerCentre.x) <= 3 &&
                    std::abs(at.y - peerCentre.y) <= 3;
  std::printf("  same answer as the peer: %s\n", same ? "yes" : "no");
  if (same) {
    kxbench::PrintGoal("find-word present attempt at most 1.05x one tesseract pass over the same area",
                       Median(peerRatios), 1, 1.05);
  } else {
    std::printf("goal find-word present attempt at most 1.05x one tesseract pass over the same "
                "area: NOT MET (answers differ)\n");
  }
  if (absentFound) {
    std::printf("goal find-word absent attempt at most 1.05x one tesseract pass over the same "
                "area: NOT MET (found)\n");
  } else {
    kxbench::PrintGoal("find-word absent attempt at most 1.05x one tesseract pass over the same area",
                       Median(peerAbsentRatios), 1, 1.05);
  }
  kxbench::PrintGoal("find-word present attempt at most 1.2x its engine time", Median(present), 1, 1.2);
  if (absentFound) {
    std::printf("goal find-word absent attempt at most 1.2x its engine time: NOT MET (found)\n");
  } else {
    kxbench::PrintGoal("find-word absent attempt at most 1.2x its engine time", Median(absent), 1, 1.2);
  }

  // The phases of one present attempt, each timed alone on the same screen: capture, the grey
  // plane and the gradient detector on it, the binarisation of the grey capture with the
  // candidates whitened (enlarged only when it holds small text) and the OCR matching in its
  // inked part (the candidates themselves are
  // small and cheap). The dialog's text is in no candidate: its strokes are shorter than the
  // detector's minimum run and the dialog's frame holds the buttons, so only the buttons are
  // candidates, as with a label on a user's screen.
  std::vector<double> capture, detector, binarise, match;
  bool restEnlarged = true;
  parser.GetDocument().LoadXml(L"<command type='findtextinimage' language='english' "
                               L"button='left' action='click' stringtofind='settings file'/>");
  CFindWord phases;
  parser.AttachCommand(parser.GetDocument().DocumentElement(), &phases);
  phases.LoadParameters(&parser, phases.m_pNode);
  for (int i = 0; i < kRepetitions; ++i) {
    auto start = Clock::now();
    const cv::Mat shot = imgUtils_captureScreen(0, 0, screen.cols + 1, screen.rows + 1, nullptr);
    capture.push_back(Ms(start));
    start = Clock::now();
    const cv::Mat grey = GreyOf(shot);
    std::vector<cv::Rect> candidates;
    imgUtils_getSobelTextRects(grey, phases.m_OcrObject.m_SobelParams, candidates);
    detector.push_back(Ms(start));
    start = Clock::now();
    cv::Mat masked = grey.clone();
    for (const cv::Rect& c : candidates) masked(c).setTo(cv::Scalar(255));
    const cv::Mat binary = CFindWord::BinarizeRest(imgUtils_darkTextOnLight(masked), restEnlarged);
    binarise.push_back(Ms(start));
    start = Clock::now();
    phases.SearchTextInInk(phases.m_SearchText, binary, &host);
    match.push_back(Ms(start));
  }
  std::printf("  where a present attempt goes: capture %.1f ms, grey and text detector %.1f ms, "
              "binarisation (%s) %.1f ms, OCR matching %.1f ms (sum %.1f ms)\n",
              Median(capture), Median(detector), restEnlarged ? "enlarged" : "as it stands",
              Median(binarise), Median(match),
              Median(capture) + Median(detector) + Median(binarise) + Median(match));
  ForgetOcrState(&host);
  host.m_ScenarioStack.clear();
  std::filesystem::remove_all(dir);
  return 0;
}
