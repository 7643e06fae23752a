// The OCR settings record: defaults, and which settings texts replace them.
#include "core/desk/ocr_object_params.h"

#include "../base/log_capture.h"
#include "platform/base/text_codec.h"

#include <gtest/gtest.h>

namespace {

// Tests how one line of blank-separated settings fills the three maps of OcrObjectParams by
// position. Places 0 to 11 and 23 to 26 go to the OCR map, 12 to 17 to the Sobel map and 18 to 22
// to the Tesseract map. This text has 28 pieces, the number the parser accepts, and the last one
// is stored in none of the maps.
const wchar_t kDefaults[] = L"1 8 65 32 16 512 128 4 5 50 3 20 15 10 0.85 0 5 15 eng 3 40 300 11 1 1 10 1 0";

TEST(OcrObjectParams, DefaultsOfEveryKey) {
  const OcrObjectParams p;
  // Joins the Tesseract values at places 18, 19, 21 and 22 of the default text; the 40 at place 20
  // is left out.
  EXPECT_EQ(p.m_OcrConfig, "eng 3 300 11");
  EXPECT_EQ(p.m_OcrParams.size(), 16u);
  EXPECT_EQ(p.m_SobelParams.size(), 6u);
  EXPECT_EQ(p.m_TessParams.size(), 5u);
  EXPECT_EQ(p.m_OcrParams.at("p_saveDebugImgs"), "1");
  EXPECT_EQ(p.m_OcrParams.at("p_GapError"), "4");
  EXPECT_EQ(p.m_OcrParams.at("p_findWinOCR"), "1");
  EXPECT_EQ(p.m_SobelParams.at("p_extentRatio"), "0.85");
  EXPECT_EQ(p.m_TessParams.at("p_tessLang"), "eng");
  EXPECT_EQ(p.m_TessParams.at("p_tessPSMode"), "11");
}

TEST(OcrObjectParams, DefaultTextGivesDefaultsAgain) {
  OcrObjectParams p;
  p.m_OcrParams["stale"] = "x";
  ASSERT_TRUE(ParseOcrObjectParams(kDefaults, p.m_TessParams, p.m_SobelParams, p.m_OcrParams));
  const OcrObjectParams d;
  EXPECT_EQ(p.m_TessParams, d.m_TessParams);
  EXPECT_EQ(p.m_SobelParams, d.m_SobelParams);
  EXPECT_EQ(p.m_OcrParams, d.m_OcrParams) << "earlier contents are discarded";
}

TEST(OcrObjectParams, ValuesGoToTheirKeysByPosition) {
  std::wstring text;
  // Every piece names its own position, v0 to v27, so a value stored under a neighbouring key
  // shows up at once.
  for (int i = 0; i < 28; ++i) text += (i ? L" v" : L"v") + std::to_wstring(i);
  OcrObjectParams p;
  ASSERT_TRUE(ParseOcrObjectParams(text, p.m_TessParams, p.m_SobelParams, p.m_OcrParams));
  EXPECT_EQ(p.m_OcrParams.at("p_saveDebugImgs"), "v0");
  EXPECT_EQ(p.m_OcrParams.at("p_topMax"), "v11");
  EXPECT_EQ(p.m_SobelParams.at("p_widthMin"), "v12");
  EXPECT_EQ(p.m_SobelParams.at("p_sLenTh"), "v17");
  EXPECT_EQ(p.m_TessParams.at("p_tessLang"), "v18");
  EXPECT_EQ(p.m_TessParams.at("p_tessPSMode"), "v22");
  EXPECT_EQ(p.m_OcrParams.at("p_textBoxWay"), "v23");
  EXPECT_EQ(p.m_OcrParams.at("p_findWinOCR"), "v26");
  // 28 pieces went in and 27 were stored: v27 has no key.
  EXPECT_EQ(p.m_OcrParams.size() + p.m_SobelParams.size() + p.m_TessParams.size(), 27u);
}

TEST(OcrObjectParams, SplittingAndRejection) {
  const std::wstring defaults = kDefaults;
  std::wstring twoBlanks = defaults;
  // Doubles the first blank. The row expects this to be accepted, so a run of blanks between
  // values adds no piece.
  twoBlanks.insert(twoBlanks.find(L' '), L" ");
  std::wstring wide = defaults;
  wide.replace(wide.find(L"eng"), 3, L"\u0165ng");  // U+0165 keeps its low byte 0x65 'e'
  // Keeps the blank after the 27th value. A blank at the end does count as one more, empty piece:
  // 27 values become 28 and pass, while 28 become 29 and fail.
  std::wstring twentySeven = defaults.substr(0, defaults.rfind(L' ') + 1);  // 27 values and a blank
  struct Row {
    const char* name;
    std::wstring text;
    bool accepted;
    const char* lang;
  } rows[] = {
      {"two blanks between values", twoBlanks, true, "eng"},
      {"trailing blank gives 29 pieces", defaults + L" ", false, nullptr},
      {"27 values and a blank", twentySeven, true, "eng"},
      {"empty text", L"", false, nullptr},
      {"low byte of a wide character", wide, true, "eng"},
      {"27 values", defaults.substr(0, defaults.rfind(L' ')), false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::LogCapture log;
    OcrObjectParams p;
    // A marker that tells whether the parser touched the map: a rejected text must leave it, an
    // accepted one must replace it.
    p.m_TessParams["p_tessLang"] = "kept";
    EXPECT_EQ(ParseOcrObjectParams(row.text, p.m_TessParams, p.m_SobelParams, p.m_OcrParams), row.accepted);
    const std::string text = log.Text();
    if (row.accepted) {
      EXPECT_EQ(p.m_TessParams.at("p_tessLang"), row.lang);
      EXPECT_NE(text.find("The setting values are : "), std::string::npos);
    } else {
      EXPECT_EQ(p.m_TessParams.at("p_tessLang"), "kept");
      EXPECT_NE(text.find("Wrong setting values: " + plat::ToUtf8(row.text)), std::string::npos) << text;
    }
  }
  // A new capture for the 29-piece text, to check that the log also gives the number of pieces
  // found.
  kxtest::LogCapture log;
  OcrObjectParams p;
  ParseOcrObjectParams(defaults + L" ", p.m_TessParams, p.m_SobelParams, p.m_OcrParams);
  EXPECT_NE(log.Text().find("The setting values size are : 29"), std::string::npos);
}

}  // namespace
