// The click-on-image action: finds an image as the find-image action does, clicks it, and
// with repeats clicks again until the image has gone from the place where it was found.
#pragma once

#include "recognition/find_image/find_bitmap_command.h"

class CClickOnImageCommand : public CFindBitmapCommand {
 public:
  void LoadExtraFromXml(CXmlParser*, const xml::Node&) override {}
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ClickOnImage"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void ReadActionAttributes(CXmlParser* parser, const xml::Node& node) override;
  void ReadActionChild(CXmlParser* parser, const xml::Node& child,
                       const std::wstring& name) override;
  /// The search, the clicks and the disappearance checks; true on success, else throws.
  bool ClickUntilGone(CPlayerContext* player);

  std::wstring m_MouseButton;
  std::wstring m_ClickKind;
  int32_t m_Dx = 0;
  int32_t m_Dy = 0;

 private:
  /// The mouse button action's event sequence of the button and click kind, sent through its
  /// event sender; "unrecognized parameters button = ... and action = ..." (type 0) for a
  /// pair not in its table.
  void SendClick(CPlayerContext* player);
  [[noreturn]] void FailNotAppeared(CPlayerContext* player);
};
