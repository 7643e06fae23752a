// The comment action.
#include "actions/comment_command.h"

#include "core/script/xml_parser.h"

void CCommentCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  // Emptied in place: the text keeps its memory from one execution to the next.
  std::wstring& comment = m_Comment.Edit();
  comment.clear();
  parser->GetAttribute(node, L"comment", comment, false, true, &m_ShownComment.Edit());
  std::wstring shown;
  parser->GetAttribute(node, L"comment", shown, false, false);
  parser->ExpandVariablesAnnotated(shown, L"%", L"%");
  WriteAttribute(L"e_text", shown);
}
