// The password actions: generated passwords take their classes in turns and are shuffled and
// uniform; save and retrieve round-trip through a private store file; a password never shows
// in the log, a result attribute or a description; errors carry their texts and store numbers.
#include "actions/generate_password_command.h"
#include "actions/retrieve_password_command.h"
#include "actions/save_password_command.h"

#include "../core/base/log_capture.h"
#include "platform/system/credential_store.h"
#include "platform/base/settings.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace {

using kxtest::ActionRun;

// "Secret123" encrypted under the default key (python3-cryptography, see
// tests/core/vars/blowfish_oracle.py).
constexpr const wchar_t* kSecret123 = L"2D199D54BA80C47F14DFBB1AE309126B";

// These are 30 characters, the ASCII punctuation without the backslash and the backquote. The
// uniformity test relies on this count, and a generated character outside this set, the letters
// and the digits is counted as "other".
constexpr std::wstring_view kSpecial = L"!\"#$%&'()*+,-./:;<=>?@[]^_{|}~";

// Counts of lower-case, upper-case, digits, special characters, others.
std::array<int, 5> Classes(const std::wstring& password) {
  // The braces set all five counts to zero, which the increments below need.
  std::array<int, 5> counts{};
  for (wchar_t c : password) {
    // The first matching class takes the character, so the five counts add up to the length of the
    // password. "aB3!" gives 1, 1, 1, 1, 0.
    if (c >= L'a' && c <= L'z') ++counts[0];
    else if (c >= L'A' && c <= L'Z') ++counts[1];
    else if (c >= L'0' && c <= L'9') ++counts[2];
    else if (kSpecial.find(c) != std::wstring_view::npos) ++counts[3];
    else ++counts[4];
  }
  return counts;
}

// Every test has a store file of its own.
class PasswordActions : public ::testing::Test {
 protected:
  // The settings object is shared by the whole process, so the path is set before each test and
  // replaced in TearDown. Otherwise a later test could be sent to this test's folder.
  void SetUp() override {
    plat::Settings::Instance().Override(plat::setting::kCredentialStore,
                                        plat::FromUtf8(StorePath()));
  }
  void TearDown() override {
    plat::Settings::Instance().Override(plat::setting::kCredentialStore, L"");
  }
  // The "store" folder is not created by SetUp, so saving must work when it does not exist yet.
  std::string StorePath() const { return (m_dir.path() / "store" / "credentials").string(); }
  // Reads the file through a store object of its own, so a test sees what was really written and
  // not what an action remembers. A failed read is reported but does not stop the test; the
  // credential as read so far is returned.
  plat::Credential Stored(const std::wstring& account) {
    plat::Credential credential;
    EXPECT_EQ(plat::FileCredentialStore(StorePath()).Read(account, credential), 0u);
    return credential;
  }

  // As a member it exists before SetUp runs and is destroyed after TearDown, so the override does
  // not outlast the folder object.
  kxtest::TempDir m_dir;
};

TEST_F(PasswordActions, GenerateByDefaultTakesFiveOfEachClassAndShowsNoPassword) {
  // The capture starts before the action is loaded, so the check at the end covers loading as well
  // as running.
  kxtest::LogCapture log;
  ActionRun run;
  auto action = run.Load<CGeneratePasswordCommand>(
      L"<command type='passwordgenerate' variable='pw'/>");
  run.Run(*action);
  const std::wstring password = run.Value(L"pw");
  EXPECT_EQ(password.size(), 20u);
  // Twenty characters dealt out to four classes give five each, and the zero shows that no
  // character came from elsewhere.
  EXPECT_EQ(Classes(password), (std::array<int, 5>{5, 5, 5, 5, 0})) << plat::ToUtf8(password);
  EXPECT_TRUE(run.variables.IsSecret(L"pw"));
  EXPECT_EQ(run.variables.FindVariable(L"pw")->GetType(), L"string");
  // The attribute names the variable but shows five stars whatever the length, so it does not tell
  // how long the password is.
  EXPECT_EQ(action->m_pNode.GetAttributeNode(L"e_text").Value(), L"%pw% = *****");
  EXPECT_EQ(action->GetLogDescription(), L"Generate Password");
  EXPECT_EQ(action->GetBalloonText(), L"Generate Password");
  EXPECT_EQ(action->GetTypeName(), L"GeneratePass");
  kxtest::ExpectNeverLogged(log, password);
  // A second execution makes a new password.
  run.Run(*action);
  // Two random passwords of 20 characters are practically never equal, so equality here would mean
  // that the old one was kept.
  EXPECT_NE(run.Value(L"pw"), password);
}

TEST_F(PasswordActions, GenerateTakesTheEnabledClassesInTurns) {
  struct Row {
    const wchar_t* attributes;
    std::array<int, 5> counts;
  };
  // The turns go lower case, upper case, digits, special, leaving out the classes that are off.
  // With length 5 the fifth character starts a new round, so lower case gets 2. With length 7 and
  // two classes the split is 4 and 3. The row with length 6 shows that an empty value leaves a
  // class on and "00" turns it off: three classes with 2 each.
  const Row rows[] = {
      {L"length='4' includeletters='0' includemixedcase='0' includespecial='0'", {0, 0, 4, 0, 0}},
      {L"length='5'", {2, 1, 1, 1, 0}},
      {L"length='7' includemixedcase='0' includenumbers='0'", {4, 0, 0, 3, 0}},
      {L"length='9' includeletters='0' includespecial='0'", {0, 5, 4, 0, 0}},
      {L"length='6' includeletters='' includemixedcase='1' includenumbers='00'", {2, 2, 0, 2, 0}},
      {L"length='1000' includeletters='0' includemixedcase='0' includenumbers='0'",
       {0, 0, 0, 1000, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attributes));
    // Every row gets its own run, so a password left from the row before cannot satisfy the
    // counts.
    ActionRun run;
    auto action = run.Load<CGeneratePasswordCommand>(
        std::wstring(L"<command type='passwordgenerate' variable='pw' ") + row.attributes + L"/>");
    run.Run(*action);
    EXPECT_EQ(Classes(run.Value(L"pw")), row.counts);
  }
}

TEST_F(PasswordActions, AClassSwitchedOffStaysOff) {
  ActionRun run;
  auto action = run.Load<CGeneratePasswordCommand>(
      L"<command type='passwordgenerate' variable='pw' length='8' includeletters='0'/>");
  run.Run(*action);
  // The attribute is turned back on between two runs of the same action object. The object keeps
  // the class switched off, so the second password still has no lower-case letter.
  action->WriteAttribute(L"includeletters", L"1");
  run.Run(*action);
  EXPECT_EQ(Classes(run.Value(L"pw"))[0], 0);
}

TEST_F(PasswordActions, GenerateRefusesWhatCannotMakeAPassword) {
  struct Row {
    const wchar_t* attributes;
    const wchar_t* error;
  };
  // A missing and an empty variable name give the same text, with its trailing space. The smallest
  // length accepted is 4, so 3 is the nearest refused value and -5 covers negatives. The last row
  // gives no length, so the default applies and only the lack of classes can be the reason.
  const Row rows[] = {
      {L"length='8'", L"output password variable name is empty "},
      {L"variable='' length='8'", L"output password variable name is empty "},
      {L"variable='pw' length='3'", L"Password length must be greater than 3"},
      {L"variable='pw' length='-5'", L"Password length must be greater than 3"},
      {L"variable='pw' includeletters='0' includemixedcase='0' includenumbers='0' "
       L"includespecial='0'",
       L"password must include at least one set from the provided options (letters, mixed case, "
       L"numbers, or special characters)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attributes));
    ActionRun run;
    auto action = run.Load<CGeneratePasswordCommand>(
        std::wstring(L"<command type='passwordgenerate' ") + row.attributes + L"/>");
    kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kParameterNotDefined,
                           row.error);
    // A refusal must leave nothing behind, so the variable may not exist even where the attributes
    // name it.
    EXPECT_EQ(run.variables.FindVariable(L"pw"), nullptr);
  }
}

TEST(GeneratePassword, CharactersAreUniformAndPositionsShuffled) {
  // 2000 passwords of 6 special characters: each of the 30 is expected 400 times (standard
  // deviation about 20); the bounds are more than 7 deviations wide.
  std::map<wchar_t, int> seen;
  for (int i = 0; i < 2000; ++i) {
    // Only the last switch is on, which selects the special characters alone. 2000 * 6 = 12000
    // characters over 30 kinds gives the expected 400.
    for (wchar_t c : CGeneratePasswordCommand::Generate(6, false, false, false, true)) ++seen[c];
  }
  EXPECT_EQ(seen.size(), 30u);
  for (const auto& [c, count] : seen) {
    // The character is narrowed for the message, because a wide character would not print as
    // itself in a narrow stream. All expected ones are ASCII, so nothing is lost.
    EXPECT_GT(count, 250) << static_cast<char>(c);
    EXPECT_LT(count, 550) << static_cast<char>(c);
  }
  // Before the shuffle the first character is always a letter; after it every class leads
  // about a quarter of the time (1000 expected of 4000).
  std::array<int, 5> first{};
  for (int i = 0; i < 4000; ++i) {
    // Classifying just the first character gives a single 1 among five zeros, and adding these up
    // counts how often each class leads. Unshuffled, lower case would lead 4000 times and the
    // others 0.
    const std::array<int, 5> counts =
        Classes(CGeneratePasswordCommand::Generate(4, true, true, true, true).substr(0, 1));
    for (size_t k = 0; k < counts.size(); ++k) first[k] += counts[k];
  }
  // The standard deviation is the root of 4000 * 1/4 * 3/4, about 27, so the bound of 800 lies
  // about 7 deviations below the expected 1000.
  for (int k = 0; k < 4; ++k) EXPECT_GT(first[k], 800) << k;
  EXPECT_EQ(first[4], 0);
}

TEST_F(PasswordActions, SaveThenRetrieveGivesBackTheEncryptedPassword) {
  kxtest::LogCapture log;
  ActionRun run;
  // Without an "encrypted" attribute the element's text is taken as encrypted, so the store must
  // end up with the decrypted password.
  auto save = run.Load<CSavePasswordCommand>(
      std::wstring(L"<command type='passwordsave' account='crm' username='alice'><password>") +
      kSecret123 + L"</password></command>");
  run.Run(*save);
  const plat::Credential stored = Stored(L"crm");
  EXPECT_EQ(stored.userName, L"alice");
  // The blob is the nine characters and a closing zero byte, ten in all. The length is passed to
  // std::string because the literal would otherwise be cut at the zero.
  EXPECT_EQ(std::string(stored.blob.begin(), stored.blob.end()), std::string("Secret123\0", 10));
  EXPECT_TRUE(log.Contains(L" Successfully saved username and password into Password Manager"));
  EXPECT_EQ(save->GetLogDescription(), L"Save Password under crm");
  EXPECT_EQ(save->GetBalloonText(), L"Save Password under crm");
  EXPECT_EQ(save->GetTypeName(), L"SavePass");

  auto retrieve = run.Load<CRetrievePasswordCommand>(
      L"<command type='passwordretrieve' account='crm' usernamevar='user' passwordvar='pw'/>");
  run.Run(*retrieve);
  EXPECT_EQ(run.Value(L"user"), L"alice");
  EXPECT_EQ(run.Value(L"pw"), L"Secret123");
  // Only the password variable is marked secret; the user name is ordinary text.
  EXPECT_TRUE(run.variables.IsSecret(L"pw"));
  EXPECT_FALSE(run.variables.IsSecret(L"user"));
  EXPECT_TRUE(log.Contains(L" Successfully read username and password from Password Manager"));
  EXPECT_EQ(retrieve->GetLogDescription(), L"Retrieve Password from: crm");
  EXPECT_EQ(retrieve->GetTypeName(), L"RetreivePass");
  // One capture spans both actions, so this covers the decrypted text on its way into the store
  // and out of it.
  kxtest::ExpectNeverLogged(log, L"Secret123");
  // The store file holds it retrievable, so it is the user's alone.
  struct stat info {};
  // If stat failed, the mode below would be the initial zero and mean nothing, so the test stops
  // here.
  ASSERT_EQ(stat(StorePath().c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. 0600 is read and write for the
  // owner and nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PasswordActions, SavedTextsAreStoredAsTheyStand) {
  struct Row {
    const char* name;
    const wchar_t* element;
    std::wstring password;  // what retrieve gives back
  };
  // With encrypted='0' the element's text is the password itself. A plain reference is expanded
  // once, so "x%v%y" becomes "x42y", while double braces keep "%v%" as it is and are removed
  // themselves.
  const Row rows[] = {
      {"encrypted 0 is the text as written",
       L"<command type='passwordsave' account='a' encrypted='0'><password>plain</password>"
       L"</command>",
       L"plain"},
      {"Latin-1 characters survive",
       L"<command type='passwordsave' account='a' encrypted='0'><password>p\u00e4ss\u00ff"
       L"</password></command>",
       L"p\u00e4ss\u00ff"},
      {"a reference is expanded",
       L"<command type='passwordsave' account='a' encrypted='0'><password>x%v%y</password>"
       L"</command>",
       L"x42y"},
      {"a literal section is not",
       L"<command type='passwordsave' account='a' encrypted='0'><password>{{%v%}}</password>"
       L"</command>",
       L"%v%"},
      // Issue 11: the value was expanded again, which stripped "%v%" and "{{b}}" out of it.
      // A password (a secret variable) is never scanned again.
      {"a password from a variable is stored exactly as the variable holds it",
       L"<command type='passwordsave' account='a' encrypted='0'><password>%held%</password>"
       L"</command>",
       L"S%v%{{b}}%"},
      {"a special-value look-alike is not resolved",
       L"<command type='passwordsave' account='a' encrypted='0'><password>[7-3]x</password>"
       L"</command>",
       L"[7-3]x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ActionRun run;
    // The variable v gives the references something to become. If the held password were expanded
    // again, its "%v%" would turn into 42 and the comparison would fail.
    run.variables.SetVariable(L"v", L"42", L"script", L"string", L"", false);
    run.variables.SetStringVariable(L"held", L"S%v%{{b}}%", L"script");
    // The mark is what protects the value from being scanned again, so it must be set before the
    // save runs.
    run.variables.MarkSecret(L"held");
    auto save = run.Load<CSavePasswordCommand>(row.element);
    // Twice: a literal section must stay literal at the second execution too.
    run.Run(*save);
    run.Run(*save);
    // The entry was saved as "a" and is read as "A", so account names are matched without regard
    // to letter case. The rows share one store file and one account, but no two rows expect the
    // same password, so a save that did nothing would be noticed.
    auto retrieve = run.Load<CRetrievePasswordCommand>(
        L"<command type='passwordretrieve' account='A' passwordvar='pw' usernamevar='u'/>");
    run.Run(*retrieve);
    EXPECT_EQ(run.Value(L"pw"), row.password);
    EXPECT_EQ(run.Value(L"u"), L"");
  }
}

TEST_F(PasswordActions, SavingAgainReplacesTheEntry) {
  ActionRun run;
  auto first = run.Load<CSavePasswordCommand>(
      L"<command type='passwordsave' account='acct' username='old' encrypted='0'>"
      L"<password>one</password></command>");
  run.Run(*first);
  auto second = run.Load<CSavePasswordCommand>(
      L"<command type='passwordsave' account='acct' username='new' encrypted='0'>"
      L"<password>two</password></command>");
  run.Run(*second);
  // Both the user name and the blob must be the new ones; a mix of the two entries would fail one
  // of these lines.
  EXPECT_EQ(Stored(L"acct").userName, L"new");
  EXPECT_EQ(Stored(L"acct").blob, std::vector<uint8_t>({'t', 'w', 'o', 0}));
}

TEST_F(PasswordActions, AnEmptyPasswordElementIsRefusedWhileLoading) {
  const wchar_t* elements[] = {
      L"<command type='passwordsave' account='a'><password></password></command>",
      L"<command type='passwordsave' account='a' encrypted='0'/>",
  };
  for (const wchar_t* element : elements) {
    SCOPED_TRACE(plat::ToUtf8(element));
    ActionRun run;
    // The XML is parsed apart from the action to show that the document is valid. The error then
    // comes from attaching the action, which is why the usual load helper is not used here.
    ASSERT_TRUE(run.parser.GetDocument().LoadXml(element));
    CSavePasswordCommand action;
    kxtest::ExpectQelError(
        [&] { run.parser.AttachCommand(run.parser.GetDocument().DocumentElement(), &action); },
        CQelException::kParameterNotDefined,
        L"Password value cannot be empty for Password Manager");
  }
}

TEST_F(PasswordActions, SaveAndRetrieveNeedAnAccount) {
  ActionRun run;
  auto save = run.Load<CSavePasswordCommand>(
      L"<command type='passwordsave' username='u'><password>00</password></command>");
  // Loading has already succeeded at this point, so the account is checked when the action runs,
  // unlike the password. A missing account and an empty one give the same text.
  kxtest::ExpectQelError([&] { run.Run(*save); }, CQelException::kParameterNotDefined,
                         L"Account name cannot be empty for Password Manager");
  auto retrieve = run.Load<CRetrievePasswordCommand>(
      L"<command type='passwordretrieve' account='' passwordvar='pw'/>");
  kxtest::ExpectQelError([&] { run.Run(*retrieve); }, CQelException::kParameterNotDefined,
                         L"Account name cannot be empty for Password Manager");
}

TEST_F(PasswordActions, RetrieveOfAnUnknownAccountFailsWith1168) {
  ActionRun run;
  auto retrieve = run.Load<CRetrievePasswordCommand>(
      L"<command type='passwordretrieve' account='never' passwordvar='pw'/>");
  // The number the store returns is put at the end of the text as a decimal. The output variable
  // must not exist afterwards, so a script cannot take an empty value for a password.
  kxtest::ExpectQelError([&] { run.Run(*retrieve); }, CQelException::kExecution,
                         L"Cannot retrieve the password from the Password Manager. error code: "
                         L"1168");
  EXPECT_EQ(run.variables.FindVariable(L"pw"), nullptr);
}

TEST_F(PasswordActions, RetrieveWithoutVariablesSetsNothing) {
  ActionRun run;
  // The entry is written straight into the store, so the test does not depend on the save action.
  // The order is account, user name, blob.
  ASSERT_EQ(plat::FileCredentialStore(StorePath()).Write({L"acct", L"u", {'p', 0}}), 0u);
  auto retrieve = run.Load<CRetrievePasswordCommand>(
      L"<command type='passwordretrieve' account='acct'/>");
  run.Run(*retrieve);
  // Both output names are optional, and a successful read without them may not create a variable
  // under any name.
  EXPECT_TRUE(run.variables.GetVariables().empty());
}

TEST_F(PasswordActions, AnEmptyBlobIsAnEmptyPassword) {
  ActionRun run;
  // The blob has no bytes at all, not even the closing zero that a save writes, so the reader may
  // not count on finding one.
  ASSERT_EQ(plat::FileCredentialStore(StorePath()).Write({L"acct", L"u", {}}), 0u);
  auto retrieve = run.Load<CRetrievePasswordCommand>(
      L"<command type='passwordretrieve' account='acct' passwordvar='pw'/>");
  run.Run(*retrieve);
  // Existence is checked first, because an empty value alone would not show that the variable was
  // set.
  ASSERT_NE(run.variables.FindVariable(L"pw"), nullptr);
  EXPECT_EQ(run.Value(L"pw"), L"");
}

TEST_F(PasswordActions, AStoreThatRefusesGivesItsErrorNumber) {
  // A plain file stands where a folder is needed, so the store cannot be created below it. Unlike
  // a folder with restricted permissions, this also holds for a privileged user.
  kxtest::WriteFile(m_dir.path() / "file", "not a folder");
  plat::Settings::Instance().Override(plat::setting::kCredentialStore,
                                      plat::FromUtf8((m_dir.path() / "file" / "c").string()));
  kxtest::LogCapture log;
  ActionRun run;
  auto save = run.Load<CSavePasswordCommand>(
      L"<command type='passwordsave' account='a' encrypted='0'><password>hush</password>"
      L"</command>");
  kxtest::ExpectQelError([&] { run.Run(*save); }, CQelException::kExecution,
                         L"Cannot save the password into the Password Manager. error code: 3");
  // The failure path must keep the password out of the log too, including the error text.
  kxtest::ExpectNeverLogged(log, L"hush");
}

}  // namespace
