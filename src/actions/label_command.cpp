// The label action.
#include "actions/label_command.h"

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

std::wstring ReadLabelParameter(CXmlParser* parser, const xml::Node& node, std::wstring* shown) {
  std::wstring label;
  parser->GetAttribute(node, L"label", label, false, true, shown);
  if (label.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"label parameter is empty ");
  }
  return label;
}

void CLabelCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Label = ReadLabelParameter(parser, node);
  // The step loop keeps the places of the labels it passed under the steps' names: a label is
  // named by its label, so that a jump back finds it.
  m_Name = m_Label;
}

void CLabelCommand::Execute(CPlayerContext* player) {
  if (!player->m_PendingLabel.empty() && player->m_PendingLabel == m_Label) {
    player->m_PendingLabel.clear();
  }
}
