#include "core/script/player_context.h"

#include "core/base/file_manager.h"
#include "core/desk/img_lib.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/context_balloon.h"
#include "core/desk/context_sleep.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/script/started_processes.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/process/process.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// The keyboard and window services pause through the context's own Sleep: it honours the
// host's pause and a broken input lock. Installed when this file is linked, which every program
// with a player context does.
void PlayerContextSleep(CPlayerContext* context, int32_t ms) {
  context->Sleep(ms < 0 ? 0u : static_cast<uint32_t>(ms));
}
[[maybe_unused]] const bool kContextSleepInstalled =
    (SetDefaultContextSleep(&PlayerContextSleep), true);

// The screen captures hide the context's balloon while they read the screen (not in balloon
// mode 2), installed the same way.
bool HideBalloonForCapture(CPlayerContext* context) {
  if (context->m_BalloonMode == 2 || context->m_pBalloon == nullptr) return false;
  context->m_pBalloon->Hide();
  return true;
}
void ShowBalloonAfterCapture(CPlayerContext* context) {
  if (context->m_pBalloon != nullptr) context->m_pBalloon->Show();
}
[[maybe_unused]] const bool kCaptureBalloonInstalled =
    (SetContextBalloonHooks({&HideBalloonForCapture, &ShowBalloonAfterCapture}), true);

}  // namespace

CPlayerContext::~CPlayerContext() = default;

CScenarioCommandContainer* CPlayerContext::GetCurrentContainer() const {
  return m_ScenarioStack.empty() ? nullptr : m_ScenarioStack.back();
}

void CPlayerContext::PopScenario() {
  if (!m_ScenarioStack.empty()) m_ScenarioStack.pop_back();
  CFileManager::GetInstance()->m_CurrentScenarioFolder = CurrentScenarioFolder();
}

std::wstring CPlayerContext::CurrentScenarioFolder() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  return scenario ? scenario->m_Folder : std::wstring();
}

std::wstring CPlayerContext::CurrentScenarioBaseName() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  return scenario ? scenario->m_BaseName : std::wstring();
}

std::wstring CPlayerContext::CurrentScenarioFilePath() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  return scenario ? scenario->m_FilePath : std::wstring();
}

int32_t CPlayerContext::CurrentMaxExecutionTime() const {
  const CScenarioCommandContainer* scenario = GetCurrentContainer();
  return scenario ? scenario->m_MaxExecutionTime : -1;
}

void CPlayerContext::ShowBalloon(const std::wstring& text1, const std::wstring& text2,
                                 bool delay) {
  if (m_BalloonMode == 2) return;
  if (m_pBalloon) m_pBalloon->SetText(text2, text1, delay);
  if (!delay) return;
  if (m_PauseTimer.start == 0) m_PauseTimer.Start();
  plat::GetClock().SleepMs(150);
  if (m_PauseTimer.start != 0) {
    m_PausedTotalMs += static_cast<uint32_t>(CElapsedTimer::Stop(m_PauseTimer));
    m_PauseTimer.start = 0;
  }
}

void CPlayerContext::ShowBalloon(const std::wstring& text1, const std::wstring& text2,
                                 const ImgLibImage* picture) {
  if (m_BalloonMode != 2 && m_pBalloon && picture && picture->bitmap) {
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
    qel::Throw(CQelException::kSystem, L"Workstation is locked");
  }
  WaitWhilePaused();
  plat::GetClock().SleepMs(ms);
}

void CPlayerContext::AddStartedProcess(std::wstring imageName, uint32_t processId) {
  // A command line may carry a secret the step expanded into it (a password argument).
  if (CLogManager::WillWrite(kLogUltra)) {
    std::wstring shown = imageName;
    if (CScenarioCommandContainer* scenario = GetCurrentContainer(); scenario && scenario->m_pParser)
      scenario->m_pParser->MaskStepSecrets(shown);
    Log(L"Add to started processes: " + shown, kLogUltra);
  }
  plat::LowerAsciiInPlace(imageName);
  m_StartedProcesses[processId] = std::move(imageName);
}

void CPlayerContext::FindStartedProcesses(std::wstring name, std::vector<uint32_t>& processIds,
                                          std::vector<std::wstring>& names) const {
  plat::LowerAsciiInPlace(name);
  for (const auto& [pid, stored] : m_StartedProcesses) {
    if (name.find(stored) == std::wstring::npos && stored.find(name) == std::wstring::npos)
      continue;
    processIds.push_back(pid);
    names.push_back(stored);
  }
}

void CPlayerContext::CloseStartedProcesses() {
  Log(fmt::format(L"Closing all processes that were opened during the run ({})",
                  m_StartedProcesses.size()),
      kLogInfo);
  for (const auto& [pid, name] : m_StartedProcesses) {
    // Only through the handle kept when the program was started: the id alone may name
    // another program by now, and an entry without a handle is no process of this run's.
    const plat::ProcessHandle process = desk::StartedProcessHandle(pid);
    desk::DropStartedProcess(pid);
    if (!process) continue;
    // What it started ends with it: a launcher that ended at once leaves the program it started
    // running, in a session of its own perhaps.
    const std::wstring ended = desk::EndStartedTree(process);
    if (!ended.empty()) {
      Log(fmt::format(L"Ended (ProcessID {}) {}: {}", pid, name, ended), kLogInfo);
      continue;
    }
    if (!process->Running()) continue;
    Log(fmt::format(L"TerminateProcess: (ProcessID {}) {} failed with message: {}", pid, name,
                    plat::WinErrorText(plat::winerr::kAccessDenied)),
        kLogInfo);
  }
  m_StartedProcesses.clear();
  Log(L"Done Closing all processes", kLogUltra);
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
