// The jump action. The jump itself is the step loop's: this only names where to go.
#include "actions/skip_to_command.h"

#include "actions/label_command.h"
#include "core/script/player_context.h"

void CSkipToCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_ShownLabel.clear();
  m_Label = ReadLabelParameter(parser, node, &m_ShownLabel);
}

void CSkipToCommand::Execute(CPlayerContext* player) {
  if (m_Label == L"Next Action") return;
  player->SetPendingLabel(m_Label, m_ShownLabel);
  if (m_Label == L"Previous Action") m_JumpRequested = true;
}

std::wstring CSkipToCommand::GetLogDescription() {
  if (m_Label.empty()) return L"Skip ";
  return L"Skip to " + m_ShownLabel;
}
