// The drag-and-drop action ("mousedragndrop"): moves the cursor along a path of points with
// absolute mouse moves, pixel by pixel, pausing after each leg. It presses no button.
#pragma once

#include <vector>

#include "core/script/command_container.h"

class CMouseDragNDrop : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return L"Mouse Drag and Drop"; }
  std::wstring GetTypeName() override { return L"MouseDragNdrop"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  std::vector<int32_t> m_X;
  std::vector<int32_t> m_Y;
  std::wstring m_AnchorMode = L"none";
  int32_t m_Delay = 0;
};
