// The find-word action end to end on the simulated desktop with the virtual clock: text drawn
// with DejaVu, the cursor and the click at its centre, words inside longer lines, repeat keys
// at their times, anchors and offsets, and the parameter errors.
#include "recognition_fixture.h"

#include "core/desk/anchor.h"
#include "recognition/find_word.h"

namespace kxtest {
namespace {

struct Word {
  std::string text;
  cv::Rect ink;  // the drawn pixels' bounding box on the screen
};

// Draws the words one after another from (x, baseline) and measures each word's ink.
std::vector<Word> DrawWords(cv::Mat& screen, const std::vector<std::string>& words, int x,
                            int baseline, int pixels) {
  std::vector<Word> out;
  for (const std::string& word : words) {
    cv::Mat before = screen.clone();
    DrawDejaVu(screen, word, x, baseline, pixels);
    cv::Mat diff, grey;
    cv::absdiff(before, screen, diff);
    cv::cvtColor(diff, grey, cv::COLOR_BGRA2GRAY);
    std::vector<cv::Point> ink;
    cv::findNonZero(grey, ink);
    const cv::Rect box = cv::boundingRect(ink);
    out.push_back({word, box});
    x = box.x + box.width + pixels / 2;
  }
  return out;
}

cv::Point Centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

class FindWordTest : public RecognitionStage {
 protected:
  FindWordTest() {
    screen = WhiteScreen(800, 240);
    line = DrawWords(screen, {"Profile", "settings", "file"}, 60, 80, 26);
    other = DrawWords(screen, {"Cancel"}, 520, 190, 22);
    ShowOnScreen(desktop, screen);
  }
  std::unique_ptr<CFindWord> Load(const std::wstring& attributes,
                                  const std::wstring& children = L"") {
    const std::wstring language =
        attributes.find(L"language=") == std::wstring::npos ? L"language='english fast' " : L"";
    return run.Load<CFindWord>(L"<command type='findtextinimage' button='left' action='click' " +
                               language + attributes + L">" + children + L"</command>");
  }
  plat::Point Cursor() {
    plat::Point p;
    desktop.GetCursorPos(&p);
    return p;
  }
  std::vector<std::wstring> Clicks() { return desktop.JournalOf(L"mouse"); }

  cv::Mat screen;
  std::vector<Word> line;
  std::vector<Word> other;
};

void ExpectNear(plat::Point got, cv::Point want, const std::string& what) {
  EXPECT_LE(std::abs(got.x - want.x), 2) << what << " x " << got.x << " want " << want.x;
  EXPECT_LE(std::abs(got.y - want.y), 2) << what << " y " << got.y << " want " << want.y;
}

TEST_F(FindWordTest, ClicksTheCentreOfAWordTwoWordsAndAWordAlone) {
  struct Case {
    std::wstring text;
    cv::Rect where;
  };
  const Case cases[] = {
      {L"settings", line[1].ink},
      {L"  Settings   FILE ", line[1].ink | line[2].ink},
      {L"cancel", other[0].ink},
  };
  for (const Case& c : cases) {
    desktop.ClearJournal();
    auto action = Load(L"stringtofind='" + c.text + L"'",
                       L"<coordvars xvar='fx' yvar='fy'/>");
    run.Run(*action);
    const std::string what = plat::ToUtf8(c.text);
    ExpectNear(Cursor(), Centre(c.where), what);
    EXPECT_EQ(run.Value(L"fx"), std::to_wstring(Cursor().x)) << what;
    EXPECT_EQ(run.Value(L"fy"), std::to_wstring(Cursor().y)) << what;
    const CAnchor* anchor = scenario.GetCurrentAnchor();
    EXPECT_TRUE(anchor->m_IsSet);
    EXPECT_EQ(anchor->m_X, Cursor().x);
    const std::vector<std::wstring> mouse = Clicks();
    ASSERT_EQ(mouse.size(), 2u) << what;
    EXPECT_EQ(mouse[0].rfind(L"leftdown x=" + std::to_wstring(Cursor().x), 0), 0u)
        << plat::ToUtf8(mouse[0]);
    EXPECT_EQ(mouse[1].rfind(L"leftup", 0), 0u);
  }
  EXPECT_EQ(desktop.JournalOf(L"key").size(), 0u) << "found at once: no repeat key";
}

// A near reading (the text and one character more: a sheet tab "Sheet1", a folder "Files")
// above an exact one (the menu word "Sheet", the word "file" of a line): the exact one is
// clicked, wherever it stands.
TEST_F(FindWordTest, AnExactReadingWinsOverANearOneAboveIt) {
  struct Case {
    std::wstring text;
    std::vector<std::string> nearLine, exactLine;
    size_t exactWord;  // of exactLine
  };
  const Case cases[] = {
      {L"sheet", {"Sheet1"}, {"File", "Edit", "Sheet", "Data"}, 2},
      {L"file", {"Files"}, {"Open", "the", "file", "here"}, 2},
  };
  for (const Case& c : cases) {
    screen = WhiteScreen(800, 240);
    DrawWords(screen, c.nearLine, 60, 50, 22);
    const std::vector<Word> exact = DrawWords(screen, c.exactLine, 300, 170, 22);
    ShowOnScreen(desktop, screen);
    auto action = Load(L"stringtofind='" + c.text + L"'");
    run.Run(*action);
    ExpectNear(Cursor(), Centre(exact[c.exactWord].ink), plat::ToUtf8(c.text));
  }
}

// A word read with punctuation attached ("4." at the end of a line) gives the point of its own
// characters, not the centre of the word with its punctuation.
TEST_F(FindWordTest, PointsAtAWordsOwnCharactersWithoutThePunctuationReadOnIt) {
  for (const auto& [drawn, alone] : {std::pair<std::vector<std::string>, std::vector<std::string>>{
                                         {"Total", "of", "page", "4."}, {"Total", "of", "page", "4"}},
                                     {{"Chapter", "12:", "Terms"}, {"Chapter", "12"}}}) {
    cv::Mat scratch = WhiteScreen(800, 240);
    const cv::Rect own = DrawWords(scratch, alone, 60, 120, 30).back().ink;
    screen = WhiteScreen(800, 240);
    DrawWords(screen, drawn, 60, 120, 30);
    ShowOnScreen(desktop, screen);
    auto action = Load(L"stringtofind='" + plat::FromUtf8(alone.back()) + L"'");
    run.Run(*action);
    ExpectNear(Cursor(), Centre(own), alone.back());
  }
}

// The division sign reads as "-" (its dots lost): a search for "÷" takes only a key whose sign
// has its dots, a search for "-" or "−" never that one, whichever key stands first; "×" and
// "x" are one. The signs are drawn from their Latin-1 codes, which are their Unicode code
// points.
TEST_F(FindWordTest, TellsTheDivisionSignFromAMinusByItsDots) {
  struct Case {
    std::string first, second;  // drawn left and right
    std::wstring text;
    int at;  // 0: the first, 1: the second
  };
  const Case cases[] = {
      {"\xF7", "-", L"\u00F7", 0}, {"-", "\xF7", L"\u00F7", 1},
      {"\xF7", "-", L"-", 1},       {"-", "\xF7", L"\u2212", 0},
      {"\xD7", "-", L"x", 0},
  };
  for (const Case& c : cases) {
    // Two keys: flat faces of one shade, each with its sign, as a calculator's keypad.
    screen = WhiteScreen(400, 120);
    screen(cv::Rect(60, 30, 70, 56)).setTo(cv::Scalar(224, 224, 224, 255));
    screen(cv::Rect(240, 30, 70, 56)).setTo(cv::Scalar(224, 224, 224, 255));
    const std::vector<Word> first = DrawWords(screen, {c.first}, 86, 66, 24);
    const std::vector<Word> second = DrawWords(screen, {c.second}, 266, 66, 24);
    ShowOnScreen(desktop, screen);
    auto action = Load(L"stringtofind='" + c.text + L"'");
    run.Run(*action);
    const cv::Rect& want = c.at == 0 ? first[0].ink : second[0].ink;
    EXPECT_LE(std::abs(Cursor().x - Centre(want).x), want.width / 2 + 2)
        << plat::ToUtf8(c.text) << " drawn " << (c.at == 0 ? "first" : "second");
  }
}

// The rest of the area is enlarged before it is thresholded only when it holds small text:
// a line of 14 pixels or less, even beside large text, makes it enlarged; large text alone,
// or with a mark or two of small ink beside it, is read as it stands.
TEST(FindWordRest, EnlargedOnlyWhenItHoldsSmallText) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> lines;  // pixels, text
    bool enlarged;
  };
  const Case cases[] = {
      {"text of 11 pixels", {{11, "Save the invoice"}}, true},
      {"text of 14 pixels", {{14, "Save the invoice"}}, true},
      {"text of 18 pixels", {{18, "Save the invoice"}}, false},
      {"text of 24 pixels with a comma and a dot", {{24, "Save, then close."}}, false},
      {"a small line beside large ones",
       {{18, "Save the invoice"}, {12, "Ready to save"}, {24, "Total"}},
       true},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    cv::Mat screen = WhiteScreen(600, 200);
    int baseline = 40;
    for (const auto& [pixels, text] : c.lines) {
      DrawDejaVu(screen, text, 20, baseline, pixels);
      baseline += 2 * pixels;
    }
    cv::Mat grey;
    cv::cvtColor(screen, grey, cv::COLOR_BGRA2GRAY);
    bool enlarged = !c.enlarged;
    const cv::Mat rest = CFindWord::BinarizeRest(grey, enlarged);
    EXPECT_EQ(enlarged, c.enlarged) << c.what;
    EXPECT_EQ(rest.size(), c.enlarged ? cv::Size(1200, 400) : cv::Size(600, 200)) << c.what;
  }
}

TEST(FindWordInk, BoundsOfTheInkWithAMarginAndWithoutTheEdgeLines) {
  struct Case {
    const char* what;
    std::vector<cv::Rect> ink;
    cv::Rect want;
  };
  const Case cases[] = {
      {"a word, widened by 16", {{40, 20, 10, 5}}, {24, 4, 42, 37}},
      {"full lines along the bottom and right edges are left out",
       {{40, 20, 10, 5}, {0, 59, 100, 1}, {99, 0, 1, 60}},
       {24, 4, 42, 37}},
      {"a full line along the top edge too", {{40, 20, 10, 5}, {0, 0, 100, 1}}, {24, 4, 42, 37}},
      {"a part line at the edge is ink", {{40, 20, 10, 5}, {0, 59, 50, 1}}, {0, 4, 66, 56}},
      {"clipped to the image", {{2, 1, 95, 57}}, {0, 0, 100, 60}},
      {"no ink: a blank corner", {}, {0, 0, 17, 17}},
  };
  for (const Case& c : cases) {
    cv::Mat binary(60, 100, CV_8U, cv::Scalar(255));
    for (const cv::Rect& r : c.ink) binary(r).setTo(cv::Scalar(0));
    EXPECT_EQ(CFindWord::InkBounds(binary), c.want) << c.what;
  }
}

TEST_F(FindWordTest, AWordIsFoundWithThePunctuationTheScreenAttachesToIt) {
  screen = WhiteScreen(800, 240);
  const std::vector<Word> question = DrawWords(screen, {"Save", "the", "report?"}, 60, 80, 24);
  const std::vector<Word> label = DrawWords(screen, {"Enter", "the", "name:"}, 60, 180, 24);
  ShowOnScreen(desktop, screen);
  struct Case {
    std::wstring text;
    cv::Rect within;
  };
  // The searched text keeps its own punctuation: "name:" still needs the colon.
  const Case cases[] = {
      {L"report", question[2].ink},
      {L"the report", question[1].ink | question[2].ink},
      {L"name", label[2].ink},
      {L"name:", label[2].ink},
  };
  for (const Case& c : cases) {
    auto action = Load(L"stringtofind='" + c.text + L"'");
    run.Run(*action);
    EXPECT_TRUE(c.within.contains(cv::Point(Cursor().x, Cursor().y)))
        << plat::ToUtf8(c.text) << " at " << Cursor().x << "," << Cursor().y;
  }
  auto colonless = Load(L"stringtofind='report:'");
  ExpectQelError([&] { run.Run(*colonless); }, 1, L"Cannot find the text: \"report:\"");
}

TEST_F(FindWordTest, TheInkAloneGivesTheSameTextRectangleAsTheWholeImage) {
  // The capture's default area reaches one pixel beyond the screen: a black row and column.
  cv::Mat capture(screen.rows + 1, screen.cols + 1, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  screen.copyTo(capture(cv::Rect(0, 0, screen.cols, screen.rows)));
  const cv::Mat binary = CFindWord::BinarizeRegion(capture);
  auto action = Load(L"stringtofind='settings file'");
  action->LoadParameters(&run.parser, action->m_pNode);
  // The engine as a search finds it: loaded, then the default detection settings applied
  // (sparse text).
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  OcrState& state = OcrStateOf(&run.host);
  ASSERT_TRUE(ApplyOcrSettings(action->m_OcrObject.m_TessParams, state, action->m_Applied));
  ASSERT_EQ(state.engine.GetPageSegMode(), tesseract::PSM_SPARSE_TEXT);
  const std::wstring& text = action->m_SearchText;
  const cv::Rect whole = action->SearchTextInImage(text, binary, &run.host);
  ASSERT_GT(whole.area(), 0);
  EXPECT_EQ(action->SearchTextInInk(text, binary, &run.host), whole);
}

TEST_F(FindWordTest, AWordOnlyInsideALongerWordIsNotFound) {
  // "file" occurs inside "profile"; with the line reading only "Profile settings" no word
  // equals it.
  cv::Mat only = WhiteScreen(800, 240);
  DrawWords(only, {"Profile", "settings"}, 60, 80, 26);
  ShowOnScreen(desktop, only);
  auto action = Load(L"stringtofind='file' sleeptime='1000' timeout='1000' incchars='filepro'");
  ExpectQelError([&] { run.Run(*action); }, 1, L"Cannot find the text: \"file\"");
  EXPECT_EQ(action->Details(),
            L"Cannot find the text: \"file\"; Include Characters: 'filepro'");
  EXPECT_TRUE(Clicks().empty());
}

TEST_F(FindWordTest, RepeatKeysArePressedAtTheirTimes) {
  // An area of blank screen: every attempt fails quickly. reptimes 2, repwait 3 s, timeout
  // 1 s: the limit starts at 3 s; Enter is pressed after 3 s and again 3 s later.
  const std::wstring area = L"<textareactrl xstart='700' xend='760' ystart='200' yend='230'/>";
  auto action = Load(L"stringtofind='cancel' reptimes='2' repwait='3' timeout='1000'", area);
  const int64_t start = plat::GetClock().SteadyMillis();
  ExpectQelError([&] { run.Run(*action); }, 1, L"Cannot find the text: \"cancel\"");
  std::vector<int64_t> downs;
  for (const plat::sim::JournalEntry& e : desktop.Journal()) {
    if (e.kind == L"key" && e.text.rfind(L"down vk=0x0D", 0) == 0) downs.push_back(e.ms);
  }
  ASSERT_EQ(downs.size(), 2u);
  const int64_t origin = downs[0] - 3000;
  EXPECT_GE(origin, 0);
  EXPECT_LE(downs[1] - downs[0], 3100);
  EXPECT_GE(downs[1] - downs[0], 3000);
  EXPECT_GE(plat::GetClock().SteadyMillis() - start, 9000) << "limit 3 s after the last press";

  // Ctrl as the repeat key: down and up as two extended key events.
  desktop.ClearJournal();
  action = Load(L"stringtofind='cancel' reptimes='1' repwait='1' timeout='1000' "
                L"repaction='Ctrl'",
                area);
  ExpectQelError([&] { run.Run(*action); }, 1, L"Cannot find the text: \"cancel\"");
  const std::vector<std::wstring> keys = desktop.JournalOf(L"key");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].rfind(L"down vk=0x11", 0), 0u) << plat::ToUtf8(keys[0]);
  EXPECT_NE(keys[0].find(L"ext=1"), std::wstring::npos);
  EXPECT_EQ(keys[1].rfind(L"up vk=0x11", 0), 0u);
}

TEST_F(FindWordTest, ParentAnchorShiftsTheAreaAndOffsetsMoveThePoint) {
  CAnchor* anchor = scenario.GetCurrentAnchor();
  anchor->m_X = 500;
  anchor->m_Y = 150;
  anchor->m_IsSet = true;
  // Relative to the anchor, the area 0..200 x 0..70 covers only "Cancel".
  auto action = Load(L"stringtofind='cancel' useanchor='Parent'",
                     L"<textareactrl xstart='0' xend='200' ystart='0' yend='70'/>"
                     L"<coordstwice dx='5' dy='-3'/>");
  run.Run(*action);
  const cv::Point centre = Centre(other[0].ink);
  ExpectNear(Cursor(), {centre.x + 5, centre.y - 3}, "anchored");
  EXPECT_EQ(anchor->m_X, Cursor().x) << "the anchor takes the found point";

  // The whole screen given exactly is not shifted; the anchor is the last found point. The
  // child action plays once, after the click, and not a second time from the click part.
  run.Set(L"n", L"0");
  auto whole = Load(L"stringtofind='settings' useanchor='parent'",
                    L"<textareactrl xstart='0' xend='799' ystart='0' yend='239'/>"
                    L"<command type='setvariable' step='2' variable='n' expression='%n%+1'/>");
  run.Run(*whole);
  ExpectNear(Cursor(), Centre(line[1].ink), "whole screen");
  EXPECT_EQ(run.Value(L"n"), L"1");
  EXPECT_EQ(Clicks().size(), 4u) << "one click per find-word";
}

TEST_F(FindWordTest, ParameterErrorsAndTexts) {
  auto blank = Load(L"stringtofind='   '");
  ExpectQelError([&] { blank->LoadParameters(&run.parser, blank->m_pNode); }, 1,
                 L"'Text To Find' parameter is empty.");
  auto narrow = Load(L"stringtofind='x'", L"<textareactrl xstart='100' xend='101'/>");
  ExpectQelError([&] { narrow->LoadParameters(&run.parser, narrow->m_pNode); }, 1,
                 L"search area is too small to find a word ");
  auto bars = Load(L"stringtofind='Save ||  Cancel' timeout='5000'");
  bars->LoadParameters(&run.parser, bars->m_pNode);
  EXPECT_EQ(bars->m_SearchText, L"save||cancel");
  EXPECT_EQ(bars->m_Area.xEnd, 800) << "the default area reaches one pixel past the screen";
  EXPECT_EQ(bars->GetBalloonText(), L"Find Text in Image Save ||  Cancel - timeout after 5s");
  EXPECT_EQ(bars->GetTypeName(), L"FindWord");
}

TEST_F(FindWordTest, TheEngineStartsOnceAndTheSearchReadsWithItsOwnSettings) {
  // What is counted are the engine's start-ups, not the reading: one word on a small screen
  // keeps every search to one short OCR pass; the langs folder's "eng" holds the small LSTM
  // model.
  cv::Mat small = WhiteScreen(160, 60);
  const std::vector<Word> cancel = DrawWords(small, {"Cancel"}, 20, 40, 22);
  ShowOnScreen(desktop, small);
  std::filesystem::create_directories(dir.path() / "eng");
  std::filesystem::create_symlink(
      std::filesystem::canonical(ProvisionedLangs() / "eng_fast" / "eng.traineddata"),
      dir.path() / "eng" / "eng.traineddata");
  ScopedLangs smallModel(dir.path());
  auto count = [this](const wchar_t* text) {
    int n = 0;
    for (const std::wstring& line : log.Lines()) n += line.find(text) != std::wstring::npos;
    return n;
  };
  tesseract::TessBaseAPI& engine = OcrStateOf(&run.host).engine;
  // The engine load of the action starts the engine; the first search applies the default
  // detection settings (sparse text, 300 dpi) to it once, and every search reads with their
  // page segmentation, whatever page segmentation the load of the execution set.
  auto action = Load(L"stringtofind='cancel' language='english' ocrtype='single block'");
  run.Run(*action);
  EXPECT_EQ(count(L"Loading OCR Language Data for: english"), 1);
  EXPECT_EQ(count(L"SetOcrObjectParams result is 0"), 1) << "the first search kept the load's";
  EXPECT_EQ(count(L"The loaded language is eng"), 0);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SPARSE_TEXT);
  ExpectNear(Cursor(), Centre(cancel[0].ink), "the search's own settings");
  run.Run(*action);
  EXPECT_EQ(count(L"SetOcrObjectParams result is 0"), 1);
  EXPECT_EQ(count(L"The loaded language is eng"), 1);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SPARSE_TEXT);

  // Settings of its own start the engine once with them (page segmentation 6 here); the next
  // execution's load sets the step's page segmentation, and the search reads with its own.
  auto own = Load(L"stringtofind='cancel' language='english' "
                  L"ocrconfig='1 8 65 32 16 512 128 4 5 50 3 20 15 10 0.85 0 5 15 "
                  L"eng 3 40 300 6 1 1 10 1 0'");
  run.Run(*own);
  EXPECT_EQ(count(L"SetOcrObjectParams result is 0"), 2);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SINGLE_BLOCK);
  run.Run(*own);
  EXPECT_EQ(count(L"SetOcrObjectParams result is 0"), 2);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SINGLE_BLOCK);
  EXPECT_EQ(count(L"Loading OCR Language Data for: "), 1) << "one language: loaded once";
}

}  // namespace
}  // namespace kxtest
