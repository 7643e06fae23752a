// The anchor of one action's run: an unset anchor pushed onto a scenario's stack for the
// lifetime of the object and removed again on every way out, wherever it stands on the stack
// by then (an error of the run or of a child never leaves it behind, nor takes a child's).
#pragma once

class CAnchor;
class CPlayerContext;
class CScenarioCommandContainer;

class ScopedAnchor {
 public:
  /// On the scenario's stack; a null scenario holds no anchor (anchor stays null).
  explicit ScopedAnchor(CScenarioCommandContainer* scenario);
  /// On the stack of the innermost running scenario, when there is one.
  explicit ScopedAnchor(CPlayerContext* player);
  ~ScopedAnchor();
  ScopedAnchor(const ScopedAnchor&) = delete;
  ScopedAnchor& operator=(const ScopedAnchor&) = delete;

  CAnchor* anchor = nullptr;

 private:
  CScenarioCommandContainer* m_scenario = nullptr;
};
