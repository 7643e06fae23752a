// The hOCR text search: real hOCR of a rendered picture from the engine, then the matching
// rules on small hand-made pages (lines and words, blanks, expansion, text that is no XML).
#include "recognition_fixture.h"

#include "recognition/hocr_search.h"

namespace kxtest {
namespace {

class HocrSearchTest : public RecognitionStage {};

TEST_F(HocrSearchTest, FindsRenderedWordsInTheEnginesOwnHocr) {
  cv::Mat image = WhiteScreen(220, 50);
  DrawDejaVu(image, "Save Cancel", 12, 34, 24);
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"eng"}, {L"engine", L"1"}}));
  const std::string hocr = RecognizeHocr(OcrStateOf(&run.host).engine, image);
  ASSERT_NE(hocr.find("ocr_line"), std::string::npos) << hocr;

  HocrSearchResult line = SearchHocrText(run.parser, hocr, {L"print", L"save cancel"});
  EXPECT_TRUE(line.found) << hocr;
  EXPECT_EQ(line.word, L"save");
  HocrSearchResult word = SearchHocrText(run.parser, hocr, {L"cancel"});
  EXPECT_TRUE(word.found) << hocr;
  EXPECT_EQ(word.word, L"cancel");
  HocrSearchResult miss = SearchHocrText(run.parser, hocr, {L"print"});
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.sampleLine, L"savecancel") << hocr;
}

TEST_F(HocrSearchTest, MatchingRules) {
  const std::string page =
      "<div class='ocr_page'>"
      "<span class='ocr_line'><span class='ocrx_word'>Open</span> "
      "<span class='ocrx_word'>File</span></span>"
      "<span class='ocr_line'><span class='ocrx_word'>%price%</span>"
      "<span class='ocrx_word'>{{%x%}}</span></span>"
      "<span class='ocr_line'><em class='ocrx_word'>Quit</em> <b>now</b></span>"
      "<span class='ocrx_word'>Stray</span>"
      "</div>";
  run.variables.SetVariable(L"price", L"Seven", L"script", L"string", L"", false);
  struct Case {
    std::vector<std::wstring> alternatives;
    bool found;
    std::wstring word;
  };
  const Case cases[] = {
      {{L"file"}, true, L"file"},
      {{L"pen"}, true, L"open"},                // a word holding the text
      {{L"open file"}, true, L"open"},          // blanks dropped between the word spans
      {{L"openfile"}, false, L""},              // no blank: single words only
      {{L"stray"}, true, L"stray"},             // a word outside any line
      {{L"open stray"}, false, L""},            // a line must hold the whole text
      {{L"quit now"}, true, L"quit"},           // any element child of class ocrx_word
      {{L"now please", L"file"}, true, L"file"},  // alternatives in order
      {{L"seven"}, true, L"seven"},             // span texts are expanded
      {{L"%x%"}, true, L"%x%"},                 // literal sections stay, markers go
      {{L"OPEN"}, false, L""},                  // the alternatives are compared as given
      {{}, false, L""},
  };
  for (const Case& c : cases) {
    const HocrSearchResult result = SearchHocrText(run.parser, page, c.alternatives);
    const std::string label = c.alternatives.empty() ? "" : plat::ToUtf8(c.alternatives[0]);
    EXPECT_EQ(result.found, c.found) << label;
    EXPECT_EQ(result.word, c.word) << label;
    EXPECT_EQ(result.sampleLine, c.alternatives.empty() ? L"" : L"openfile") << label;
  }
}

TEST_F(HocrSearchTest, TextThatIsNoXmlFindsNothing) {
  for (const std::string& hocr :
       {std::string(), std::string("<span class='ocrx_word'>ok"),
        std::string("<!DOCTYPE x [<!ENTITY e 'ok'>]><span class='ocrx_word'>&e;</span>"),
        std::string("<?xml version='1.0'?><span class='ocrx_word'>ok</span>")}) {
    EXPECT_FALSE(SearchHocrText(run.parser, hocr, {L"ok"}).found) << hocr;
  }
}

TEST_F(HocrSearchTest, LogsTheMatchOrAShortSampleLine) {
  SearchHocrText(run.parser, "<span class='ocr_line'><span class='ocrx_word'>Ok</span></span>",
                 {L"ok"});
  SearchHocrText(run.parser, "<span class='ocr_line'>Nothing here</span>", {L"ok"});
  SearchHocrText(run.parser, "<span class='ocr_line'>" + std::string(200, 'x') + "</span>",
                 {L"ok"});
  const std::vector<std::wstring> lines = log.Lines();
  int samples = 0;
  bool match = false;
  for (const std::wstring& line : lines) {
    match = match || line.find(L"Found text in image: ok") != std::wstring::npos;
    samples += line.find(L"OCR output: ") != std::wstring::npos;
  }
  EXPECT_TRUE(match);
  EXPECT_EQ(samples, 1) << "a sample line of 200 characters is not shown";
}

}  // namespace
}  // namespace kxtest
