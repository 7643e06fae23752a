// The random choice. The step loop plays the container's child list, so the list is narrowed
// to the chosen child for the play and restored after it.
#include "actions/random_command.h"

#include "platform/base/random.h"

#include <utility>

void RandomCommand::Execute(CPlayerContext* player) {
  if (m_Children.empty()) return;
  const size_t chosen = static_cast<size_t>(plat::Rand()) % m_Children.size();
  ChildList all = std::move(m_Children);
  m_Children.push_back(all[chosen]);
  auto restore = [&] { m_Children = std::move(all); };
  try {
    Play(player);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}
