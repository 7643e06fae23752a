// The condition action ("if"): evaluates its expression and runs its "then" or its else
// branch as one step, then plays its own children.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CIfCommand : public CCommandContainer {
 public:
  CIfCommand() = default;
  /// Deletes both branches, then the container part.
  ~CIfCommand() override;

  /// The "expression" as written, the container's own loading, then the branches: a "then"
  /// child element becomes the then-branch, any other child element the else-branch (a later
  /// one replacing an earlier one).
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Reads the expression as written and the display form with the current values.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// An empty expression counts as false. An error in a branch leaves as this step's failure.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"If"; }

  std::wstring m_Expression;         // as loaded
  std::wstring m_DisplayExpression;  // with the variable values shown
  std::wstring m_CurrentExpression;  // as read before the latest execution
  CCommandContainer* m_pThen = nullptr;  // owned
  CCommandContainer* m_pElse = nullptr;  // owned
};
