// The one settings source, read once: built-in defaults, then the settings file (kestrix.ini
// beside the program, or the file named by KESTRIX_SETTINGS), then the environment variables
// KESTRIX_<NAME>. Names are compared without regard to ASCII case. The file format is in
// docs/settings.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace plat {

class Settings {
 public:
  static Settings& Instance();

  // The value of a setting, or an empty text when no layer defines it.
  std::wstring Get(const std::wstring& name) const;
  std::optional<std::wstring> Find(const std::wstring& name) const;
  // Whether the settings file, the environment or an override gives the setting (a built-in
  // default does not count).
  bool IsConfigured(const std::wstring& name) const;
  /// A whole-number setting above zero; `fallback` when it is unset, not a number or not
  /// above zero.
  int64_t GetPositive(const std::wstring& name, int64_t fallback) const;

  // Tests: replaces a value for the rest of the process (or until Reload).
  void Override(const std::wstring& name, const std::wstring& value);
  // Reads all layers again (tests that change the environment or the file).
  void Reload();

  // Parses the settings file text into name/value pairs (exposed for tests).
  static std::map<std::wstring, std::wstring> ParseFile(const std::string& utf8Text);

 private:
  Settings();
  std::map<std::wstring, std::wstring> m_values;  // keys lower-cased
  std::set<std::wstring> m_configured;            // lower-cased names not from the defaults
};

// The message of a setting whose value a program cannot take, in one line: "invalid value
// 'VALUE' for the setting 'NAME': " and what the setting accepts.
std::string InvalidSettingText(const wchar_t* name, const std::wstring& value,
                               const std::string& accepted);

// A setting's value that a program cannot take; what() is its InvalidSettingText.
class InvalidSetting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Names of the settings the system reads.
namespace setting {
inline constexpr const wchar_t* kEncryptedValueKey = L"encryptedvaluekey";
inline constexpr const wchar_t* kDriveMap = L"drivemap";
inline constexpr const wchar_t* kCodePage = L"codepage";
inline constexpr const wchar_t* kSerialDevice = L"serialdevice";
inline constexpr const wchar_t* kCredentialStore = L"credentialstore";
inline constexpr const wchar_t* kEventLogSocket = L"eventlogsocket";
inline constexpr const wchar_t* kDesktop = L"desktop";
// 1: a program that decrypted a secret still writes core dumps (off by default).
inline constexpr const wchar_t* kCoreDumps = L"coredumps";
// The simulated desktop: its scene file, the journal of its input, the answers its message
// boxes give.
inline constexpr const wchar_t* kDesktopScene = L"desktopscene";
inline constexpr const wchar_t* kDesktopJournal = L"desktopjournal";
inline constexpr const wchar_t* kSimInputAnswers = L"siminputanswers";
// The commands that lock the desktop and log the user off.
inline constexpr const wchar_t* kLockCommand = L"lockcommand";
inline constexpr const wchar_t* kLogoffCommand = L"logoffcommand";
// The program that opens documents and URLs (a program name looked up on PATH, or a path);
// "xdg-open" when it is not set.
inline constexpr const wchar_t* kOpener = L"opener";
// The program given the downloaded launch file of a web-store session (as kOpener).
inline constexpr const wchar_t* kLauncher = L"launcher";
// A named browser of the open-URL action: this prefix and the browser's name.
inline constexpr const wchar_t* kBrowserPrefix = L"browser.";
// The web actions' client certificates, their password and extra trust anchors (a PEM file).
inline constexpr const wchar_t* kCertStore = L"certstore";
inline constexpr const wchar_t* kCertPassword = L"certpassword";
inline constexpr const wchar_t* kCaFile = L"cafile";
// The OCR actions' language folder.
inline constexpr const wchar_t* kOcrLangs = L"ocrlangs";
// The player program: its on/off switches, its folders, its channel and retaken pictures.
inline constexpr const wchar_t* kInteractiveRun = L"interactiverun";
inline constexpr const wchar_t* kClickMarker = L"clickmarker";
inline constexpr const wchar_t* kUploadFolder = L"uploadfolder";
inline constexpr const wchar_t* kOutputFolder = L"outputfolder";
inline constexpr const wchar_t* kLearningFolder = L"learningfolder";
inline constexpr const wchar_t* kChannelName = L"channelname";
inline constexpr const wchar_t* kChannelAnswerTimeout = L"channelanswertimeout";
inline constexpr const wchar_t* kRetakePicture = L"retakepicture";
// How many header rows a data set may name (default 1000).
inline constexpr const wchar_t* kExcelMaxHeaderRows = L"excelmaxheaderrows";
// What one part of a workbook package may expand to when it is read: a number of bytes, and a
// factor over its compressed size (checked once a part passes 1 MiB).
inline constexpr const wchar_t* kWorkbookMaxPartBytes = L"workbookmaxpartbytes";
inline constexpr const wchar_t* kWorkbookMaxPartRatio = L"workbookmaxpartratio";
// Tests: how many times the host's pause check answers "paused".
inline constexpr const wchar_t* kPlayPauses = L"playpauses";
// Limits that keep hostile or careless inputs from exhausting the stack, memory or time.
inline constexpr const wchar_t* kScenarioNestingLimit = L"scenarionestinglimit";
inline constexpr int64_t kDefaultScenarioNestingLimit = 64;
inline constexpr const wchar_t* kScenarioMaxBytes = L"scenariomaxbytes";
inline constexpr int64_t kDefaultScenarioMaxBytes = 268435456;
// The most attributes one element of a scenario may carry: far more than any step reads.
inline constexpr const wchar_t* kScenarioMaxAttributes = L"scenariomaxattributes";
inline constexpr int64_t kDefaultScenarioMaxAttributes = 1000;
inline constexpr const wchar_t* kCsvMaxLineBytes = L"csvmaxlinebytes";
inline constexpr int64_t kDefaultCsvMaxLineBytes = 16777216;
inline constexpr const wchar_t* kSimMaxScreenSide = L"simmaxscreenside";
inline constexpr int64_t kDefaultSimMaxScreenSide = 16384;
// The largest channel file the agent reads as a request, and the most captured output a
// command line keeps.
inline constexpr const wchar_t* kChannelMaxBytes = L"channelmaxbytes";
inline constexpr int64_t kDefaultChannelMaxBytes = 1048576;
inline constexpr const wchar_t* kOutputMaxBytes = L"outputmaxbytes";
inline constexpr int64_t kDefaultOutputMaxBytes = 67108864;
inline constexpr const wchar_t* kBitmapMaxBytes = L"bitmapmaxbytes";
inline constexpr int64_t kDefaultBitmapMaxBytes = 1073741824;
inline constexpr const wchar_t* kBitmapMaxSide = L"bitmapmaxside";
inline constexpr int64_t kDefaultBitmapMaxSide = 32768;
inline constexpr const wchar_t* kHttpMaxBodyBytes = L"httpmaxbodybytes";
inline constexpr int64_t kDefaultHttpMaxBodyBytes = 67108864;
inline constexpr const wchar_t* kHttpMaxHeaderBytes = L"httpmaxheaderbytes";
inline constexpr int64_t kDefaultHttpMaxHeaderBytes = 65536;
inline constexpr const wchar_t* kCredentialStoreMaxBytes = L"credentialstoremaxbytes";
inline constexpr int64_t kDefaultCredentialStoreMaxBytes = 16777216;
inline constexpr const wchar_t* kCertificateMaxBytes = L"certificatemaxbytes";
inline constexpr int64_t kDefaultCertificateMaxBytes = 16777216;
// The settings file itself cannot be bounded by a setting.
inline constexpr int64_t kSettingsFileMaxBytes = 16777216;
}  // namespace setting

}  // namespace plat
