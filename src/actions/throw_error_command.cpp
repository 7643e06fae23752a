// The raise-failure action.
#include "actions/throw_error_command.h"

#include "core/base/qel_exception.h"

// What is thrown is a pointer, so a catch by CQelException reference does not match it.
void CThrowErrorCommand::Execute(CPlayerContext* player) {
  if (m_pFailure != nullptr) throw m_pFailure;
  if (g_pPendingFailure != nullptr) throw g_pPendingFailure;
}
