// The comment action.
#include "actions/comment_command.h"

#include "core/script/xml_parser.h"

void CCommentCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  using namespace std::string_view_literals;
  // Only the shown text is kept: it is what the step line and the balloon describe. The
  // attribute is read into it; a text without references is also its own display form.
  // A comment without references, read from a document without a change since, reads as it
  // did, and its display form is still the one written.
  if (ParametersStillRead(node)) return;
  KeepParametersRead(node, false);
  std::wstring& shown = m_ShownComment.Edit();
  if (!parser->GetAttribute(node, L"comment"sv, shown, false, false)) {
    WriteAttribute(L"e_text"sv, L"");
    return;
  }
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
