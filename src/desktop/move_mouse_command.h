// The move-mouse action ("movemouse") and the move-and-click action ("moveclickmouse"): the
// cursor placed on a point given absolutely, from the current anchor or from the cursor,
// optionally gliding there pixel by pixel; the second then clicks with its own click part.
#pragma once

#include "core/script/command_container.h"
#include "desktop/mouse_button_command.h"
#include "platform/desktop/desktop.h"

class CMoveMouseCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return CMoveMouseCommand::GetLogDescription(); }
  std::wstring GetTypeName() override { return L"MoveMouse"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  int32_t m_X = 0;
  int32_t m_Y = 0;
  int32_t m_Dx = 0;
  int32_t m_Dy = 0;
  std::wstring m_AnchorMode = L"none";
  int32_t m_Glide = 0;

 protected:
  /// Steps 1 to 7 of the move: target, balloon, "e_coords", glide, click record, placement.
  void MoveTo(CPlayerContext* player);
  plat::Point m_Target;  // the target of the last execution
};

class CMoveClickMouseCommand : public CMoveMouseCommand {
 public:
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override {
    m_ClickPart.LoadExtraFromXml(parser, node);
  }
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"MouseClick"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  CMouseButtonCommand m_ClickPart;
};
