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
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "find_word_oracle.h"
#include "platform/base/text_codec.h"

namespace {

namespace fs = std::filesystem;
using x11test::OracleBoxes;
using x11test::OracleWord;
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

// The word as find-word is asked for it; empty for one with a character outside ASCII.
std::string Searched(const std::string& read) { return x11test::TrimmedWord(read, false); }

class X11FindWordDialogs : public x11test::FindWordFixture {
 protected:
  X11FindWordDialogs() : FindWordFixture("find-word-dialogs") {}

  void SetUp() override {
    FindWordFixture::SetUp();
    if (HasFatalFailure()) return;
    MakeFolder();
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
    m_app = m_apps.Spawn(args, Folder(), m_dir + "/zenity.out");
    EXPECT_GT(m_app, 0) << "zenity could not be started";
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
};

TEST_F(X11FindWordDialogs, FindsEveryWordTheCommandReadsAndPointsInsideItsBox) {
  ASSERT_FALSE(HasFatalFailure());
  int read = 0;
  std::string asked;  // the words searched, dialog by dialog
  for (const Dialog& dialog : kDialogs) {
    SCOPED_TRACE(dialog.title);
    const plat::Hwnd hwnd = Show(dialog);
    if (hwnd == 0) continue;
    // The dialog with its frame, once the toolkit has drawn it all and the chooser, which
    // sizes itself after it is shown and is placed again then, stands where it stays.
    cv::Rect window;
    const cv::Mat capture = SettledCapture(
        [&] {
          plat::Rect area{};
          return m_desktop->GetWindowRect(hwnd, &area)
                     ? cv::Rect(area.left, area.top, area.right - area.left, area.bottom - area.top)
                     : cv::Rect();
        },
        &window);
    ASSERT_FALSE(capture.empty()) << "the dialog could not be captured";
    // Read three times enlarged.
    const std::vector<OracleWord> oracle = OracleWords(capture, window, {{3}, {}, &Searched});
    const OracleBoxes boxes = ExpectEveryWordFound(oracle, window, dialog.pictures);
    asked += std::string(asked.empty() ? "" : "; ") + dialog.title + ":";
    for (const auto& entry : boxes) asked += " " + entry.first;
    read += static_cast<int>(boxes.size());
    x11test::Stop(m_app);
  }
  // In the test's XML report: what the dialogs showed, to be compared between machines.
  RecordProperty("words", asked);
  ExpectNoResolutionGuessed();
  // The command reads the dialogs' texts and buttons: the test is not empty by accident.
  EXPECT_GE(read, 25);
}

}  // namespace
