// The run's Tesseract engine with real language data: the language table with present and
// absent folders, loading once, reloading, the fixed engine modes and the character lists.
#include "recognition_fixture.h"

#include <cstdio>

#include "recognition/image_utils.h"

namespace kxtest {
namespace {

// Drives LoadOcrEngine and the calls beneath it against real traineddata files, then inspects the
// engine that results. The host keeps one OcrState from request to request, so a test makes
// several loads in a chosen order and reads the outcome from State() and from the log. Recognition
// then runs on drawn pictures through imgUtils_getOcrInfo or RecognizeHocr. One case configures an
// engine of its own with SetOcrObjectParams, and the thread case starts this same program again as
// a child.
class OcrEngineTest : public RecognitionStage {
 protected:
  // Counts matching lines, not matches, over the whole log so far. The search is case-sensitive,
  // so "Loading OCR" does not match a "Reloading OCR" line.
  int Count(const std::wstring& text) {
    int n = 0;
    for (const std::wstring& line : log.Lines()) n += line.find(text) != std::wstring::npos;
    return n;
  }
  OcrState& State() { return OcrStateOf(&run.host); }
};

// Folder and code are separate because the variants differ only in folder: "english best" lives in
// eng_best, yet its file and Tesseract code are still eng. A value that matches no row exactly
// falls back to the Dutch row.
TEST(OcrLanguageTable, NamesAndTesseractCodes) {
  struct Case {
    std::wstring value;
    std::wstring folder;
    std::string code;
  };
  const Case cases[] = {
      {L"english", L"eng", "eng"},        {L"english best", L"eng_best", "eng"},
      {L"english fast", L"eng_fast", "eng"}, {L"german", L"deu", "deu"},
      {L"eng", L"eng", "eng"},            {L"spa", L"spa", "spa"},
      {L"deu", L"deu", "deu"},            {L"fra", L"fra", "fra"},
      {L"dutch", L"nld", "nld"},          {L"English", L"nld", "nld"},  // exact comparison
      {L"englsh", L"nld", "nld"},
  };
  for (const Case& c : cases) {
    const OcrLanguageRow& row = OcrLanguageRowOf(c.value);
    EXPECT_EQ(row.folder, c.folder) << plat::ToUtf8(c.value);
    EXPECT_EQ(row.code, c.code) << plat::ToUtf8(c.value);
  }
  // The numbers are Tesseract's own page segmentation modes: 7 treats the picture as one line, 3
  // is fully automatic.
  EXPECT_EQ(OcrPageSegModeOf(L"single line"), 7);
  EXPECT_EQ(OcrPageSegModeOf(L"paragraph"), 3);
}

// The folder holds nothing but eng_fast, so the four other rows must fail one after another on the
// same host, and each failure must leave no language marked as loaded.
TEST_F(OcrEngineTest, AbsentDataFailsWithTheRowsText) {
  TempDir subset;
  LinkLangs(subset.path(), {"eng_fast"});
  ScopedLangs only(subset.path());
  // The row's own text, then the file looked for and the folder of the setting.
  struct Case {
    std::wstring language;
    std::wstring error;
    // Whether the error is also written to the log; for the German and Dutch rows it is thrown
    // without an [ERROR] line.
    bool logged;
  };
  const std::wstring folder = plat::FromUtf8(subset.path().string());
  const Case cases[] = {
      {L"english", L"Cannot find the resources for English language (eng/eng.traineddata", true},
      {L"english best",
       L"Cannot find the resources for English (best) language (eng_best/eng.traineddata", true},
      {L"german", L"Cannot find the resources for German language (deu/deu.traineddata", false},
      {L"dutch", L"Cannot find the resources for Dutch language (nld/nld.traineddata", false},
  };
  for (const Case& c : cases) {
    // Completes the parenthesis opened in the table, giving for German "(deu/deu.traineddata is
    // not in <folder>, the folder of the ocrlangs setting)".
    const std::wstring error =
        c.error + L" is not in " + folder + L", the folder of the ocrlangs setting)";
    ExpectQelError([&] { LoadOcrEngine(&run.host, {{L"language", c.language}}); }, 1, error);
    EXPECT_TRUE(State().loadedLanguage.empty());
    // Checks both directions: a false flag demands that the line is absent. The log accumulates
    // over the loop, but each row's text is different, so an earlier row cannot answer for a later
    // one.
    EXPECT_EQ(log.Contains(L"[ERROR]: " + error), c.logged) << plat::ToUtf8(c.language);
  }
  // Tesseract's own complaint went to the log, not to standard error.
  EXPECT_TRUE(log.Contains(L"Tesseract: ")) << "no message of Tesseract's in the log";
  // The same host still loads the one language that is there, so the failures before it did no
  // lasting harm.
  EXPECT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
}

TEST_F(OcrEngineTest, LegacyEngineNeedsTheLegacyData) {
  // The fast English model has no legacy engine: mode 0 on it fails; the provisioned
  // "english" folder (legacy and LSTM) loads it.
  TempDir lstmOnly;
  std::filesystem::create_directories(lstmOnly.path() / "eng");
  // The LSTM-only model is placed under the folder name of the "english" row, so the file is found
  // and the failure comes from loading it. canonical() gives the link an absolute target.
  std::filesystem::create_symlink(
      std::filesystem::canonical(ProvisionedLangs() / "eng_fast" / "eng.traineddata"),
      lstmOnly.path() / "eng" / "eng.traineddata");
  {
    // The block limits how long this folder is in force; the identical request after it must reach
    // the provisioned data again.
    ScopedLangs only(lstmOnly.path());
    ExpectQelError([&] { LoadOcrEngine(&run.host, {{L"language", L"english"}, {L"engine", L"0"}}); },
                   1, L"Cannot find the resources for English language (" +
                          plat::FromUtf8(lstmOnly.path().string()) +
                          L"/eng/eng.traineddata does not load with engine mode 0)");
  }
  EXPECT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english"}, {L"engine", L"0"}}));
  EXPECT_EQ(State().engine.oem(), tesseract::OEM_TESSERACT_ONLY);
}

// Follows one host through its states: nothing loaded, loaded, adjusted in place, reloaded, a bad
// request, released. Each step relies on the state left by the one before.
TEST_F(OcrEngineTest, LoadsOnceReloadsOnAnotherLanguageAndFixesTheBestMode) {
  // Settings without a language cannot start an engine: the answer is false with a warning, not an
  // exception.
  EXPECT_FALSE(LoadOcrEngine(&run.host, {{L"type", L"single line"}}));
  EXPECT_TRUE(log.Contains(L"[WARNING]: No language provided for updating OCR object."));
  EXPECT_FALSE(LoadOcrEngine(&run.host, {}));

  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}, {L"engine", L"3"}}));
  // Same language, so the loaded engine is kept and only its page mode changes; leaving out the
  // engine setting does not force a reload either.
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}, {L"type", L"single word"}}));
  EXPECT_EQ(Count(L"Loading OCR Language Data for: english fast"), 1);
  EXPECT_EQ(State().engine.GetPageSegMode(), tesseract::PSM_SINGLE_WORD);
  EXPECT_TRUE(LoadOcrEngine(&run.host, {})) << "an empty request answers whether one is loaded";

  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english best"}, {L"engine", L"3"}}));
  EXPECT_EQ(Count(L"Reloading OCR Language Data for: english best"), 1);
  // The request said 3, Tesseract's default mode, but the "english best" row fixes LSTM only.
  EXPECT_EQ(State().engine.oem(), tesseract::OEM_LSTM_ONLY);
  EXPECT_EQ(State().loadedLanguage, L"english best");
  // The single-word mode of the earlier request does not carry over; without a type the page mode
  // is automatic again.
  EXPECT_EQ(State().engine.GetPageSegMode(), tesseract::PSM_AUTO);

  // An engine value that is not a number escapes as the standard exception, not as one of the
  // program's own errors.
  EXPECT_THROW(LoadOcrEngine(&run.host, {{L"language", L"german"}, {L"engine", L"x"}}),
               std::invalid_argument);
  ReleaseOcrEngine(&run.host);
  EXPECT_TRUE(State().loadedLanguage.empty());
  ReleaseOcrEngine(&run.host);  // nothing loaded: nothing happens
}

// Both requests name the same language, so the engine and its variables survive between them.
// Unless the list were reset, the second caller would still read digits only.
TEST_F(OcrEngineTest, AnAllowListIsClearedByTheNextRequest) {
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"},
                                        {L"char_whitelist", L"0123456789"}}));
  EXPECT_STREQ(State().engine.GetStringVariable("tessedit_char_whitelist"), "0123456789");
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  EXPECT_STREQ(State().engine.GetStringVariable("tessedit_char_whitelist"), "");
  EXPECT_STREQ(State().engine.GetStringVariable("tessedit_char_blacklist"), "");
}

// Out-of-range numbers are replaced, not rejected: engine 7 becomes the default mode and page mode
// 20 becomes a single block. The second round uses valid values on the same engine and must take
// effect over the first.
TEST_F(OcrEngineTest, DetectionSettingsReachTheEngine) {
  tesseract::TessBaseAPI engine;
  // Joining an empty name gives the path a trailing separator.
  const std::string folder = (ProvisionedLangs() / "").string();
  std::map<std::string, std::string> tess{{"p_tessLang", "eng"}, {"p_tessEngine", "7"},
                                          {"p_tessDPI", "200"},  {"p_tessPSMode", "20"}};
  ASSERT_EQ(SetOcrObjectParams(tess, &engine, folder), 0);
  EXPECT_EQ(engine.oem(), tesseract::OEM_DEFAULT);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SINGLE_BLOCK);
  // Starts at -1 so that a 0 afterwards is known to come from the engine.
  int dpi = -1;
  engine.GetIntVariable("user_defined_dpi", &dpi);
  EXPECT_EQ(dpi, 0) << "below 300 nothing is set";
  // 300 is the lowest resolution that is passed on, so this tests the boundary itself.
  tess = {{"p_tessLang", "eng"}, {"p_tessEngine", "1"}, {"p_tessDPI", "300"},
          {"p_tessPSMode", "11"}, {"char_whitelist", "abc"}};
  ASSERT_EQ(SetOcrObjectParams(tess, &engine, folder), 0);
  engine.GetIntVariable("user_defined_dpi", &dpi);
  EXPECT_EQ(dpi, 300);
  EXPECT_EQ(engine.GetPageSegMode(), tesseract::PSM_SPARSE_TEXT);
  EXPECT_EQ(engine.oem(), tesseract::OEM_LSTM_ONLY);
  EXPECT_STREQ(engine.GetStringVariable("tessedit_char_whitelist"), "abc");
  // Only the language changes; a model that does not exist is reported by the return value 1,
  // where success is 0.
  tess["p_tessLang"] = "xyz";
  EXPECT_EQ(SetOcrObjectParams(tess, &engine, folder), 1);
  engine.End();
}

TEST_F(OcrEngineTest, AMisspeltLanguageLoadsDutchAndSaysSo) {
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"englsh"}}));
  // Asks Tesseract which model it was started with. The std::string makes this a comparison of
  // text, not of pointers.
  EXPECT_EQ(std::string(State().engine.GetInitLanguagesAsString()), "nld");
  EXPECT_EQ(Count(L"[WARNING]: the OCR language \"englsh\" is not a language of the table; "
                  L"loading nld (Dutch) in its place"),
            1);
  // A known language says nothing of the kind.
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  EXPECT_EQ(Count(L"is not a language of the table"), 1);
}

// The text must be missing from standard error and present in the log, which shows it was
// redirected and not merely silenced.
TEST_F(OcrEngineTest, TheEnginesMessagesWhileRecognisingGoToTheLog) {
  // Without a set resolution the engine estimates one at every recognition and says so.
  cv::Mat image = WhiteScreen(360, 60);
  DrawDejaVu(image, "Profile settings", 10, 40, 24);
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  // Starts after the load, so only output of the two recognitions is captured.
  testing::internal::CaptureStderr();
  std::vector<OcrInfo> words;
  const std::vector<OcrInfo> lines = imgUtils_getOcrInfo(image, 2, false, &State().engine, &words);
  const std::string hocr = RecognizeHocr(State().engine, image);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("Estimating resolution"), std::string::npos) << printed;
  // One estimate for imgUtils_getOcrInfo and one for RecognizeHocr. A third would mean that
  // filling the word list had cost a recognition of its own.
  EXPECT_EQ(Count(L"Tesseract: Estimating resolution as"), 2);
  // The words of the same recognition come with the lines.
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Profile");
  EXPECT_EQ(words[1].text, "settings");
  // The | of two rectangles is the smallest one holding both, so the line's box is exactly that of
  // its two words.
  EXPECT_EQ(words[0].rect | words[1].rect, lines[0].rect);
}

// Level 2 returns lines and level 3 returns words. The text loses the extra blanks, while the
// line's box keeps the full drawn width.
TEST_F(OcrEngineTest, ElementsOfTwoWordsWithRunsOfBlanksCollapsed) {
  cv::Mat image = WhiteScreen(360, 60);
  DrawDejaVu(image, "Profile      settings", 10, 40, 24);
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  const std::vector<OcrInfo> lines = imgUtils_getOcrInfo(image, 2, false, &State().engine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Profile settings");
  EXPECT_GT(lines[0].rect.width, 200);
  const std::vector<OcrInfo> words = imgUtils_getOcrInfo(image, 3, false, &State().engine);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].text, "settings");
  EXPECT_LT(words[0].rect.x, words[1].rect.x);
}

// Linux lists one directory per live thread here, so the number of entries is the number of
// threads.
int ThreadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Run by the next test in a child process whose environment sets no OpenMP thread limit.
TEST_F(OcrEngineTest, DISABLED_RecognisesOnTheCallingThreadAlone) {
  // With a limit inherited from outside, the test would pass whatever the engine does.
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr);
  cv::Mat image = WhiteScreen(360, 60);
  DrawDejaVu(image, "Profile settings", 10, 40, 24);
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"english fast"}}));
  // Taken after the load, so that threads started by loading are not blamed on recognition.
  const int before = ThreadsOfThisProcess();
  const std::vector<OcrInfo> lines = imgUtils_getOcrInfo(image, 2, false, &State().engine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Profile settings");
  EXPECT_EQ(ThreadsOfThisProcess(), before) << "Tesseract's OpenMP regions started threads";
}

TEST(OcrEngineThreads, TesseractRunsOnOneThreadWithoutAThreadLimitInTheEnvironment) {
  // OpenMP reads its environment when the program starts, so the case runs in a child.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // env -u removes the limit for the child alone. The quotes keep a path with blanks whole, and
  // 2>&1 brings failure messages into the captured output.
  const std::string command = "env -u OMP_THREAD_LIMIT '" + self +
                              "' --gtest_also_run_disabled_tests "
                              "--gtest_filter=OcrEngineTest.DISABLED_RecognisesOnTheCallingThreadAlone"
                              " 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << output;
  // The exit status is not enough: a filter that matches no test also ends with 0, but then
  // reports 0 tests passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(OcrEngineTest, HocrComesFromMemoryAndDebugNamesAreUnique) {
  cv::Mat image = WhiteScreen(300, 50);
  DrawDejaVu(image, "Cancel", 20, 34, 24);
  ASSERT_TRUE(LoadOcrEngine(&run.host, {{L"language", L"eng"}, {L"engine", L"1"}}))
      << "Tesseract's code names the English row";
  // The state keeps the value as requested, not the name of the row it led to.
  EXPECT_EQ(State().loadedLanguage, L"eng");
  const std::string hocr = RecognizeHocr(State().engine, image);
  EXPECT_NE(hocr.find("ocrx_word"), std::string::npos);
  EXPECT_NE(hocr.find(">Cancel<"), std::string::npos) << hocr;
  // The hOCR text is returned as a string; no file of this name may appear in the working folder.
  EXPECT_FALSE(std::filesystem::exists("ocr_output.xml"));
  // Identical arguments must give different paths, so one dump cannot overwrite another. An empty
  // folder argument means the system's temporary folder.
  const std::string first = UniqueDebugPath(L"", L"ocr_output", ".xml");
  const std::string second = UniqueDebugPath(L"", L"ocr_output", ".xml");
  EXPECT_NE(first, second);
  EXPECT_EQ(std::filesystem::path(first).parent_path(), std::filesystem::temp_directory_path());
}

}  // namespace
}  // namespace kxtest
