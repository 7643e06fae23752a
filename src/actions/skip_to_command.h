// The jump action ("skipto"): asks the step loop to skip ahead (or back) to a label, or to step
// back to the step before the jump with "Previous Action".
#pragma once

#include "core/script/command_container.h"

#include <string>

class CSkipToCommand : public CCommandContainer {
 public:
  /// Reads "label" (expanded, case kept); an empty or missing one is type 9
  /// "label parameter is empty ", which skips the step.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Makes the label the pending label, except for "Next Action"; "Previous Action" also asks
  /// the step loop to step back. The children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return L"Skip to " + m_ShownLabel; }
  std::wstring GetTypeName() override { return L"GoTo"; }

  std::wstring m_Label;
  std::wstring m_ShownLabel;  //!< the label as logs show it: parts from secrets masked
};
