// A run from the folder that holds a project (P/ with P/scenarios/P.xml) gets the run folder
// P/ itself: the run's log, data-set positions and pictures land among the project's files.
#pragma once

#include <string>

/// The warning to give once for the run folder (native path) of the scenario (native path),
/// or empty when the run folder is not the scenario's project folder.
std::string RunFolderInProjectWarning(const std::string& runFolder, const std::string& scenario);
