// The scenario check: loading as a run loads, and a look at the files the steps name.
#include "player/scenario_check.h"

#include <memory>
#include <set>

#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/play_scenario_command.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/scope_exit.h"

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
      m_problems.push_back(shown + L": " + error->GetErrorText());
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
      Check(CPlayScenarioCommand::ResolvePath(text, folder));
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
