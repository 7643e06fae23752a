// The "setdataset" action: describes a data set built from its "dataset" children. The player
// does not carry it out: playing it fails as an unimplemented action.
#pragma once

#include "core/script/command_container.h"

#include <functional>
#include <map>
#include <string>

class CSetDatasetCommand : public CCommandContainer {
 public:
  /// Reads "variable" and the key and value of every "dataset" child (the first value of a key
  /// stays); an empty variable or key throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Throws type 0 "Error: unimplemented action (setdataset)".
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Create a Dataset " + m_VariableName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SetData"; }

  std::wstring m_VariableName;
  std::map<std::wstring, std::wstring> m_Entries;
};

/// Calls visit with every child whose lower-cased name is "dataset", in document order, and its
/// "key" (expanded); other children are passed over.
void ForEachDatasetChild(CXmlParser* parser, const xml::Node& node,
                         const std::function<void(const xml::Node& child, std::wstring key)>& visit);

/// Throws type 0 "Error: unimplemented action (" + word + ")": how the player answers the
/// data-set actions it does not carry out.
[[noreturn]] void ThrowUnimplementedAction(const wchar_t* typeWord);
