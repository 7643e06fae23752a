// Loading, reloading and releasing the run's Tesseract engine by the language table.
#include "recognition/ocr_engine.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/step_secrets.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/system/memory_tuning.h"
#include "recognition/image_utils.h"

namespace {

// Keeps one Tesseract engine state per player context and brings its engine to the language, mode
// and page segmentation that are asked for. There are two ways in: ApplyOcrSettings works from
// detection settings and compares them with the ones last applied, LoadOcrEngine works from an
// action's request and compares its language with the loaded one. Both look for language data
// through OcrLangsFolderFor. The mutex guards the map of states alone, not the engine inside a
// state, so callers must not use one context's engine from two threads at once.
std::mutex g_statesLock;
std::unordered_map<CPlayerContext*, std::unique_ptr<OcrState>>& States() {
  // The map is never deleted, so static destruction at exit does not run the destructors of
  // engines still in it.
  static auto* states = new std::unordered_map<CPlayerContext*, std::unique_ptr<OcrState>>();
  return *states;
}

// NamedRow and kDutch address these rows by index, so inserting or moving a row means changing
// those numbers too. The folder and the file code can differ: "eng_best" holds a file named
// eng.traineddata. A mode of -1 lets the requested engine mode through, any other value replaces
// it.
const OcrLanguageRow kRows[] = {
    {L"eng", "eng", -1, L"Cannot find the resources for English language"},
    {L"eng_best", "eng", 1, L"Cannot find the resources for English (best) language"},
    {L"eng_fast", "eng", 1, L"Cannot find the resources for English (fast) language"},
    {L"spa", "spa", -1, L"Cannot find the resources for Spanish language"},
    {L"fra", "fra", -1, L"Cannot find the resources for French language "},
    {L"por", "por", -1, L"Cannot find the resources for Portuguese language "},
    {L"ita", "ita", -1, L"Cannot find the resources for Italian language "},
    {L"deu", "deu", -1, L"Cannot find the resources for German language "},
    {L"nld", "nld", -1, L"Cannot find the resources for Dutch language "},
};
constexpr size_t kDutch = 8;

// Tesseract's recognition runs OpenMP regions that ask for several threads each; on a busy
// machine their waiting threads cost more than they win, and one run's answers do not depend
// on them. With no active parallel level every region runs on the calling thread alone,
// whatever thread count it asks for. A thread limit the user set in the environment is left
// to OpenMP.
void RunOcrOnOneThread() {
#if defined(_OPENMP)
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("OMP_THREAD_LIMIT") == nullptr) omp_set_max_active_levels(0);
  });
#endif
}

// The size test keeps the root folder: "/data//" becomes "/data", while "/" stays as it is.
std::wstring WithoutTrailingSlashes(std::wstring folder) {
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return folder;
}

bool HoldsData(const std::wstring& langs, const std::wstring& languageFolder,
               const std::string& code) {
  // With the error code, a folder that is missing or cannot be read counts as holding no data
  // instead of throwing.
  std::error_code ignored;
  return std::filesystem::is_regular_file(
      plat::ToUtf8(langs + L"/" + languageFolder + L"/") + code + ".traineddata", ignored);
}

// The row's text followed by what the user can do about it: which file was looked for in
// which folders, or which file would not load, and the setting that names the folder.
std::wstring LoadFailureText(const OcrLanguageRow& row, const std::wstring& used, int mode) {
  std::wstring text = row.error;
  if (text.back() != L' ') text += L' ';
  const std::wstring file = std::wstring(row.folder) + L"/" + plat::FromUtf8(row.code) +
                            L".traineddata";
  // The file is there, so the load itself failed; the texts further down are for a file that was
  // not found.
  if (HoldsData(used, row.folder, row.code)) {
    return text + L"(" + used + L"/" + file + L" does not load with engine mode " +
           std::to_wstring(mode) + L")";
  }
  // The same condition as in OcrLangsFolders, so the message names the folder that was really
  // searched.
  if (plat::Settings::Instance().IsConfigured(plat::setting::kOcrLangs) &&
      !plat::Settings::Instance().Get(plat::setting::kOcrLangs).empty()) {
    return text + L"(" + file + L" is not in " + used + L", the folder of the " +
           plat::setting::kOcrLangs + L" setting)";
  }
  std::wstring tried;
  for (const std::wstring& folder : OcrLangsFolders()) {
    tried += (tried.empty() ? L"" : L", ") + folder;
  }
  return text + L"(" + file + L" is in none of the folders tried: " + tried + L"; the " +
         plat::setting::kOcrLangs + L" setting names another folder)";
}

}  // namespace

bool ApplyOcrSettings(const std::map<std::string, std::string>& tessParams, OcrState& state,
                      AppliedOcrSettings& applied) {
  auto value = [&tessParams](const char* key) {
    const auto it = tessParams.find(key);
    return it == tessParams.end() ? std::string() : it->second;
  };
  // These four values decide whether the engine is initialised again; "eng", "3", "300" and "6"
  // give "eng 3 300 6". A missing setting counts as empty text.
  const std::string config = value("p_tessLang") + " " + value("p_tessEngine") + " " +
                             value("p_tessDPI") + " " + value("p_tessPSMode");
  const char* languages = state.engine.GetInitLanguagesAsString();
  // An engine that holds a language serves settings this action applied before as it is: the
  // engine starts once, and its page segmentation stays the one last set.
  if (languages != nullptr && *languages != '\0' && config == applied.config) {
    Log(L"The loaded language is " + plat::FromUtf8(languages), kLogInfo);
    return true;
  }
  applied.config = config;
  std::wstring folder = state.dataFolder;
  // A data folder set in the state wins. Otherwise the language value serves as both folder name
  // and file code, and what is passed on is the folder above the language's own, with a slash at
  // its end.
  if (folder.empty()) {
    const auto lang = tessParams.find("p_tessLang");
    const std::string code = lang == tessParams.end() ? std::string("eng") : lang->second;
    folder = OcrLangsFolderFor(plat::FromUtf8(code), code) + L"/";
  }
  int result = 0;
  {
    // The inner block ends the redirection before the result is logged, so Tesseract's own lines
    // normally come first in the log.
    TesseractMessagesToLog messages;
    result = SetOcrObjectParams(tessParams, &state.engine, plat::NarrowLow8(folder));
  }
  Log(L"SetOcrObjectParams result is " + std::to_wstring(result), kLogInfo);
  // A result of 1 means that the initialisation failed. Refused variables, such as 6 for
  // resolution and allow-list, are logged and still count as success.
  if (result == 1) {
    Log(L"Tesseract load language failed. OCR end. ", kLogInfo);
    // The joined settings hold at least three blanks and never equal an empty text, so the next
    // call tries the initialisation again.
    applied.config.clear();
    return false;
  }
  return true;
}

void KeepOcrBuffersInHeap() { plat::KeepBlocksInHeap(size_t{32} << 20, size_t{512} << 20); }

// The lock covers the lookup only, and the reference is used after it is released. The state lives
// on the heap, so adding other contexts does not move it; it stays valid until ForgetOcrState is
// called for the context.
OcrState& OcrStateOf(CPlayerContext* context) {
  RunOcrOnOneThread();
  std::lock_guard<std::mutex> lock(g_statesLock);
  auto& slot = States()[context];
  if (!slot) slot = std::make_unique<OcrState>();
  return *slot;
}

// The state is moved out under the lock and its engine ended after it, so a slow shutdown does not
// hold up other contexts. An unknown context is ignored, and exceptions from the engine stay
// inside.
void ForgetOcrState(CPlayerContext* context) {
  std::unique_ptr<OcrState> state;
  {
    std::lock_guard<std::mutex> lock(g_statesLock);
    auto it = States().find(context);
    if (it == States().end()) return;
    state = std::move(it->second);
    States().erase(it);
  }
  try {
    state->engine.End();
    // Language data that no engine holds any more is freed now, not at the program's exit.
    tesseract::TessBaseAPI::ClearPersistentCache();
  } catch (...) {
  }
}

// A configured folder replaces the default ones instead of going before them, so data missing
// there is not looked for elsewhere.
std::vector<std::wstring> OcrLangsFolders() {
  const plat::Settings& settings = plat::Settings::Instance();
  if (settings.IsConfigured(plat::setting::kOcrLangs) && !settings.Get(plat::setting::kOcrLangs).empty()) {
    return {WithoutTrailingSlashes(settings.Get(plat::setting::kOcrLangs))};
  }
  return {plat::GetModuleFolderNative() + L"/Resources/langs", kProvisionedOcrLangs};
}

std::wstring OcrLangsFolderFor(const std::wstring& languageFolder, const std::string& code) {
  const std::vector<std::wstring> folders = OcrLangsFolders();
  for (const std::wstring& folder : folders) {
    if (HoldsData(folder, languageFolder, code)) return folder;
  }
  // The list is never empty, so there is a first folder to return. The caller gets a path even
  // when no folder holds the data, and the failure shows when the engine is initialised.
  return folders.front();
}

namespace {

// The row a language value names; none for a value outside the table.
const OcrLanguageRow* NamedRow(const std::wstring& language) {
  // The comparison is exact, so "English" with a capital finds no row. The null answer lets
  // LoadOcrEngine tell a real request for "nld" from a value that merely falls back to the same
  // row.
  static const std::pair<const wchar_t*, size_t> kNames[] = {
      {L"english", 0},    {L"english best", 1}, {L"english fast", 2},
      {L"spanish", 3},    {L"french", 4},       {L"portuguese", 5},
      {L"italian", 6},    {L"german", 7},
      // Tesseract's codes, as the hOCR road of the image search asks for its language.
      {L"eng", 0},        {L"spa", 3},          {L"fra", 4},
      {L"por", 5},        {L"ita", 6},          {L"deu", 7},
      {L"nld", kDutch},
  };
  for (const auto& [name, row] : kNames) {
    if (language == name) return &kRows[row];
  }
  return nullptr;
}

}  // namespace

const OcrLanguageRow& OcrLanguageRowOf(const std::wstring& language) {
  const OcrLanguageRow* row = NamedRow(language);
  return row != nullptr ? *row : kRows[kDutch];
}

// The numbers are Tesseract's PageSegMode values; 3, fully automatic segmentation, also serves an
// empty or unknown type.
int OcrPageSegModeOf(const std::wstring& type) {
  if (type == L"single block") return 6;
  if (type == L"single line") return 7;
  if (type == L"single word") return 8;
  return 3;
}

bool LoadOcrEngine(CPlayerContext* context,
                   const std::map<std::wstring, std::wstring>& request) {
  OcrState& state = OcrStateOf(context);
  // An empty request is a question: it tells whether a language is loaded and changes nothing.
  if (request.empty()) return !state.loadedLanguage.empty();
  const auto language = request.find(L"language");
  if (language == request.end()) {
    Log(L"[WARNING]: No language provided for updating OCR object.", kLogInfo);
    // Without a language the request can still set segmentation and character lists on an engine
    // that is already loaded.
    if (state.loadedLanguage.empty()) return false;
  } else if (language->second != state.loadedLanguage) {
    const std::wstring& name = language->second;
    // The masked name is for the log; the lookup and the later comparison need the real one.
    const std::wstring shownName = StepSecretsMasked(context, name);
    if (state.loadedLanguage.empty()) {
      Log(L"Loading OCR Language Data for: " + shownName, kLogUltra);
    } else {
      Log(L"Reloading OCR Language Data for: " + shownName, kLogUltra);
      // This also empties loadedLanguage, so if the new load throws, the next request starts a
      // fresh load.
      ReleaseOcrEngine(context);
    }
    // 3 is Tesseract's default engine mode. A text that does not start with a number makes
    // std::stoi throw out of this method.
    int mode = 3;
    if (auto engine = request.find(L"engine");
        engine != request.end() && !engine->second.empty()) {
      mode = std::stoi(engine->second, nullptr, 10);
    }
    Log(L"Selected OCR Engine: " + std::to_wstring(mode), kLogUltra);
    const OcrLanguageRow& row = OcrLanguageRowOf(name);
    if (NamedRow(name) == nullptr) {
      // Any other value loads Dutch; a misspelt language would otherwise read the screen
      // with the wrong words and never say why.
      Log(L"[WARNING]: the OCR language \"" + shownName + L"\" is not a language of the table; " +
              L"loading " + plat::FromUtf8(row.code) + L" (Dutch) in its place",
          kLogInfo);
    }
    const std::wstring langs = OcrLangsFolderFor(row.folder, row.code);
    const std::string dataPath = plat::ToUtf8(langs + L"/" + row.folder + L"/");
    // With a requested mode of 3, "english best" still runs in mode 1, while "german" runs in 3.
    const int engineMode = row.fixedMode >= 0 ? row.fixedMode : mode;
    int initialised = 0;
    {
      TesseractMessagesToLog messages;
      initialised = state.engine.Init(dataPath.c_str(), row.code,
                                      static_cast<tesseract::OcrEngineMode>(engineMode));
    }
    if (initialised == -1) {
      const std::wstring text = LoadFailureText(row, langs, engineMode);
      // The three English rows log the failure as well as throwing it; the other languages only
      // throw.
      if (row.fixedMode >= 0 || std::wstring(row.folder) == L"eng") Log(L"[ERROR]: " + text, kLogUltra);
      qel::Throw(CQelException::kExecution, text);
    }
    Log(L"Loaded OCR data for: " + shownName, kLogUltra);
    // Set only after a successful load, and as the text requested: "eng" after "english" loads
    // again although both name the same row.
    state.loadedLanguage = name;
  }
  // False when an empty language value met an engine with nothing loaded: the two texts are equal,
  // so the load was skipped.
  const bool loaded = !state.loadedLanguage.empty();
  auto text = [&request](const wchar_t* key) {
    auto it = request.find(key);
    return it == request.end() ? std::wstring() : it->second;
  };
  // This must follow the load, because ending the old engine drops its settings too.
  state.engine.SetPageSegMode(
      static_cast<tesseract::PageSegMode>(OcrPageSegModeOf(text(L"type"))));
  // An absent list sets the empty text: a list left by an earlier action is cleared.
  state.engine.SetVariable("tessedit_char_whitelist",
                           plat::NarrowLow8(text(L"char_whitelist")).c_str());
  state.engine.SetVariable("tessedit_char_blacklist",
                           plat::NarrowLow8(text(L"char_blacklist")).c_str());
  return loaded;
}

void ReleaseOcrEngine(CPlayerContext* context) {
  OcrState& state = OcrStateOf(context);
  if (state.loadedLanguage.empty()) return;
  try {
    // Cleared first, so the engine counts as unloaded even if one of the calls below throws. The
    // state itself stays in the map, and references to it remain valid.
    state.loadedLanguage.clear();
    state.engine.ClearAdaptiveClassifier();
    state.engine.End();
    tesseract::TessBaseAPI::ClearPersistentCache();
  } catch (...) {
  }
}

std::string RecognizeHocr(tesseract::TessBaseAPI& engine, const cv::Mat& image) {
  // The boxes in the returned text count from the corner of the padded picture: a letter at x 10
  // of `image` is reported at 42, so callers must subtract kOcrPadding.
  const cv::Mat pixels = imgUtils_padForOcr(image);
  TesseractMessagesToLog messages;
  OcrEngineTimer engineTime;
  engine.SetImage(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.elemSize()),
                  static_cast<int>(pixels.step));
  // Recognition runs inside this call. The engine hands over an array the caller must free with
  // delete[], or null on failure, which becomes an empty text.
  std::unique_ptr<char[]> hocr(engine.GetHOCRText(0));
  engine.Clear();
  // Drops what the classifier learned from this image, so it does not influence the next one.
  engine.ClearAdaptiveClassifier();
  return hocr ? std::string(hocr.get()) : std::string();
}

// The process id separates processes and the atomic counter separates calls and threads within
// one: stem "page" with ".png" in process 4711 first gives "page-4711-1.png". The extension must
// bring its own dot, and no file is created here.
std::string UniqueDebugPath(const std::wstring& folder, const std::wstring& stem,
                            const std::string& extension) {
  static std::atomic<uint64_t> counter{0};
  std::string base = folder.empty() ? std::filesystem::temp_directory_path().string()
                                    : plat::ToNativePath(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + plat::ToUtf8(stem) + "-" + std::to_string(plat::CurrentProcessId()) + "-" +
         std::to_string(++counter) + extension;
}
