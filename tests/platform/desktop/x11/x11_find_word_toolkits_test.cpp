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
#include <algorithm>
#include <string>
#include <tuple>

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

// Every word the command reads, as it reads it (for the signs, whose readings vary).
std::string AsRead(const std::string& read) { return read; }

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

  // The calculator shown, its keypad's band and every word the command reads there, as read.
  void ShowKeypad(cv::Rect* band, std::vector<OracleWord>* oracle) {
    ASSERT_FALSE(HasFatalFailure());
    const Toolkit& calculator = kToolkits[3];
    const plat::Hwnd hwnd = Show(calculator);
    ASSERT_NE(hwnd, 0u);
    const cv::Mat capture = SettledCapture(
        [&] {
          const cv::Rect client = ClientArea(hwnd);
          return cv::Rect(client.x, client.y + calculator.top, client.width,
                          client.height - calculator.top);
        },
        band);
    ASSERT_FALSE(capture.empty()) << "the window could not be captured";
    *oracle = OracleWords(capture, *band, {{2, 3, 4}, {"--psm", "6"}, &AsRead});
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

// The multiplication and minus signs of the calculator's keypad are found whichever spelling
// the step gives: "×" and "x" on the multiplication key (not on "x²", which reads as "x" and
// one character more), "−" and "-" on the minus key (not on the division key, which reads as
// a dash once its dots are lost). The command reads the signs differently at each scale ("X",
// "&", "s", "I"), but the digits alike: a sign's key is the one that the command reads right
// of a digit on the digit's row (× of 6, − of 3, ÷ of 9, x² of ×).
TEST_F(X11FindWordToolkits, FindsTheCalculatorsSignsByEitherSpelling) {
  cv::Rect band;
  std::vector<OracleWord> oracle;
  ShowKeypad(&band, &oracle);
  ASSERT_FALSE(HasFatalFailure());
  std::string read;
  for (const OracleWord& o : oracle) read += " [" + o.text + "]";
  // The boxes the command read next right of the boxes in `of`, on their rows.
  auto rightOf = [&](const std::vector<cv::Rect>& of) {
    std::vector<cv::Rect> next;
    for (const cv::Rect& box : of) {
      const OracleWord* nearest = nullptr;
      for (const OracleWord& o : oracle) {
        const int rowCentre = box.y + box.height / 2, centre = o.box.y + o.box.height / 2;
        if (o.box.x < box.br().x || std::abs(centre - rowCentre) > box.height) continue;
        if (nearest == nullptr || o.box.x < nearest->box.x) nearest = &o;
      }
      if (nearest != nullptr) next.push_back(nearest->box);
    }
    return next;
  };
  auto digit = [&](const char* d) {
    std::vector<cv::Rect> boxes;
    for (const OracleWord& o : oracle) {
      if (o.text == d) boxes.push_back(o.box);
    }
    return boxes;
  };
  const std::vector<cv::Rect> times = rightOf(digit("6")), minus = rightOf(digit("3")),
                              division = rightOf(digit("9")), square = rightOf(times);
  ASSERT_FALSE(times.empty() || minus.empty() || division.empty() || square.empty())
      << "the command did not read the keypad's rows:" << read;
  auto inside = [](const plat::Point& p, const std::vector<cv::Rect>& boxes) {
    constexpr int kSlack = 3;
    return std::any_of(boxes.begin(), boxes.end(), [&](const cv::Rect& box) {
      return p.x >= box.x - kSlack && p.x < box.br().x + kSlack && p.y >= box.y - kSlack &&
             p.y < box.br().y + kSlack;
    });
  };
  for (const auto& [spelling, key, other] :
       {std::tuple<const char*, const std::vector<cv::Rect>*, const std::vector<cv::Rect>*>{
            "\u00D7", &times, &square},
        {"x", &times, &square},
        {"\u2212", &minus, &division},
        {"-", &minus, &division}}) {
    const std::optional<plat::Point> found = Find(spelling, band);
    ASSERT_TRUE(found) << "\"" << spelling << "\" not found; the command read:" << read;
    EXPECT_TRUE(inside(*found, *key) && !inside(*found, *other))
        << "\"" << spelling << "\" found at " << found->x << "," << found->y
        << ", not on its key; the command read:" << read;
  }
}

// With the detection settings' page segmentation 6 (one block of text), which a user tries
// when the defaults find nothing, every digit of the keypad is still clicked on its own key:
// a block that reads as the digit with a mark beside it (". 4", "4.") gives the point of the
// digit's own character.
TEST_F(X11FindWordToolkits, ClicksEachDigitOnItsKeyWithOneBlockSegmentation) {
  cv::Rect band;
  std::vector<OracleWord> oracle;
  ShowKeypad(&band, &oracle);
  ASSERT_FALSE(HasFatalFailure());
  const std::wstring blockSettings =
      L"ocrconfig='1 8 65 32 16 512 128 4 5 50 3 20 15 10 0.85 0 5 15 eng 3 40 300 6 1 1 10 1 0'";
  int digits = 0;
  for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    std::vector<cv::Rect> boxes;
    for (const OracleWord& o : oracle) {
      if (o.text == digit) boxes.push_back(o.box);
    }
    if (boxes.empty()) continue;
    ++digits;
    const std::optional<plat::Point> found = Find(digit, band, blockSettings);
    ASSERT_TRUE(found) << "\"" << digit << "\" not found";
    constexpr int kSlack = 3;
    const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const cv::Rect& box) {
      return found->x >= box.x - kSlack && found->x < box.br().x + kSlack &&
             found->y >= box.y - kSlack && found->y < box.br().y + kSlack;
    });
    EXPECT_TRUE(inside) << "\"" << digit << "\" found at " << found->x << "," << found->y
                        << ", the command's box at " << boxes[0].x << "," << boxes[0].y << " "
                        << boxes[0].width << "x" << boxes[0].height;
  }
  EXPECT_EQ(digits, 10) << "the command read every digit of the keypad";
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11FindWordToolkits, ::testing::ValuesIn(kToolkits),
                         [](const ::testing::TestParamInfo<Toolkit>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
