// Find-word on the words of real windows of five toolkits under openbox on an Xvfb of the
// test's own, each application in surroundings of its own: the menu bar of FeatherPad (Qt,
// mnemonic underlines under letters), the menu bar of NEdit (Motif, the same underlines), the
// menu bar of mousepad while Alt is held (GTK 3, underlines that touch their letters), the
// keypad of gnome-calculator (GTK 4, one-character button labels, "×" among them) and the
// labels of a Tk form. The oracle is the tesseract command on a capture of that part of the
// window: every word it reads there with a confidence of at least 80, one-character labels
// and words with punctuation attached included, must be found, and the point find-word moves
// the cursor to and sends its button event at must lie inside the command's box for that word.
// The button event is a middle-button release, which the windows ignore, so one window serves
// all its words.
#include "x11_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>

#include "../../../core/base/log_capture.h"
#include "../../../core/script/test_host.h"
#include "../../../test_support.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "recognition/find_word.h"
#include "recognition/ocr_engine.h"

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

// A form of labels beside entries, and a button.
const char kTkForm[] = R"(import tkinter as tk
root = tk.Tk()
root.title("Kx Form")
for row, label in enumerate(["Customer name:", "Street address:", "Postal code:", "Phone number:"]):
    tk.Label(root, text=label).grid(row=row, column=0, sticky="w", padx=8, pady=4)
    tk.Entry(root, width=24).grid(row=row, column=1, padx=8, pady=4)
tk.Button(root, text="Submit").grid(row=4, column=1, sticky="e", padx=8, pady=8)
root.mainloop()
)";

struct Toolkit {
  const char* name;
  std::vector<std::string> args;  // the application's command line
  const char* title;              // of its window
  int top, height;                // the band of the window's client area searched (0: to its end)
  int leastWords;                 // what the command reads there at least
  bool holdAlt;                   // the toolkit underlines its mnemonics while Alt is held
};

const Toolkit kToolkits[] = {
    {"QtMenuBar", {"featherpad", "--standalone"}, "Untitled", 0, 26, 5, false},
    {"MotifMenuBar", {"nedit"}, "Untitled", 0, 30, 8, false},
    {"Gtk3MenuBarWithAltHeld", {"mousepad"}, "Untitled 1 - Mousepad", 0, 26, 6, true},
    {"Gtk4CalculatorKeypad", {"gnome-calculator"}, "Calculator", 245, 0, 13, false},
    {"TkFormLabels", {"/usr/bin/python3", "-c", kTkForm}, "Kx Form", 0, 0, 8, false},
};

void PrintTo(const Toolkit& toolkit, std::ostream* out) { *out << toolkit.name; }

struct OracleWord {
  std::string text;  // as find-word is asked for it
  cv::Rect box;      // screen pixels
  double confidence;
};

// The word as find-word is asked for it: lower-cased, without the punctuation the command read
// around it; a word of one character stays as it is read ("(", "%", "+"), but for the marks
// that the edges of frames and fields read as (a bar, quotes). Empty for a word of no letter or
// digit.
std::string Searched(const std::string& read) {
  const std::wstring wide = plat::FromUtf8(read);
  if (wide.size() == 1) {
    return std::wstring(L"|'\"`\u2018\u2019\u201C\u201D").find(wide[0]) != std::wstring::npos
               ? std::string()
               : plat::ToUtf8(plat::ToLowerAscii(wide));
  }
  size_t first = 0, last = read.size();
  while (first < last && std::ispunct(static_cast<unsigned char>(read[first]))) ++first;
  while (last > first && std::ispunct(static_cast<unsigned char>(read[last - 1]))) --last;
  std::string word = read.substr(first, last - first);
  bool alnum = false;
  for (char& c : word) {
    const auto u = static_cast<unsigned char>(c);
    alnum = alnum || u >= 128 || std::isalnum(u) != 0;
    if (u < 128) c = static_cast<char>(std::tolower(u));
  }
  return alnum ? word : std::string();
}

class X11FindWordToolkits : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    m_server.Start(true);
    if (HasFatalFailure()) return;
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
    m_installed = std::make_unique<plat::ScopedDesktop>(*m_desktop);
    fs::create_directories(m_dir);
    // The calculator fetches no exchange rates.
    m_apps.SetGSettings("[org/gnome/calculator]\nrefresh-interval=0\n");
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
    x11test::Stop(m_app);
    m_installed.reset();
    m_desktop.reset();
    m_server.StopAll();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // The application's window, once it is shown; 0 when it is not.
  plat::Hwnd Show(const Toolkit& toolkit) {
    m_app = m_apps.Spawn(toolkit.args, {}, m_dir + "/app.out", m_dir + "/app.err");
    EXPECT_GT(m_app, 0) << toolkit.args[0] << " could not be started";
    const std::wstring title = plat::FromUtf8(toolkit.title);
    plat::Hwnd hwnd = 0;
    const bool shown = WaitUntil(60000, [&] {
      hwnd = m_desktop->FindWindow(nullptr, &title);
      const cv::Rect client = hwnd ? ClientArea(hwnd) : cv::Rect();
      return client.width > 100 && client.height > 20;
    });
    if (!shown) {
      ADD_FAILURE() << "the window \"" << toolkit.title << "\" did not appear\n"
                    << x11test::ReadFile(m_dir + "/app.err");
      return 0;
    }
    return hwnd;
  }

  // The client area of the window in screen pixels (empty when it is gone).
  cv::Rect ClientArea(plat::Hwnd hwnd) const {
    Display* d = XOpenDisplay(m_server.display().c_str());
    if (!d) return cv::Rect();
    Window root = 0, child = 0;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    cv::Rect area;
    if (XGetGeometry(d, static_cast<Window>(hwnd), &root, &x, &y, &width, &height, &border,
                     &depth) &&
        XTranslateCoordinates(d, static_cast<Window>(hwnd), root, 0, 0, &rootX, &rootY, &child)) {
      area = cv::Rect(rootX, rootY, static_cast<int>(width), static_cast<int>(height));
    }
    XCloseDisplay(d);
    return area;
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

  // The band of the window's client area and its capture, once two captures 300 ms apart
  // agree in place and pixels (the window manager has placed the window, the toolkit has
  // drawn it all).
  cv::Mat SettledCapture(plat::Hwnd hwnd, const Toolkit& toolkit, cv::Rect& band) {
    cv::Mat last, now;
    cv::Rect lastBand;
    WaitUntil(20000, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const cv::Rect client = ClientArea(hwnd);
      band = cv::Rect(client.x, client.y + toolkit.top, client.width,
                      toolkit.height > 0 ? toolkit.height : client.height - toolkit.top);
      now = band.area() > 0 ? Capture(band) : cv::Mat();
      const bool same = !last.empty() && !now.empty() && band == lastBand &&
                        cv::norm(now, last, cv::NORM_INF) == 0;
      last = now;
      lastBand = band;
      return same;
    });
    return now;
  }

  // The words the tesseract command reads on the capture, read as one block of text (a menu
  // bar, a keypad, a form) and enlarged first, as the command reads the toolkits' small text
  // best, two, three and four times: one scale reads a label that another misses ("×" only at
  // four, "0" at three); boxes in screen pixels.
  std::vector<OracleWord> OracleWords(const cv::Mat& bgr, const cv::Rect& area) {
    std::vector<OracleWord> words;
    for (int scale = 2; scale <= 4; ++scale) {
      const std::string png = m_dir + "/window.png";
      cv::Mat enlarged;
      cv::resize(bgr, enlarged, cv::Size(), scale, scale, cv::INTER_CUBIC);
      cv::imwrite(png, enlarged);
      kxtest::SpawnSpec spec;
      spec.argv = {"tesseract",
                   png,
                   m_dir + "/window",
                   "--tessdata-dir",
                   kxtest::ProvisionedLangs().string() + "/eng",
                   "-l",
                   "eng",
                   "--psm",
                   "6",
                   "-c",
                   "tessedit_create_tsv=1"};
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
      EXPECT_EQ(status, 0) << x11test::ReadFile(m_dir + "/tesseract.err");
      for (const std::string& line : x11test::ReadLines(m_dir + "/window.tsv")) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string item; std::getline(fields, item, '\t');) f.push_back(item);
        if (f.size() < 12 || f[0] != "5" || Searched(f[11]).empty()) continue;
        words.push_back(
            {Searched(f[11]),
             cv::Rect(area.x + std::stoi(f[6]) / scale, area.y + std::stoi(f[7]) / scale,
                      (std::stoi(f[8]) + scale - 1) / scale, (std::stoi(f[9]) + scale - 1) / scale),
             std::stod(f[10])});
      }
    }
    return words;
  }

  // Find-word for the word within the area, one attempt; the cursor afterwards, or nothing.
  std::optional<plat::Point> Find(const std::string& word, const cv::Rect& area) {
    const std::wstring element =
        L"<command type='findtextinimage' button='middle' action='up' language='english' "
        L"timeout='0' sleeptime='0' stringtofind='" +
        plat::FromUtf8(word) + L"'><textareactrl xstart='" + std::to_wstring(area.x) + L"' xend='" +
        std::to_wstring(area.br().x - 1) + L"' ystart='" + std::to_wstring(area.y) + L"' yend='" +
        std::to_wstring(area.br().y - 1) + L"'/></command>";
    EXPECT_TRUE(m_parser.GetDocument().LoadXml(element));
    CFindWord action;
    m_parser.AttachCommand(m_parser.GetDocument().DocumentElement(), &action);
    m_desktop->SetCursorPos(0, 0);
    try {
      action.LoadParameters(&m_parser, action.m_pNode);
      action.Execute(&m_host);
    } catch (CQelException* error) {
      EXPECT_EQ(plat::ToUtf8(error->GetErrorText()), "Cannot find the text: \"" + word + "\"");
      DeleteQelException(error);
      return std::nullopt;
    }
    plat::Point cursor;
    m_desktop->GetCursorPos(&cursor);
    return cursor;
  }

  x11test::XServer m_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::unique_ptr<plat::ScopedDesktop> m_installed;
  x11test::AppEnvironment m_apps;
  const std::string m_dir = x11test::TempPath("find-word-toolkits");
  CVariableManager m_variables;
  CXmlParser m_parser;
  kxtest::TestHost m_host;
  CScenarioCommandContainer m_scenario;
  kxtest::LogCapture m_log{2};  // the engine's messages too
  pid_t m_app = -1;
};

TEST_P(X11FindWordToolkits, FindsEveryWordTheCommandReadsAndPointsInsideItsBox) {
  ASSERT_FALSE(HasFatalFailure());
  const Toolkit& toolkit = GetParam();
  const plat::Hwnd hwnd = Show(toolkit);
  ASSERT_NE(hwnd, 0u);
  // The key goes down as a user's key, from outside the player, and stays down while the
  // X server of the test lives.
  if (toolkit.holdAlt) {
    ASSERT_EQ(x11test::Run({"xdotool", "keydown", "Alt_L"}), 0);
  }
  cv::Rect band;
  const cv::Mat capture = SettledCapture(hwnd, toolkit, band);
  ASSERT_FALSE(capture.empty()) << "the window could not be captured";
  const std::vector<OracleWord> oracle = OracleWords(capture, band);
  // Every word read with a confidence of at least 80 is searched; the click may land on any
  // place where the command read that word.
  std::map<std::string, std::vector<cv::Rect>> boxes;
  for (const OracleWord& o : oracle) {
    if (o.confidence >= 80) boxes[o.text];
  }
  for (const OracleWord& o : oracle) {
    if (boxes.count(o.text)) boxes[o.text].push_back(o.box);
  }
  constexpr int kSlack = 3;
  for (const auto& [word, where] : boxes) {
    const std::optional<plat::Point> found = Find(word, band);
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
                        << ", the command's first box at " << where[0].x << "," << where[0].y << " "
                        << where[0].width << "x" << where[0].height;
  }
  // The searches read at the resolution of their settings: the engine guessed none.
  EXPECT_EQ(m_log.Text().find("Estimating resolution"), std::string::npos)
      << "a search read with the engine's own guess of the resolution";
  // The command reads the window's words: the test is not empty by accident.
  EXPECT_GE(static_cast<int>(boxes.size()), toolkit.leastWords);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11FindWordToolkits, ::testing::ValuesIn(kToolkits),
                         [](const ::testing::TestParamInfo<Toolkit>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
