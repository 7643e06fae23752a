// The data-set description action: its attributes are read and checked, its execution is an
// error.
#include "actions/set_dataset_command.h"

#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void ThrowUnimplementedAction(const wchar_t* typeWord) {
  qel::Throw(CQelException::kResource,
                          L"Error: unimplemented action (" + std::wstring(typeWord) + L")");
}

// Each data-set action supplies its own visitor, so what counts as a bad key, and which message it
// raises, is decided there; an exception thrown by the visitor ends the walk at that child.
void ForEachDatasetChild(
    CXmlParser* parser, const xml::Node& node,
    const std::function<void(const xml::Node& child, std::wstring key)>& visit) {
  for (const xml::Node& child : node.Children()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"dataset") continue;
    // Declared inside the loop so that a child without a key cannot inherit the one before it.
    std::wstring key;
    parser->GetAttribute(child, L"key", key, false, true);
    visit(child, std::move(key));
  }
}

void CSetDatasetCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"variable parameter is empty");
  }
  ForEachDatasetChild(parser, node, [&](const xml::Node& child, std::wstring key) {
    if (key.empty()) {
      qel::Throw(CQelException::kParameterNotDefined, L"key parameter is empty");
    }
    std::wstring value;
    parser->GetAttribute(child, L"value", value, false, true);
    // emplace does not overwrite: children a=1, then a=2 leave a mapped to 1. Entries stored
    // before a child with an empty key stay in the map when that child throws.
    m_Entries.emplace(std::move(key), value);
  });
}

void CSetDatasetCommand::Execute(CPlayerContext* player) { ThrowUnimplementedAction(L"setdataset"); }
