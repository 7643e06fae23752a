// The close-application action.
#include "desktop/close_application_command.h"

#include <csignal>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"
#include "desktop/keyboard_key_combo_command.h"
#include "core/script/started_processes.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/process/process_snapshot.h"
#include "platform/base/paths.h"
#include "platform/process/process_start.h"
#include "platform/base/system_info.h"
#include "platform/base/win_error.h"

namespace {

// The texts are in lower case, so the title has to be lowered before it gets here, as Execute
// does.
bool IsProtected(const std::wstring& lowerTitle) {
  return desk::TitleContainsAny(lowerTitle, {L"program manager", L"start", L"cmd", L"windows task manager"});
}

}  // namespace

void CCloseApplicationCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"close", m_Close);
  parser->GetIntAttribute(node, L"closewindow", m_CloseWindow);
  parser->GetIntAttribute(node, L"openedbyopenapplication", m_OpenedByOpenApplication);
  parser->GetIntAttribute(node, L"usetaskkill", m_UseTaskkill);
  m_Application.clear();
  parser->GetChildElementText(node, L"Application", m_Application, true);
  // Only the close attribute permits an empty application name; closewindow alone does not. With
  // closewindow 1, close 0 and no name, loading fails.
  if (m_Application.empty() && m_Close == 0)
    desk::Throw(CQelException::kParameterNotDefined, L"Application parameter is empty");
}

std::wstring CCloseApplicationCommand::ActiveSuffix() const {
  // The suffix describes the active-window mode, so a named application gets none. When both
  // attributes are set, closewindow decides, as it does in CloseActiveWindow.
  if (!m_Application.empty() || (m_Close == 0 && m_CloseWindow == 0)) return L"";
  return m_CloseWindow != 0 ? L" (Active Window)" : L" (using Alt-F4 keys)";
}

std::wstring CCloseApplicationCommand::GetLogDescription() {
  return L"Close application " + m_Application + ActiveSuffix();
}

std::wstring CCloseApplicationCommand::GetBalloonText() {
  return L"Close application " + plat::AfterLastBackslash(m_Application) + ActiveSuffix();
}

// Picks one of four ways to close: the active window when no application is named, else the
// recorded processes, a search by image name, or taskkill. A failure of the two middle ways
// throws, and then the child commands do not run; an active window that stays open does not stop
// them.
void CCloseApplicationCommand::Execute(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  const plat::Hwnd foreground = desktop.GetForegroundWindow();
  const std::wstring title = desk::ForegroundTitleLower(2000);
  if (!m_Application.empty()) {
    WriteAttribute(L"e_appname", m_Application);
  } else {
    WriteAttribute(L"e_appname", m_CloseWindow != 0 ? L"Active Window" : L"Active Window (ALT-F4)");
  }
  std::wstring error;
  if (m_Application.empty()) {
    CloseActiveWindow(player, foreground, title);
  } else if (m_OpenedByOpenApplication != 0 || m_UseTaskkill == 0) {
    // The openedbyopenapplication setting outranks usetaskkill: with both at 1, only recorded
    // processes are ended and taskkill is not started.
    const bool closed = m_OpenedByOpenApplication != 0 ? CloseRecorded(player, error) : CloseByImage(error);
    if (!closed) {
      // An empty error means that no process was tried at all, so the general message with the
      // application's name is used. If at least one process was ended, failures of others are not
      // reported.
      if (!error.empty()) desk::Throw(CQelException::kExecution, error);
      desk::Throw(CQelException::kExecution, L"Cannot close the application", m_Application);
    }
  } else {
    CloseByTaskkill();
  }
  if (GetChildCount() > 0) Play(player);
}

void CCloseApplicationCommand::CloseActiveWindow(CPlayerContext* player, plat::Hwnd window,
                                                 const std::wstring& title) {
  CLogManager* log = CLogManager::GetInstance();
  plat::Desktop& desktop = plat::GetDesktop();
  // The title is that of the foreground window in every pass, so a protected foreground
  // window stays protected: nothing behind it is closed in its place.
  const bool isProtected =
      window == plat::kNullWindow || IsProtected(title) || desk::IsPlayersOwnWindow(window);
  if (window != plat::kNullWindow && isProtected) log->WriteString(L"Active Window Name: " + title, kLogDebug);
  // Having nothing to close counts as a warning, not an error, so Execute still goes on to the
  // child commands.
  if (window == desktop.GetDesktopWindow() || isProtected) {
    log->WriteString(L"WARNING: There are no windows to close.", kLogAlways);
    return;
  }
  if (m_CloseWindow != 0) {
    // A window whose program does not answer must not hold the player: the request gets a
    // limit, then the action goes on.
    desktop.PostMessage(window, plat::wm::kClose, 0, 0);
    plat::Clock& clock = plat::GetClock();
    const int64_t start = clock.SteadyMillis();
    // Polls every 100 ms until the window is gone or the limit has passed. A window that stays
    // open to ask about unsaved work also runs into the limit.
    while (desktop.IsWindow(window)) {
      if (clock.SteadyMillis() - start >= kCloseAnswerMs) {
        log->WriteString(L"Warning: the window did not answer the close request within 5 seconds", kLogInfo);
        break;
      }
      clock.SleepMs(100);
    }
    return;
  }
  // The key action is filled in directly instead of being loaded from a script. The third step has
  // to release Alt, or the key would stay down after the action. Unlike the branch above, nothing
  // here waits for the window to disappear.
  CKeyboardKeyComboCommand altF4;
  altF4.m_Actions[0] = L"down";
  altF4.m_Keys[0] = L"alt";
  altF4.m_Actions[1] = L"press";
  altF4.m_Keys[1] = L"f4";
  altF4.m_Actions[2] = L"up";
  altF4.m_Keys[2] = L"alt";
  altF4.Execute(player);
}

// Ends the processes recorded for this application; ids and names run in parallel, so names[i]
// belongs to ids[i]. Returns true as soon as one tree was ended, even if others could not be.
bool CCloseApplicationCommand::CloseRecorded(CPlayerContext* player, std::wstring& error) {
  std::vector<uint32_t> ids;
  std::vector<std::wstring> names;
  player->FindStartedProcesses(m_Application, ids, names);
  bool closed = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint32_t pid = ids[i];
    // Only through the handle kept at the start: the id alone may name another program now.
    plat::ProcessHandle process = desk::StartedProcessHandle(pid);
    // A skipped id leaves error untouched, so if no id has a handle, Execute reports its general
    // message.
    if (!process) continue;
    // The program and what it started: a launcher that ended at once leaves the program the
    // user sees to its tree.
    const std::wstring ended = desk::EndStartedTree(process);
    if (!ended.empty()) {
      CLogManager::GetInstance()->WriteString(L"Ended (ProcessID " + std::to_wstring(pid) + L") " +
                                                  names[i] + L": " + ended,
                                              kLogInfo);
      closed = true;
      // Both the player's record and the kept handle are dropped, so that a later close action
      // does not pick this id again. The loop runs over the local ids, which the erasure does not
      // change.
      player->m_StartedProcesses.erase(pid);
      desk::DropStartedProcess(pid);
    } else {
      error = L"TerminateProcess failed with message " + plat::WinErrorText(plat::winerr::kAccessDenied);
    }
  }
  return closed;
}

// Only a failure to start taskkill throws. Its exit code and a wait of more than 10 seconds are
// merely logged, so this way can end without the application being closed and the action still
// goes on.
void CCloseApplicationCommand::CloseByTaskkill() {
  CLogManager* log = CLogManager::GetInstance();
  std::wstring image = plat::ToLowerAscii(m_Application);
  // Notepad becomes notepad.exe, while a name that already contains .exe is only lowered.
  if (image.find(L".exe") == std::wstring::npos) image += L".exe";
  const std::wstring line =
      L"taskkill /f /im " + image + L" /FI \"username eq " + plat::GetUserName() + L"\"";
  plat::StartResult started = plat::StartCommandLine(line, plat::StartOptions{});
  if (!started.process) desk::Throw(CQelException::kSystem, L"Taskkill error: " + plat::StartErrorText(started.error));
  int exitCode = 0;
  if (started.process->Wait(10000, &exitCode)) {
    log->WriteString(L"Taskkill exit code: " + std::to_wstring(exitCode), kLogUltra);
  } else {
    log->WriteString(L"Warning: The Taskkill command did not finish correctly", kLogAlways);
  }
}

// Goes through one snapshot of the processes and ends every match, not just the first; a process
// started after the snapshot is not seen. The result is true when at least one was ended, and
// error keeps the last failure. The player's own process is left out, so it cannot end itself.
bool CCloseApplicationCommand::CloseByImage(std::wstring& error) {
  bool closed = false;
  const uint32_t self = plat::RealUserId();
  for (const plat::ProcessEntry& entry : plat::TakeProcessSnapshot()) {
    // Only the player's own user's processes: another user's program of the same name is
    // never ended.
    if (entry.realUid != self || entry.pid == static_cast<uint32_t>(plat::CurrentProcessId()) ||
        !plat::EntryRunsImage(entry, m_Application))
      continue;
    // SIGKILL cannot be caught or ignored, so the program gets no chance to save its work or ask
    // the user.
    if (plat::SignalEntry(entry, SIGKILL)) {
      closed = true;
    } else {
      error = L"TerminateProcess failed with message " + plat::WinErrorText(plat::LastWinError());
    }
  }
  return closed;
}
