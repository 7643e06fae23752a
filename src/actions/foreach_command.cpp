// The for-each action.
#include "actions/foreach_command.h"

#include "core/vars/list_variable.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/rich_balloon.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"

void CForeachCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // Cleared first, so that an option from an earlier load cannot linger.
  m_OnFailure.clear();
  parser->GetAttribute(node, L"onfail", m_OnFailure, true, true);
  if (!m_OnFailure.empty() && m_OnFailure != L"exit") {
    qel::Throw(CQelException::kResource, L"Unrecognized onfail option: ",
                            m_OnFailure);
  }
  if (!parser->GetAttribute(node, L"tmpvar", m_ItemName, false, true)) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Temp Variable name can't be empty");
  }
  if (!parser->GetAttribute(node, L"listvar", m_ListName, false, true)) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"List Variable name can't be empty");
  }
}

// The element count of the list variable; 0 when it is missing or not a list.
static int32_t ListElementCount(CVariableManager* variables, const std::wstring& name) {
  // A dynamic_cast of a null pointer gives null, so the one test below covers both a missing
  // variable and one of another type.
  auto* list = dynamic_cast<CListVariable*>(variables->FindVariable(name));
  return list == nullptr ? 0 : list->GetElementCount();
}

void CForeachCommand::Execute(CPlayerContext* player) {
  CVariableManager* variables = player->GetVariableManager();
  CLogManager* log = CLogManager::GetInstance();
  // Made before the count is known, so the item variable exists even for an empty list, and the
  // loop has to repoint it only from the second pass on.
  variables->CreatePointerVariable(m_ItemName, m_ListName, 1, L"script");
  // Counted once: a list of 3 gets passes 1, 2 and 3, even when the children add a fourth element.
  const int32_t count = ListElementCount(variables, m_ListName);
  for (int32_t i = 1; i <= count; ++i) {
    log->WriteString(L"Iteration: " + std::to_wstring(i), kLogUltra);
    if (i > 1) variables->CreatePointerVariable(m_ItemName, m_ListName, i, L"script");
    try {
      if (player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) {
        player->m_pBalloon->SetText(L"Iteration: " + std::to_wstring(i),
                                    L"Step " + std::to_wstring(m_Step), false);
      }
      Play(player);
    } catch (CQelException* error) {
      // Leaves by break, not return, so that the removal after the loop still runs.
      if (error->GetType() == CQelException::kExit && error->m_ExitName == L"loop") {
        DeleteQelException(error);
        break;
      }
      // With 3 elements, an execution error in pass 1 or 2 is dropped, while one in pass 3 goes up
      // to the caller.
      if (m_OnFailure != L"exit" && error->GetType() == CQelException::kExecution &&
          i < count) {
        DeleteQelException(error);
        continue;
      }
      // The rethrow skips the removal after the loop, so it is done here too. The error is not
      // deleted, because the same pointer travels on.
      variables->RemoveVariable(m_ItemName);
      throw;
    }
  }
  variables->RemoveVariable(m_ItemName);
}

std::wstring CForeachCommand::GetLogDescription() {
  return L"Foreach " + m_ItemName + L" in " + m_ListName;
}
