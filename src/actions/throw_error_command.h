// The raise-failure action ("throwerror"): raises again the failure that the enclosing
// on-failure section is handling.
#pragma once

#include "core/script/command_container.h"

class CQelException;

class CThrowErrorCommand : public CCommandContainer {
 public:
  /// Throws its own failure when set, else the pending failure (the same object) when an
  /// on-failure section is handling one; otherwise does nothing. The children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetTypeName() override { return L"RaiseFailure"; }

  CQelException* m_pFailure = nullptr;  // not owned; nothing sets it today
};
