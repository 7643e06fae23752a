// Keeps the scenario reference (docs/actions.md) true: every script word of the command factory
// has its section, every attribute and child element that the reading code of the actions asks
// for is named (in the word's own section where the class reads it itself), every result
// attribute the actions write is named, and every XML example of the reference loads through
// the scenario loader.
#include "player/command_factory.h"
#include "player/word_attributes.h"

#include "core/base/qel_exception.h"
#include "core/script/command_maker.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "platform/base/text_codec.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& Reference() {
  static const std::string text = ReadText(fs::path(KX_SOURCE_DIR) / "docs" / "actions.md");
  return text;
}

/// The sections of the reference by script word: a section starts at a line "### `word`" and
/// runs to the next heading of that level or above.
std::map<std::string, std::string> Sections() {
  std::map<std::string, std::string> sections;
  std::istringstream lines(Reference());
  std::string line;
  std::string* current = nullptr;
  static const std::regex heading(R"(^### `([a-z]+)`)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, heading)) {
      current = &sections[match[1].str()];
    } else if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0 ||
               line.rfind("### ", 0) == 0) {
      current = nullptr;
    }
    if (current != nullptr) *current += line + "\n";
  }
  return sections;
}

/// The names a text gives in backquotes, lower-cased, each also without its trailing digits
/// (`param1` names param).
std::set<std::string> QuotedNames(const std::string& text) {
  std::set<std::string> names;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    open = close;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    names.insert(name);
  }
  return names;
}

/// Whether the text names the attribute as `name` (or a numbered `name1`), ignoring case.
bool Names(const std::string& text, const std::string& name) {
  static std::map<std::string, std::set<std::string>> quoted;
  auto found = quoted.find(text);
  if (found == quoted.end()) found = quoted.emplace(text, QuotedNames(text)).first;
  std::string lowered = name;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return found->second.count(lowered) != 0;
}

/// The attribute and child-element readers of the actions.
constexpr const char* kReaders[] = {
    "GetAttribute",         "GetIntAttribute",   "GetFloatAttribute",
    "FindAttribute",        "GetChildElementText", "GetChildElementInt",
    "FindChildElement",     "ForEachChildNamed", "ReadExitOption",
    "RequireCitrixAttribute", "ReadText"};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// The names that the calls of the functions ask for: in each call, the first literal L"name"
/// of its arguments (up to the end of the statement).
std::set<std::string> CalledNames(const std::string& code, std::initializer_list<const char*> functions,
                                  bool resultsOnly = false) {
  std::set<std::string> names;
  for (const char* function : functions) {
    const std::string word = function;
    for (size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
      if (at > 0 && IsWordChar(code[at - 1])) continue;
      size_t open = at + word.size();
      while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
      if (open >= code.size() || code[open] != '(') continue;
      const size_t end = code.find(';', open);
      const size_t literal = code.find("L\"", open);
      if (literal == std::string::npos || (end != std::string::npos && literal > end)) continue;
      size_t stop = literal + 2;
      while (stop < code.size() && IsWordChar(code[stop])) ++stop;
      if (stop == literal + 2 || code[stop] != '"' || std::isdigit(static_cast<unsigned char>(code[literal + 2])))
        continue;
      const std::string name = code.substr(literal + 2, stop - literal - 2);
      if (!resultsOnly || name.rfind("e_", 0) == 0) names.insert(name);
    }
  }
  return names;
}

std::set<std::string> ReadNames(const std::string& code) {
  std::set<std::string> names;
  for (const char* reader : kReaders)
    for (const std::string& name : CalledNames(code, {reader})) names.insert(name);
  return names;
}

/// Every source file of the rooms whose code reads step attributes.
std::vector<fs::path> ReadingSources() {
  std::vector<fs::path> files;
  const fs::path src = fs::path(KX_SOURCE_DIR) / "src";
  for (const char* room : {"actions", "agent", "desktop", "recognition", "web", "core/script",
                           "core/click"}) {
    for (const auto& entry : fs::recursive_directory_iterator(src / room)) {
      if (entry.path().extension() == ".cpp") files.push_back(entry.path());
    }
  }
  return files;
}

/// The bodies of the methods of one class in a source text: from each "Class::Method(" to the
/// brace that closes its body.
std::string MethodBodies(const std::string& code, const std::string& className) {
  std::string bodies;
  const std::string marker = className + "::";
  for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_'))
      continue;
    const size_t open = code.find('{', at);
    const size_t stop = code.find(';', at);
    if (open == std::string::npos || (stop != std::string::npos && stop < open)) continue;
    int depth = 0;
    size_t end = open;
    for (; end < code.size(); ++end) {
      if (code[end] == '{') ++depth;
      if (code[end] == '}' && --depth == 0) break;
    }
    bodies += code.substr(at, end - at + 1) + "\n";
  }
  return bodies;
}

TEST(Reference, HasASectionForEveryScriptWord) {
  const auto sections = Sections();
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    const std::string word = plat::ToUtf8(row.typeWord);
    EXPECT_TRUE(sections.count(word)) << "docs/actions.md has no section \"### `" << word << "`\"";
  }
  EXPECT_EQ(sections.size(), CCommandFactory::Table().size())
      << "docs/actions.md has a section for a word the factory does not know";
}

TEST(Reference, NamesEveryAttributeAnActionReadsInItsOwnSection) {
  const auto sections = Sections();
  std::map<std::string, std::string> codeByFile;
  for (const fs::path& file : ReadingSources()) codeByFile[file.string()] = ReadText(file);
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    const std::string word = plat::ToUtf8(row.typeWord);
    const std::string className = plat::ToUtf8(row.className);
    const auto section = sections.find(word);
    if (section == sections.end()) continue;  // reported above
    std::string bodies;
    for (const auto& [file, code] : codeByFile) bodies += MethodBodies(code, className);
    for (const std::string& name : ReadNames(bodies)) {
      EXPECT_TRUE(Names(section->second, name))
          << "the section of `" << word << "` does not name `" << name << "`, which "
          << className << " reads";
    }
  }
}

TEST(Reference, TheAttributeTableHoldsEveryAttributeAWordReads) {
  // The loader warns at every attribute outside its word's row: a row must hold all that the
  // word's class reads, and the reference must name all that a row holds.
  for (const WordAttributeRow& row : kWordAttributes) {
    EXPECT_TRUE(*row.typeWord == L'\0' || CCommandFactory::FindRow(row.typeWord) != nullptr)
        << "word_attributes.h has a row of the unknown word " << plat::ToUtf8(row.typeWord);
  }
  std::map<std::string, std::string> codeByFile;
  for (const fs::path& file : ReadingSources()) codeByFile[file.string()] = ReadText(file);
  for (const CommandFactoryRow& row : CCommandFactory::Table()) {
    const std::string word = plat::ToUtf8(row.typeWord);
    const KnownAttributeList* known =
        CCommandFactory::GetInstance()->KnownAttributes(row.typeWord);
    ASSERT_NE(known, nullptr) << "word_attributes.h has no row for " << word;
    std::string bodies;
    for (const auto& [file, code] : codeByFile)
      bodies += MethodBodies(code, plat::ToUtf8(row.className));
    for (std::string name : ReadNames(bodies)) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(FindKnownAttribute(*known, plat::FromUtf8(name)), nullptr)
          << "the row of " << word << " in word_attributes.h lacks " << name << ", which "
          << plat::ToUtf8(row.className) << " reads";
    }
    for (const KnownAttribute& attribute : *known) {
      EXPECT_TRUE(Names(Reference(), plat::ToUtf8(attribute.name)))
          << "docs/actions.md does not name `" << plat::ToUtf8(attribute.name) << "` of " << word;
    }
  }
}

TEST(Reference, NamesTheValuesAndChildElementsTheLoaderJudges) {
  // The loader warns at a value outside an attribute's list and at a child element outside
  // its word's rows: what it takes must be what the word's section says it takes.
  const auto sections = Sections();
  // A section names what it says, or what a word it refers to says ("as `findbitmap`").
  const auto named = [&](const std::string& text, std::string name) {
    // `variable1`, `variable2`, ... name variable3 as well.
    if (Names(text, name)) return true;
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (Names(text, name)) return true;
    for (const auto& [other, section] : sections) {
      if (text.find("`" + other + "`") != std::string::npos && Names(section, name)) return true;
    }
    return false;
  };
  const auto words = [](const wchar_t* text) {
    std::istringstream list(plat::ToUtf8(text));
    return std::vector<std::string>{std::istream_iterator<std::string>(list), {}};
  };
  for (const WordAttributeRow& row : kWordAttributes) {
    const std::string word = plat::ToUtf8(row.typeWord);
    const auto section = sections.find(word);
    for (const std::string& value : words(row.values)) {
      ASSERT_NE(section, sections.end()) << word;
      EXPECT_TRUE(named(section->second, value))
          << "the section of `" << word << "` does not name `" << value << "`, a value of "
          << plat::ToUtf8(row.name);
    }
  }
  for (const WordChildRow& row : kWordChildren) {
    const std::string word = plat::ToUtf8(row.typeWord);
    const auto section = sections.find(word);
    const std::string& text = section != sections.end() ? section->second : Reference();
    std::vector<std::string> names = words(row.children);
    for (const std::string& name : words(row.attributes))
      if (name != "*" && name.front() != '=') names.push_back(name);
    for (const std::string& name : names)
      EXPECT_TRUE(named(text, name))
          << "the section of `" << word << "` does not name `" << name << "` of its children";
  }
}

TEST(Reference, NamesEveryAttributeAndResultOfTheReadingCode) {
  // Also the readers that a class shares with others (bases, click parts, common attributes).
  for (const fs::path& file : ReadingSources()) {
    const std::string code = ReadText(file);
    for (const std::string& name : ReadNames(code))
      EXPECT_TRUE(Names(Reference(), name))
          << "docs/actions.md does not name `" << name << "`, read in " << file.filename();
    for (const std::string& name : CalledNames(code, {"WriteAttribute"}, true))
      EXPECT_TRUE(Names(Reference(), name))
          << "docs/actions.md does not name the result `" << name << "`, written in "
          << file.filename();
  }
}

/// One row of an attribute table of the reference: the attributes its first cell names and the
/// text of its default cell.
struct DefaultRow {
  int line = 0;
  std::string word;  // "" for the common step attributes
  std::vector<std::string> names;
  std::string cell;
};

/// The rows of the tables with a "default" column in the section of each script word and in
/// "Common step attributes".
std::vector<DefaultRow> DefaultRows() {
  std::vector<DefaultRow> rows;
  std::istringstream lines(Reference());
  std::string line;
  std::optional<std::string> word;
  std::vector<std::string> header;
  static const std::regex heading(R"(^### `([a-z]+)`)");
  auto cellsOf = [](const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t at = 1; at < row.size(); ++at) {
      if (row[at] != '|') {
        cell += row[at];
        continue;
      }
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    }
    return cells;
  };
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, heading)) {
      word = match[1].str();
    } else if (line.rfind("#", 0) == 0) {
      word = line.rfind("## Common step attributes", 0) == 0 ? std::optional<std::string>("")
                                                               : std::nullopt;
    }
    if (line.rfind("|", 0) != 0) {
      header.clear();
      continue;
    }
    const std::vector<std::string> cells = cellsOf(line);
    if (header.empty()) {
      header = cells;
      continue;
    }
    const auto column = std::find(header.begin(), header.end(), "default");
    if (!word || header[0] != "attribute" || column == header.end() ||
        cells[0].find_first_not_of("-") == std::string::npos)
      continue;
    DefaultRow row{number, *word, {}, cells[static_cast<size_t>(column - header.begin())]};
    for (const std::string& name : QuotedNames(cells[0]))
      if (cells[0].find("`" + name + "`") != std::string::npos) row.names.push_back(name);
    rows.push_back(row);
  }
  return rows;
}

/// What a default cell states: std::nullopt for none ("—") and for a default that is no one
/// value (words such as "the active sheet"); else the value: "empty ..." is the empty text,
/// a leading `value` or number is that value, a cell in double quotes is the text inside.
std::optional<std::string> StatedDefault(const std::string& cell) {
  std::smatch match;
  if (cell.rfind("empty", 0) == 0) return std::string();
  static const std::regex quoted(R"(^`([^`]*)`)"), number(R"(^(-?[0-9]+)\b)"), text(R"x(^"([^"]*)"$)x");
  if (std::regex_search(cell, match, quoted) || std::regex_search(cell, match, number) ||
      std::regex_search(cell, match, text))
    return match[1].str();
  return std::nullopt;
}

TEST(Reference, EveryDefaultOfTheAttributeTablesIsTheOneTheBuildReads) {
  // The attribute table (word_attributes.h) holds, for each attribute, the value its word's
  // class takes when the attribute is missing, read from the class; each default cell of the
  // reference must state that value, "—" or a description in words where the table has none.
  // A common attribute that a word's table names is the common row's (its own reading, as the
  // web actions' "id", is stated in the word's section without being checked here); a cell that
  // is empty refers to another word's table.
  const std::vector<DefaultRow> rows = DefaultRows();
  EXPECT_GT(rows.size(), 200u);
  for (const DefaultRow& row : rows) {
    if (row.cell.empty()) continue;
    const std::optional<std::string> stated = StatedDefault(row.cell);
    for (const std::string& name : row.names) {
      std::string key = name;
      if (!key.empty() && std::isdigit(static_cast<unsigned char>(key.back()))) {
        while (std::isdigit(static_cast<unsigned char>(key.back()))) key.pop_back();
        key += '#';
      }
      const WordAttributeRow* found = nullptr;
      bool common = false;
      for (const WordAttributeRow& attribute : kWordAttributes) {
        if (plat::ToUtf8(attribute.name) != key && plat::ToUtf8(attribute.name) != name) continue;
        if (plat::ToUtf8(attribute.typeWord) == row.word) found = &attribute;
        if (*attribute.typeWord == L'\0') common = true;
      }
      if (found == nullptr) {
        EXPECT_TRUE(common) << "docs/actions.md line " << row.line << ": `" << name << "` of "
                            << row.word << " is no attribute of word_attributes.h";
        continue;
      }
      const bool known = found->whenMissing != nullptr;
      const std::string value = known ? plat::ToUtf8(found->whenMissing) : std::string();
      if (!stated) {
        EXPECT_FALSE(known) << "docs/actions.md line " << row.line << ": `" << name << "` of "
                            << row.word << " states no value (\"" << row.cell
                            << "\"); word_attributes.h says \"" << value << "\"";
      } else if (!known) {
        ADD_FAILURE() << "docs/actions.md line " << row.line << ": `" << name << "` of " << row.word
                      << " is \"" << *stated << "\" when missing; word_attributes.h states no value";
      } else {
        EXPECT_EQ(*stated, value) << "docs/actions.md line " << row.line << ": the default of `"
                                  << name << "` of " << row.word;
      }
    }
  }
}

TEST(Reference, EveryExampleLoads) {
  static const std::regex block("```xml\n([\\s\\S]*?)```");
  const std::string& text = Reference();
  int examples = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
    std::string xml = (*it)[1].str();
    if (xml.find("<scenario") == std::string::npos)
      xml = "<scenario type=\"scenario\" name=\"example\">\n" + xml + "</scenario>\n";
    ++examples;
    SCOPED_TRACE(xml);
    CXmlParser parser;
    ASSERT_TRUE(parser.GetDocument().LoadXml(plat::FromUtf8(xml))) << "not well-formed XML";
    CScenarioCommandContainer scenario;
    CXmlParser::LoadWarnings().clear();
    kxtest::ExpectNoQelError(
        [&] { parser.AttachScenario(&scenario, parser.GetDocument().DocumentElement()); });
    for (const std::wstring& warning : CXmlParser::LoadWarnings())
      ADD_FAILURE() << "loads with a warning: " << plat::ToUtf8(warning);
  }
  EXPECT_GE(examples, static_cast<int>(CCommandFactory::Table().size()));
}

}  // namespace
