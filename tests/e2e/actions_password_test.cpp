// The password actions played from scenario files by kestrix-play, each run with a store file
// of its own (KESTRIX_CREDENTIALSTORE): round trips, the errors, a generated password that
// reaches the store but never the log or the variable listing, and secrets masked in every log
// line, output and listing built from them (and nothing else masked).
#include "play_runner.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Points the played runs at a store file in a fresh folder while the object lives.
class ScopedStore {
 public:
  explicit ScopedStore(const std::string& path) : m_path(path) {}
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  kxtest::ScopedEnv m_env{"KESTRIX_CREDENTIALSTORE", m_path};
};

std::string HexDecode(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

TEST(PasswordActionsPlayed, SaveRetrieveAndTheirErrors) {
  kxtest::TempDir dir;
  ScopedStore store((dir.path() / "credentials").string());
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("password"), {
      {"save an encrypted password, retrieve it under another case of the account",
       "roundtrip.xml",
       {{"expected", "Secret123"}},
       {{"user", "alice"}, {"back", "*****"}, {"same", "yes"}, {"last", "done"}},
       {},
       0},
      {"retrieve of an account never saved",
       "retrieve_missing.xml",
       {},
       {{"failure",
         "Cannot retrieve the password from the Password Manager. error code: 1168"}},
       {"pw"},
       0},
      {"generate with length 3 is skipped as a step without its parameter",
       "generate_short.xml",
       {},
       {{"after", "ran"}},
       {"pw"},
       0},
      {"an empty password element does not load", "save_empty.xml", {}, {}, {}, 2},
  });
}

TEST(PasswordActionsPlayed, AStoreThatCannotBeWrittenGivesItsErrorNumber) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.path() / "file", "not a folder");
  ScopedStore store((dir.path() / "file" / "credentials").string());
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("password"), {
      {"save refused",
       "save_refused.xml",
       {},
       {{"failure", "Cannot save the password into the Password Manager. error code: 3"}},
       {},
       0},
  });
}

TEST(PasswordActionsPlayed, AGeneratedPasswordReachesTheStoreButNoListingOrLog) {
  kxtest::TempDir dir;
  ScopedStore store((dir.path() / "credentials").string());
  const kxtest::VarsRun result = kxtest::PlayForVars(
      kxtest::ActionFixtures("password") + "/generate.xml", {},
      {"--log-level", "zoltdebug"});
  ASSERT_EQ(result.run.code, 0) << result.run.out << result.run.err;
  EXPECT_EQ(result.vars.at("pw"), "*****");
  EXPECT_EQ(result.vars.at("back"), "*****");
  EXPECT_EQ(result.vars.at("pin"), "*****");
  EXPECT_EQ(result.vars.at("user"), "bob");

  struct stat info {};
  ASSERT_EQ(stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The one entry: target, user name and the blob, the password with its closing zero byte.
  const std::string text = kxtest::ReadFile(store.path());
  const size_t line = text.find("generated\tbob\t");
  ASSERT_NE(line, std::string::npos) << text;
  const size_t blobStart = line + std::string("generated\tbob\t").size();
  const std::string blob = HexDecode(text.substr(blobStart, text.find('\n', blobStart) - blobStart));
  ASSERT_EQ(blob.size(), 21u);
  EXPECT_EQ(blob.back(), '\0');
  const std::string password = blob.substr(0, 20);
  EXPECT_EQ(result.log.find(password), std::string::npos) << result.log;
  EXPECT_EQ(result.run.out.find(password), std::string::npos);
  EXPECT_EQ(result.run.err.find(password), std::string::npos);
  EXPECT_NE(result.log.find("Successfully saved username and password into Password Manager"),
            std::string::npos);
}

// Issue 11: secrets reached the log, standard output and standard error in clear through the
// step lines and the comparison, clipboard, increment and exit lines; the masking that existed
// replaced every occurrence of a secret's text (the secret "e" made "hello there" unreadable);
// and a password saved through a variable lost its "%a%" and "{{b}}".
TEST(PasswordActionsPlayed, SecretsAreMaskedWhereverTheyShowAndNothingElseIs) {
  kxtest::TempDir dir;
  ScopedStore store((dir.path() / "credentials").string());
  const kxtest::VarsRun result = kxtest::PlayForVars(
      kxtest::ActionFixtures("password") + "/masked.xml", {}, {"--log-level", "zoltdebug"});
  ASSERT_EQ(result.run.code, 1) << result.run.out << result.run.err;

  // The password reached the store exactly, and every comparison saw the real values.
  const std::string text = kxtest::ReadFile(store.path());
  const size_t line = text.find("masked\tbob\t");
  ASSERT_NE(line, std::string::npos) << text;
  const size_t blobStart = line + std::string("masked\tbob\t").size();
  EXPECT_EQ(HexDecode(text.substr(blobStart, text.find('\n', blobStart) - blobStart)),
            std::string("Zq%a%7{{b}}\0", 12));
  const std::map<std::string, std::string> expected = {
      {"pw", "*****"},          {"back", "*****"},       {"e", "*****"},
      {"d", "*****"},           {"n", "*****"},          {"plain", "hello there"},
      {"greeting", "hello *****!"}, {"branch", "default"}, {"same", "yes"},
      {"earlier", "yes"},       {"bigger", "yes"},       {"user", "bob"},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_EQ(result.vars.count(name), 1u) << name;
    EXPECT_EQ(result.vars.at(name), value) << name;
  }
  EXPECT_EQ(result.vars.count("differ"), 0u);

  for (const char* shown : {
           "-> Step   1: Set variable pw to *****",
           "%plain% = hello there",
           "-> Step   8: Set variable greeting to 'hello *****!'",
           "%greeting% = hello *****!",
           "-> Step   9: Comment log in with ***** now",
           "-> Step  10: Switch command with variable *****",
           "  Matching two values: \"*****\", \"*****\"",
           "  Comparing two strings: \"x*****y\", \"x*****z\"",
           "  Date Object: \"*****\" format: \"MM/dd/yyyy\"",
           "  Comparing two numbers: \"*****\", \"7.000000\"",
           "Wrote to clipboard: *****",
           "Read from clipboard: %back% = *****",
           "-> Step  17: Increment the variable n by *****",
           "New value is *****",
           "failed for ***** and hello there",
       }) {
    EXPECT_NE(result.log.find(shown), std::string::npos) << "not in the log: " << shown;
  }
  EXPECT_NE(result.run.err.find("failed for ***** and hello there"), std::string::npos)
      << result.run.err;
  for (const char* secret :
       {"Zq%a%", "zq%a%", "{{b}}", "03/04/2021", "987654", "1975308"}) {
    EXPECT_EQ(result.log.find(secret), std::string::npos) << "in the log: " << secret;
    EXPECT_EQ(result.run.out.find(secret), std::string::npos) << "on stdout: " << secret;
    EXPECT_EQ(result.run.err.find(secret), std::string::npos) << "on stderr: " << secret;
  }
  // The secret "e" masks no other text: only its own value is hidden.
  EXPECT_EQ(result.log.find("h*****llo"), std::string::npos);
}

}  // namespace
