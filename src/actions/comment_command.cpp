// The comment action.
#include "actions/comment_command.h"

#include "core/script/xml_parser.h"

void CCommentCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // Only the shown text is kept: it is what the step line and the balloon describe.
  std::wstring comment;
  parser->GetAttribute(node, L"comment", comment, false, true, &m_ShownComment.Edit());
  std::wstring shown;
  parser->GetAttribute(node, L"comment", shown, false, false);
  parser->ExpandVariablesAnnotated(shown, L"%", L"%");
  WriteAttribute(L"e_text", shown);
}
