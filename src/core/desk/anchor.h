// The screen anchor: the point from which image, text and mouse actions measure relative
// positions. Each running scenario keeps a stack of them; the last one is the current anchor.
#pragma once

#include <cstdint>
#include <vector>

class CAnchor {
 public:
  CAnchor() = default;
  CAnchor(bool isSet, int32_t x, int32_t y) : m_IsSet(isSet), m_X(x), m_Y(y) {}

  /// The position; raises CQelException type 0 "anchor not set" while it is not set.
  int32_t GetX() const;
  int32_t GetY() const;

  bool m_IsSet = false;
  int32_t m_Reserved1 = 0;
  int32_t m_Reserved2 = 0;
  int32_t m_X = 0;
  int32_t m_Y = 0;
};

/// The last anchor of the stack; on an empty stack a set anchor at (0, 0) is added first.
CAnchor* CurrentAnchorOf(std::vector<CAnchor*>& anchors);
/// Removes and frees the last anchor; raises CQelException type 2 "Cannot delete the anchor"
/// on an empty stack.
void PopAnchorOf(std::vector<CAnchor*>& anchors);
/// Frees every anchor left on the stack and empties it.
void FreeAnchors(std::vector<CAnchor*>& anchors);
