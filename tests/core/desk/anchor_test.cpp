/*
 * Checks how a stack of anchors answers for its current one: an empty stack gains one set at the
 * origin, and an anchor not yet set raises on reading a coordinate. The stack holds raw pointers,
 * so a test has to empty it through FreeAnchors or PopAnchorOf.
 */
#include "core/desk/anchor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/qel_exception.h"
#include "../../test_support.h"

namespace {

using kxtest::ExpectQelError;

TEST(Anchor, CurrentAnchorOfAnEmptyStackIsSetAtTheOrigin) {
  std::vector<CAnchor*> anchors;
  CAnchor* current = CurrentAnchorOf(anchors);
  EXPECT_TRUE(current->m_IsSet);
  EXPECT_EQ(current->GetX(), 0);
  EXPECT_EQ(current->GetY(), 0);
  // A second call must find the anchor that the first one added, so the size stays 1.
  EXPECT_EQ(CurrentAnchorOf(anchors), current);
  EXPECT_EQ(anchors.size(), 1u);
  FreeAnchors(anchors);
  EXPECT_TRUE(anchors.empty());
}

TEST(Anchor, PushedAnchorUntilFound) {
  std::vector<CAnchor*> anchors;
  anchors.push_back(new CAnchor());
  ExpectQelError([&] { CurrentAnchorOf(anchors)->GetX(); }, 0, L"anchor not set");
  ExpectQelError([&] { CurrentAnchorOf(anchors)->GetY(); }, 0, L"anchor not set");
  CAnchor* found = anchors.back();
  found->m_X = -40;
  found->m_Y = 1200;
  found->m_IsSet = true;
  EXPECT_EQ(CurrentAnchorOf(anchors)->GetX(), -40);
  EXPECT_EQ(CurrentAnchorOf(anchors)->GetY(), 1200);
  PopAnchorOf(anchors);
  EXPECT_TRUE(anchors.empty());
  ExpectQelError([&] { PopAnchorOf(anchors); }, 2, L"Cannot delete the anchor");
}

}  // namespace
