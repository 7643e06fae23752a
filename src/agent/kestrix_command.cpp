// The relay action as a step: the set-up of the channel to an agent in a remote session.
#include "agent/kestrix_command.h"

#include "core/base/file_manager.h"
#include "core/remote/channel_protocol.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/keyboard_input.h"
#include "core/script/player_context.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "platform/files/channel_file.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"

#include <optional>

namespace {

// One check at once and then up to 60 more, each after a pause of 1000 ms: the agent gets about a
// minute to answer, plus the time the checks take.
constexpr int kReadyPolls = 60;
constexpr int64_t kReadyPollMs = 1000;

// Accepts "C:\prog" and refuses a network path such as "\\server\share". Execute needs this before
// it cuts the letter and the colon off by position.
bool HasDriveLetter(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

std::wstring CKestrixCommand::GetBalloonText() {
  std::wstring text = L"Seting up ComChannel ";
  if (!GetName().empty()) text += GetName();
  return text;
}

void CKestrixCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"logoff", m_logoff);
  if (m_logoff == 1) return;
  parser->GetAttribute(node, L"ctype", m_cType, true, false);
  // The remote path is the attribute's or, without one, worked out afresh at execution.
  m_path.clear();
  parser->GetAttribute(node, L"cpath", m_path, true, true);
  parser->GetAttribute(node, L"remoteinitid", m_remoteInitId, true, true);
  parser->GetAttribute(node, L"zoltmetrics", m_zoltMetrics, false, true);
  Log(L"My content of m_path is " + StepSecretsMasked(parser, m_path), kLogInfo);
  // An agent that runs already has its work folder under a path that only the script can name, so
  // the path cannot be derived for it.
  if (m_path.empty() && !m_remoteInitId.empty()) {
    qel::Throw(CQelException::kExecution, L"Initiate Kestrix: ",
        L"Error: Kestrix Path property can not be empty when session identifier is provided.");
  }
}

// The keys go blindly to whatever window has the focus, so the remote session must be in front.
// The pauses give the menu and the run box time to appear; without them the first characters of
// the command line could be lost.
void CKestrixCommand::StartAgentInSession(const std::wstring& commandLine) {
  plat::Clock& clock = plat::GetClock();
  CKeyboardInput keyboard;
  keyboard.m_PauseAfterKeyUp = 100;
  // Each branch opens the start menu of the session: "full" is tested first and sends the Windows
  // key, "citrix" sends Ctrl+Esc, and everything else sends Alt+Home, the Remote Desktop shortcut
  // for a session in a window.
  if (m_cType.find(L"full") != std::wstring::npos) {
    keyboard.SendKeys(L"{LWIN}");
  } else if (m_cType.find(L"citrix") != std::wstring::npos) {
    keyboard.SendKeys(L"{CTRLDOWN}{ESC}{CTRLUP}");
  } else {
    keyboard.SendKeys(L"{ALTDOWN}{HOME}{ALTUP}");
  }
  keyboard.TypeString(L"run");
  clock.SleepMs(1000);
  keyboard.SendKeys(L"{ENTER}");
  clock.SleepMs(1000);
  keyboard.m_PauseAfterKeyUp = 50;
  keyboard.TypeString(commandLine);
  clock.SleepMs(500);
  keyboard.m_PauseAfterKeyUp = 100;
  keyboard.SendKeys(L"{ENTER}");
}

void CKestrixCommand::Execute(CPlayerContext* player) {
  // Any value but 0 takes this road. No channel is set up and the children do not play.
  if (m_logoff != 0) {
    std::wstring detail;
    SendRemoteCommand(0, L"logoff", L"", L"", detail, player);
    return;
  }
  std::wstring program = plat::FromNativePath(plat::ToUtf8(plat::GetModulePathNative()));
  if (program.size() > 1024) program.resize(1024);
  const std::optional<plat::BackslashSplit> split = plat::SplitAtLastBackslash(program);
  if (!split) {
    Log(L"Error: cannot initiate communication channel. Missing Corvallo path", kLogDebug);
    return;
  }
  std::wstring basePath;
  if (m_path.empty()) {
    if (!HasDriveLetter(program)) {
      qel::Throw(CQelException::kExecution, L"Initiate Kestrix: ",
          L"Error: cpath is required when the player does not run from a drive");
    }
    // basePath is the folder as the player sees it and m_path the same folder as the session sees
    // it: substr(2) drops "C:" and keeps "\prog". A given cpath serves as both.
    basePath = split->before;
    // The program's folder through the client's drive, with a closing backslash: the folder
    // C:\prog is \\TSCLIENT\C\prog\ there.
    const std::wstring prefix =
        m_cType.find(L"citrix") != std::wstring::npos ? L"\\\\CLIENT\\" : L"\\\\TSCLIENT\\";
    m_path = prefix + program.substr(0, 1) + basePath.substr(2) + L"\\";
  } else {
    basePath = m_path;
  }
  Log(L"base_path is " + StepSecretsMasked(player, basePath), kLogUltra);

  if (m_remoteInitId.empty()) {
    // The program name is joined on without a separator, so m_path has to end in a backslash. The
    // second argument is the channel name, which also names the work folder below.
    const std::wstring commandLine =
        L"\"" + m_path + L"Kestrix.exe\" \"" + player->m_ChannelName + L"\"";
    m_channelFolder = basePath + L"\\Work\\" + player->m_ChannelName;
    // The folders first: the agent writes its log beside its work folder as it starts.
    EnsureChannelFolder(m_channelFolder);
    StartAgentInSession(commandLine);
  } else {
    // The running agent is found by its identifier: the folder carries that name instead of the
    // player's channel name, and nothing is typed.
    m_channelFolder = basePath + L"\\Work\\" + m_remoteInitId;
    EnsureChannelFolder(m_channelFolder);
  }
  // Set before the agent has answered, so it stays on the player even when the wait below fails.
  player->m_ChannelFolder = m_channelFolder;
  const std::wstring channelFile = m_channelFolder + L"\\" + kChannelFileName;
  const std::wstring name = m_remoteInitId.empty() ? player->m_ChannelName : m_remoteInitId;
  bool ready = false;
  {
    // A reset in the middle of another player's exchange would lose its request.
    const auto turn = TakeTurn(channelFile, player, player->m_ChannelAnswerTimeout);
    // The turn is held from this reset to the end of the wait. The inner block then gives it up
    // before the metrics request further down is sent.
    ResetChannel(channelFile);
    plat::Clock& clock = plat::GetClock();
    ready = IsAgentReady(channelFile);
    for (int pauses = 0; !ready && pauses < kReadyPolls; ++pauses) {
      clock.SleepMs(kReadyPollMs);
      ready = IsAgentReady(channelFile);
    }
  }
  if (!ready) {
    Log(L"Error: Kestrix down. Check that the Kestrix process in: " + NativeForm(basePath) +
            L" on the remote desktop for the user " + name, kLogAlways);
    qel::Throw(CQelException::kExecution, L"Initiate Kestrix: ",
                            L"Error: Kestrix did not respond from the remote session. Check if "
                            L"the Kestrix.exe process is running on the remote session.");
  }
  Log(L"Info: Kestrix started successfully on remote session", kLogInfo);
  // The answer is not looked at: the children play whether or not the metrics request succeeds.
  if (!m_zoltMetrics.empty()) {
    std::wstring detail;
    SendRemoteCommand(0, L"zoltgetmetrics", m_zoltMetrics, L"", detail, player);
  }
  if (GetChildCount() > 0) Play(player);
}
