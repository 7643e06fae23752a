// The mouse wheel action ("mousewheel"): turns the wheel a number of notches up, down, or up
// and then down, where the cursor stands.
#pragma once

#include "core/script/command_container.h"

class CMouseWheelCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"MouseWheel"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// Above this many notches a direction is refused: the wheel data (120 per notch) must fit
  /// the event's 32 bits.
  static constexpr int32_t kMaxNotches = 100000;

  int32_t m_Up = 0;
  int32_t m_Down = 0;
};
