// The scenario root: loading, settings and one play of a scenario with every way out.
#include "core/script/scenario_command_container.h"

#include "core/desk/anchor.h"
#include "core/data/csv_dataset.h"
#include "core/data/csv_manager.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/system_helpers.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/desktop/desktop.h"
#include "platform/base/scope_exit.h"

#include <memory>
#include <optional>

namespace {

// The desktop has no colour-depth query of its own: it always shows 32 bits per pixel.
constexpr int32_t kScreenColorDepth = 32;
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// Falls back to 16962 when the registry value cannot be read. That differs from the 0, 1 and 2
// that CheckVisualSettings compares with, so an unreadable value counts as changed wherever the
// scenario recorded an orientation or type.
int32_t ReadDesktopNumber(const wchar_t* name) {
  uint32_t value = 16962;
  // The fallback is assigned again because a failed read may have left something else in the
  // variable.
  if (!ReadRegistryDword(L"HKEY_CURRENT_USER", kDesktopKey, name, value)) value = 16962;
  return static_cast<int32_t>(value);
}

}  // namespace

CScenarioCommandContainer::CScenarioCommandContainer() {
  SetTypeWord(L"scenario");
}

// The map holds raw pointers that LoadFromXml released from their unique_ptr, so the scenario owns
// the named blocks and frees them here. The data-set manager comes from GetInstance and is not
// freed.
CScenarioCommandContainer::~CScenarioCommandContainer() {
  FreeAnchors(m_Anchors);
  for (auto& [name, block] : m_NamedBlocks) delete block;
}

CCsvManager* CScenarioCommandContainer::GetDataSetManager() {
  // Looked up on first use with the file name of that moment and then kept; a later change of
  // m_FileName does not lead to another manager.
  if (m_pDataSetManager == nullptr) m_pDataSetManager = CCsvManager::GetInstance(m_FileName);
  return m_pDataSetManager;
}

CAnchor* CScenarioCommandContainer::GetCurrentAnchor() { return CurrentAnchorOf(m_Anchors); }
void CScenarioCommandContainer::PopAnchor() { PopAnchorOf(m_Anchors); }

// Positions are loaded before the base class reads the node, and the run folder stays current
// until the method returns. The loop then goes over the same children again for the two kinds the
// scenario keeps itself: named blocks and the error message template.
void CScenarioCommandContainer::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  const std::wstring positionFile = m_BaseName + L"_csv.xml";
  // A scenario loaded only to be checked makes no run folder and reads no positions.
  std::optional<CScopedDirectory> inRunFolder;
  if (!parser->ChecksOnly()) {
    // A copy goes to the directory guard, so m_BaseName, from which the position file and log
    // texts are built, cannot be altered by it.
    std::wstring runFolder = m_BaseName;
    inRunFolder.emplace(runFolder, true);
    // A scenario that was not read from a file has no data-set manager and no positions.
    if (!m_FileName.empty()) GetDataSetManager()->LoadPositions(positionFile);
  }
  CBlockCommandContainer::LoadFromXml(parser, node);
  std::wstring name;
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    parser->GetNodeName(child, name);
    if (name == L"commandcontainer") {
      std::unique_ptr<IQelCommand> block(parser->CreateCommand(child));
      const std::wstring blockName = block->GetName();
      if (blockName.empty()) continue;  // kept nowhere, so freed here
      // Tested before storing, because operator[] would overwrite the first block's pointer and
      // nothing would free that block. When this throws, the unique_ptr still owns the second
      // block and frees it.
      if (m_NamedBlocks.count(blockName) != 0) {
        qel::Throw(CQelException::kResource,
                                L"block with same name " + blockName + L" already found");
      }
      m_NamedBlocks[blockName] = block.release();
    } else if (name == L"errormessage") {
      parser->GetAttribute(child, L"message", m_ErrorMessageTemplate, false, false);
    }
  }
}

void CScenarioCommandContainer::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"colordepth", m_ColorDepth);
  parser->GetIntAttribute(node, L"screenwidth", m_ScreenWidth);
  parser->GetIntAttribute(node, L"screenheight", m_ScreenHeight);
  parser->GetAttribute(node, L"fontsmoothing", m_FontSmoothing, false, true);
  parser->GetIntAttribute(node, L"fontsmoothinggamma", m_FontSmoothingGamma);
  parser->GetAttribute(node, L"fontsmoothingorientation", m_FontSmoothingOrientation, false, true);
  parser->GetAttribute(node, L"fontsmoothingtype", m_FontSmoothingType, false, true);
  parser->GetIntAttribute(node, L"lockinput", m_LockInput);
  CBlockCommandContainer::LoadParameters(parser, node);
  parser->GetIntAttribute(node, L"maxexecutiontime", m_MaxExecutionTime);
  parser->GetIntAttribute(node, L"errorsize", m_ErrorSize);
  parser->GetIntAttribute(node, L"savefailedimages", m_SaveFailedImagesSetting);
  parser->GetIntAttribute(node, L"imgtolerance", m_ImageTolerance);
  parser->GetAttribute(node, L"scenariotype", m_ScenarioType, false, true);
  // Set before the attribute is read. With 1 the started processes stay open, since
  // CloseStartedProcesses goes on only at 0.
  m_DoNotCloseOpenedProcesses = 1;
  parser->GetIntAttribute(node, L"donotcloseopenedprocesses", m_DoNotCloseOpenedProcesses);
  int32_t balloon = 0;
  std::wstring balloonText;
  const bool hasBalloon = parser->GetAttribute(node, L"balloon", balloonText, false, true);
  if (hasBalloon) parser->GetIntAttribute(node, L"balloon", balloon);
  // Exactly 1 in the attribute gives 2; a missing attribute or another number gives 1. The result
  // is never 0, because EnterStack takes a 0 in the player's balloon mode to mean that no scenario
  // has chosen yet.
  m_BalloonSetting = hasBalloon && balloon == 1 ? 2 : 1;
  m_UnderAuthoringApp = 0;
  parser->GetIntAttribute(node, L"ts", m_UnderAuthoringApp);
  parser->GetAttribute(node, L"objid", m_ObjId, false, true);
  // Cleared first so that no name from an earlier load can remain; the modification date below is
  // treated alike.
  m_ProjectName.clear();
  parser->GetAttribute(node, L"projectname", m_ProjectName, false, true);
  m_LastModifiedDate.clear();
  parser->GetAttribute(node, L"lastmodifieddate", m_LastModifiedDate, false, true);
  int32_t useCv = 0;
  std::wstring useCvText;
  const bool hasUseCv = parser->GetAttribute(node, L"usecv", useCvText, false, true);
  if (hasUseCv) parser->GetIntAttribute(node, L"usecv", useCv);
  // A number other than 1 counts as off: 2 gives 0, not 2.
  m_UseCv = hasUseCv && useCv == 1 ? 1 : 0;
}

std::wstring CScenarioCommandContainer::GetLogDescription() {
  std::wstring text;
  WriteLogDescription(text);
  return text;
}

// For "Login.xml" the result is "SCENARIO Login", and "a.b.xml" gives "SCENARIO a.b". Without a
// dot rfind returns npos, which append takes as "up to the end", so the whole name is written. The
// caller's string is overwritten, not extended.
void CScenarioCommandContainer::WriteLogDescription(std::wstring& out) {
  using namespace std::string_view_literals;
  // The base name without its extension.
  out.assign(L"SCENARIO "sv).append(m_BaseName, 0, m_BaseName.rfind(L'.'));
}

// Works on the path text alone and does not touch the disk. Folder "C:\Robots\Work" with project
// "Shop" gives "C:\Robots\Shop\"; folder "C:\Robots\Login" gives "C:\Robots\Login\..\". An empty
// result tells EnterStack to leave the project folder as it is.
std::wstring CScenarioCommandContainer::GetProjectFolder() {
  if (m_Folder.empty() || m_ProjectName.empty()) return {};
  const size_t work = m_Folder.rfind(L"\\Work");
  // The 5 is the length of "\Work", so the match must end the path: in "C:\Workshop" it is found
  // at 2, but 2 + 5 is not 11. Something must also stand before it. The comparison is
  // case-sensitive.
  if (work != std::wstring::npos && work > 0 && work + 5 == m_Folder.size())
    return m_Folder.substr(0, work) + L"\\" + m_ProjectName + L"\\";
  return m_Folder + L"\\..\\";
}

// Compares the settings stored with the scenario with those of the present desktop and describes
// the differences in words. A stored size or depth of 0 or less, a gamma of 0 and an unknown or
// empty word are not checked. StartRun just logs the result, so a difference does not stop the
// run.
void CScenarioCommandContainer::CheckVisualSettings(std::wstring& changes) {
  changes.clear();
  plat::Desktop& desktop = plat::GetDesktop();
  const int32_t width = desktop.ScreenWidth();
  const int32_t height = desktop.ScreenHeight();
  std::wstring smoothing;
  ReadRegistryString(L"HKEY_CURRENT_USER", kDesktopKey, L"FontSmoothing", smoothing);
  const int32_t type = ReadDesktopNumber(L"FontSmoothingType");
  const int32_t gamma = ReadDesktopNumber(L"FontSmoothingGamma");
  const int32_t orientation = ReadDesktopNumber(L"FontSmoothingOrientation");
  auto n = [](int32_t v) { return std::to_wstring(v); };
  if (m_ScreenWidth > 0 && m_ScreenWidth != width)
    changes += L"screen width was " + n(m_ScreenWidth) + L" now " + n(width);
  if (m_ScreenHeight > 0 && m_ScreenHeight != height)
    changes += L",screen height was " + n(m_ScreenHeight) + L" now " + n(height);
  if (m_ColorDepth > 0 && m_ColorDepth != kScreenColorDepth)
    changes += L",color depth changed from " + n(m_ColorDepth) + L" to " + n(kScreenColorDepth);
  // The registry keeps this one as text. A value of "1" is reported for a scenario stored with
  // "On" as well as for one stored with "Off".
  if (m_FontSmoothing == L"On" && smoothing != L"2")
    changes += L",font smoothing was on but now is not";
  else if (m_FontSmoothing == L"Off" && smoothing != L"0")
    changes += L",font smoothing was off but now is not";
  if (m_FontSmoothingOrientation == L"BGR" && orientation != 0)
    changes += L",font smoothing orientation was BGR but now is not";
  else if (m_FontSmoothingOrientation == L"RGB" && orientation != 1)
    changes += L",font smoothing orientation was RGB but now is not";
  if (m_FontSmoothingType == L"ClearType" && type != 2)
    changes += L",font smoothing type was ClearType but now is not";
  else if (m_FontSmoothingType == L"Basic" && type != 1)
    changes += L",font smoothing type was Basic but now is not";
  if (m_FontSmoothingGamma != 0 && m_FontSmoothingGamma != gamma)
    changes += L",font smoothing gamma was " + n(m_FontSmoothingGamma) + L" now " + n(gamma);
}

// Fills the player's messages and the error's report text from the scenario's template.
// EndInFailure calls it for the main error first and then for the nested ones, and that order
// decides which message lands where.
void CScenarioCommandContainer::FormatErrorMessage(CQelException* error, CPlayerContext* player) {
  CVariableManager* variables = player->m_pVariableManager;
  std::map<std::wstring, std::wstring> values;
  error->GetErrorVariables(values);
  // The error's values become variables before the template is expanded, so that the template can
  // refer to them. Values from a previous call are replaced where the names agree.
  if (variables != nullptr)
    for (const auto& [name, value] : values) variables->SetStringVariable(name, value, L"script");
  std::wstring message = m_ErrorMessageTemplate;
  if (m_pParser != nullptr) m_pParser->ExpandVariables(message, true);
  // The first non-empty message stays in m_ErrorMessage and later ones go to m_NestedErrorMessage,
  // each replacing the one before. If an inner scenario has already filled the first, this
  // scenario's message goes to the second.
  if (player->m_ErrorMessage.empty())
    player->m_ErrorMessage = message;
  else
    player->m_NestedErrorMessage = message;
  // Here the error's own text takes the main place, even when it is empty, and the template's
  // message moves to the nested one. The report text is replaced only by a non-empty text.
  if (error->m_UseMessageAsIs != 0) {
    player->m_NestedErrorMessage = message;
    player->m_ErrorMessage = error->GetErrorText();
    if (!error->GetErrorText().empty()) error->m_ReportMessage = error->GetErrorText();
  } else if (!message.empty()) {
    error->m_ReportMessage = message;
  }
}

// The file name is relative, so the run folder that Execute opened must still be current.
// EndInSuccess passes true, which turns a failed save into a failed scenario; EndInFailure passes
// false, which leaves it at the log entries.
void CScenarioCommandContainer::SaveDataSets(bool wrapFailure) {
  CLogManager* log = CLogManager::GetInstance();
  const std::wstring file = m_BaseName + L"_csv.xml";
  if (CLogManager::WillWrite(kLogUltra)) log->WriteString(L"Saving: " + file, kLogUltra);
  try {
    GetDataSetManager()->SavePositions(file);
  } catch (CQelException* error) {
    const std::wstring text = L"Failed to save file: " + file + L" and current folder is: " +
                              NativeForm(CFileManager::GetInstance()->GetMyCurrentDirectory());
    log->WriteString(text, kLogAlways);
    log->WriteString(L"  " + error->ToString(), kLogAlways);
    // Errors are thrown as pointers and belong to whoever catches them. This one is freed after
    // its text has been logged and before a new one is thrown.
    DeleteQelException(error);
    // In the failure path the original error stays the one that is passed on.
    if (wrapFailure) qel::Throw(CQelException::kSystem, text);
  }
}

void CScenarioCommandContainer::CloseStartedProcesses(CPlayerContext* player) {
  // Both values must be 0. The -1 of an undecided run has been replaced by TakeRunSettings before
  // this point.
  if (player->m_InteractiveRun != 0 || m_DoNotCloseOpenedProcesses != 0) return;
  CLogManager::GetInstance()->WriteString(
      L"Close all processes for Scenario: \"" + m_BaseName + L"\"", kLogInfo);
  player->CloseStartedProcesses();
}

void CScenarioCommandContainer::Execute(CPlayerContext* player) {
  m_pContext = player;
  // A label left from an earlier play would make EndInSuccess report a goto without a target.
  player->m_PendingLabel.clear();
  player->m_ExhaustedLabels.clear();

  // The scenario's clean-up: the input lock it took is released and the scenario leaves the
  // stack on every way out, also for errors that are not the player's own type (a COM error,
  // any standard exception, memory exhausted), which pass on without the handling below.
  RunHold hold;
  // ReleaseInput and LeaveStack clear their mark in hold before they act, so running them again
  // after the normal end or after EndsHere does nothing. The hold is declared before this guard
  // and thus outlives it.
  const plat::ScopeExit cleanUp([this, player, &hold] {
    ReleaseInput(player, hold);
    LeaveStack(player, hold);
  });
  // Outside the handling: a failure is ended (its data sets saved) in the run folder.
  std::unique_ptr<CScopedDirectory> runFolder;

  try {
    TakeRunSettings(player);
    EnterStack(player, hold);
    std::wstring folder = m_BaseName;
    runFolder = std::make_unique<CScopedDirectory>(folder, true);
    StartRun(player, hold);
    // The block runs once the scenario is on the stack, the run folder is current and the input
    // lock has been dealt with. EndInSuccess must come before LeaveStack, as it recognises the
    // outermost scenario by a stack size of 1.
    ExecuteBlock(player);
    EndInSuccess(player);
    ReleaseInput(player, hold);
    LeaveStack(player, hold);
  } catch (CQelException* error) {
    if (EndsHere(error, player, hold)) return;
    // On false EndsHere has not freed the error, so the same pointer goes on to the caller
    // together with the scenario path and report text added to it.
    throw;
  }
}

void CScenarioCommandContainer::TakeRunSettings(CPlayerContext* player) {
  // The -1 stands for undecided: the first scenario that finds it settles the kind of run, and
  // nested scenarios keep that choice.
  if (player->m_InteractiveRun == -1) player->m_InteractiveRun = m_UnderAuthoringApp;
  player->m_UseOpenCv = m_UseCv;
  player->m_SaveFailedImages = m_SaveFailedImagesSetting > 0;
  // A size of 0 or less leaves the player's present value in force.
  if (m_ErrorSize > 0) player->m_ErrorImageSize = m_ErrorSize;

  if (m_CsvAccess == L"reset") ResetDataSets();
}

void CScenarioCommandContainer::EnterStack(CPlayerContext* player, RunHold& hold) {
  CFileManager* files = CFileManager::GetInstance();
  // Only an outermost scenario starts with an empty list. Nested ones share it, so their open
  // transactions are still there when the outermost one reports them.
  if (player->m_ScenarioStack.empty()) player->m_OpenTransactions.clear();
  player->m_ScenarioStack.push_back(this);
  // Marked directly after the push, so that an exception from the lines below still takes the
  // scenario off the stack.
  hold.pushed = true;
  files->m_CurrentScenarioFolder = m_Folder;
  if (player->m_InteractiveRun != 0) {
    const std::wstring project = GetProjectFolder();
    if (!project.empty()) files->SetProjectFolder(project);
  }
  if (player->m_BalloonMode == 0) player->m_BalloonMode = m_BalloonSetting;
}

void CScenarioCommandContainer::StartRun(CPlayerContext* player, RunHold& hold) {
  CLogManager* log = CLogManager::GetInstance();
  SetIterationVariables(player);
  log->WriteString(L"Start executing scenario: " + m_BaseName, kLogAlways);
  if (!m_LastModifiedDate.empty())
    log->WriteString(L"Last Modified Date of the Scenario: " + m_LastModifiedDate, kLogInfo);

  // A nested scenario that finds the input locked takes no lock, and its hold stays false. Its end
  // therefore does not unlock the input while the outer scenario is still playing.
  if (m_LockInput != 0 && !player->m_InputLocked) hold.locked = LockInput(player);

  std::wstring changes;
  CheckVisualSettings(changes);
  if (!changes.empty()) log->WriteString(L"Visual settings have changed: " + changes, kLogAlways);
}

void CScenarioCommandContainer::EndInSuccess(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  // A label still pending after the block has run was matched by no command. The error thrown here
  // is caught in Execute and ends the scenario as a failure.
  if (!player->m_PendingLabel.empty()) {
    qel::Throw(CQelException::kResource,
               L"Cannot find label '" + player->ShownPendingLabel() + L"' after execution of goto");
  }
  // Saved before the success entry is written: if saving throws, the log shows a failure and not
  // both.
  if (player->ShouldSaveDataSets()) SaveDataSets(true);
  log->WriteString(L"End executing scenario: " + m_BaseName + L" => Status Success!", kLogAlways);
  // The run's end: a transaction still open has no time, and the report goes without it.
  if (player->m_ScenarioStack.size() == 1) {
    for (const std::wstring& open : player->m_OpenTransactions) {
      log->WriteString(L"[WARNING]: transaction " + open +
                           L" was begun and never ended, so it is missing from the report",
                       kLogAlways);
    }
  }
  CloseStartedProcesses(player);
  log->Write(L"End EXECUTE scenario ", kLogUltra);
}

// Decides what becomes of an error caught in Execute. True means the error was freed and the
// scenario simply ends; false means it is still alive and must be thrown on. The input is released
// first, before data sets are saved or processes closed.
bool CScenarioCommandContainer::EndsHere(CQelException* error, CPlayerContext* player,
                                         RunHold& hold) {
  CLogManager* log = CLogManager::GetInstance();
  log->Write(L"In ScenarioContainer Exception ", kLogUltra);
  ReleaseInput(player, hold);
  const int type = error->GetType();
  // A fatal error ends the scenario without saving data sets, closing processes or forming a
  // message.
  if (type == CQelException::kFatal) {
    log->Write(L"Fatal Error detected.", kLogInfo);
    DeleteQelException(error);
    LeaveStack(player, hold);
    return true;
  }
  if (type == CQelException::kExit &&
      (error->m_ExitName == L"scenario" || error->m_ExitName == L"automation")) {
    DeleteQelException(error);
    LeaveStack(player, hold);
    return true;
  }
  // The scenario is already off the stack when EndInFailure runs. Errors of types not listed below
  // get the scenario path and pass on without that handling.
  LeaveStack(player, hold);
  error->SetScenario(m_FilePath);
  if (type == CQelException::kResource || type == CQelException::kExecution ||
      type == CQelException::kSystem || type == CQelException::kExit ||
      type == CQelException::kParameterNotDefined) {
    EndInFailure(error, player);
  }
  return false;
}

void CScenarioCommandContainer::ReleaseInput(CPlayerContext* player, RunHold& hold) {
  if (!hold.locked) return;
  // Cleared before the call, so a failing unlock is not tried again by the guard in Execute.
  // Standard exceptions stop here because that guard may run during unwinding, where a second
  // exception would end the program.
  hold.locked = false;
  player->m_InputLocked = false;
  try {
    plat::GetDesktop().BlockInput(false);
  } catch (const std::exception& error) {
    CLogManager::GetInstance()->WriteNarrow(
        std::string("[ERROR]: cannot unlock the input: ") + error.what(), kLogAlways);
  }
}

void CScenarioCommandContainer::LeaveStack(CPlayerContext* player, RunHold& hold) {
  if (!hold.pushed) return;
  hold.pushed = false;
  CLogManager* log = CLogManager::GetInstance();
  if (player->m_ScenarioStack.empty()) {
    log->WriteString(L"WARNING: scenario stack is empty when leaving " + m_BaseName, kLogAlways);
    return;
  }
  // Pops only its own entry. If another scenario is on top, the stack is left alone and the
  // mismatch is logged.
  if (player->m_ScenarioStack.back() != this) {
    log->WriteString(L"WARNING: scenario " + m_BaseName + L" is not the innermost one", kLogAlways);
    return;
  }
  player->PopScenario();
}

// TakeRunSettings calls this before the block runs. Plain data sets just get line -1, with nothing
// read; loaded Excel ones move to their first line and read it at once. Missing or unloaded Excel
// entries are skipped.
void CScenarioCommandContainer::ResetDataSets() {
  CCsvManager* manager = GetDataSetManager();
  for (CCsvDataset* dataSet : manager->m_CsvList) dataSet->m_CurrentLine = -1;
  for (auto& [handle, excel] : manager->m_ExcelMap) {
    if (excel == nullptr || !excel->IsLoaded()) continue;
    excel->Traverse(L"first");
    excel->ReadCurrentLine(false);
  }
}

void CScenarioCommandContainer::SetIterationVariables(CPlayerContext* player) {
  CVariableManager* variables = player->m_pVariableManager;
  if (variables == nullptr) return;
  variables->SetStringVariable(L"_iteration", std::to_wstring(player->m_CurrentIteration),
                               L"script");
  // Iteration 3 of 3 counts as the last, 2 of 3 does not. The test for at least 1 keeps 0 of 0
  // from passing as the last.
  const bool last = player->m_CurrentIteration >= 1 &&
                    player->m_CurrentIteration == player->m_IterationCount;
  variables->SetStringVariable(L"_isLastIteration", last ? L"success" : L"failure", L"script");
}

// The result goes into hold.locked, so ReleaseInput undoes just a lock taken here. Error code 0
// ends the scenario with an exception; another code is logged and the scenario plays on unlocked.
bool CScenarioCommandContainer::LockInput(CPlayerContext* player) {
  if (plat::GetDesktop().BlockInput(true)) {
    player->m_InputLocked = true;
    return true;
  }
  // Read directly after the failed call, since later system calls could replace the code.
  const uint32_t code = plat::Desktop::LastError();
  player->m_InputLocked = false;
  if (code == 0) qel::Throw(CQelException::kSystem, L"Cannot lock input, must run as an administrator");
  CLogManager::GetInstance()->WriteString(L"WARNING: Cannot lock input, error " + std::to_wstring(code) +
                                              L"; the scenario plays with the input unlocked",
                                          kLogAlways);
  return false;
}

// Order matters: the data sets are saved while the run folder is still current, and the main error
// is formatted before the nested ones. With an empty m_ErrorMessage, a non-empty template and
// nested errors A and B, the main error fills m_ErrorMessage, A fills m_NestedErrorMessage and B
// then replaces it. The error is not freed here, because Execute throws it on.
void CScenarioCommandContainer::EndInFailure(CQelException* error, CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  if (player->ShouldSaveDataSets()) SaveDataSets(false);
  log->WriteString(L"End executing scenario: " + m_BaseName + L" => Status Failure!", kLogAlways);
  CloseStartedProcesses(player);
  log->WriteString(L"  Set Error Message from main Exception: " + error->ToString(), kLogUltra);
  FormatErrorMessage(error, player);
  for (CQelException* nested : error->GetNested()) {
    log->WriteString(L"  Set Error Message from previous Exception: " + nested->ToString(), kLogUltra);
    FormatErrorMessage(nested, player);
  }
  log->WriteString(L"  Throwing Exception: " + error->ToString(), kLogUltra);
}
