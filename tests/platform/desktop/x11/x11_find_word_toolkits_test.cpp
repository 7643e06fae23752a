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
#include <string>

#include "find_word_oracle.h"
#include "platform/base/ascii.h"
#include "platform/base/text_codec.h"

namespace {

using x11test::OracleBoxes;
using x11test::OracleWord;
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
  return x11test::TrimmedWord(read, true);
}

class X11FindWordToolkits : public x11test::FindWordFixture,
                            public ::testing::WithParamInterface<Toolkit> {
 protected:
  X11FindWordToolkits() : FindWordFixture("find-word-toolkits") {}

  void SetUp() override {
    FindWordFixture::SetUp();
    if (HasFatalFailure()) return;
    // The calculator fetches no exchange rates.
    m_apps.SetGSettings("[org/gnome/calculator]\nrefresh-interval=0\n");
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
  // The band of the window's client area searched, once the window manager has placed the
  // window and the toolkit has drawn it all.
  cv::Rect band;
  const cv::Mat capture = SettledCapture(
      [&] {
        const cv::Rect client = ClientArea(hwnd);
        return cv::Rect(client.x, client.y + toolkit.top, client.width,
                        toolkit.height > 0 ? toolkit.height : client.height - toolkit.top);
      },
      &band);
  ASSERT_FALSE(capture.empty()) << "the window could not be captured";
  // Read as one block of text (a menu bar, a keypad, a form), two, three and four times
  // enlarged: one scale reads a label that another misses ("×" only at four, "0" at three).
  const std::vector<OracleWord> oracle =
      OracleWords(capture, band, {{2, 3, 4}, {"--psm", "6"}, &Searched});
  const OracleBoxes boxes = ExpectEveryWordFound(oracle, band);
  ExpectNoResolutionGuessed();
  // The command reads the window's words: the test is not empty by accident.
  EXPECT_GE(static_cast<int>(boxes.size()), toolkit.leastWords);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11FindWordToolkits, ::testing::ValuesIn(kToolkits),
                         [](const ::testing::TestParamInfo<Toolkit>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
