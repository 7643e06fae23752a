// The comment action.
#include "actions/comment_command.h"

#include "core/script/xml_parser.h"
#include "platform/base/text_codec.h"

void CCommentCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  // A text of another element's document is not held by the new one.
  m_WrittenComment = nullptr;
  IQelCommand::LoadFromXml(parser, node);
}

void CCommentCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  using namespace std::string_view_literals;
  // Only the shown text is kept: it is what the step line and the balloon describe.
  // A comment without references, read from a document without a change since, reads as it
  // did, and its display form is still the one written.
  if (ParametersStillRead(node)) return;
  KeepParametersRead(node, false);
  m_WrittenComment = nullptr;
  const xml::Node attribute = parser->FindAttribute(node, L"comment"sv);
  if (attribute.IsNull()) {
    m_ShownComment.clear();
    WriteAttribute(L"e_text"sv, L"");
    return;
  }
  const char* lasting = node == m_pNode ? attribute.LastingValueUtf8() : nullptr;
  if (lasting != nullptr && CXmlParser::ExpandsToItself(std::string_view(lasting))) {
    // Its own display form: the element's "e_text" stands on the same text.
    m_ShownComment.clear();
    m_WrittenComment = lasting;
    if (m_pParser != nullptr) m_pNode.SetAttributeToValueOf(L"e_text"sv, attribute, xml::Write::kResult);
    KeepParametersRead(node, true);
    return;
  }
  std::wstring& shown = m_ShownComment.Edit();
  plat::AssignFromUtf8(shown, attribute.ValueUtf8());
  if (CXmlParser::ExpandsToItself(shown)) {
    WriteAttribute(L"e_text"sv, shown);
    KeepParametersRead(node, true);
    return;
  }
  std::wstring written = shown;
  std::wstring comment = written;
  parser->ExpandVariables(comment, true, &shown);
  parser->ExpandVariablesAnnotated(written, L"%", L"%");
  WriteAttribute(L"e_text"sv, written);
}

void CCommentCommand::WriteLogDescription(std::wstring& out) {
  using namespace std::string_view_literals;
  out.assign(L"Comment "sv);
  if (m_WrittenComment != nullptr) {
    plat::AppendFromUtf8(out, m_WrittenComment);
  } else {
    out.append(m_ShownComment);
  }
}

std::wstring CCommentCommand::GetLogDescription() {
  std::wstring text;
  WriteLogDescription(text);
  return text;
}
