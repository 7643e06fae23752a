// Playing another scenario file as one step.
#include "core/script/play_scenario_command.h"

#include "core/script/command_maker.h"
#include "core/script/set_variable_command.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "platform/base/scope_exit.h"

#include <memory>

namespace {

// "variable" followed by 1 to 10 in decimal without leading zeros.
bool IsParameterElementName(const std::wstring& name) {
  // The compare does not throw on a name shorter than the prefix, and a match proves the name long
  // enough for substr. The whole remainder must equal the number, so "variable1x" and "variable"
  // both fail.
  const std::wstring prefix = L"variable";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::wstring number = name.substr(prefix.size());
  for (int i = 1; i <= 10; ++i)
    if (number == std::to_wstring(i)) return true;
  return false;
}

// Puts the process-wide file name and the context's conditional flag back when it goes out of
// scope, however the play ends.
class PlayState {
 public:
  // Takes copies of both values, so later changes during the play do not reach them. The player
  // must not be null and must outlive this object.
  explicit PlayState(CPlayerContext* player)
      : m_player(player), m_fileName(g_currentScenarioFileName),
        m_inConditional(player->m_InConditional) {}
  ~PlayState() {
    g_currentScenarioFileName = m_fileName;
    m_player->m_InConditional = m_inConditional;
  }
  // A copy would put the values back a second time, at the end of its own scope.
  PlayState(const PlayState&) = delete;
  PlayState& operator=(const PlayState&) = delete;

 private:
  CPlayerContext* m_player;
  std::wstring m_fileName;
  bool m_inConditional;
};

}  // namespace

CPlayScenarioCommand::~CPlayScenarioCommand() { DeleteParameters(); }

// Both lists own their commands. Clearing them after the deletes lets this run again, on a reload
// and then in the destructor, without deleting anything twice.
void CPlayScenarioCommand::DeleteParameters() {
  for (CSetVariableCommand* parameter : m_TextParameters) delete parameter;
  m_TextParameters.clear();
  for (IQelCommand* parameter : m_ImageParameters) delete parameter;
  m_ImageParameters.clear();
}

std::wstring CPlayScenarioCommand::GetBalloonText() {
  return L"Play scenario " + GetFileNameFromPath(m_ShownFileName);
}

// Can be called again on the same step: the file name and both parameter lists are rebuilt. An
// empty filename throws before the old parameters are deleted. The shown name is the display twin
// of the expanded one, used wherever the name is written out.
void CPlayScenarioCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_FileName.clear();
  m_ShownFileName.clear();
  parser->GetAttribute(node, L"filename", m_FileName, false, true, &m_ShownFileName);
  if (m_FileName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Parameter filename is empty");
  }
  DeleteParameters();
  CLogManager* log = CLogManager::GetInstance();
  for (const xml::Node& child : node.Children()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (!IsParameterElementName(name)) continue;
    std::wstring variable;
    std::wstring type;
    // A parameter element lacking one of these attributes is passed over without a message, and
    // the remaining ones are still loaded.
    if (!parser->GetAttribute(child, L"variable", variable, true, true)) continue;
    if (!parser->GetAttribute(child, L"vartype", type, true, true)) continue;
    if (type == L"string") {
      std::wstring expression;
      // Read only to see that the attribute is there; the command loads the element for itself
      // below.
      if (!parser->GetAttribute(child, L"expression", expression, false, false)) continue;
      log->WriteString(L"String Variable: " + variable, kLogUltra);
      // Held by the smart pointer until the list takes it, so an exception while loading frees it.
      auto parameter = std::make_unique<CSetVariableCommand>();
      parameter->SetTypeWord(L"setvariable");
      parameter->LoadFromXml(parser, child);
      parameter->LoadParameters(parser, child);
      m_TextParameters.push_back(parameter.release());
    } else if (type == L"image") {
      std::wstring bitmap;
      parser->GetNodeText(bitmap, child);
      if (bitmap.empty()) continue;
      log->WriteString(L"Image Variable: " + variable, kLogUltra);
      // MakeCommand gives null for an unknown word or when no maker is installed. The cast of null
      // is null again, so that case ends in the same exception as a command of the wrong class.
      std::unique_ptr<IQelCommand> made(MakeCommand(L"setimgvar"));
      auto* parameter = dynamic_cast<ImageParameter*>(made.get());
      if (parameter == nullptr) {
        qel::Throw(CQelException::kResource,
                                L"image parameters need the set-image-variable action");
      }
      made->SetTypeWord(L"setimgvar");
      parameter->LoadAsParameter(parser, child);
      // The caller's name is fixed here, at load, not when the parameter is executed; it is empty
      // when there is no player or no current container.
      CPlayerContext* player = m_pPlayer;
      CScenarioCommandContainer* caller = player != nullptr ? player->GetCurrentContainer() : nullptr;
      const std::wstring callerName = caller != nullptr ? caller->m_BaseName : std::wstring();
      parameter->SetCallingScript(callerName);
      log->WriteString(L"Current Script : " + callerName, kLogUltra);
      m_ImageParameters.push_back(made.release());
    }
  }
}

// Tries the caller's folder, then a sibling folder named after the file. With "b.xml" called from
// "C:\s\a" it tries "C:\s\a\b.xml", then "C:\s\b\b.xml". When neither exists the first path is
// returned, so the caller must still expect the load to fail.
std::wstring CPlayScenarioCommand::ResolvePath(const std::wstring& fileName,
                                               const std::wstring& callerFolder) {
  // A name holding a backslash is used as written, without the caller's folder in front.
  const std::wstring path =
      fileName.find(L'\\') == std::wstring::npos ? callerFolder + L"\\" + fileName : fileName;
  if (PathExists(path)) return path;
  const size_t slash = LastPathSeparator(fileName);
  const std::wstring name =
      slash == std::wstring::npos || slash == 0 ? fileName : fileName.substr(slash + 1);
  // Drops the last four characters as the extension: "intro.xml" gives "intro".
  const std::wstring base = name.size() > 4 ? name.substr(0, name.size() - 4) : std::wstring();
  const size_t parentEnd = LastPathSeparator(callerFolder);
  const std::wstring parent =
      parentEnd == std::wstring::npos ? callerFolder : callerFolder.substr(0, parentEnd);
  const std::wstring candidate = parent + L"\\" + base + L"\\" + name;
  return PathExists(candidate) ? candidate : path;
}

// Parameters are executed first, while the caller is still the current container, then the nesting
// limit is checked, the scenario is played and finally this step's own children. The file name was
// expanded in LoadParameters, so the parameters set here do not change which file is played.
void CPlayScenarioCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  for (CSetVariableCommand* parameter : m_TextParameters) {
    parameter->Execute(player);
    log->WriteString(parameter->GetLogDescription(), kLogInfo);
  }
  CScenarioCommandContainer* caller = player->GetCurrentContainer();
  const std::wstring callerFolder = caller != nullptr ? caller->m_Folder : std::wstring();
  const std::wstring path = ResolvePath(m_FileName, callerFolder);
  if (!m_ImageParameters.empty()) {
    // An image parameter is an image of the called scenario: its file is located where that
    // scenario's own images are, from the called scenario's folder.
    CFileManager* files = CFileManager::GetInstance();
    // Keeps a copy of the folder and puts it back at the end of this block, also when a parameter
    // throws.
    const plat::ScopeExit restore(
        [files, kept = files->m_CurrentScenarioFolder] { files->m_CurrentScenarioFolder = kept; });
    const size_t slash = LastPathSeparator(path);
    if (slash != std::wstring::npos) files->m_CurrentScenarioFolder = path.substr(0, slash);
    for (IQelCommand* made : m_ImageParameters) {
      // Not null: LoadParameters stores only commands that passed this same cast.
      auto* parameter = dynamic_cast<ImageParameter*>(made);
      parameter->ExecuteParameter(player);
      log->WriteString(parameter->ParameterDescription(), kLogInfo);
    }
  }

  // A scenario that plays itself, directly or through others, would otherwise run until the
  // stack overflows and nothing of the run is kept.
  const int64_t limit = plat::Settings::Instance().GetPositive(
      plat::setting::kScenarioNestingLimit, plat::setting::kDefaultScenarioNestingLimit);
  // With a limit of 3, a call made while 2 scenarios are on the stack plays, and one made with 3
  // throws. The parameters have already been executed by then.
  if (static_cast<int64_t>(player->m_ScenarioStack.size()) >= limit) {
    qel::Throw(CQelException::kExecution,
                            L"Cannot play the scenario " + m_ShownFileName + L": " +
                                std::to_wstring(limit) +
                                L" scenarios are already playing one inside the other");
  }
  // Lives until Execute returns, so the child steps at the end also run before the caller's values
  // are put back.
  PlayState restore(player);
  g_currentScenarioFileName = GetFileNameFromPath(path);
  if (caller != nullptr && caller->m_PlayThroughHost) {
    std::wstring hostPath = path;
    player->PlayScenarioFile(hostPath);
  } else {
    std::wstring runFolder = GetFileBaseName(path);
    CScopedDirectory inRunFolder(runFolder, true);
    // The parser outlives the scenario it loaded: declared first, destroyed last.
    auto parser = std::make_unique<CXmlParser>();
    std::unique_ptr<CScenarioCommandContainer> called;
    try {
      called.reset(parser->LoadScenario(path));
    } catch (CQelException* error) {
      // The exception is caught by pointer and the same object is rethrown, so outer handlers see
      // the masked text. Errors raised later by ExecuteStep do not pass through here.
      MaskFileName(error);
      throw;
    }
    // Must come before ExecuteStep, so that the called scenario runs with the variable manager of
    // the player that called it.
    parser->SetVariableManager(player->m_pVariableManager);
    called->SetScenarioSection(ScenarioSection());
    called->m_DoNotCloseOpenedProcesses = 1;
    called->ExecuteStep(player);
    player->OnCommandExecuted(called.get());
  }
  // Reached after either way of playing, but not when the play threw.
  if (GetChildCount() > 0) Play(player);
}

// Replaces the expanded name in the error text by its display twin; equal names leave nothing to
// hide. The full path goes first: replacing the bare name earlier would break the match and leave
// the expanded folder in the text.
void CPlayScenarioCommand::MaskFileName(CQelException* error) const {
  if (m_ShownFileName == m_FileName) return;
  // The loader names the file as it found it: whole, by its name, or lower-cased.
  const std::wstring name = GetFileNameFromPath(m_FileName);
  const std::wstring shownName = GetFileNameFromPath(m_ShownFileName);
  const std::pair<std::wstring, std::wstring> forms[] = {
      {m_FileName, m_ShownFileName},
      {name, shownName},
      {plat::ToLowerAscii(name), plat::ToLowerAscii(shownName)},
  };
  std::wstring& text = error->m_ErrorText;
  for (const auto& [plain, shown] : forms) {
    // An empty text matches at every position, so the loop below would not end.
    if (plain.empty()) continue;
    // The search goes on behind the inserted text. Otherwise a shown name that contains the plain
    // one, such as "aa.xml" for "a.xml", would be found again forever.
    for (size_t at = text.find(plain); at != std::wstring::npos;
         at = text.find(plain, at + shown.size())) {
      text.replace(at, plain.size(), shown);
    }
  }
}

// The base class loads first, so a missing filename is reported before a missing section, and the
// section name is then still the old one.
void CPlayScenarioSectionCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  CPlayScenarioCommand::LoadParameters(parser, node);
  m_SectionName.clear();
  parser->GetAttribute(node, L"section", m_SectionName, true, false);
  if (m_SectionName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"No Scenario Section Name was defined to be played");
  }
}

void CPlayScenarioSectionCommand::Execute(CPlayerContext* player) {
  // The previous section comes back however the play ends, so steps after this one are not limited
  // to the section named here.
  const plat::ScopeExit restore(
      [player, kept = player->m_SectionToPlay] { player->m_SectionToPlay = kept; });
  // Set before the base class runs, so it holds for the parameters, the called scenario and the
  // child steps alike. An empty name leaves the player's current section in force.
  if (!m_SectionName.empty()) player->m_SectionToPlay = m_SectionName;
  CPlayScenarioCommand::Execute(player);
}

std::wstring CPlayScenarioSectionCommand::GetLogDescription() {
  std::wstring text = CPlayScenarioCommand::GetLogDescription();
  if (!m_SectionName.empty()) text += L" > " + m_SectionName;
  return text;
}

// For the file "b.xml" and the section "login" this gives "Play scenario b.xml > login".
std::wstring CPlayScenarioSectionCommand::GetBalloonText() {
  std::wstring text = CPlayScenarioCommand::GetBalloonText();
  if (!m_SectionName.empty()) text += L" > " + m_SectionName;
  return text;
}
