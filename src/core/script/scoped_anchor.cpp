// The anchor of one action's run.
#include "core/script/scoped_anchor.h"

#include "core/desk/anchor.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"

#include <algorithm>

ScopedAnchor::ScopedAnchor(CScenarioCommandContainer* scenario) : m_scenario(scenario) {
  if (m_scenario == nullptr) return;
  anchor = new CAnchor();
  m_scenario->m_Anchors.push_back(anchor);
}

ScopedAnchor::ScopedAnchor(CPlayerContext* player) : ScopedAnchor(player->GetCurrentContainer()) {}

ScopedAnchor::~ScopedAnchor() {
  if (anchor == nullptr) return;
  auto& anchors = m_scenario->m_Anchors;
  // Looked up by pointer, not popped, because other anchors may stand above it. When the stack has
  // already let it go, nothing is found and it is not deleted a second time.
  if (auto it = std::find(anchors.begin(), anchors.end(), anchor); it != anchors.end()) {
    // Deleted before the erase, which invalidates the iterator.
    delete *it;
    anchors.erase(it);
  }
}
