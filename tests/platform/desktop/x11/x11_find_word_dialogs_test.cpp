// Find-word on real dialogs of a real toolkit: zenity's question (with its own button labels),
// info and entry dialogs and GTK's file chooser under openbox on an Xvfb of the test's own,
// default fonts and theme. zenity runs in surroundings of its own (x11test::AppEnvironment:
// HOME, XDG folders, locale, time zone, fonts), and the chooser opens a folder of the test's
// own with a fixed set of files and sub-folders of a fixed age, so that the same words stand
// on every machine: none of the machine's working folder, recent files or bookmarks. The
// oracle is the tesseract command on a capture of each dialog (its frame and title bar
// included): every word it reads there with a confidence of at least 80, button labels and
// words with punctuation attached included, must be found, and the point find-word moves the
// cursor to and sends its button event at must lie inside the command's box for that word.
// The button event is a middle-button release, which the dialogs ignore, so one dialog serves
// all its words.
#include "x11_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "recognition/find_word.h"
#include "recognition/ocr_engine.h"

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

struct Dialog {
  const char* title;
  std::vector<std::string> args;  // zenity's, after --title
  bool inFolder = false;          // the chooser, opened in the test's folder
  // What the command reads in a picture of the dialog, where it shows no such text: not
  // asked for.
  std::vector<std::string> pictures = {};
};

const Dialog kDialogs[] = {
    {"Save report",
     {"--question", "--text=Do you want to save the report before closing?", "--ok-label=Proceed",
      "--cancel-label=Decline"}},
    {"Backup done", {"--info", "--text=The backup was written to the archive."}},
    {"New file", {"--entry", "--text=Enter the file name:"}},
    // The path bar's arrow to the folders above HOME is a triangle, which the command reads
    // as "4"; the chooser's sizes and dates show no such number.
    {"Open document", {"--file-selection"}, true, {"4"}},
};

// What the chooser's folder holds: sub-folders, and files with their contents (their sizes
// show in the list).
const char* const kFolders[] = {"Archive", "Drafts", "Invoices"};
const std::pair<const char*, const char*> kFiles[] = {
    {"budget.csv", "month,amount\n"},
    {"letter.txt", "Dear customer,\n"},
    {"minutes.txt", "Present: all\n"},
    {"summary.txt", "hello\n"},
};
// 14 March 2019, 10:00 UTC: a date of another year, which the list shows as day, month and
// year whatever the day the test runs (a time of today would show the hour).
constexpr time_t kModified = 1552557600;

struct OracleWord {
  std::string text;  // lower-cased, without the punctuation the command read around it
  cv::Rect box;      // screen pixels
  double confidence;
};

// The word as find-word is asked for it: lower-cased, without the punctuation the command
// read around it; empty for a word of no letter or digit or with a character outside ASCII.
std::string Searched(const std::string& read) {
  size_t first = 0, last = read.size();
  while (first < last && std::ispunct(static_cast<unsigned char>(read[first]))) ++first;
  while (last > first && std::ispunct(static_cast<unsigned char>(read[last - 1]))) --last;
  std::string word = read.substr(first, last - first);
  bool alnum = false;
  for (char& c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128) return {};
    alnum = alnum || std::isalnum(u) != 0;
    c = static_cast<char>(std::tolower(u));
  }
  return alnum ? word : std::string();
}

class X11FindWordDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Start(true);
    if (HasFatalFailure()) return;
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
    m_installed = std::make_unique<plat::ScopedDesktop>(*m_desktop);
    fs::create_directories(m_dir);
    MakeFolder();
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
    x11test::Stop(m_dialog);
    m_installed.reset();
    m_desktop.reset();
    m_server.StopAll();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // The chooser's folder, in the HOME of zenity's surroundings.
  std::string Folder() const { return m_apps.Home() + "/Reports"; }
  void MakeFolder() {
    const std::string folder = Folder();
    for (const char* name : kFolders) fs::create_directories(folder + "/" + name);
    for (const auto& [name, content] : kFiles) std::ofstream(folder + "/" + name) << content;
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
    }
  }

  // The dialog's window, once it is shown; 0 when it is not.
  plat::Hwnd Show(const Dialog& dialog) {
    std::vector<std::string> args = {"zenity", std::string("--title=") + dialog.title};
    args.insert(args.end(), dialog.args.begin(), dialog.args.end());
    // A folder's name ending in a separator opens the chooser in that folder.
    if (dialog.inFolder) args.push_back("--filename=" + Folder() + "/");
    m_dialog = m_apps.Spawn(args, Folder(), m_dir + "/zenity.out");
    EXPECT_GT(m_dialog, 0) << "zenity could not be started";
    const std::wstring title = plat::FromUtf8(dialog.title);
    plat::Hwnd hwnd = 0;
    plat::Rect window{};
    const bool shown = WaitUntil(30000, [&] {
      hwnd = m_desktop->FindWindow(nullptr, &title);
      return hwnd != 0 && m_desktop->GetWindowRect(hwnd, &window) &&
             window.right - window.left > 100 && window.bottom - window.top > 60;
    });
    if (!shown) ADD_FAILURE() << "the dialog \"" << dialog.title << "\" did not appear";
    return shown ? hwnd : 0;
  }

  cv::Mat Capture(const plat::Rect& area) {
    plat::Image image;
    if (!m_desktop->CaptureScreen(area, &image)) return cv::Mat();
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(image.height, image.width, CV_8UC4, image.bgra.data()), bgr,
                 cv::COLOR_BGRA2BGR);  // the captured alpha is not an opacity
    return bgr;
  }

  // The dialog's capture with its frame once two looks 300 ms apart agree on the window's
  // place and on its pixels: the toolkit has drawn it all, and the chooser, which sizes
  // itself after it is shown and is placed again then, stands where it stays.
  cv::Mat SettledCapture(plat::Hwnd hwnd, plat::Rect* window) {
    plat::Rect lastArea{};
    cv::Mat last;
    cv::Mat now;
    WaitUntil(20000, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      plat::Rect area{};
      now = m_desktop->GetWindowRect(hwnd, &area) ? Capture(area) : cv::Mat();
      const bool same = !last.empty() && !now.empty() && area.left == lastArea.left &&
                        area.top == lastArea.top && now.size == last.size &&
                        cv::norm(now, last, cv::NORM_INF) == 0;
      last = now;
      lastArea = area;
      return same;
    });
    *window = lastArea;
    return now;
  }

  // The words the tesseract command reads on the capture, enlarged three times first as the
  // command reads the toolkit's small text best; boxes in screen pixels.
  std::vector<OracleWord> OracleWords(const cv::Mat& bgr, const plat::Rect& area) {
    constexpr int kScale = 3;
    const std::string png = m_dir + "/dialog.png";
    cv::Mat enlarged;
    cv::resize(bgr, enlarged, cv::Size(), kScale, kScale, cv::INTER_CUBIC);
    cv::imwrite(png, enlarged);
    kxtest::SpawnSpec spec;
    spec.argv = {"tesseract", png, m_dir + "/dialog", "--tessdata-dir",
                 kxtest::ProvisionedLangs().string() + "/eng", "-l", "eng", "-c",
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
    std::vector<OracleWord> words;
    for (const std::string& line : x11test::ReadLines(m_dir + "/dialog.tsv")) {
      std::vector<std::string> f;
      std::stringstream fields(line);
      for (std::string item; std::getline(fields, item, '\t');) f.push_back(item);
      if (f.size() < 12 || f[0] != "5" || Searched(f[11]).empty()) continue;
      words.push_back({Searched(f[11]),
                       cv::Rect(area.left + std::stoi(f[6]) / kScale,
                                area.top + std::stoi(f[7]) / kScale,
                                (std::stoi(f[8]) + kScale - 1) / kScale,
                                (std::stoi(f[9]) + kScale - 1) / kScale),
                       std::stod(f[10])});
    }
    return words;
  }

  // Find-word for the word within the area, one attempt; the cursor afterwards, or nothing.
  std::optional<plat::Point> Find(const std::string& word, const plat::Rect& area) {
    const std::wstring element =
        L"<command type='findtextinimage' button='middle' action='up' language='english' "
        L"timeout='0' sleeptime='0' stringtofind='" + plat::FromUtf8(word) +
        L"'><textareactrl xstart='" + std::to_wstring(area.left) + L"' xend='" +
        std::to_wstring(area.right - 1) + L"' ystart='" + std::to_wstring(area.top) +
        L"' yend='" + std::to_wstring(area.bottom - 1) + L"'/></command>";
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

  x11test::XServer m_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::unique_ptr<plat::ScopedDesktop> m_installed;
  const std::string m_dir = x11test::TempPath("find-word-dialogs");
  CVariableManager m_variables;
  CXmlParser m_parser;
  kxtest::TestHost m_host;
  CScenarioCommandContainer m_scenario;
  kxtest::LogCapture m_log{2};  // the engine's messages too
  x11test::AppEnvironment m_apps;
  pid_t m_dialog = -1;
};

TEST_F(X11FindWordDialogs, FindsEveryWordTheCommandReadsAndPointsInsideItsBox) {
  ASSERT_FALSE(HasFatalFailure());
  constexpr int kSlack = 3;
  int read = 0;
  std::string asked;  // the words searched, dialog by dialog
  for (const Dialog& dialog : kDialogs) {
    SCOPED_TRACE(dialog.title);
    const plat::Hwnd hwnd = Show(dialog);
    if (hwnd == 0) continue;
    plat::Rect window{};
    const cv::Mat capture = SettledCapture(hwnd, &window);
    ASSERT_FALSE(capture.empty()) << "the dialog could not be captured";
    const std::vector<OracleWord> oracle = OracleWords(capture, window);
    // Every word read with a confidence of at least 80 is searched; the click may land on
    // any place where the command read that word.
    std::map<std::string, std::vector<cv::Rect>> boxes;
    for (const OracleWord& o : oracle) {
      const bool picture = std::find(dialog.pictures.begin(), dialog.pictures.end(), o.text) !=
                           dialog.pictures.end();
      if (o.confidence >= 80 && !picture) boxes[o.text];
    }
    for (const OracleWord& o : oracle) {
      if (boxes.count(o.text)) boxes[o.text].push_back(o.box);
    }
    asked += std::string(asked.empty() ? "" : "; ") + dialog.title + ":";
    for (const auto& [word, where] : boxes) {
      ++read;
      asked += " " + word;
      const std::optional<plat::Point> found = Find(word, window);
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
    x11test::Stop(m_dialog);
  }
  // In the test's XML report: what the dialogs showed, to be compared between machines.
  RecordProperty("words", asked);
  // The searches read at the resolution of their settings: the engine guessed none.
  EXPECT_EQ(m_log.Text().find("Estimating resolution"), std::string::npos)
      << "a search read with the engine's own guess of the resolution";
  // The command reads the dialogs' texts and buttons: the test is not empty by accident.
  EXPECT_GE(read, 25);
}

}  // namespace
