/*
 * Keeps the state of a running script: the stack of scenarios, the processes it started, the time
 * spent paused and the images last found. The top of the stack decides the current folder, names
 * and time limit, which are read through callbacks shared by all contexts and installed with
 * SetScenarioReaders. Started processes are recorded by id and image name, and at the end a
 * process is killed only if its id still runs that image. Balloon delays are added to the paused
 * total.
 */
#include "core/player_context.h"

#include "core/file_manager.h"
#include "core/img_lib.h"
#include "core/log_manager.h"
#include "core/qel_exception.h"
#include "core/rich_balloon.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Until a reader is installed, the getter that uses it returns an empty text, or -1 for the time
// limit.
CPlayerContext::ScenarioReaders g_scenarioReaders;

void Log(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}

// ---- started processes --------------------------------------------------------------------
// A process is "opened" when it exists and we may signal it, as OpenProcess with terminate
// access succeeds only then. Ids that POSIX reads as "every process of a group" never are.

bool CanOpenProcess(uint32_t pid) {
  // The upper bound matters because pid_t is signed: 4294967295 would become -1, which kill takes
  // as every process it may signal.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing; it only checks that the process exists and may be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The image name a process runs now: the file name of /proc/<pid>/exe, or else its comm,
// which the kernel cuts to 15 bytes (truncated is then set). False when neither can be read.
bool ReadProcessImage(uint32_t pid, std::wstring& name, bool& truncated) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(base + "/exe", ec);
  if (!ec && !exe.filename().empty()) {
    name = plat::FromUtf8(exe.filename().string());
    truncated = false;
    return true;
  }
  std::ifstream comm(base + "/comm");
  std::string line;
  if (!std::getline(comm, line) || line.empty()) return false;
  name = plat::FromUtf8(line);
  // The length is taken from the bytes of the line, not from the converted text, because the
  // kernel's limit is in bytes. A name of exactly 15 bytes also counts as possibly cut.
  truncated = line.size() >= 15;
  return true;
}

// The comparable form of an image name: its file name without folders and without a final
// ".exe", in lower case.
std::wstring ImageKey(std::wstring name) {
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  plat::LowerAsciiInPlace(name);
  // "C:\Tools\App.EXE" becomes "app". A name that is just ".exe" is kept, so the key does not
  // become empty.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// On a mismatch running still holds the name found, which the caller logs; it is untouched when
// nothing could be read.
bool RunsImage(uint32_t pid, const std::wstring& storedName, std::wstring& running) {
  bool truncated = false;
  if (!ReadProcessImage(pid, running, truncated)) return false;
  const std::wstring want = ImageKey(storedName);
  const std::wstring have = ImageKey(running);
  if (want == have) return true;
  // A cut name can only be compared as a prefix: a stored "longprogramname2.exe" matches the
  // 15-byte "longprogramname".
  return truncated && want.size() > have.size() && want.compare(0, have.size(), have) == 0;
}

}  // namespace

CPlayerContext::~CPlayerContext() = default;

void CPlayerContext::SetScenarioReaders(const ScenarioReaders& readers) {
  g_scenarioReaders = readers;
}

CScenarioCommandContainer* CPlayerContext::GetCurrentContainer() const {
  return m_ScenarioStack.empty() ? nullptr : m_ScenarioStack.back();
}

void CPlayerContext::PopScenario() {
  if (!m_ScenarioStack.empty()) m_ScenarioStack.pop_back();
  // This follows the pop, so the file manager gets the folder of the scenario returned to, or an
  // empty text when the stack is empty.
  CFileManager::GetInstance()->m_CurrentScenarioFolder = CurrentScenarioFolder();
}

std::wstring CPlayerContext::CurrentScenarioFolder() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  if (!scenario || !g_scenarioReaders.folder) return {};
  return g_scenarioReaders.folder(scenario);
}

std::wstring CPlayerContext::CurrentScenarioBaseName() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  if (!scenario || !g_scenarioReaders.baseName) return {};
  return g_scenarioReaders.baseName(scenario);
}

std::wstring CPlayerContext::CurrentScenarioFilePath() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  if (!scenario || !g_scenarioReaders.filePath) return {};
  return g_scenarioReaders.filePath(scenario);
}

int32_t CPlayerContext::CurrentMaxExecutionTime() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  if (!scenario || !g_scenarioReaders.maxExecutionTime) return -1;
  return g_scenarioReaders.maxExecutionTime(scenario);
}

void CPlayerContext::ShowBalloon(const std::wstring& text1, const std::wstring& text2,
                                 bool delay) {
  // Mode 2 also skips the delay, so no paused time is added.
  if (m_BalloonMode == 2) return;
  if (m_pBalloon) m_pBalloon->SetText(text2, text1, delay);
  if (!delay) return;
  // A pause that is already running is not restarted, so its earlier time enters the total below
  // along with this delay.
  if (m_PauseTimer.start == 0) m_PauseTimer.Start();
  plat::GetClock().SleepMs(150);
  if (m_PauseTimer.start != 0) {
    m_PausedTotalMs += static_cast<uint32_t>(CElapsedTimer::Stop(m_PauseTimer));
    // Zero marks the timer as stopped; left as it was, the same span would be counted again by the
    // next stop.
    m_PauseTimer.start = 0;
  }
}

void CPlayerContext::ShowBalloon(const std::wstring& text1, const std::wstring& text2,
                                 const ImgLibImage* picture) {
  if (m_BalloonMode != 2 && m_pBalloon && picture && picture->bitmap) {
    // The picture handle is changed under the balloon's own lock, which is released before the
    // texts are set.
    std::lock_guard<std::recursive_mutex> guard(*m_pBalloon->m_pLock);
    m_pBalloon->m_hPicture = reinterpret_cast<plat::PictureHandle>(picture->bitmap);
  }
  ShowBalloon(text1, text2, picture != nullptr);
}

void CPlayerContext::Sleep(uint32_t ms) {
  // Blocking input again succeeds only when the block the player holds was broken, by the
  // user's secure attention sequence for instance: the run must not go on unguarded.
  if (m_InputLocked && plat::GetDesktop().BlockInput(true)) {
    plat::GetDesktop().LockWorkStation();
    // The exception is thrown as a pointer, so a handler has to catch CQelException* and takes
    // over the object.
    throw new CQelException(CQelException::kSystem, L"Workstation is locked", 0, L"");
  }
  WaitWhilePaused();
  plat::GetClock().SleepMs(ms);
}

void CPlayerContext::AddStartedProcess(std::wstring imageName, uint32_t processId) {
  Log(L"Add to started processes: " + imageName, 3);
  plat::LowerAsciiInPlace(imageName);
  // An id recorded twice keeps only the later name.
  m_StartedProcesses[processId] = std::move(imageName);
}

void CPlayerContext::FindStartedProcesses(std::wstring name, std::vector<uint32_t>& processIds,
                                          std::vector<std::wstring>& names) const {
  plat::LowerAsciiInPlace(name);
  for (const auto& [pid, stored] : m_StartedProcesses) {
    // Either name may contain the other, so "notepad" finds "notepad.exe" and the reverse. An
    // empty name matches every entry.
    if (name.find(stored) == std::wstring::npos && stored.find(name) == std::wstring::npos)
      continue;
    // Both lists are appended to without being cleared, and entries at the same index belong
    // together if they had equal lengths on entry.
    processIds.push_back(pid);
    names.push_back(stored);
  }
}

void CPlayerContext::CloseStartedProcesses() {
  Log(fmt::format(L"Closing all processes that were opened during the run ({})",
                  m_StartedProcesses.size()),
      1);
  for (const auto& [pid, name] : m_StartedProcesses) {
    if (!CanOpenProcess(pid)) continue;
    // The id may have been given to another program since the run started this one.
    std::wstring running;
    if (!RunsImage(pid, name, running)) {
      Log(fmt::format(L"not terminating process {}: it runs '{}' now, not '{}'", pid, running,
                      name),
          1);
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) continue;
    const std::wstring message = plat::WinErrorText(plat::LastWinError());
    Log(fmt::format(L"TerminateProcess: (ProcessID {}) {} failed with message: {}", pid, name,
                    message),
        1);
  }
  // The whole record is dropped, including processes that were skipped or could not be killed, so
  // a second call does not try them again.
  m_StartedProcesses.clear();
  Log(L"Done Closing all processes", 3);
}

void CPlayerContext::ResetFoundImages() {
  m_FoundImages.Reset();
  m_NestedErrorMessage.clear();
  m_ErrorMessage.clear();
  m_FoundImageAux[0] = 0;
  m_FoundImageAux[1] = 0;
}

void CPlayerContext::SetFoundImageRects(std::vector<int32_t> x, std::vector<int32_t> y,
                                        std::vector<int32_t> width,
                                        std::vector<int32_t> height) {
  m_FoundImages.SetRects(std::move(x), std::move(y), std::move(width), std::move(height));
}
