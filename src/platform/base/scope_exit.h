// Runs a callable when the scope it was made in ends, whichever way it is left (an exception
// included): the one way here to undo a change of state on every path, such as putting a
// setting back or giving a reused buffer free again. The callable must not throw.
#pragma once

#include <utility>

namespace plat {

template <typename Undo>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Undo undo) : m_undo(std::move(undo)) {}
  ~ScopeExit() { m_undo(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Undo m_undo;
};

}  // namespace plat
