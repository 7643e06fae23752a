// The label action ("label"): the target of a jump. Reaching the pending label ends the jump.
#pragma once

#include "core/script/command_container.h"

#include <string>
#include <string_view>

class CLabelCommand : public CCommandContainer {
 public:
  /// Reads "label" (expanded, case kept); an empty or missing one is type 9
  /// "label parameter is empty ", which skips the step. The label becomes the step's name,
  /// under which the step loop finds it again for a jump back.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Clears the pending label when it is exactly this label. The children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Set label " + m_Label; }
  void WriteLogDescription(std::wstring& out) override {
    using namespace std::string_view_literals;
    out.assign(L"Set label "sv).append(m_Label);
  }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Label"; }

  SlimText m_Label;
};

/// The "label" attribute of a jump or a label, expanded, case kept; an empty or missing one is
/// type 9 "label parameter is empty ".
std::wstring ReadLabelParameter(CXmlParser* parser, const xml::Node& node,
                               std::wstring* shown = nullptr);
