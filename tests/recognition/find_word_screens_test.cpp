// Find-word against the tesseract command line on screens rendered by the test: two DejaVu
// faces, 9 to 16 pixels, light and dark themes; words at the start, in the middle and at the
// end of a line, a word shown twice and a word not shown. Every word that one whole-screen
// tesseract pass reads must be found within 3 pixels of the centre of the box tesseract gives
// it, and the word not shown must not be found.
#include "recognition_fixture.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../support/spawn.h"
#include "recognition/find_word.h"

namespace kxtest {
namespace {

struct Theme {
  const char* name;
  cv::Scalar paper;
  cv::Scalar ink;
};
const Theme kLight{"light", cv::Scalar(246, 246, 246, 255), cv::Scalar(30, 30, 30)};
const Theme kDark{"dark", cv::Scalar(32, 30, 30, 255), cv::Scalar(224, 224, 224)};

struct Screen {
  const char* font;
  int pixels;
  const Theme* theme;
};

const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

const Screen kScreens[] = {
    {kSans, 9, &kLight},
    {kSerif, 11, &kDark},
    {kSans, 13, &kDark},
    {kSerif, 14, &kLight},  // misreads a word at a line's edge from a crop without padding
    {kSerif, 16, &kLight},
};

// Lines of the screen; the searched words stand first, in the middle and last on their lines,
// and "save" twice.
const char* kLines[] = {
    "Invoice number 4711 paid",
    "Profile settings file",
    "Save draft",
    "Cancel or Save",
};
const char* kShown[] = {"invoice", "paid", "profile", "settings", "file", "save"};
const char* kAbsent = "delete";

struct OracleWord {
  std::string text;  // lower-cased
  cv::Rect box;
};

// The words of one tesseract pass over the picture, from its TSV output.
std::vector<OracleWord> TesseractWords(const std::filesystem::path& png,
                                       const std::filesystem::path& base) {
  SpawnSpec spec;
  spec.argv = {"tesseract", png.string(), base.string(), "tsv"};
  // One thread: OpenMP's waiting threads crawl on a loaded machine.
  std::vector<std::string> env = EnvironmentWithout({"OMP_THREAD_LIMIT="});
  env.push_back("OMP_THREAD_LIMIT=1");
  spec.env = env;
  spec.stderrFile = base.string() + ".err";
  pid_t pid = SpawnProcess(spec);
  EXPECT_GT(pid, 0) << "tesseract could not be started";
  int status = 0;
  if (!WaitProcess(pid, 60000, &status)) {
    StopProcess(pid);
    ADD_FAILURE() << "tesseract did not end within 60 s";
    return {};
  }
  std::ifstream tsv(base.string() + ".tsv");
  std::vector<OracleWord> words;
  std::string line;
  std::getline(tsv, line);  // the header
  while (std::getline(tsv, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 12 || fields[0] != "5") continue;
    std::string text = fields[11];
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back({text, cv::Rect(std::stoi(fields[6]), std::stoi(fields[7]),
                                    std::stoi(fields[8]), std::stoi(fields[9]))});
  }
  return words;
}

class FindWordScreens : public RecognitionStage {
 protected:
  cv::Mat Render(const Screen& s) {
    const int lineHeight = s.pixels * 2;
    cv::Mat screen(lineHeight * static_cast<int>(std::size(kLines)) + 2 * s.pixels,
                   s.pixels * 20, CV_8UC4, s.theme->paper);
    int baseline = s.pixels * 2;
    for (const char* text : kLines) {
      DrawFace(screen, s.font, text, s.pixels, baseline, s.pixels, s.theme->ink);
      baseline += lineHeight;
    }
    return screen;
  }
  // Plays find-word for the word on the screen shown; the cursor afterwards, or nothing.
  std::optional<plat::Point> Find(const std::string& word) {
    auto action = run.Load<CFindWord>(
        L"<command type='findtextinimage' button='left' action='click' "
        L"language='english fast' timeout='0' sleeptime='0' stringtofind='" +
        plat::FromUtf8(word) + L"'/>");
    desktop.SetCursorPos(0, 0);
    if (QelErrorPtr error = CatchQelError([&] { run.Run(*action); })) {
      EXPECT_EQ(error->GetErrorText(), L"Cannot find the text: \"" + plat::FromUtf8(word) + L"\"");
      return std::nullopt;
    }
    plat::Point cursor;
    desktop.GetCursorPos(&cursor);
    return cursor;
  }
};

TEST_F(FindWordScreens, FindsEveryWordTesseractReadsAndNoAbsentWord) {
  int read = 0;
  for (const Screen& s : kScreens) {
    const std::string what = std::filesystem::path(s.font).stem().string() + " " +
                             std::to_string(s.pixels) + "px " + s.theme->name;
    SCOPED_TRACE(what);
    const cv::Mat screen = Render(s);
    ShowOnScreen(desktop, screen);
    const std::filesystem::path png = dir.path() / "screen.png";
    cv::Mat bgr;
    cv::cvtColor(screen, bgr, cv::COLOR_BGRA2BGR);
    ASSERT_TRUE(cv::imwrite(png.string(), bgr));
    const std::vector<OracleWord> oracle = TesseractWords(png, dir.path() / "oracle");
    for (const char* word : kShown) {
      std::vector<cv::Rect> boxes;
      for (const OracleWord& o : oracle) {
        if (o.text == word) boxes.push_back(o.box);
      }
      if (boxes.empty()) continue;  // tesseract itself does not read it here
      ++read;
      const std::optional<plat::Point> found = Find(word);
      if (!found) {
        ADD_FAILURE() << "\"" << word << "\" not found";
        continue;
      }
      bool near = false;
      for (const cv::Rect& box : boxes) {
        const cv::Point centre(box.x + box.width / 2, box.y + box.height / 2);
        near = near || (std::abs(found->x - centre.x) <= 3 && std::abs(found->y - centre.y) <= 3);
      }
      EXPECT_TRUE(near) << "\"" << word << "\" found at " << found->x << "," << found->y
                        << ", tesseract's first box at " << boxes[0].x << "," << boxes[0].y
                        << " " << boxes[0].width << "x" << boxes[0].height;
    }
    EXPECT_FALSE(Find(kAbsent).has_value()) << "the absent word was found";
  }
  // The oracle reads most of the table: the test is not empty by accident.
  EXPECT_GE(read, 20);
}

// A light dialog with a crisp 30 px title (ink or paper, nothing between) just above a small
// gear picture: what helps small text must not lose large crisp text; the phrase is found
// inside the box of the words the tesseract command reads.
TEST_F(FindWordScreens, FindsACrispLargeTitleAboveAPicture) {
  cv::Mat screen(260, 520, CV_8UC4, kLight.paper);
  DrawFace(screen, kSans, "Quarterly Report", 40, 60, 30, cv::Scalar(20, 20, 20));
  // Crisp: every pixel of the title is ink or paper, none between.
  const cv::Rect title(0, 0, screen.cols, 72);
  cv::Mat grey;
  cv::cvtColor(screen(title), grey, cv::COLOR_BGRA2GRAY);
  screen(title).setTo(kLight.paper);
  screen(title).setTo(cv::Scalar(20, 20, 20, 255), grey < 128);
  const cv::Point hub(60, 92);
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double angle = tooth * CV_PI / 4;
    const cv::Point tip(hub.x + static_cast<int>(std::lround(16 * std::cos(angle))),
                        hub.y + static_cast<int>(std::lround(16 * std::sin(angle))));
    cv::line(screen, hub, tip, cv::Scalar(90, 90, 90, 255), 5);
  }
  cv::circle(screen, hub, 12, cv::Scalar(90, 90, 90, 255), cv::FILLED, cv::LINE_AA);
  cv::circle(screen, hub, 5, kLight.paper, cv::FILLED, cv::LINE_AA);
  ShowOnScreen(desktop, screen);
  const std::filesystem::path png = dir.path() / "title.png";
  cv::Mat bgr;
  cv::cvtColor(screen, bgr, cv::COLOR_BGRA2BGR);
  ASSERT_TRUE(cv::imwrite(png.string(), bgr));
  cv::Rect phrase;
  for (const OracleWord& o : TesseractWords(png, dir.path() / "title")) {
    if (o.text == "quarterly" || o.text == "report") phrase |= o.box;
  }
  ASSERT_GT(phrase.width, 100) << "the tesseract command does not read the title";
  const std::optional<plat::Point> found = Find("Quarterly Report");
  ASSERT_TRUE(found.has_value()) << "the title was not found";
  EXPECT_TRUE(phrase.contains(cv::Point(found->x, found->y)))
      << "found at " << found->x << "," << found->y << ", the command's phrase at " << phrase.x
      << "," << phrase.y << " " << phrase.width << "x" << phrase.height;
}

}  // namespace
}  // namespace kxtest
