/*
 * Warns when the directory above the scenario's "scenarios" folder is the run folder itself; a
 * path error yields no warning.
 */
#include "host/run_folder_check.h"

#include <filesystem>
#include <system_error>

#include "platform/base/ascii.h"

std::string RunFolderInProjectWarning(const std::string& runFolder, const std::string& scenario) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::absolute(scenario, ec).lexically_normal().parent_path();
  if (ec || !plat::EqualsNoCase(folder.filename().wstring(), L"scenarios")) return {};
  const fs::path project = folder.parent_path();
  // Compares the directories on disk, not their spelling, so a relative or symlinked run folder
  // still matches.
  if (!fs::equivalent(project, runFolder, ec) || ec) return {};
  return "[WARNING]: The run folder " + runFolder +
         " is the scenario's own project folder: the run's log, data-set positions and pictures "
         "are written among the project's files. Play the scenario from another folder.";
}
