// The OCR settings record: its key table and the settings-text parser.
#include "core/desk/ocr_object_params.h"

#include "core/base/log_manager.h"
#include "core/base/text_helpers.h"
#include "platform/base/text_codec.h"

#include <array>
#include <vector>

namespace {

// One ordered table drives both ways the three settings maps get filled: the constructor writes
// each row's default, and the parser writes the value found at the row's position in the text.
// Both go through Pick, so a key lands in the same map either way. The parser works on local maps
// and hands them over only after the count check has passed.
enum class Map { Tess, Sobel, Ocr };

struct KeyRow {
  const char* key;
  Map map;
  const char* value;
};

// ORDER OCR_SETTINGS: the position of a row is the position of its value in the settings text.
constexpr std::array<KeyRow, 27> kKeys = {{
    {"p_saveDebugImgs", Map::Ocr, "1"},
    {"p_pixEnlarge", Map::Ocr, "8"},
    {"p_confThresh", Map::Ocr, "65"},
    {"p_cropW", Map::Ocr, "32"},
    {"p_cropH", Map::Ocr, "16"},
    {"p_cropMaxW", Map::Ocr, "512"},
    {"p_cropMaxH", Map::Ocr, "128"},
    {"p_GapError", Map::Ocr, "4"},
    {"p_leftMin", Map::Ocr, "5"},
    {"p_leftMax", Map::Ocr, "50"},
    {"p_topMin", Map::Ocr, "3"},
    {"p_topMax", Map::Ocr, "20"},
    {"p_widthMin", Map::Sobel, "15"},
    {"p_heightMin", Map::Sobel, "10"},
    {"p_extentRatio", Map::Sobel, "0.85"},
    {"p_sGradTh", Map::Sobel, "0"},
    {"p_sAngleTh", Map::Sobel, "5"},
    {"p_sLenTh", Map::Sobel, "15"},
    {"p_tessLang", Map::Tess, "eng"},
    {"p_tessEngine", Map::Tess, "3"},
    {"p_tessDesiredH", Map::Tess, "40"},
    {"p_tessDPI", Map::Tess, "300"},
    {"p_tessPSMode", Map::Tess, "11"},
    {"p_textBoxWay", Map::Ocr, "1"},
    {"p_findWithIndex", Map::Ocr, "1"},
    {"p_rectThresh", Map::Ocr, "10"},
    {"p_findWinOCR", Map::Ocr, "1"},
}};
// One more value follows the keyed ones in the settings text; it is read and ignored.
constexpr size_t kSettingValues = kKeys.size() + 1;

using TextMap = std::map<std::string, std::string>;

// Returns a reference into the caller's maps, so assigning through the result changes the map that
// was passed in.
TextMap& Pick(Map map, TextMap& tess, TextMap& sobel, TextMap& ocr) {
  switch (map) {
    case Map::Tess:
      return tess;
    case Map::Sobel:
      return sobel;
    case Map::Ocr:
      return ocr;
  }
  // Reached only by a value outside the three enumerators; it keeps every path returning a
  // reference.
  return ocr;
}

}  // namespace

OcrObjectParams::OcrObjectParams() {
  // m_OcrConfig is not derived from these rows, so a changed default for language, engine, DPI or
  // page mode must be repeated there.
  for (const KeyRow& row : kKeys) Pick(row.map, m_TessParams, m_SobelParams, m_OcrParams)[row.key] = row.value;
}

bool ParseOcrObjectParams(std::wstring text, TextMap& tessParams, TextMap& sobelParams,
                          TextMap& ocrParams, const std::wstring& shown) {
  const std::wstring& shownText = shown.empty() ? text : shown;
  const std::vector<std::string> values = SplitOnBlanks(plat::NarrowLow8(text));
  CLogManager* log = CLogManager::GetInstance();
  log->WriteString(L"The setting values size are : " + std::to_wstring(values.size()), kLogUltra);
  // Values carry no names, so one missing or extra value would shift the later ones onto wrong
  // keys; any other count is refused.
  if (values.size() != kSettingValues) {
    log->WriteString(L"Wrong setting values: " + shownText, kLogInfo);
    return false;
  }
  log->WriteString(L"The setting values are : " + shownText, kLogUltra);
  TextMap tess;
  TextMap sobel;
  TextMap ocr;
  // For example, values[12] becomes p_widthMin in sobel and values[18] p_tessLang in tess;
  // values[27] has no row.
  for (size_t i = 0; i < kKeys.size(); ++i) Pick(kKeys[i].map, tess, sobel, ocr)[kKeys[i].key] = values[i];
  // Whole-map assignment also drops any key the caller's map held outside the table.
  tessParams = tess;
  sobelParams = sobel;
  ocrParams = ocr;
  return true;
}
