// The linked-images action.
#include "recognition/find_linked_bitmaps.h"

#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/img_lib.h"
#include "core/script/xml_parser.h"
#include "platform/base/scope_exit.h"

#include <cstdio>

// Reads a group of images with their listed positions, then searches them in order and plays the
// children once all are found. LoadParameters adds one entry per image to several parallel lists,
// and Execute uses the same index in all of them. The first hit fixes where the later images are
// looked for, and a single miss ends the step with an exception.
void CFindLinkedBitmaps::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"colortolerance", m_ColorTolerance);
  parser->GetIntAttribute(node, L"percentlinetolerance", m_LinePercent);
  parser->GetIntAttribute(node, L"continueonfail", m_OwnContinueOnFail);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
  m_ConfiguredTimeout = m_Timeout;
  parser->GetAttribute(node, L"anchorx", m_AnchorX, true, true);
  parser->GetAttribute(node, L"anchory", m_AnchorY, true, true);
  parser->GetIntAttribute(node, L"sleeptime", m_SleepTime);
  m_IdText.clear();
  parser->GetAttribute(node, L"id", m_IdText, true, true);
  ReadCaptureOptions(parser, node);

  ClearImageLists();
  // Emptied before the children are read, so loading again does not append to the earlier names.
  m_ListedNames.clear();
  // Without a marked image the first one serves as the anchor.
  m_AnchorImage = 0;
  bool anchorSeen = false;
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"bitmapname") continue;
    std::wstring text;
    parser->GetNodeText(text, child);
    int32_t xpos = 0, ypos = 0, xsize = 0, ysize = 0, hasAnchor = 0;
    parser->GetIntAttribute(child, L"xpos", xpos);
    parser->GetIntAttribute(child, L"ypos", ypos);
    parser->GetIntAttribute(child, L"xsize", xsize);
    parser->GetIntAttribute(child, L"ysize", ysize);
    parser->GetIntAttribute(child, L"hasanchor", hasAnchor);
    AddImageFile(text, xpos, ypos, xsize, ysize);
    m_ListedNames.push_back(text);
    m_ImageVariables.push_back(nullptr);
    if (hasAnchor > 0) {
      if (anchorSeen) {
        qel::Throw(CQelException::kResource, L"Found more than 1 has anchor image");
      }
      anchorSeen = true;
      // AddImageFile has just appended this image, so the last index is its own.
      m_AnchorImage = m_ImageNames.size() - 1;
    }
  }
}

std::wstring CFindLinkedBitmaps::GetLogDescription() {
  if (m_ImageNames.empty()) return L"Find linked images:";
  wchar_t timeout[64];
  std::swprintf(timeout, 64, L"with timeout of %.1f s", m_Timeout / 1000.0);
  return L"Find linked images: " + GetFileNameFromPath(m_ImageNames.front()) + L" " + timeout;
}

void CFindLinkedBitmaps::Execute(CPlayerContext* player) {
  m_pBalloonOwner = m_KeepBalloon ? nullptr : player;
  // An empty group returns before the children are played.
  if (m_ImageNames.empty()) return;
  m_RunArea = m_SearchArea;
  ScopedAnchor anchor(player);
  // The images go when the step ends, whichever way: its children play with them loaded.
  const plat::ScopeExit release([this] { FreeImages(); });
  LoadImages(player);
  std::vector<std::pair<int32_t, int32_t>> found;
  ShowImageBalloon(player);
  for (size_t k = 0; k < m_PixelImages.size(); ++k) {
    SearchArea area = m_RunArea;
    if (k > 0) {
      // Offsets are taken from the first hit, not the previous one, so deviations do not add up.
      // Listed at (100, 50) and (130, 70) with the first found at (400, 300), the second is sought
      // from (430, 320); a 20 by 10 image gives the area 430 to 451, 320 to 331.
      const int32_t x = found[0].first + m_XPositions[k] - m_XPositions[0];
      const int32_t y = found[0].second + m_YPositions[k] - m_YPositions[0];
      area = {x, x + static_cast<int32_t>(m_PixelImages[k]->width) + 1, y,
              y + static_cast<int32_t>(m_PixelImages[k]->height) + 1};
    }
    int32_t x = 0, y = 0;
    // A negative result is a miss. The whole timeout is passed for each image, so it is not a
    // limit for the group.
    if (SearchWithRetake(area, x, y, m_Timeout, true, static_cast<int>(k), player) < 0) {
      auto* error = new CQelException(CQelException::kExecution,
                                      L"Cannot find bitmap: " + m_ListedNames[k], 0, L"");
      // Must come before the throw, because leaving the scope frees the images.
      HandOverImages(player, false);
      throw error;
    }
    found.emplace_back(x, y);
  }
  // A miss throws, so found has one entry per searched image and shares its index; the check
  // covers an anchor index beyond them.
  if (m_AnchorImage < found.size()) {
    int32_t offsetX = 0, offsetY = 0, pointX = 0, pointY = 0;
    if (ComputeAnchorPoint(found[m_AnchorImage].first, found[m_AnchorImage].second,
                           m_AnchorImage, offsetX, offsetY, pointX, pointY) &&
        anchor.anchor != nullptr) {
      *anchor.anchor = CAnchor(true, pointX, pointY);
    }
  }
  // Played inside this scope, while the anchor set above is still in force.
  if (GetChildCount() > 0) Play(player);
}
