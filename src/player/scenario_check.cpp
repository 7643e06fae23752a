// The scenario check: loading as a run loads, and a look at the files the steps name.
#include "player/scenario_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/data/csv_dataset.h"
#include "core/script/command_maker.h"
#include "core/script/play_scenario_command.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/scope_exit.h"
#include "platform/base/text_codec.h"
#include "platform/xml/xml.h"

namespace {

class ScenarioChecker {
 public:
  explicit ScenarioChecker(CPlayerContext* player) : m_player(player) {}

  void Check(const std::wstring& path) {
    if (!m_seen.insert(plat::ToLowerAscii(path)).second) return;
    const std::wstring shown = NativeForm(path);
    CXmlParser parser;
    parser.SetVariableManager(m_player->GetVariableManager());
    parser.SetChecksOnly(true);
    CXmlParser::LoadWarnings().clear();
    std::unique_ptr<CScenarioCommandContainer> scenario;
    try {
      scenario.reset(parser.LoadScenario(path));
    } catch (CQelException* error) {
      std::wstring text = error->GetErrorText();
      // A file that does not parse: the parser's reason and where, as the run's log has them.
      const xml::ParseError& why = parser.GetDocument().GetParseError();
      if (why.errorCode != 0 && !why.reason.empty())
        text += L": " + why.reason + L" (line " + std::to_wstring(why.line) + L", column " +
                std::to_wstring(why.linePos) + L")";
      m_problems.push_back(shown + L": " + text);
      DeleteQelException(error);
    }
    // Taken before a played scenario is loaded, which starts a list of its own.
    const std::vector<std::wstring> warnings = CXmlParser::LoadWarnings();
    CXmlParser::LoadWarnings().clear();
    for (const std::wstring& warning : warnings) m_problems.push_back(shown + L": " + warning);
    if (!scenario) return;
    // The data files are looked up from the scenario's folder, as while it plays.
    CFileManager* files = CFileManager::GetInstance();
    const plat::ScopeExit restore(
        [files, kept = files->m_CurrentScenarioFolder] { files->m_CurrentScenarioFolder = kept; });
    files->m_CurrentScenarioFolder = scenario->m_Folder;
    const xml::Node root = parser.GetDocument().DocumentElement();
    CheckElement(parser, root, scenario->m_Folder, shown);
    Walk(parser, root, scenario->m_Folder, shown);
    CheckLabels(parser, root, shown);
    CheckColumns(parser, root, shown);
  }

  std::vector<std::wstring> TakeProblems() { return std::move(m_problems); }

 private:
  // The attribute's text as written, when it names no variable.
  static bool FixedText(const xml::Node& element, const wchar_t* name, std::wstring& text) {
    const xml::Node attribute = element.FindAttributeExactOrFolded(name);
    if (!attribute) return false;
    text = attribute.Value();
    return !text.empty() && text.find(L'%') == std::wstring::npos;
  }

  void Walk(CXmlParser& parser, const xml::Node& element, const std::wstring& folder,
            const std::wstring& shown) {
    for (xml::Node child = element.FirstChild(); child; child = child.NextSibling()) {
      if (child.Type() != xml::NodeType::Element) continue;
      CheckElement(parser, child, folder, shown);
      Walk(parser, child, folder, shown);
    }
  }

  void CheckElement(CXmlParser& parser, const xml::Node& element, const std::wstring& folder,
                    const std::wstring& shown) {
    const xml::Node typeAttribute = element.FindAttributeExactOrFolded(L"type");
    if (!typeAttribute) return;
    const std::wstring type = plat::ToLowerAscii(typeAttribute.Value());
    std::wstring text;
    if ((type == L"playscenario" || type == L"playscenariosection") &&
        FixedText(element, L"filename", text)) {
      const std::wstring played = CPlayScenarioCommand::ResolvePath(text, folder);
      Check(played);
      CheckParameters(parser, element, played, shown);
    }
    for (const wchar_t* name : {L"csvfilename", L"excelfilename"}) {
      if (FixedText(element, name, text)) Locate(parser, element, text, shown);
    }
    if (type == L"setupexcel" && FixedText(element, L"filename", text)) {
      Locate(parser, element, text, shown);
    }
  }

  void Locate(CXmlParser& parser, const xml::Node& element, std::wstring path,
              const std::wstring& shown) {
    try {
      CFileManager::GetInstance()->LocateFile(path);
    } catch (CQelException* error) {
      m_problems.push_back(shown + L": " + error->GetErrorText() + parser.WhereText(element));
      DeleteQelException(error);
    }
  }

  // ---- jumps ----

  // A jump to a label no step of the file defines fails the run only after the steps between
  // have run; labels are told apart by their case.
  void CheckLabels(CXmlParser& parser, const xml::Node& root, const std::wstring& shown) {
    std::vector<xml::Node> jumps;
    std::vector<std::wstring> labels;
    bool fixed = true;
    ForEachStep(root, [&](const xml::Node& element, const std::wstring& type) {
      if (type == L"label") {
        const xml::Node attribute = element.FindAttributeExactOrFolded(L"label");
        if (attribute && attribute.Value().find(L'%') != std::wstring::npos) fixed = false;
        if (attribute) labels.push_back(attribute.Value());
      } else if (type == L"skipto") {
        jumps.push_back(element);
      }
    });
    if (!fixed) return;  // a label named by a variable may be any
    const std::vector<std::wstring_view> known(labels.begin(), labels.end());
    for (const xml::Node& jump : jumps) {
      std::wstring label;
      if (!FixedText(jump, L"label", label) || label == L"Next Action" || label == L"Previous Action")
        continue;
      if (std::find(labels.begin(), labels.end(), label) != labels.end()) continue;
      m_problems.push_back(shown + L": skipto to the label " + label +
                           L", which no step of its file defines" + parser.WhereText(jump) +
                           Closest(L"; the closest label: ", label, known));
    }
  }

  // ---- parameters of a played scenario ----

  // A parameter the played scenario never reads sets a variable nothing uses, and the one it
  // does read keeps its old value.
  void CheckParameters(CXmlParser& parser, const xml::Node& element, const std::wstring& played,
                       const std::wstring& shown) {
    std::set<std::wstring> reads;
    std::set<std::wstring> visited;
    if (!ReadsOf(played, reads, visited)) return;
    const std::vector<std::wstring_view> known(reads.begin(), reads.end());
    for (const xml::Node& child : element.Children()) {
      if (child.Type() != xml::NodeType::Element || child.Name().rfind(L"variable", 0) != 0) continue;
      std::wstring name;
      if (!FixedText(child, L"variable", name) || reads.count(name) != 0) continue;
      m_problems.push_back(shown + L": parameter " + name + L" of playscenario is never read by " +
                           plat::AfterLastBackslash(played) + parser.WhereText(element) +
                           Closest(L"; the closest it reads: ", name, known));
    }
  }

  // The variable names the file and the files it plays by a fixed name read: every %name% of
  // their attributes and texts, and the names their steps take as a variable to work on. False
  // when that cannot be known: a file that does not load, or one played by a name made of
  // variables.
  static bool ReadsOf(const std::wstring& path, std::set<std::wstring>& reads,
                      std::set<std::wstring>& visited) {
    if (!visited.insert(plat::ToLowerAscii(path)).second) return true;
    xml::Document document;
    if (!document.Load(path)) return false;
    const xml::Node root = document.DocumentElement();
    if (!root) return false;
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') == std::wstring::npos
                                                   ? 0
                                                   : path.find_last_of(L'\\'));
    bool known = true;
    WalkAll(root, [&](const xml::Node& node) {
      if (node.Type() != xml::NodeType::Element) {
        References(node.Value(), reads);
        return;
      }
      for (const xml::Node& attribute : node.Attributes()) {
        const std::wstring value = attribute.Value();
        References(value, reads);
        if (IsVariableAttribute(plat::ToLowerAscii(attribute.Name()))) reads.insert(value);
      }
      const xml::Node type = node.FindAttributeExactOrFolded(L"type");
      if (!type) return;
      const std::wstring word = plat::ToLowerAscii(type.Value());
      if (word != L"playscenario" && word != L"playscenariosection") return;
      std::wstring file;
      if (!FixedText(node, L"filename", file)) {
        known = false;
        return;
      }
      if (known && !ReadsOf(CPlayScenarioCommand::ResolvePath(file, folder), reads, visited))
        known = false;
    });
    return known;
  }

  // ---- columns of a block's data set ----

  struct Columns {
    bool known = true;  // false: a data set named by a variable, whose columns may be any
    std::set<std::wstring> names;
    std::wstring file;  // the innermost fixed data set's file, as written
  };

  // A %name% inside a block whose CSV data set has no such column is the empty text (with a
  // warning at the step) instead of the line's value; said only where a column is close to it
  // and no step sets a variable of that name, as a name that is nowhere near a column names a
  // variable of its own.
  void CheckColumns(CXmlParser& parser, const xml::Node& root, const std::wstring& shown) {
    bool seeks = false;
    std::set<std::wstring> assigned;
    WalkAll(root, [&](const xml::Node& node) {
      if (node.Type() != xml::NodeType::Element) return;
      const xml::Node type = node.FindAttributeExactOrFolded(L"type");
      if (type && plat::ToLowerAscii(type.Value()) == L"seekcsv") seeks = true;
      for (const xml::Node& attribute : node.Attributes()) {
        const std::wstring value = attribute.Value();
        if (IsVariableAttribute(plat::ToLowerAscii(attribute.Name()))) assigned.insert(value);
        Patterns(value, assigned);
      }
    });
    if (seeks) return;  // a sought line's columns are seen by the steps after it
    Columns outer;
    ReadHeader(L"_Global_Vars.csv", outer.names);  // the global data set is seen everywhere
    std::set<std::wstring> warned;
    CheckColumnsIn(parser, root, outer, assigned, warned, shown);
  }

  void CheckColumnsIn(CXmlParser& parser, const xml::Node& element, Columns columns,
                      const std::set<std::wstring>& assigned, std::set<std::wstring>& warned,
                      const std::wstring& shown) {
    if (const xml::Node csv = element.FindAttributeExactOrFolded(L"csvfilename"); csv) {
      std::wstring file = csv.Value();
      std::set<std::wstring> names;
      if (file.find(L'%') != std::wstring::npos || !ReadHeader(file, names)) {
        columns.known = false;
      } else if (!file.empty()) {
        columns.names.insert(names.begin(), names.end());
        columns.file = file;
      }
    }
    for (xml::Node child = element.FirstChild(); child; child = child.NextSibling()) {
      if (child.Type() != xml::NodeType::Element) continue;
      if (columns.known && !columns.file.empty() && !child.FindAttributeExactOrFolded(L"csvfilename")) {
        for (const xml::Node& attribute : child.Attributes())
          CheckReferences(parser, child, attribute.Value(), columns, assigned, warned, shown);
      }
      CheckColumnsIn(parser, child, columns, assigned, warned, shown);
    }
  }

  void CheckReferences(CXmlParser& parser, const xml::Node& step, const std::wstring& text,
                       const Columns& columns, const std::set<std::wstring>& assigned,
                       std::set<std::wstring>& warned, const std::wstring& shown) {
    std::set<std::wstring> names;
    References(text, names);
    for (const std::wstring& name : names) {
      // A short name is a few edits from too many others to be told a slip.
      if (name.size() < 3 || columns.names.count(name) != 0 || assigned.count(name) != 0 ||
          name.front() == L'_' ||
          name.find_first_of(L":[.") != std::wstring::npos ||
          m_player->GetVariableManager()->FindVariable(name) != nullptr)
        continue;
      const std::vector<std::wstring_view> known(columns.names.begin(), columns.names.end());
      const std::wstring closest = Closest(L"; the closest column: ", name, known);
      if (closest.empty() || !warned.insert(columns.file + L"|" + name).second) continue;
      m_problems.push_back(shown + L": %" + name + L"% is no column of the CSV data set " +
                           columns.file + L" of its block" + parser.WhereText(step) + closest);
    }
  }

  // The column names of the CSV file's header line, the file found as a run finds it. False
  // when it cannot be found or read.
  static bool ReadHeader(std::wstring file, std::set<std::wstring>& names) {
    try {
      CFileManager::GetInstance()->LocateFile(file);
    } catch (CQelException* error) {
      DeleteQelException(error);
      return false;
    }
    std::ifstream in(plat::ToNativePath(file), std::ios::binary);
    std::string line;
    while (in && line.find_first_not_of("\r") == std::string::npos) std::getline(in, line);
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '\xFF' || line[0] == '\xFE') return false;  // UTF-16: not read here
    std::vector<std::wstring> cells;
    ParseCsvLine(plat::FromUtf8(line), cells);
    names.insert(cells.begin(), cells.end());
    return true;
  }

  // ---- shared ----

  // The lead-in followed by the candidates closest to the name ("; the closest label: a, b");
  // empty when none is close.
  static std::wstring Closest(const wchar_t* leadIn, const std::wstring& name,
                              const std::vector<std::wstring_view>& candidates) {
    const std::vector<std::wstring> closest = ClosestOf(name, candidates);
    if (closest.empty()) return L"";
    std::wstring text = leadIn;
    for (size_t i = 0; i < closest.size(); ++i) text += (i > 0 ? L", " : L"") + closest[i];
    return text;
  }

  // The attributes that name a variable a step works on or writes, without "%".
  static bool IsVariableAttribute(const std::wstring& name) {
    return name == L"variable" || name == L"statusvariable" || name == L"tmpvar" ||
           name == L"listvar" || name == L"xvar" || name == L"yvar" || name == L"coordvars";
  }

  // Every NAME of "%NAME%" in the text.
  static void References(const std::wstring& text, std::set<std::wstring>& names) {
    Enclosed(text, L'%', names);
  }

  // Every NAME of "#NAME#": the fields a pattern assigns.
  static void Patterns(const std::wstring& text, std::set<std::wstring>& names) {
    Enclosed(text, L'#', names);
  }

  static void Enclosed(const std::wstring& text, wchar_t mark, std::set<std::wstring>& names) {
    for (size_t open = text.find(mark); open != std::wstring::npos;) {
      const size_t close = text.find(mark, open + 1);
      if (close == std::wstring::npos) break;
      if (close > open + 1) names.insert(text.substr(open + 1, close - open - 1));
      open = text.find(mark, close + 1);
    }
  }

  template <class F>
  static void WalkAll(const xml::Node& node, F&& f) {
    f(node);
    for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
      if (child.Type() == xml::NodeType::Element || child.Type() == xml::NodeType::Text)
        WalkAll(child, f);
    }
  }

  // f(element, lower-case type word) for every element that has a type.
  template <class F>
  static void ForEachStep(const xml::Node& root, F&& f) {
    WalkAll(root, [&](const xml::Node& node) {
      if (node.Type() != xml::NodeType::Element) return;
      const xml::Node type = node.FindAttributeExactOrFolded(L"type");
      if (type) f(node, plat::ToLowerAscii(type.Value()));
    });
  }

  CPlayerContext* m_player;
  std::set<std::wstring> m_seen;
  std::vector<std::wstring> m_problems;
};

}  // namespace

std::vector<std::wstring> CheckScenario(const std::wstring& path, CPlayerContext* player) {
  ScenarioChecker checker(player);
  checker.Check(path);
  return checker.TakeProblems();
}
