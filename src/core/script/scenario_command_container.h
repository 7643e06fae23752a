// CScenarioCommandContainer: the root of the command tree of one scenario file. It is a block
// whose children are the scenario's steps, plus what belongs to a whole scenario: the file's
// names and folder, the scenario-wide settings, the named blocks, the data-set manager of the
// file and its saved positions, the anchor stack and the error-message template. Execute runs
// the scenario in its own run folder and turns every failure into the scenario's error message
// before passing it on.
#pragma once

#include "core/script/block_command_container.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CAnchor;
class CCsvManager;
class CQelException;

class CScenarioCommandContainer : public CBlockCommandContainer {
 public:
  CScenarioCommandContainer();
  /// Deletes the named blocks and the anchors, then the block part.
  ~CScenarioCommandContainer() override;

  /// In the run folder: the data-set positions of the position file, the block part, each
  /// "commandcontainer" child built through the command factory and kept under its name
  /// ("block with same name " + name + " already found" when two share one; an empty name
  /// keeps it nowhere), and the "message" of an "errormessage" child, as written, as the
  /// error-message template.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// The scenario-wide settings, before every execution.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Plays the scenario once in its run folder; see the source for every way out.
  void Execute(CPlayerContext* player) override;
  /// "SCENARIO " and the base name cut before its last '.'.
  std::wstring GetLogDescription() override;
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetTypeName() override { return L"Scenario"; }
  bool IsScenario() override { return true; }

  /// The data-set manager of the file, fetched on first use.
  CCsvManager* GetDataSetManager();
  void SetActiveResume(uint32_t tag) { m_ActiveResumeTag = tag; }
  void SetExcludeCommandWaitTime(int32_t exclude) { m_ExcludeCommandWaitTime = exclude; }
  /// The top of the anchor stack (a set anchor at 0,0 is added to an empty stack).
  CAnchor* GetCurrentAnchor();
  void PopAnchor();
  /// Publishes the error's variables and puts the template, expanded, into the context's
  /// error message (or its nested one when that is taken) and the error's report message.
  void FormatErrorMessage(CQelException* error, CPlayerContext* player);
  /// What differs between the recorded display settings and the screen now; empty when
  /// nothing does.
  void CheckVisualSettings(std::wstring& changes);
  std::wstring GetProjectFolder();

  std::map<std::wstring, IQelCommand*> m_NamedBlocks;  // owned
  std::wstring m_FilePath;
  std::wstring m_FileName;
  std::wstring m_BaseName;
  std::wstring m_Folder;
  std::wstring m_ScenarioType;
  std::wstring m_ProjectName;
  std::wstring m_LastModifiedDate;
  CCsvManager* m_pDataSetManager = nullptr;  // process-wide, shared by file name
  std::vector<CAnchor*> m_Anchors;           // owned
  std::wstring m_ErrorMessageTemplate =
      L"error=%_error% warning=%_warning% scenario=%_scenario% block=%_block% step=%_step% "
      L"action=%_action%";
  bool m_PlayThroughHost = false;
  int32_t m_ColorDepth = 0;
  int32_t m_ScreenWidth = 0;
  int32_t m_ScreenHeight = 0;
  std::wstring m_FontSmoothing;
  int32_t m_FontSmoothingGamma = 0;
  std::wstring m_FontSmoothingOrientation;
  std::wstring m_FontSmoothingType;
  int32_t m_ExcludeCommandWaitTime = 0;
  CPlayerContext* m_pContext = nullptr;
  int32_t m_MaxExecutionTime = -1;
  int32_t m_LockInput = 0;
  int32_t m_ErrorSize = 0;
  int32_t m_SaveFailedImagesSetting = 1;
  int32_t m_ImageTolerance = 0;
  int32_t m_DoNotCloseOpenedProcesses = 1;
  uint32_t m_ActiveResumeTag = 0;
  int32_t m_BalloonSetting = 1;
  int32_t m_UnderAuthoringApp = 0;
  int32_t m_UseCv = 0;
  std::wstring m_ObjId;

 private:
  // What one play has taken and gives back on every way out.
  struct RunHold {
    bool pushed = false;  // the scenario is on the context's scenario stack
    bool locked = false;  // it locked the user's input
  };
  // The phases of Execute, in their order.
  // The scenario's settings for the context (interactive run, OpenCV, failed images, error
  // image size) and a "reset" of the data sets.
  void TakeRunSettings(CPlayerContext* player);
  // On the scenario stack, with its folder as the current scenario's (and the project's in an
  // interactive run) and its balloon setting where the context has none.
  void EnterStack(CPlayerContext* player, RunHold& hold);
  // In the run folder: the iteration variables, the start in the log, the input lock and the
  // changed visual settings.
  void StartRun(CPlayerContext* player, RunHold& hold);
  // After the steps: a label still looked for fails the scenario, else the data sets are
  // saved, the end logged and the started processes closed.
  void EndInSuccess(CPlayerContext* player);
  // A player error out of the scenario: the input lock is released and the scenario leaves
  // the stack; true when the error ends here (deleted: a fatal error, an exit of the scenario
  // or the automation), false when it passes on, ended in failure where its type calls for it.
  bool EndsHere(CQelException* error, CPlayerContext* player, RunHold& hold);
  // Releases the input lock the play took; once, and only then.
  void ReleaseInput(CPlayerContext* player, RunHold& hold);
  // Takes the scenario off the stack when the play pushed it, and only when it is the
  // innermost one (else a warning).
  void LeaveStack(CPlayerContext* player, RunHold& hold);
  // What the phases use.
  // "reset" data-set access: every CSV data set before its first line, every loaded Excel
  // data set back on its first line.
  void ResetDataSets();
  // The built-in _iteration and _isLastIteration variables of the iteration now played.
  void SetIterationVariables(CPlayerContext* player);
  // Locks the user's input for the scenario; true when it is locked. Without a Windows error
  // the lock is refused for want of rights (a system error); with one the scenario plays
  // unlocked after a warning.
  bool LockInput(CPlayerContext* player);
  // A scenario that ends in a player error: data sets saved, the end logged, the processes it
  // started closed, and the error messages of the error and its nested ones formatted.
  void EndInFailure(CQelException* error, CPlayerContext* player);
  void SaveDataSets(bool wrapFailure);
  void CloseStartedProcesses(CPlayerContext* player);
};
