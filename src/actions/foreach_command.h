// The for-each action ("foreach"): plays its children once per element of a list variable,
// with an item variable pointing at the current element.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CForeachCommand : public CCommandContainer {
 public:
  /// Reads "onfail" (empty or "exit", else type 0 "Unrecognized onfail option:  <value>"),
  /// "tmpvar" and "listvar" (expanded; an absent one is type 9, which skips the step).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// A missing list, or a variable that is not a list, runs nothing. An execution error in any
  /// but the last pass is dropped; an exit named "loop" ends the action normally. The item
  /// variable is removed afterwards in every case.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ForEach"; }

  std::wstring m_OnFailure;
  std::wstring m_ItemName;
  std::wstring m_ListName;
};
