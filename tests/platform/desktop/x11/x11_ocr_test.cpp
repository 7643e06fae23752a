// kestrix-play reads a real program's window on the x11 desktop: xmessage shows "Profile
// settings file" with two buttons under our own Xvfb; a scenario's read-text reads the line into
// a variable, then its find-word double-clicks the word "settings". Where the word stands
// comes from the tesseract command on a capture of the window; that the click landed on the
// word shows in the primary selection, which the double click fills with the word.
#include "x11_fixture.h"
#include "../../../test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

std::string ProvisionedLangs() { return kxtest::ProvisionedLangs().string(); }

/// A word of the tesseract command's TSV output, in screen pixels.
struct OracleWord {
  std::string text;
  cv::Rect box;
};

/// The words of one tesseract command pass over a screen area, enlarged three times first
/// (the server's built-in font is 13 pixels high).
std::vector<OracleWord> TesseractWords(plat::Desktop& desktop, const plat::Rect& area,
                                       const std::string& dir) {
  plat::Image image;
  if (!desktop.CaptureScreen(area, &image)) {
    ADD_FAILURE() << "the window could not be captured";
    return {};
  }
  const cv::Mat bgra(image.height, image.width, CV_8UC4, image.bgra.data());
  cv::Mat bgr, enlarged;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);  // the captured alpha is not an opacity
  cv::resize(bgr, enlarged, cv::Size(), 3, 3, cv::INTER_CUBIC);
  const std::string png = dir + "/window.png";
  cv::imwrite(png, enlarged);
  const int rc = x11test::Run({"tesseract", png, dir + "/window", "--tessdata-dir",
                               ProvisionedLangs() + "/eng", "-l", "eng", "-c",
                               "tessedit_create_tsv=1"},
                              dir + "/tesseract.out", {}, 60000);
  EXPECT_EQ(rc, 0) << x11test::ReadFile(dir + "/tesseract.out");
  std::vector<OracleWord> words;
  for (const std::string& line : x11test::ReadLines(dir + "/window.tsv")) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string item; std::getline(fields, item, '\t');) f.push_back(item);
    if (f.size() < 12 || f[0] != "5" || f[11].empty()) continue;
    const cv::Rect box(std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8]), std::stoi(f[9]));
    words.push_back({f[11], cv::Rect(area.left + box.x / 3, area.top + box.y / 3,
                                     (box.width + 2) / 3, (box.height + 2) / 3)});
  }
  return words;
}

std::map<std::string, std::string> ReadVars(const std::string& path) {
  std::map<std::string, std::string> vars;
  for (const std::string& line : x11test::ReadLines(path)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

// The line is read before the double click, which shows the selected word inverted.
const char* kScenario = R"(<?xml version="1.0" encoding="UTF-8"?>
<scenario type="scenario" name="ocr">
  <command type="readtext" step="1" variable="line" choice="OCR" language="english">
    <textarea xstart="%lx0%" xend="%lx1%" ystart="%ly0%" yend="%ly1%"/>
  </command>
  <command type="findtextinimage" step="2" stringtofind="settings" language="english"
           button="left" action="doubleclick" timeout="0">
    <textareactrl xstart="%left%" xend="%right%" ystart="%top%" yend="%bottom%"/>
    <coordvars xvar="wx" yvar="wy"/>
  </command>
</scenario>
)";

class X11Ocr : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Start(false);
    if (HasFatalFailure()) return;
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
    m_dir = x11test::TempPath("ocr");
    fs::create_directories(m_dir);
    // Tesseract's threads would only contend on the shared cores; kestrix-play and the
    // tesseract command inherit the limit and the language folders.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    setenv("KESTRIX_OCRLANGS", ProvisionedLangs().c_str(), 1);
  }
  void TearDown() override {
    x11test::Stop(m_play);
    x11test::Stop(m_message);
    m_desktop.reset();
    m_server.StopAll();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  x11test::XServer m_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::string m_dir;
  x11test::AppEnvironment m_apps;
  pid_t m_play = -1;
  pid_t m_message = -1;
};

TEST_F(X11Ocr, FindWordDoubleClicksAWordOfXmessageAndReadTextReadsItsLine) {
  const std::wstring title = L"Kx OCR";
  m_message = m_apps.Spawn({"xmessage", "-title", "Kx OCR", "-geometry", "+300+200",
                              "-buttons", "Proceed:3,Dismiss:4", "-xrm", "*message.scrollVertical: never",
                              "Profile settings file"});
  ASSERT_GT(m_message, 0) << "xmessage could not be started";
  plat::Rect window{};
  ASSERT_TRUE(WaitUntil(20000, [&] {
    const plat::Hwnd shown = m_desktop->FindWindow(nullptr, &title);
    return shown != 0 && m_desktop->GetWindowRect(shown, &window) &&
           window.right - window.left > 50;
  })) << "xmessage's window did not appear";
  // The label draws after the map: wait until the oracle reads the whole line.
  std::vector<OracleWord> words;
  std::map<std::string, cv::Rect> box;
  ASSERT_TRUE(WaitUntil(60000, [&] {
    words = TesseractWords(*m_desktop, window, m_dir);
    box.clear();
    for (const OracleWord& w : words) box.emplace(w.text, w.box);
    return box.count("Profile") && box.count("settings") && box.count("file");
  })) << "the tesseract command did not read the line: " << x11test::ReadFile(m_dir + "/window.tsv");
  const cv::Rect line = box["Profile"] | box["settings"] | box["file"];

  const std::string scenario = m_dir + "/ocr.xml";
  { std::ofstream(scenario) << kScenario; }
  auto set = [](const char* name, int value) { return std::string(name) + "=" + std::to_string(value); };
  kxtest::SpawnSpec play;
  play.argv = {KX_PLAY, "--desktop", "x11", "--log", m_dir + "/run.log", "--vars",
               m_dir + "/vars.txt", "--set", set("left", window.left),
               "--set", set("right", window.right - 1), "--set", set("top", window.top),
               "--set", set("bottom", window.bottom - 1), "--set", set("lx0", line.x - 4),
               "--set", set("lx1", line.x + line.width + 4), "--set", set("ly0", line.y - 4),
               "--set", set("ly1", line.y + line.height + 4), scenario};
  play.stdoutFile = m_dir + "/out.txt";
  play.stdoutMode = 0644;
  play.stderrFile = m_dir + "/err.txt";
  m_play = kxtest::SpawnProcess(play);
  int status = 0;
  ASSERT_TRUE(WaitUntil(120000, [&] { return waitpid(m_play, &status, WNOHANG) == m_play; }))
      << x11test::ReadFile(m_dir + "/out.txt");
  m_play = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << x11test::ReadFile(m_dir + "/out.txt");
  // The run's OCR engine ends with the run: Tesseract's cache reports nothing left at exit.
  const std::string errors = x11test::ReadFile(m_dir + "/err.txt");
  EXPECT_EQ(errors.find("LEAK"), std::string::npos) << errors;

  const std::map<std::string, std::string> vars = ReadVars(m_dir + "/vars.txt");
  ASSERT_TRUE(vars.count("wx") && vars.count("wy")) << x11test::ReadFile(m_dir + "/vars.txt");
  const cv::Point found(std::stoi(vars.at("wx")), std::stoi(vars.at("wy")));
  const cv::Rect& word = box["settings"];
  const cv::Point centre(word.x + word.width / 2, word.y + word.height / 2);
  EXPECT_LE(std::abs(found.x - centre.x), 3) << "found x " << found.x << ", word " << word;
  EXPECT_LE(std::abs(found.y - centre.y), 3) << "found y " << found.y << ", word " << word;
  // The message is a text field: a double click selects the word under the pointer, and
  // the word becomes the primary selection.
  std::string selected;
  EXPECT_TRUE(WaitUntil(10000, [&] {
    const std::string out = m_dir + "/primary.txt";
    selected = x11test::Run({"xclip", "-o", "-selection", "primary"}, out) == 0
                   ? x11test::ReadFile(out)
                   : "";
    return selected == "settings";
  })) << "the primary selection is '" << selected << "'";
  EXPECT_EQ(vars.count("line") ? vars.at("line") : "", "Profile settings file")
      << x11test::ReadFile(m_dir + "/run.log");
}

}  // namespace
