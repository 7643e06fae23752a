// The simulated remote session: a window whose keyboard input is a small state machine. A
// start-menu chord ({LWIN}, Ctrl+Esc or Alt+Home) opens the start menu; "run" and Enter there
// open the run box; a line typed there and Enter start that command line as a program of the
// session: with the session's drive map, its own simulated desktop and log-off command. Esc
// closes menu and box. The player cannot tell it from a real session: it only types keys.
#include "platform/desktop/sim/sim_desktop.h"

#include "platform/base/ascii.h"
#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/desktop/sim/sim_scene.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <sys/stat.h>

namespace plat::sim {
namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void SimDesktop::AddSession(Hwnd window, SimSessionSpec spec) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Session session;
  session.spec = std::move(spec);
  m_sessions[window] = std::move(session);
}

std::vector<ProcessHandle> SimDesktop::SessionProcesses(Hwnd window) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const auto it = m_sessions.find(window);
  return it == m_sessions.end() ? std::vector<ProcessHandle>() : it->second.started;
}

SimDesktop::Session* SimDesktop::FocusedSession() {
  if (m_sessions.empty() || m_focus == kNullWindow) return nullptr;
  auto it = m_sessions.find(m_focus);
  if (it == m_sessions.end()) it = m_sessions.find(TopLevelOf(m_focus));
  return it == m_sessions.end() ? nullptr : &it->second;
}

void SimDesktop::SessionKey(Session& session, int vkCode) {
  const bool ctrl = KeyDown(vk::kControl);
  const bool alt = KeyDown(vk::kMenu);
  const bool chord = vkCode == vk::kLWin || (vkCode == vk::kEscape && ctrl) ||
                     (vkCode == 0x24 /* Home */ && alt);
  if (chord) {
    session.state = Session::State::kStartMenu;
    session.line.clear();
    Record(L"session", fmt::format(L"startmenu window=0x{:X}", m_focus));
  } else if (vkCode == vk::kEscape && session.state != Session::State::kDesktop) {
    session.state = Session::State::kDesktop;
    session.line.clear();
    Record(L"session", fmt::format(L"closed window=0x{:X}", m_focus));
  }
}

void SimDesktop::SessionChar(Session& session, wchar_t ch) {
  if (session.state == Session::State::kDesktop) return;
  if (ch != L'\n') {
    session.line.push_back(ch);
    return;
  }
  if (session.state == Session::State::kStartMenu) {
    if (EqualsNoCase(session.line, L"run")) {
      session.state = Session::State::kRunBox;
      Record(L"session", fmt::format(L"runbox window=0x{:X}", m_focus));
    } else {
      session.state = Session::State::kDesktop;
      Record(L"session", fmt::format(L"menu {} window=0x{:X}", Quote(session.line), m_focus));
    }
    session.line.clear();
    return;
  }
  SessionStart(session);
  session.state = Session::State::kDesktop;
  session.line.clear();
}

void SimDesktop::SessionStart(Session& session) {
  const std::wstring line = session.line;
  std::vector<std::wstring> words = SplitCommandLine(line);
  uint32_t error = 2;  // the file was not found
  ProcessHandle process;
  if (!words.empty() && !words[0].empty()) {
    std::string program = ToNativePathWith(words[0], session.spec.driveMap);
    // A Windows program "name.exe" is installed here as "name".
    if (!IsFile(program) && ToLowerAscii(words[0]).ends_with(L".exe"))
      program = ToNativePathWith(words[0].substr(0, words[0].size() - 4), session.spec.driveMap);
    if (IsFile(program)) {
      SpawnRequest request;
      request.program = "/usr/bin/env";
      request.argv = {"env", "-u", "XDG_SESSION_ID",
                      "KESTRIX_DRIVEMAP=" + ToUtf8(session.spec.driveMap),
                      "KESTRIX_DESKTOP=" + ToUtf8(kSimBackend),
                      "KESTRIX_DESKTOPSCENE=" + session.spec.scene,
                      "KESTRIX_DESKTOPJOURNAL=" + session.spec.journal,
                      "KESTRIX_LOGOFFCOMMAND=" + ToUtf8(session.spec.logoff),
                      program};
      for (size_t i = 1; i < words.size(); ++i) request.argv.push_back(ToUtf8(words[i]));
      request.detached = true;
      process = Spawn(request, error);
    }
  }
  if (process) {
    Record(L"session", fmt::format(L"start {} pid={} window=0x{:X}", Quote(line), process->Id(), m_focus));
    session.started.push_back(std::move(process));
  } else {
    Record(L"session", fmt::format(L"start {} error={} window=0x{:X}", Quote(line), error, m_focus));
  }
}

}  // namespace plat::sim
