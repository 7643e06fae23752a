// Keeps the player's process-wide state across one test: the file manager's base folder,
// current-scenario folder and project folder, the current directory, the name of the scenario
// being played and the pending failure. A fixture that changes any of them holds a guard, so
// the next test of the same process starts from what the process had before.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/file_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"

namespace kxtest {

class PlayerStateGuard {
 public:
  PlayerStateGuard()
      : m_baseFolder(CFileManager::GetInstance()->m_BaseFolder),
        m_scenarioFolder(CFileManager::GetInstance()->m_CurrentScenarioFolder),
        m_projectFolder(g_projectFolder),
        m_scenarioFileName(g_currentScenarioFileName),
        m_pendingFailure(g_pPendingFailure) {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size())) m_directory = buffer.data();
  }
  ~PlayerStateGuard() {
    CFileManager* files = CFileManager::GetInstance();
    files->m_BaseFolder = m_baseFolder;
    files->m_CurrentScenarioFolder = m_scenarioFolder;
    g_projectFolder = m_projectFolder;
    g_currentScenarioFileName = m_scenarioFileName;
    g_pPendingFailure = m_pendingFailure;
    if (!m_directory.empty() && chdir(m_directory.c_str()) != 0) m_directory.clear();
  }
  PlayerStateGuard(const PlayerStateGuard&) = delete;
  PlayerStateGuard& operator=(const PlayerStateGuard&) = delete;

 private:
  std::wstring m_baseFolder;
  std::wstring m_scenarioFolder;
  std::wstring m_projectFolder;
  std::wstring m_scenarioFileName;
  CQelException* m_pendingFailure;
  std::string m_directory;
};

}  // namespace kxtest
