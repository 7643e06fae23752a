// Lists, collections and pointers: element names, reference resolution, ownership, and a pointer
// that outlives its list.
#include "core/vars/list_variable.h"

#include "core/vars/collection_variable.h"
#include "core/vars/number_variable.h"
#include "core/vars/pointer_variable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives the list a value of its own, "own", besides its elements, so tests can tell a reference to
// the list from one to an element.
std::unique_ptr<CListVariable> MakeList(const wchar_t* name, std::initializer_list<const wchar_t*> values) {
  auto list = std::make_unique<CListVariable>(name, L"own", L"global");
  for (const wchar_t* v : values) list->AddElement(v);
  return list;
}

// Elements count from 1, so 0 and 4 are both outside a list of three and give null. An element
// takes over the scope of its list.
TEST(ListVariable, ElementsAreNumberedAndResolved) {
  auto x = MakeList(L"x", {L"a", L"b", L"c"});
  EXPECT_EQ(x->GetType(), L"list");
  ASSERT_EQ(x->GetElementCount(), 3);
  EXPECT_EQ(x->GetElement(1)->GetName(), L"x[1]");
  EXPECT_EQ(x->GetElement(3)->GetScope(), L"global");
  EXPECT_EQ(x->GetElement(0), nullptr);
  EXPECT_EQ(x->GetElement(4), nullptr);
  struct Row {
    // The index must be written exactly as in the element's name: x[02] finds nothing, though text
    // after the closing bracket does no harm. Unknown references give an empty text, not an error.
    const wchar_t* reference;
    const wchar_t* value;
  } rows[] = {{L"x", L"own"}, {L"x[3]", L"c"}, {L"x[4]", L""}, {L"x[02]", L""},
              {L"x[0]", L""}, {L"y[1]", L""},  {L"x[1]tail", L"a"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reference, row.reference + wcslen(row.reference)));
    EXPECT_EQ(x->GetElementValue(row.reference), row.value);
  }
}

TEST(ListVariable, TwoIsNotTakenForTwenty) {
  auto x = std::make_unique<CListVariable>(L"x", L"", L"");
  // Each value is its index times 100, so x[2] and x[20] differ visibly if an index is matched
  // only by its first digit.
  for (int i = 1; i <= 20; ++i) x->AddElement(std::to_wstring(i * 100));
  EXPECT_EQ(x->GetElementValue(L"x[2]"), L"200");
  EXPECT_EQ(x->GetElementValue(L"x[20]"), L"2000");
}

TEST(ListVariable, AddElementVariableRenamesAndOwns) {
  auto y = MakeList(L"y", {L"a", L"b"});
  // The list takes ownership of the raw pointer and renames the variable from tmp to its position,
  // y[3].
  y->AddElementVariable(new CNumberVariable(L"tmp", L"7", L""));
  // Null is ignored and takes up no number, so the count stays at 3.
  y->AddElementVariable(nullptr);
  ASSERT_EQ(y->GetElementCount(), 3);
  EXPECT_EQ(y->GetElement(3)->GetName(), L"y[3]");
  EXPECT_EQ(y->GetElementValue(L"y[3]"), L"7");
}

TEST(ListVariable, CollectionElementsResolveTheirMembers) {
  auto x = MakeList(L"x", {L"a"});
  auto* member = new CCollectionVariable(L"tmp", L"SUCCESS", L"");
  // The member is stored under "[id]" alone, because the list resolves its own part, x[2], and
  // leaves the rest of the reference to the collection.
  member->AddMember(L"[id]", new CVariable(L"[id]", L"42", L""));
  x->AddElementVariable(member);
  EXPECT_EQ(x->GetElementValue(L"x[2][id]"), L"42");
  EXPECT_EQ(x->GetElementValue(L"x[2][other]"), L"");
  EXPECT_EQ(x->GetElementValue(L"x[2]"), L"SUCCESS");  // the element itself: its value
}

TEST(CollectionVariable, MembersByFullReference) {
  CCollectionVariable c(L"c", L"SUCCESS", L"");
  c.AddMember(L"c[user]", new CVariable(L"c[user]", L"ann", L""));
  c.AddMember(L"c[id]", new CVariable(L"c[id]", L"7", L""));
  // The repeated key does not add a member, and the null added next is ignored, so the count ends
  // at 2.
  c.AddMember(L"c[id]", new CVariable(L"c[id]", L"8", L""));  // replaces, frees the old one
  c.AddMember(L"c[none]", nullptr);
  EXPECT_EQ(c.GetType(), L"collection");
  EXPECT_EQ(c.GetMemberCount(), 2);
  EXPECT_EQ(c.GetMemberValue(L"c"), L"SUCCESS");
  EXPECT_EQ(c.GetMemberValue(L"c[id]"), L"8");
  // Member names are matched with their case.
  EXPECT_EQ(c.GetMemberValue(L"c[ID]"), L"");
  EXPECT_EQ(c.GetMemberValue(L"c[other]"), L"");
}

TEST(PointerVariable, ReadsItsElementAndKeepsItAlive) {
  auto x = MakeList(L"x", {L"a", L"b", L"c"});
  CPointerVariable p(L"p", L"x[2]", L"");
  EXPECT_EQ(p.GetValue(), L"");  // no target yet
  ASSERT_TRUE(p.SetTarget(*x, 2));
  EXPECT_EQ(p.GetType(), L"pointer");
  EXPECT_EQ(p.GetValue(), L"b");
  // The pointer keeps two texts apart: its own, which is the reference, and the value of its
  // target, which GetValue() returns.
  EXPECT_EQ(p.GetValueText(), L"x[2]");
  EXPECT_EQ(p.GetElementValue(L"p"), L"b");
  // The pointer has to share in the element's lifetime; a plain address into the list would dangle
  // from here on.
  x.reset();  // the list is deleted while the pointer still refers to its element
  EXPECT_EQ(p.GetValue(), L"b");

  auto z = MakeList(L"z", {L"a"});
  CPointerVariable beyond(L"q", L"z[5]", L"");
  // Indexes outside 1 to the element count are refused, and the pointer stays without a target, so
  // it reads as empty.
  EXPECT_FALSE(beyond.SetTarget(*z, 5));
  EXPECT_FALSE(beyond.SetTarget(*z, 0));
  EXPECT_EQ(beyond.GetValue(), L"");
  EXPECT_EQ(beyond.GetElementValue(L"q"), L"");
}

TEST(PointerVariable, ResolvesThroughListAndCollectionTargets) {
  auto outer = std::make_unique<CListVariable>(L"outer", L"", L"");
  // Ownership passes to outer with AddElementVariable, so the raw pointer must not be deleted
  // here.
  auto* inner = new CListVariable(L"tmp", L"", L"");
  inner->AddElement(L"deep");
  outer->AddElementVariable(inner);  // now named outer[1]; its element is still tmp[1]
  auto* collection = new CCollectionVariable(L"tmp", L"SUCCESS", L"");
  collection->AddMember(L"[id]", new CVariable(L"[id]", L"42", L""));
  outer->AddElementVariable(collection);

  CPointerVariable toList(L"p", L"outer[1]", L"");
  ASSERT_TRUE(toList.SetTarget(*outer, 1));
  EXPECT_EQ(toList.GetElementValue(L"outer[1]"), L"");  // the list's own (empty) value text
  CPointerVariable toCollection(L"q", L"outer[2]", L"");
  ASSERT_TRUE(toCollection.SetTarget(*outer, 2));
  // The pointer's own name stands in for its target: what follows q is looked up as a member of
  // the collection.
  EXPECT_EQ(toCollection.GetElementValue(L"q[id]"), L"42");
  EXPECT_EQ(toCollection.GetValue(), L"SUCCESS");
}

TEST(PointerVariable, TextFunctionsWorkOnTheOwnValueText) {
  auto x = MakeList(L"x", {L"  b  "});
  CPointerVariable p(L"p", L"x[1]", L"");
  ASSERT_TRUE(p.SetTarget(*x, 1));
  // Only the stored reference text changes, from x[1] to X[1]. The target was bound by SetTarget
  // and is not looked up again, so the value shown stays the same.
  ASSERT_TRUE(p.ApplyFunction(L"touppercase", L"", L"", std::nullopt, nullptr));
  EXPECT_EQ(p.GetValueText(), L"X[1]");
  EXPECT_EQ(p.GetValue(), L"  b  ");
  // With an empty own text the shown value is taken first.
  CPointerVariable empty(L"e", L"", L"");
  ASSERT_TRUE(empty.SetTarget(*x, 1));
  // The shown "  b  " is trimmed and the result becomes the pointer's own text.
  ASSERT_TRUE(empty.ApplyFunction(L"trim", L"", L"", std::nullopt, nullptr));
  EXPECT_EQ(empty.GetValueText(), L"b");
}

}  // namespace
