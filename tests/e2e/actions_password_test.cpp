// The password actions played from scenario files by kestrix-play, each run with a store file
// of its own (KESTRIX_CREDENTIALSTORE): round trips, the errors, and a generated password that
// reaches the store but never the log or the variable listing.
#include "play_runner.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Points the played runs at a store file in a fresh folder while the object lives.
class ScopedStore {
 public:
  explicit ScopedStore(const std::string& path) : m_path(path) {
    setenv("KESTRIX_CREDENTIALSTORE", m_path.c_str(), 1);
  }
  ~ScopedStore() { unsetenv("KESTRIX_CREDENTIALSTORE"); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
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

}  // namespace
