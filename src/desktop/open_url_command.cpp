// The open-URL action.
#include "desktop/open_url_command.h"

#include <filesystem>
#include <system_error>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/system_helpers.h"
#include "core/base/text_helpers.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "desktop/open_application_command.h"
#include "core/script/started_processes.h"
#include "core/script/step_secrets.h"
#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/process/process_start.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

namespace {

// One browser: the name a script uses for it, its expected full path, the switch for its private
// mode and the program names to look for on PATH. The switch carries its own leading blank, since
// BuildCommandLine appends it straight to the path. The program list may be empty, as for
// iexplore; the PATH search then finds nothing.
struct BrowserRow {
  const wchar_t* key;
  const wchar_t* path;
  const wchar_t* privateSwitch;
  std::initializer_list<const char*> programs;  // the browser's program names on this system
};

const BrowserRow kBrowsers[] = {
    {L"iexplore", L"C:\\Program Files\\Internet Explorer\\iexplore.exe", L" -private", {}},
    {L"msedge", L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", L" -inPrivate",
     {"microsoft-edge", "microsoft-edge-stable"}},
    {L"chrome", L"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe", L" -incognito",
     {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}},
    {L"firefox", L"C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe", L" -private-window",
     {"firefox", "firefox-esr"}},
    {L"opera", L"C:\\Program Files(x86)\\Opera\\launcher.exe", L" -newprivatetab", {"opera"}},
};

// Exact, case-sensitive match. The pointer refers to the static table, so it stays valid; nullptr
// comes back for an empty name, "default" or a browser the table does not list.
const BrowserRow* FindBrowser(const std::wstring& key) {
  for (const BrowserRow& row : kBrowsers)
    if (key == row.key) return &row;
  return nullptr;
}

// The file test of the browser path, on the whole path (a folder name outside ASCII too).
bool FileExists(const std::wstring& path) {
  // The error code overload makes a path that cannot be queried count as "no such file" instead of
  // throwing out of the action.
  std::error_code ec;
  return std::filesystem::is_regular_file(plat::ToNativePath(path), ec);
}

// The browser installed here: the "browser.<key>" setting (a path or a program on PATH), then
// the browser's program names on PATH. Empty when none.
std::wstring InstalledBrowser(const std::wstring& key) {
  // Without this test an empty name would look up a setting called by the bare prefix.
  if (key.empty()) return L"";
  if (std::optional<std::wstring> named = plat::Settings::Instance().Find(plat::setting::kBrowserPrefix + key)) {
    // A setting that names neither an existing file nor a program on PATH is passed over, and the
    // table's program names get their turn.
    if (!named->empty()) {
      if (FileExists(*named)) return *named;
      const std::string found = plat::FindOnPath(plat::ToUtf8(*named));
      if (!found.empty()) return plat::FromUtf8(found);
    }
  }
  if (const BrowserRow* row = FindBrowser(key)) {
    for (const char* program : row->programs) {
      const std::string found = plat::FindOnPath(program);
      if (!found.empty()) return plat::FromUtf8(found);
    }
  }
  return L"";
}

}  // namespace

void OpenUrlCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"browser", m_Browser, true, false);
  // The table, the Edge branch of BuildCommandLine and the "<name>.exe" lookup all know this
  // browser as "msedge".
  if (m_Browser == L"microsoft edge") m_Browser = L"msedge";
  parser->GetChildElementText(node, L"browserpath", m_BrowserPath, true);
  parser->GetAttribute(node, L"url", m_Url, false, true);
  parser->GetIntAttribute(node, L"privatebrowser", m_Private);
  m_Remote = 0;
  parser->GetIntAttribute(node, L"isremote", m_Remote);
}

std::wstring OpenUrlCommand::GetLogDescription() {
  std::wstring text = L"Open URL";
  if (!m_Url.empty()) text += L" \"" + m_Url + L"\"";
  if (!m_Browser.empty()) text += L" using " + m_Browser + L" browser";
  return text;
}

// Used for the interpreter line only; the other roads pass the URL as it stands. A '%' is copied
// unchanged, so a URL that is already encoded is not encoded twice: "a b%20c" becomes "a%20b%20c".
std::wstring OpenUrlCommand::EncodeForInterpreter(const std::wstring& url) {
  std::wstring out;
  for (wchar_t c : url) {
    switch (c) {
      case L' ': out += L"%20"; break;
      case L'"': out += L"%22"; break;
      case L'<': out += L"%3C"; break;
      case L'>': out += L"%3E"; break;
      case L'^': out += L"%5E"; break;
      case L'|': out += L"%7C"; break;
      case L'`': out += L"%60"; break;
      default: out += c;
    }
  }
  return out;
}

// Tries, in this order, the script's path or the table's, the browser installed here, the
// registry, and last the interpreter. It must run before OpenHere and BuildRemoteRequest, which
// both read m_CommandLine and m_UsesInterpreter.
void OpenUrlCommand::BuildCommandLine() {
  CLogManager* log = CLogManager::GetInstance();
  m_UsesInterpreter = false;
  std::wstring path, privateSwitch;
  if (const BrowserRow* row = FindBrowser(m_Browser)) {
    path = row->path;
    // The switch comes from the table row alone, so a browser the table does not know gets none,
    // even when private mode is asked for.
    if (m_Private) privateSwitch = row->privateSwitch;
  }
  // The script's path replaces the table's, but the private switch of the named browser stays in
  // force.
  if (!m_BrowserPath.empty()) path = m_BrowserPath;
  if (path.empty() || !FileExists(path)) {
    // The table's paths are those of another system: the same browser installed here.
    const std::wstring installed = m_BrowserPath.empty() ? InstalledBrowser(m_Browser) : L"";
    if (!installed.empty()) path = installed;
  }
  // Tested again because path may still hold the missing file of the script or the table; that
  // case goes on to the registry.
  if (!path.empty() && FileExists(path)) {
    // Quoting has to come after the file tests, which would fail on a name with quotes around it.
    QuoteIfContainsBlank(path);
    log->WriteString(L"Open URL using path for browser: " + path, kLogUltra);
    m_CommandLine = path + privateSwitch + L" " + m_Url;
  } else {
    std::wstring executable = m_Browser + L".exe";
    // The key is the program's file name, such as "chrome.exe" for "chrome".
    std::wstring registry = m_Browser.empty() ? L"" : GetBrowserPath(executable);
    if (!registry.empty()) {
      QuoteIfContainsBlank(registry);
      log->WriteString(L"Open URL using path for browser from registry: " + registry, kLogUltra);
      m_CommandLine = registry + privateSwitch + L" " + m_Url;
    } else {
      // The mark changes three things later: the prefix of the remote request, whether OpenHere
      // waits for the exit code, and whether the process is recorded.
      m_UsesInterpreter = true;
      log->WriteString(L"Open URL using path for browser from command line", kLogUltra);
      m_CommandLine = L"cmd /c start /max";
      if (m_Browser == L"msedge") {
        m_CommandLine = L"cmd /c start /max shell:AppsFolder\\Microsoft.MicrosoftEdge_8wekyb3d8bbwe!MicrosoftEdge";
        // This start form takes " -private", not the table's " -inPrivate".
        if (m_Private) privateSwitch = L" -private";
      } else if (!m_Browser.empty() && m_Browser != L"default") {
        // Private firefox gives "cmd /c start /max firefox.exe -private-window" and the URL. For
        // an empty name or "default" no program is named, and the URL alone follows "/max".
        m_CommandLine += L" " + m_Browser + L".exe";
      }
      m_CommandLine += privateSwitch + L" " + EncodeForInterpreter(m_Url);
    }
  }
  // The URL may hold a secret of the step, so only the masked text goes to the log; m_CommandLine
  // keeps the real one.
  log->WriteString(L"Open URL Command line to create process: " + StepSecretsMasked(m_pParser, m_CommandLine),
                   kLogUltra);
}

void OpenUrlCommand::Execute(CPlayerContext* player) {
  BuildCommandLine();
  if (m_Remote == 0) {
    OpenHere(player);
    return;
  }
  CLogManager::GetInstance()->WriteString(L"This is a remote action " + std::to_wstring(m_Remote), kLogUltra);
  const desk::RemoteRequest request = BuildRemoteRequest();
  desk::ReadOpenAppAnswer(desk::SendRemote(request, player), request.param2, request.param2,
                          L"Info: openurl: " + request.param2 + L" started successfully on remote session",
                          player);
}

desk::RemoteRequest OpenUrlCommand::BuildRemoteRequest() const {
  desk::RemoteRequest request;
  request.word = L"openapplication";
  request.param1 = L"openapplication";
  // The prefix tells the agent which kind of line it gets: "app=" for a browser program,
  // "sys_app=" for the interpreter line.
  request.param2 = (m_UsesInterpreter ? L"sys_app=" : L"app=") + m_CommandLine + L"||openurl=1";
  return request;
}

void OpenUrlCommand::OpenHere(CPlayerContext* player) {
  // Either road splits the line into a program and its arguments: the interpreter's start
  // is the process layer's own built-in, so nothing in the URL reaches a shell.
  plat::StartResult started = plat::StartCommandLine(m_CommandLine, plat::StartOptions{});
  // A browser started directly is not waited for: the step is done once the process exists.
  if (!m_UsesInterpreter) {
    if (!started.process) {
      std::wstring text = L"Open URL Error: Cannot open URL using: " + m_Browser + L" web browser.";
      if (started.error == plat::winerr::kFileNotFound) text += L" (provide full path to the web browser exe)";
      desk::Throw(CQelException::kExecution, text);
    }
    // Only a browser process with a real id is recorded; a line that starts the interpreter itself
    // is left out.
    if (m_CommandLine.size() >= 5 && m_CommandLine.rfind(L"cmd ", 0) != 0 && started.process->Id() != 0) {
      desk::KeepStartedProcess(started.process);
      player->AddStartedProcess(m_Browser == L"default" ? L"default_browser" : m_Browser,
                                started.process->Id());
    }
    return;
  }
  // Starting at 1 makes the step fail unless the wait really delivers an exit code of 0.
  int exitCode = 1;
  if (!started.process || !started.process->Wait(-1, &exitCode) || exitCode != 0)
    desk::Throw(CQelException::kSystem, L"Error with executing Open URL Command.");
}
