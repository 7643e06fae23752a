/*
 * Checks the error object as a value first, with its type texts, message parts and place, and then
 * as an owner of other errors. Errors that join a chain or the pending list are made with new and
 * handed to DeleteQelException, because that call also frees what hangs on them and updates
 * g_pPendingFailure. Errors that own nothing and are not pending live on the stack.
 * g_pPendingFailure is global state, so the tests that set it end with it null, or later tests
 * would start with a dangling pointer.
 */
#include "core/base/qel_exception.h"

#include <gtest/gtest.h>

namespace {

TEST(QelException, TypeTexts) {
  struct Case {
    int type;
    const wchar_t* text;
  } cases[] = {
      {0, L"resource type error: must be fixed by the user"},
      {1, L"execution type error: the test did not succeed"},
      {2, L"system type error: a problem in the system prevented execution"},
      {3, L"Stop Playing"},
      {8, L"8"},
      {9, L"parameter not defined error: must be fixed by the user"},
      {10, L"fatal error: not enough resources to execute the command"},
      {42, L"42"},
  };
  // Types without a wording of their own, here 8 and 42, come back as their number in digits.
  for (const auto& c : cases) {
    CQelException e(c.type, L"m", 0, L"");
    EXPECT_EQ(e.GetTypeText(), c.text) << c.type;
  }
  // Type 6 stands apart from the table because m_ExitName has to be filled in after construction,
  // before the text is asked for.
  CQelException exitBlock(6, L"", 0, L"");
  exitBlock.m_ExitName = L"block";
  EXPECT_EQ(exitBlock.GetTypeText(), L"Exit block command");
}

TEST(QelException, Constructors) {
  CQelException e(1, L"a message", 0, L"");
  EXPECT_EQ(e.GetErrorText(), L"a message");
  EXPECT_EQ(e.m_ReportMessage, L"a message");
  // -1 means that no step is known; 0 cannot serve for that, since it is a valid step.
  EXPECT_EQ(e.m_ErrorStep, -1);
  EXPECT_EQ(e.GetFailureImage(), nullptr);
  EXPECT_TRUE(e.m_FailureCode.empty());

  CQelException resume;
  EXPECT_EQ(resume.GetType(), 8);
  EXPECT_EQ(resume.GetTypeText(), L"8");

  // With a text in the third place the two texts are joined by a blank, and m_ReportMessage stays
  // empty instead of repeating the message.
  CQelException detail(2, L"open", L"failed", L"F1");
  EXPECT_EQ(detail.GetErrorText(), L"open failed");
  EXPECT_TRUE(detail.m_ReportMessage.empty());
  EXPECT_EQ(detail.m_UseMessageAsIs, 0);
  EXPECT_EQ(detail.m_FailureCode, L"F1");
}

TEST(QelException, ToStringAddsOnlyKnownParts) {
  CQelException e(2, L"boom", 0, L"");
  EXPECT_EQ(e.ToString(),
            L"error = boom type = system type error: a problem in the system prevented execution");
  // Step 0 has to be printed, so the unset check must compare with -1 and not with zero. The tail
  // " step = 0" is nine characters long.
  e.SetStep(0);
  EXPECT_EQ(e.ToString().substr(e.ToString().size() - 9), L" step = 0");
  e.m_Warning = L"w";
  e.SetScenario(L"C:\\s\\main.xml");
  e.SetBlock(L"b");
  e.SetTransaction(L"t");
  e.SetAction(L"Click");
  // The parts come in a fixed order whatever the order of the setters: the step was set first but
  // stands after the transaction.
  EXPECT_EQ(e.ToString(),
            L"error = boom type = system type error: a problem in the system prevented execution"
            L" warning = w scenario = main.xml component = b transaction = t step = 0 action=Click");
}

TEST(QelException, SettersKeepTheFirstPlace) {
  CQelException e(1, L"m", 0, L"");
  // The first call wins and drops the folder, so code further out that sets its own place later
  // cannot hide where the error arose.
  e.SetScenario(L"C:\\work\\scenarios\\login.xml");
  e.SetScenario(L"C:\\other\\x.xml");
  EXPECT_EQ(e.m_Scenario, L"login.xml");
  e.SetStep(7);
  e.SetStep(4);
  EXPECT_EQ(e.m_ErrorStep, 7);
  CQelException noFolder(1, L"m", 0, L"");
  noFolder.SetScenario(L"plain.xml");
  EXPECT_EQ(noFolder.m_Scenario, L"plain.xml");
}

TEST(QelException, NestingStaysFlatAndOwnsTheChain) {
  auto* first = new CQelException(1, L"first", 0, L"");
  auto* second = new CQelException(1, L"second", 0, L"");
  second->AddNested(first);
  // Adding the same error twice must leave one entry, otherwise deleting the chain would free it
  // twice.
  second->AddNested(first);
  ASSERT_EQ(second->GetNested().size(), 1u);

  auto* outer = new CQelException(1, L"outer", 0, L"");
  // The outer error takes over the list of the added one and puts those entries before it, giving
  // first, second. The list of second is emptied so that each error keeps a single owner.
  outer->AddNested(second);
  outer->AddNested(nullptr);
  EXPECT_EQ(outer->GetNested(), (std::vector<CQelException*>{first, second}));
  EXPECT_TRUE(second->GetNested().empty());

  outer->SetBlock(L"blk");
  outer->SetScenario(L"a\\b.xml");
  outer->SetTransaction(L"tx");
  // Setting a place on the outer error passes it on to the nested ones, which had none yet.
  for (CQelException* n : outer->GetNested()) {
    EXPECT_EQ(n->m_Block, L"blk");
    EXPECT_EQ(n->m_Scenario, L"b.xml");
    EXPECT_EQ(n->m_Transaction, L"tx");
  }
  DeleteQelException(outer);  // frees all three (the sanitizer checks it)
}

TEST(QelException, PendingFailureIsClearedOnlyByItsOwnDeletion) {
  auto* pending = new CQelException(1, L"p", 0, L"");
  auto* other = new CQelException(1, L"o", 0, L"");
  // Set directly here, without PushPendingFailure, so the deletion has to compare the pointer
  // itself.
  g_pPendingFailure = pending;
  DeleteQelException(other);
  EXPECT_EQ(g_pPendingFailure, pending);
  DeleteQelException(pending);
  EXPECT_EQ(g_pPendingFailure, nullptr);
}

struct FakeImage {
  // Static, because the release function below captures nothing and can reach no local counter.
  static int deleted;
};
int FakeImage::deleted = 0;

TEST(QelException, FailureImageIsReleasedWithTheError) {
  FakeImage::deleted = 0;
  auto* nested = new CQelException(1, L"n", 0, L"");
  static int storage;
  nested->AttachFailureImage(reinterpret_cast<ImgLibImage*>(&storage),
                             [](ImgLibImage*) { ++FakeImage::deleted; });
  auto* outer = new CQelException(1, L"o", 0, L"");
  EXPECT_FALSE(outer->HasFailureImage());
  outer->AddNested(nested);
  // The outer error has no image of its own: the answer comes from the nested one.
  EXPECT_TRUE(outer->HasFailureImage());
  DeleteQelException(outer);
  EXPECT_EQ(FakeImage::deleted, 1);
}

TEST(QelException, ErrorVariablesForTheTemplate) {
  CQelException e(1, L"m", 0, L"F");
  e.SetStep(3);
  std::map<std::wstring, std::wstring> values;
  e.GetErrorVariables(values);
  EXPECT_EQ(values[L"_error"], L"m");
  EXPECT_EQ(values[L"_step"], L"3");
  // Absence is tested with count, since operator[] would insert the missing key. An empty warning
  // gives no variable.
  EXPECT_EQ(values.count(L"_warning"), 0u);
  EXPECT_EQ(values.count(L"_FailureCode"), 0u);
  // The value depends on the clock, so only its presence is checked.
  EXPECT_EQ(values.count(L"_time"), 1u);
}

}  // namespace

namespace {

TEST(QelException, PendingFailuresNest) {
  auto* outer = new CQelException(1, L"outer", 0, L"");
  auto* inner = new CQelException(1, L"inner", 0, L"");
  PushPendingFailure(outer);
  PushPendingFailure(inner);
  EXPECT_EQ(g_pPendingFailure, inner);
  // Popping takes the error off the list without freeing it, so inner still needs its own deletion
  // below.
  PopPendingFailure(inner);
  EXPECT_EQ(g_pPendingFailure, outer);  // the nested section did not overwrite the outer one
  DeleteQelException(inner);
  EXPECT_EQ(g_pPendingFailure, outer);
  DeleteQelException(outer);  // deleting a listed error takes it off the stack
  EXPECT_EQ(g_pPendingFailure, nullptr);
}

}  // namespace
