// The player's one Tesseract engine: loaded with a language of the language table for an
// action's OCR request, reloaded only when another language is asked for, and released. The
// engine, the loaded language's name and the data folders belong to the run (one set per
// player context), kept here beside the engine they describe.
#pragma once

#include <opencv2/core.hpp>
#include <tesseract/baseapi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CPlayerContext;

/// The folder that holds the language folders (eng, eng_best, spa...) is named by the setting
/// plat::setting::kOcrLangs; without it the program folder's Resources/langs is tried, then
/// kProvisionedOcrLangs.
/// Where the set-up (scripts/provision-ocr-langs) lays the language folders out.
inline constexpr const wchar_t* kProvisionedOcrLangs = L"/usr/local/share/kestrix/langs";

/// The OCR state of one run.
struct OcrState {
  tesseract::TessBaseAPI engine;
  /// The language name as the action gave it ("english best"); empty when none is loaded.
  std::wstring loadedLanguage;
  /// The folder (native, ending in a separator) of the language folders, used by the
  /// detection-settings road; the language and "/" are appended to it. Empty: the first of
  /// OcrLangsFolders() that holds the settings' language.
  std::wstring dataFolder;
  /// The prefix of the text search's debug images (empty: the current folder).
  std::wstring timelineImageFolder;
  /// The hOCR output file that a find-word with "usepreviousoutput" would reuse.
  std::wstring previousOcrOutput;
  /// The last searched screen area: x start, x end, y start, y end (ends exclusive).
  int lastSearchArea[4] = {0, 0, 0, 0};
};

/// The detection settings that one action last applied to the shared engine.
struct AppliedOcrSettings {
  /// Language, engine mode, resolution and page segmentation joined by blanks, as last
  /// applied. Empty at first for the text search: the engine its OCR request loaded reads at
  /// the request's page segmentation and guesses the resolution, so the search's first attempt
  /// applies its own settings (page mode 11, 300 dpi by default) even when they are the
  /// defaults.
  std::string config;
};

/// Applies the detection settings (p_tessLang, p_tessEngine, p_tessDPI, p_tessPSMode and the
/// rest) to the shared engine unless the engine holds a language and the settings are the ones
/// this action applied last: then the engine keeps its language and its page segmentation.
/// Logs what it did. False when the language could not be loaded.
bool ApplyOcrSettings(const std::map<std::string, std::string>& tessParams, OcrState& state,
                      AppliedOcrSettings& applied);

/// Every OCR pass allocates and frees image-sized buffers (the enlarged screen, the engine's
/// copies, thresholds and masks of it: tens of megabytes). By default the C library maps the
/// largest of them afresh each time and hands freed memory at the top of the heap back to the
/// system, so each attempt pays page faults for memory it has just released; on a virtual
/// machine that costs more than the recognition itself. The hosts call this at start-up:
/// blocks up to 32 MiB then come from the heap and freed memory stays in it for the next pass.
void KeepOcrBuffersInHeap();

/// The OCR state of the context, created on first use.
OcrState& OcrStateOf(CPlayerContext* context);
/// Ends the context's engine and forgets its state (the host, when the run ends).
void ForgetOcrState(CPlayerContext* context);

/// The folders that may hold the language folders, native, in the order they are tried: the
/// folder of the `ocrlangs` setting alone when it is set; else Resources/langs beside the
/// program, then kProvisionedOcrLangs.
std::vector<std::wstring> OcrLangsFolders();
/// The first of OcrLangsFolders() whose language folder holds code + ".traineddata"; the first
/// of them when none does.
std::wstring OcrLangsFolderFor(const std::wstring& languageFolder, const std::string& code);

/// One row of the language table.
struct OcrLanguageRow {
  const wchar_t* folder;    //!< the language folder under the langs folder
  const char* code;         //!< Tesseract's language
  int fixedMode;            //!< -1: the requested mode; else this engine mode
  const wchar_t* error;     //!< the text of a failed load
};
/// The row of a language value; Tesseract's own codes (eng, spa, fra, por, ita, deu, nld)
/// name their rows too; any other value is Dutch.
const OcrLanguageRow& OcrLanguageRowOf(const std::wstring& language);

/// Loads the engine for the request ("language", "engine", "type", "char_whitelist",
/// "char_blacklist") and applies page segmentation and character lists; true when a language
/// is loaded. A failed load throws CQelException type 1 with the row's text.
bool LoadOcrEngine(CPlayerContext* context, const std::map<std::wstring, std::wstring>& request);
/// Ends the engine when a language is loaded; never fails.
void ReleaseOcrEngine(CPlayerContext* context);

/// The page-segmentation mode of a "type" word (6, 7, 8; 3 for anything else).
int OcrPageSegModeOf(const std::wstring& type);

/// The hOCR text of page 0 of the image (8-bit, 1, 3 or 4 channels), taken from memory; the
/// engine's image and its adaptive classifier are cleared afterwards. Empty when the engine
/// gives none. The engine reads the image padded (imgUtils_padForOcr): the boxes of the hOCR
/// text lie kOcrPadding pixels right of and below the image's own.
std::string RecognizeHocr(tesseract::TessBaseAPI& engine, const cv::Mat& image);
/// A debug file name that no other player or earlier call uses: folder (the temporary folder
/// when empty) + "/" + stem + "-" + process id + "-" + a counter of this process + extension.
/// Native path.
std::string UniqueDebugPath(const std::wstring& folder, const std::wstring& stem,
                            const std::string& extension);
