// A check of a scenario before it is played: the mistakes that loading finds, for the scenario
// and every scenario it plays by a fixed name, without playing a step.
#pragma once

#include <string>
#include <vector>

class CPlayerContext;

/// Loads the scenario file and every scenario it plays by a fixed name (each once), as a run
/// loads them, and gives every problem found as one line that starts with its file in native
/// form: the load errors, the load warnings (unknown attributes, whole numbers without a
/// number, steps of one number, transactions never ended) and the CSV and Excel files that
/// steps name by a fixed name and that cannot be found. Plays nothing and writes nothing; the
/// variables of the context serve the names expanded at load.
std::vector<std::wstring> CheckScenario(const std::wstring& path, CPlayerContext* player);
