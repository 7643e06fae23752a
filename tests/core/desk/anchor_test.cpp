#include "core/desk/anchor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/qel_exception.h"

namespace {

template <typename Body>
std::pair<int, std::wstring> CatchQel(Body body) {
  try {
    body();
  } catch (CQelException* e) {
    std::pair<int, std::wstring> result{e->GetType(), e->GetErrorText()};
    DeleteQelException(e);
    return result;
  }
  ADD_FAILURE() << "no error raised";
  return {-1, L""};
}

TEST(Anchor, CurrentAnchorOfAnEmptyStackIsSetAtTheOrigin) {
  std::vector<CAnchor*> anchors;
  CAnchor* current = CurrentAnchorOf(anchors);
  EXPECT_TRUE(current->m_IsSet);
  EXPECT_EQ(current->GetX(), 0);
  EXPECT_EQ(current->GetY(), 0);
  EXPECT_EQ(CurrentAnchorOf(anchors), current);
  EXPECT_EQ(anchors.size(), 1u);
  FreeAnchors(anchors);
  EXPECT_TRUE(anchors.empty());
}

TEST(Anchor, PushedAnchorUntilFound) {
  std::vector<CAnchor*> anchors;
  anchors.push_back(new CAnchor());
  EXPECT_EQ(CatchQel([&] { CurrentAnchorOf(anchors)->GetX(); }), std::make_pair(0, std::wstring(L"anchor not set")));
  EXPECT_EQ(CatchQel([&] { CurrentAnchorOf(anchors)->GetY(); }), std::make_pair(0, std::wstring(L"anchor not set")));
  CAnchor* found = anchors.back();
  found->m_X = -40;
  found->m_Y = 1200;
  found->m_IsSet = true;
  EXPECT_EQ(CurrentAnchorOf(anchors)->GetX(), -40);
  EXPECT_EQ(CurrentAnchorOf(anchors)->GetY(), 1200);
  PopAnchorOf(anchors);
  EXPECT_TRUE(anchors.empty());
  EXPECT_EQ(CatchQel([&] { PopAnchorOf(anchors); }),
            std::make_pair(2, std::wstring(L"Cannot delete the anchor")));
}

}  // namespace
