// The switch action ("switch"): runs the "case" section whose value equals the expanded
// switch text, else the "default" section, then plays its own children.
#pragma once

#include "core/script/command_container.h"

#include <map>
#include <string>

class CSwitchCommand : public CCommandContainer {
 public:
  CSwitchCommand() = default;
  /// Deletes the case sections and the default section, then the container part.
  ~CSwitchCommand() override;

  /// The container's own loading, then each "case" child (its "value" expanded at load is the
  /// key; a value met twice is type 0 "Found duplicated case with  <value>", which fails the
  /// load) and the "default" child (a later one replaces an earlier one).
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Reads "variable" (expanded, case kept) and writes its display form as "e_text".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Values compare exactly (case and whole text). The chosen section runs as one step.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override {
    return L"Switch command with variable " + m_ShownSwitchValue;
  }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Switch"; }

  std::wstring m_SwitchValue;
  /// The value as the step line shows it: what came from a secret is "*****".
  std::wstring m_ShownSwitchValue;
  std::map<std::wstring, CCommandContainer*> m_Cases;  // owned
  CCommandContainer* m_pDefault = nullptr;             // owned
};
