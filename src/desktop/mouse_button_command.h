// The mouse button action ("mousebutton"): presses, releases or clicks a button where the
// cursor stands, through the click sequence; also the click part of the move-and-click action.
#pragma once

#include "core/click/click_sequence.h"
#include "core/script/command_container.h"

class CMouseButtonCommand : public CCommandContainer, public ClickSequence {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Mouse " + m_Button + L" button " + m_Action; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"MouseButton"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
};
