// Every word of the factory's table played with a secret in each of its text attributes: a
// word that writes a variable from the secret, logs a value built from it or puts it into a
// message must mask it, so that the secret reaches neither the log, --vars nor the program's
// streams. A new word is played here by its row alone, each attribute of its row in the
// attribute table that takes any text holding a text with the secret. The name of the variable
// a word writes is left out: it is the scenario's own key, which --vars writes as NAME=VALUE.
#include "player/command_factory.h"
#include "player/word_attributes.h"
#include "platform/base/text_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <sys/wait.h>

#include "../test_support.h"

namespace {

// One step of the word: each attribute that takes any text holds the secret. Numbers and listed
// values keep their defaults, as a step whose number is no number is skipped unplayed, but for
// the time-outs, cut short so that a word that waits (a dialog box for its answer) ends soon.
std::string SecretStep(const std::wstring& word, int step) {
  std::string line = "  <command type=\"" + plat::ToUtf8(word) + "\" step=\"" + std::to_string(step) +
                     "\" continueonfail=\"1\"";
  for (const WordAttributeRow& row : word_attribute_table::kWordAttributes) {
    if (word != row.typeWord || *row.values != L'\0') continue;
    std::string name = plat::ToUtf8(row.name);
    if (row.kind == AttributeKind::kInt) {
      if (name == "timeout" || name == "waittime") line += " " + name + "=\"100\"";
      continue;
    }
    if (name == "type" || name == "step" || name == "continueonfail" || name == "variable") continue;
    if (!name.empty() && name.back() == '#') name.back() = '1';
    line += " " + name + "=\"x%pwd%\"";
  }
  // The words that read a text child get the secret there too.
  const bool text = word == L"writetolog" || word == L"writetoeventlog" || word == L"keyboardtypetext";
  return line + (text ? "><text>x%pwd%</text></command>\n" : "/>\n");
}

std::string SecretScenario(const std::string& steps) {
  // "Secret123", the secret of the hostile-input tests, as an encrypted value.
  return "<scenario type=\"scenario\" name=\"secrets\">\n"
         "  <command type=\"setvariable\" step=\"1\" variable=\"pwd\" encrypted=\"1\" "
         "expression=\"2DCCC88E59DCEFFDE6C3BDE3254A8872\"/>\n" +
         steps + "</scenario>\n";
}

// The command line that plays the scenario of the folder into its files.
std::string PlayCommand(const kxtest::TempDir& dir) {
  return
      "cd '" + dir.str() + "' && env KESTRIX_SETTINGS='" + dir.str() + "/settings.ini' HOME='" +
      dir.str() + "' XDG_RUNTIME_DIR='" + dir.str() + "' XDG_DATA_HOME='" + dir.str() +
      "' XDG_CONFIG_HOME='" + dir.str() + "' '" + KX_BINARY_DIR +
      "/src/kestrix-play' --desktop sim --log run.log --log-level zoltdebug --vars vars.txt "
      "secrets.xml >stdout.txt 2>stderr.txt";
}

void ExpectSecretKept(const kxtest::TempDir& dir, int status, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string log = kxtest::ReadFile(dir.path() / "run.log");
  ASSERT_NE(log.find("Starting: kestrix-play"), std::string::npos) << log;
  for (const char* where : {"run.log", "vars.txt", "stdout.txt", "stderr.txt"}) {
    const std::string text = kxtest::ReadFile(dir.path() / where);
    for (const char* secret : {"Secret123", "secret123", "SECRET123"}) {
      const size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos)
          << secret << " in " << where << ": "
          << (at == std::string::npos ? "" : text.substr(text.rfind('\n', at) + 1, 200));
    }
  }
}

// A scenario for each word: one that fails to load (a value that is no encrypted one, say)
// hides no other word's step. The runs, which mostly wait, are played a few at a time. The
// remote agent's start is left out: without an agent in a remote session it waits a minute
// for one, whatever the step says.
TEST(SecretWords, NoWordOfTheTableLetsASecretOut) {
  const auto& table = CCommandFactory::Table();
  std::vector<std::unique_ptr<kxtest::TempDir>> dirs;
  std::vector<std::string> commands;
  for (const CommandFactoryRow& row : table) {
    if (std::wstring_view(row.typeWord) == L"kestrix") continue;
    dirs.push_back(std::make_unique<kxtest::TempDir>());
    kxtest::WriteFile(dirs.back()->path() / "secrets.xml",
                      SecretScenario(SecretStep(row.typeWord, 2)));
    kxtest::WriteFile(dirs.back()->path() / "settings.ini", "");
    commands.push_back(PlayCommand(*dirs.back()));
  }
  std::vector<int> statuses(commands.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> players;
  for (int k = 0; k < 6; ++k) {
    players.emplace_back([&] {
      for (size_t i = next++; i < commands.size(); i = next++) {
        statuses[i] = std::system(commands[i].c_str());
      }
    });
  }
  for (std::thread& player : players) player.join();
  size_t i = 0;
  for (const CommandFactoryRow& row : table) {
    if (std::wstring_view(row.typeWord) == L"kestrix") continue;
    ExpectSecretKept(*dirs[i], statuses[i], plat::ToUtf8(row.typeWord));
    ++i;
  }
}

// A secret that the screen shows too: at the default level find-word says what it read there
// and what it found with the secret masked.
TEST(SecretWords, FindWordMasksTheSecretItFoundOnTheScreen) {
  kxtest::TempDir dir;
  const std::string draw =
      "/usr/bin/python3 -c \"import cv2, numpy; i = numpy.full((120, 500, 3), 255, numpy.uint8); "
      "cv2.putText(i, 'Secret123', (30, 80), cv2.FONT_HERSHEY_SIMPLEX, 2, (0, 0, 0), 4); "
      "cv2.imwrite('" +
      (dir.path() / "word.ppm").string() + "', i)\"";
  ASSERT_EQ(std::system(draw.c_str()), 0);
  kxtest::WriteFile(dir.path() / "word.scene", "screenimage word.ppm\n");
  kxtest::WriteFile(dir.path() / "settings.ini", "");
  kxtest::WriteFile(dir.path() / "secrets.xml",
                    SecretScenario("  <command type=\"findtextinimage\" step=\"2\" "
                                   "stringtofind=\"%pwd%\" language=\"english fast\" "
                                   "button=\"left\" action=\"click\"/>\n"));
  std::string command = PlayCommand(dir);
  command.replace(command.find(" --desktop sim"), 14,
                  " --desktop sim --scene word.scene --log-level info");
  command.replace(command.find("--log-level zoltdebug "), 22, "");
  command.replace(command.find("env "), 4,
                  "env KESTRIX_OCRLANGS='" + kxtest::ProvisionedLangs().string() + "' ");
  const int status = std::system(command.c_str());
  const std::string log = kxtest::ReadFile(dir.path() / "run.log");
  ASSERT_NE(log.find("Found the string: "), std::string::npos) << log;
  ExpectSecretKept(dir, status, "findtextinimage on a screen that shows the secret");
}

}  // namespace
