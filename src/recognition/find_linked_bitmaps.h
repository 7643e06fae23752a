// The linked-images action: a group of images that keep fixed places relative to one another.
// The first is searched anywhere on the screen, each further one only where the listing puts
// it relative to the first; the anchor for the children is set at one image of the group.
#pragma once

#include "recognition/find_image/find_bitmap_command.h"

class CFindLinkedBitmaps : public CFindBitmapCommand {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"FindLinkedImages"; }
  /// The attributes of the group and its "bitmapname" children; two images marked
  /// "hasanchor" give "Found more than 1 has anchor image" (type 0).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  size_t m_AnchorImage = 0;  //!< the image whose anchor point becomes the anchor
  /// The images' names as the listing gives them (the failure text names them so), beside
  /// the located paths of the image names.
  std::vector<std::wstring> m_ListedNames;
};
