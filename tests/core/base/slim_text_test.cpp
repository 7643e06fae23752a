// SlimText: shared texts are borrowed, copies of owned ones share them until one side changes,
// and every change leaves the other copies as they were.
#include "core/base/slim_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(SlimText, OwnedCopiesAreIndependent) {
  SlimText a;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.str(), L"");
  a = L"a text longer than the small buffer";
  SlimText b(a);
  b += L"!";
  EXPECT_EQ(a, L"a text longer than the small buffer");
  EXPECT_EQ(b, L"a text longer than the small buffer!");
  SlimText c(std::move(b));
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  a = c;
  c.clear();
  EXPECT_EQ(a, L"a text longer than the small buffer!");
  a = a.substr(2, 4);  // from its own text
  EXPECT_EQ(a, L"text");
  a = std::wstring();
  EXPECT_TRUE(a.empty());
}

TEST(SlimText, CopiesShareAnOwnedTextUntilOneChanges) {
  SlimText a(L"a text longer than the small buffer");
  SlimText b = a;
  SlimText c;
  c = b;
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_EQ(&a.str(), &c.str());
  // Each way of changing one copy leaves the others as they were.
  b.Edit() += L"!";
  c = L"another";
  EXPECT_EQ(a, L"a text longer than the small buffer");
  EXPECT_EQ(b, L"a text longer than the small buffer!");
  EXPECT_EQ(c, L"another");
  SlimText d = a;
  d += L"?";
  a.clear();
  EXPECT_EQ(d, L"a text longer than the small buffer?");
  // The last holder alone changes the text in place; a shared one is assigned from its own text.
  SlimText e = d;
  d = d.view().substr(2, 4);
  EXPECT_EQ(d, L"text");
  EXPECT_EQ(e, L"a text longer than the small buffer?");
  const std::wstring* place = &e.str();
  e = L"same room";
  EXPECT_EQ(&e.str(), place);
}

TEST(SlimText, SharedTextsAreBorrowedUntilChanged) {
  const SlimText first = SlimText::Interned(L"keyboardtypetext");
  const SlimText second = SlimText::Interned(std::wstring(L"keyboardtypetext"));
  // One lasting copy per word.
  EXPECT_EQ(&first.str(), &second.str());
  EXPECT_TRUE(SlimText::Interned(L"").empty());

  SlimText edited = first;
  EXPECT_EQ(&edited.str(), &first.str());
  edited.Edit().append(L"s");
  EXPECT_EQ(edited, L"keyboardtypetexts");
  EXPECT_EQ(first, L"keyboardtypetext");
  EXPECT_EQ(SlimText::Interned(L"keyboardtypetext"), L"keyboardtypetext");

  static const std::wstring lasting = L"script";
  SlimText scope = SlimText::Shared(lasting);
  scope = L"global";
  EXPECT_EQ(lasting, L"script");
  EXPECT_EQ(scope, L"global");
}

TEST(SlimText, ReadsAsAWideString) {
  const SlimText name(L"order");
  const std::wstring& asString = name;
  EXPECT_EQ(asString, L"order");
  EXPECT_EQ(L"[" + name + L"]", L"[order]");
  EXPECT_EQ(name + L'#' + name, L"order#order");
  EXPECT_TRUE(name != L"Order");
  EXPECT_EQ(name.rfind(L"r"), 4u);
}

}  // namespace
