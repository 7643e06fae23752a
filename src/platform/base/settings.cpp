// The settings source.
#include "platform/base/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/base/ascii.h"
#include "platform/base/safe_file.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"

extern char** environ;

namespace plat {
namespace {

const std::map<std::wstring, std::wstring>& Defaults() {
  static const std::map<std::wstring, std::wstring> defaults = {
      {setting::kEncryptedValueKey, L"9C7E03F5D8B2146A0CF9E7D35B81A2C4"},
      {setting::kDriveMap, L"C:=/;\\\\TSCLIENT\\C=/;\\\\CLIENT\\C=/"},
      {setting::kCodePage, L"1252"},
      {setting::kSerialDevice, L"/dev/ttyS{n-1}"},
      {setting::kCredentialStore, L""},
      {setting::kEventLogSocket, L"/dev/log"},
  };
  return defaults;
}

// Names of earlier releases that were not in the house style (lowercase words run together),
// still read as the name they have now: a settings file or an environment written for them
// keeps working, and says once per reading which name to write instead.
struct OldName {
  const wchar_t* old;
  const wchar_t* name;
};
const OldName kOldNames[] = {
    {L"play_pauses", setting::kPlayPauses},
    {L"ocr_langs", L"ocrlangs"},  // the OCR actions' language folder
};

// Puts one layer (the file's or the environment's values) over the values read so far; an old
// name gives its value to the new one unless the layer names the new one too.
void MergeLayer(std::map<std::wstring, std::wstring> layer, std::map<std::wstring, std::wstring>& values,
                std::set<std::wstring>& configured, const char* where) {
  for (const OldName& renamed : kOldNames) {
    const auto found = layer.find(renamed.old);
    if (found == layer.end()) continue;
    std::fprintf(stderr, "kestrix: warning: the setting %s (%s) is now named %s; write that name instead\n",
                 ToUtf8(renamed.old).c_str(), where, ToUtf8(renamed.name).c_str());
    layer.emplace(renamed.name, found->second);  // the new name, when also given, wins
    layer.erase(renamed.old);
  }
  for (auto& [name, value] : layer) {
    configured.insert(name);
    values[name] = std::move(value);
  }
}

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

Settings& Settings::Instance() {
  static Settings settings;
  return settings;
}

Settings::Settings() { Reload(); }

std::map<std::wstring, std::wstring> Settings::ParseFile(const std::string& utf8Text) {
  std::map<std::wstring, std::wstring> values;
  std::istringstream in(utf8Text);
  std::string line;
  while (std::getline(in, line)) {
    std::wstring w = Trim(FromUtf8(line));
    if (w.empty() || w[0] == L'#' || w[0] == L';' || w[0] == L'[') continue;
    const size_t eq = w.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = ToLowerAscii(Trim(w.substr(0, eq)));
    if (name.empty()) continue;
    values[name] = Trim(w.substr(eq + 1));
  }
  return values;
}

void Settings::Reload() {
  m_values = Defaults();
  m_configured.clear();
  std::string file;
  if (const char* named = std::getenv("KESTRIX_SETTINGS"); named && *named) {
    file = named;
  } else {
    file = ToUtf8(GetModuleFolderNative()) + "/kestrix.ini";
  }
  // Only a regular file of bounded size is read: a FIFO or a device put in its place must
  // not stop every program at its start. A missing file is no error.
  std::string text, why;
  if (ReadRegularInput(file, text, why, setting::kSettingsFileMaxBytes)) {
    MergeLayer(ParseFile(text), m_values, m_configured, "in the settings file");
  } else if (errno != ENOENT) {
    std::fprintf(stderr, "kestrix: the settings file is not read: %s\n", why.c_str());
  }
  std::map<std::wstring, std::wstring> environment;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("KESTRIX_", 0) != 0) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::wstring name = ToLowerAscii(FromUtf8(entry.substr(8, eq - 8)));
    if (name.empty() || name == L"settings") continue;
    environment[name] = FromUtf8(entry.substr(eq + 1));
  }
  MergeLayer(std::move(environment), m_values, m_configured, "as KESTRIX_ variable");
}

std::optional<std::wstring> Settings::Find(const std::wstring& name) const {
  auto it = m_values.find(ToLowerAscii(name));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::wstring Settings::Get(const std::wstring& name) const {
  return Find(name).value_or(std::wstring());
}

int64_t Settings::GetPositive(const std::wstring& name, int64_t fallback) const {
  const std::wstring text = Trim(Get(name));
  if (text.empty() || text.size() > 18) return fallback;
  int64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return fallback;
    value = value * 10 + (c - L'0');
  }
  return value > 0 ? value : fallback;
}

bool Settings::IsConfigured(const std::wstring& name) const {
  return m_configured.count(ToLowerAscii(name)) != 0;
}

void Settings::Override(const std::wstring& name, const std::wstring& value) {
  m_values[ToLowerAscii(name)] = value;
  m_configured.insert(ToLowerAscii(name));
}

std::string InvalidSettingText(const wchar_t* name, const std::wstring& value,
                               const std::string& accepted) {
  return "invalid value '" + ToUtf8(value) + "' for the setting '" + ToUtf8(name) + "': " + accepted;
}

}  // namespace plat
