// The run state of one playing run and the player's one interface to the program that hosts
// it. The host creates the context with its variable manager, keeps both for the whole run and
// passes the context to every Execute and Play; the player never creates, copies or frees one.
// The virtual operations are the host's; the data members are plain state that player and host
// both read and write; the member operations below them belong to the player. Everything here
// runs on the one thread on which the host plays; nothing locks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/desk/image_search_result.h"
#include "core/base/slim_text.h"
#include "core/base/text_helpers.h"

class CScenarioCommandContainer;
class CTransactionCommand;
class CVariableManager;
class IQelCommand;
class RichBalloon;
struct ImgLibImage;

/// The record behind CPlayerContext::m_ScriptVariables: an ordered map of shared texts, looked
/// up by any text of the name.
class ScriptVariableRecord {
 public:
  // The names compared in line, in the order of std::less<std::wstring>.
  struct NameOrder {
    using is_transparent = void;
    static bool Less(std::wstring_view a, std::wstring_view b) noexcept {
      const size_t n = a.size() < b.size() ? a.size() : b.size();
      for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i];
      }
      return a.size() < b.size();
    }
    bool operator()(const SlimText& a, const SlimText& b) const noexcept { return Less(a.view(), b.view()); }
    bool operator()(const SlimText& a, std::wstring_view b) const noexcept { return Less(a.view(), b); }
    bool operator()(std::wstring_view a, const SlimText& b) const noexcept { return Less(a, b.view()); }
  };
  using Map = std::map<SlimText, SlimText, NameOrder>;

  /// The entry of the name, made empty when there is none.
  SlimText& operator[](std::wstring_view name) { return Entry(SlimText(name)); }
  /// The same for a name the caller keeps: a new entry shares its text.
  SlimText& Entry(const SlimText& name) {
    const auto at = m_entries.lower_bound(name.view());
    if (at != m_entries.end() && at->first.view() == name.view()) return at->second;
    return m_entries.emplace_hint(at, name, SlimText())->second;
  }
  size_t count(std::wstring_view name) const { return m_entries.count(name); }
  size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  Map::const_iterator begin() const { return m_entries.begin(); }
  Map::const_iterator end() const { return m_entries.end(); }

 private:
  Map m_entries;
};

class CPlayerContext {
 public:
  // ---- the host's operations, in their order -----------------------------------------------
  virtual ~CPlayerContext();
  /// Whether the player may now ask for a new picture of an image that was not found; asked
  /// by the find-image action after every pixel-engine search.
  virtual bool CanRetakeImage() = 0;
  /// Asked before every step; true makes the step loop call WaitWhilePaused first.
  virtual bool IsPaused() = 0;
  /// Notification after each step, after a played sub-scenario and after a remote execute.
  virtual void OnCommandExecuted(IQelCommand* command) = 0;
  /// Notification before each step.
  virtual void OnCommandStarting(IQelCommand* command) = 0;
  /// Asked at scenario end and failure; true writes the data-set position file.
  virtual bool ShouldSaveDataSets() = 0;
  /// Returns when the rendezvous of that name is reached; the caller counts the time spent
  /// inside as paused.
  virtual void MeetRendezvous(std::wstring name, std::wstring scenarioPath) = 0;
  /// Returns when the funnel lets the caller pass; the time inside counts as paused.
  virtual void PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) = 0;
  /// Notification of a transaction's begin or end, when the matching report flag is set.
  virtual void ReportTransaction(CTransactionCommand* transaction) = 0;
  /// Blocks while the host keeps the run paused.
  virtual void WaitWhilePaused() = 0;
  /// Asks for a new picture of an image; when the user takes one, the host has written it
  /// as a bitmap file to the picture path named in the request before returning.
  virtual void RequestImageRetake(const std::wstring& request, const std::wstring& caption,
                                  const std::wstring& imageEntry) = 0;
  /// Plays the scenario file on the host's side; returns when it has been played.
  virtual void PlayScenarioFile(std::wstring& path) = 0;

  // ---- the player's operations -------------------------------------------------------------
  CVariableManager* GetVariableManager() const { return m_pVariableManager; }
  /// The innermost running scenario, or null when none runs.
  CScenarioCommandContainer* GetCurrentContainer() const;
  /// Removes the innermost scenario (nothing when none runs) and makes the folder of the new
  /// innermost one, or the empty text, the file manager's current-scenario folder.
  void PopScenario();
  /// The folder, base name and file path of the innermost scenario; empty when none runs.
  std::wstring CurrentScenarioFolder() const;
  std::wstring CurrentScenarioBaseName() const;
  std::wstring CurrentScenarioFilePath() const;
  /// The innermost scenario's time limit in milliseconds; -1 (no limit) when none runs.
  int32_t CurrentMaxExecutionTime() const;

  /// Unless the balloon mode is 2, hands text2 and text1 (in that order) to the balloon.
  /// With delay, waits 150 ms and adds the wait, measured from the pause being measured or
  /// from now, to the paused total.
  void ShowBalloon(const std::wstring& text1, const std::wstring& text2, bool delay);
  /// The same for an image action: the delay applies when it passes a picture, which becomes
  /// the balloon's picture when it carries a bitmap handle.
  void ShowBalloon(const std::wstring& text1, const std::wstring& text2,
                   const ImgLibImage* picture);
  /// The player's pause between key strokes, polls and retries: with the input locked, a
  /// broken lock locks the workstation and raises "Workstation is locked" (type 2);
  /// otherwise waits while the host pauses, then sleeps.
  void Sleep(uint32_t ms);
  void SetCommandWaitTime(int32_t ms) { m_CommandWaitTime = ms; }
  void SetCurrentComponent(std::wstring name) { m_CurrentComponent = std::move(name); }
  std::wstring GetCurrentTransaction() const { return m_CurrentTransaction; }
  void SetFinishFlag(bool finish) { m_FinishRun = finish; }

  /// Records a process that the run started under its lower-cased image name, replacing an
  /// earlier entry of the same id.
  void AddStartedProcess(std::wstring imageName, uint32_t processId);
  /// Every entry, in ascending id order, whose name contains the lower-cased name or is
  /// contained in it (an empty name matches all).
  void FindStartedProcesses(std::wstring name, std::vector<uint32_t>& processIds,
                            std::vector<std::wstring>& names) const;
  /// Terminates every recorded process through the handle kept when it was started (an id
  /// without one, or reused by another program since, is left alone) and empties the list.
  /// Never fails.
  void CloseStartedProcesses();

  /// The image-search result; see ImageSearchResult. Reset also clears the auxiliary values
  /// and the two error messages.
  void ResetFoundImages();
  void SetFoundImageStep(int32_t step) { m_FoundImages.m_ResultStep = step; }
  void SetFoundImageCount(int32_t count) { m_FoundImages.m_ImageCount = count; }
  void SetFoundImageRects(std::vector<int32_t> x, std::vector<int32_t> y,
                          std::vector<int32_t> width, std::vector<int32_t> height);
  /// Borrowed: the previous capture is not freed.
  void SetLastScreenCapture(ImgLibImage* capture) { m_pLastScreenCapture = capture; }
  /// Makes the label pending, with the text that log lines and error texts show for it (the
  /// parts that came from a secret masked).
  void SetPendingLabel(const std::wstring& label, const std::wstring& shown) {
    m_PendingLabel = label;
    m_ShownPendingLabel = {label, shown};
  }
  /// The pending label as log lines and error texts show it: the twin given with it while it
  /// is still the pending label, else the label itself.
  const std::wstring& ShownPendingLabel() const {
    return m_ShownPendingLabel.first == m_PendingLabel ? m_ShownPendingLabel.second
                                                       : m_PendingLabel;
  }

  // ---- the run state (see the table of members for who writes what) ------------------------
  std::set<std::wstring> m_ExhaustedLabels;
  int64_t m_FoundImageAux[2] = {0, 0};
  RichBalloon* m_pBalloon = nullptr;  //!< valid whenever m_BalloonMode is not 2
  std::wstring m_StepBalloonText;
  std::wstring m_StepTitle;
  int32_t m_BalloonMode = 0;  //!< 2: no balloon texts; 0: the starting scenario decides
  std::vector<CScenarioCommandContainer*> m_ScenarioStack;  //!< innermost last
  CVariableManager* m_pVariableManager = nullptr;
  int32_t m_ErrorImageSize = 0;
  std::wstring m_SectionToPlay;
  std::wstring m_CurrentComponent;
  ImageSearchResult m_FoundImages;
  std::wstring m_RunName;
  uint32_t m_LastStepMs = 0;
  /// The steps skipped for an attribute they lack or cannot read ("step 1 setvariable"), each
  /// once, in the order they were first skipped: the host's closing line names them.
  std::vector<std::wstring> m_SkippedSteps;
  /// The transactions of the scenario's own steps begun and not ended yet, by name.
  std::set<std::wstring> m_OpenTransactions;
  uint32_t m_StepExcludedMs = 0;
  uint32_t m_ExcludedTotalMs = 0;
  std::vector<std::wstring> m_CommandWaitActions;
  std::wstring m_StepImageBase;
  std::wstring m_ChannelFolder;
  std::wstring m_ChannelName;  //!< work name under which the relay action starts an agent
  int32_t m_ChannelAnswerTimeout = 0;  //!< ms the relay action waits for an agent's answer
  bool m_ReportBlockTransactions = false;
  bool m_ReportScriptTransactions = false;
  CElapsedTimer m_PauseTimer;  //!< start 0 while no pause is being measured
  int32_t m_IterationCount = 1;
  int32_t m_CurrentIteration = 1;
  bool m_HostStepFlag = false;
  uint32_t m_PausedTotalMs = 0;
  int32_t m_CommandWaitTime = 0;
  /// The think time of the step now running has been taken: cleared by the step loop at the
  /// start of each step, set after its command wait unless the step is an If or a Switch
  /// (whose branches are steps that take their own). Actions that play steps of their own
  /// inside their work keep it for their step (ThinkTimeMarkKeeper).
  bool m_ThinkTimeMark = false;
  int32_t m_InteractiveRun = -1;  //!< -1: the starting scenario decides
  ImgLibImage* m_pLastScreenCapture = nullptr;  //!< borrowed
  bool m_SaveFailedImages = false;
  bool m_InputLocked = false;
  std::map<uint32_t, std::wstring> m_StartedProcesses;  //!< id -> lower-cased image name
  std::wstring m_PendingLabel;
  std::pair<std::wstring, std::wstring> m_ShownPendingLabel;  //!< label, its shown twin
  /// The text the player last put on the clipboard when it came from a secret (empty after a
  /// plain one): read back while the clipboard still holds it, it is the secret again.
  std::wstring m_ClipboardSecret;
  std::wstring m_CurrentTransaction;
  int32_t m_UseOpenCv = 0;
  /// The host's record of script variables: name -> value text, in the order of
  /// std::less<std::wstring>. Every set-variable step of the script scope writes it; a step
  /// hands over its own texts, so that an entry shares them instead of holding copies.
  ScriptVariableRecord m_ScriptVariables;
  bool m_FinishRun = false;
  bool m_InConditional = false;
  std::wstring m_NestedErrorMessage;
  std::wstring m_ErrorMessage;
  std::wstring m_CurrentActionText;
  std::wstring m_LastUploadedImage;
  std::wstring m_UploadFolder;
  /// Where the web-service actions put their answer files; empty: the current folder. Set
  /// by the host.
  std::wstring m_OutputFolder;
  /// Where the image actions store a full-screen capture after a find with the scenario's
  /// default tolerance; empty: no learning capture. Set by the host.
  std::wstring m_LearningFolder;
  /// One click point: where a mouse or image action clicked, and its step number.
  struct ClickPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t step = 0;
  };
  /// The click points of the run, appended by the mouse button, move-click and click-on-image
  /// actions; emptied by the find-image action when it finds its image. The host may read it.
  std::vector<ClickPoint> m_ClickPoints;
  int32_t m_PendingClickStep = -1;  //!< -1: nothing pending; set and consumed by the mouse actions
  int32_t m_ClickMarker = 0;        //!< 1: mark each click in an interactive run; set by the host
  bool m_ClickMarkerSkipNoted = false;  //!< the run logged once that no marker can be drawn
};

// Keeps the think-time mark of the running step across work that plays steps of its own:
// saved when made, put back when it goes, whichever way the work ends.
class ThinkTimeMarkKeeper {
 public:
  explicit ThinkTimeMarkKeeper(CPlayerContext* player)
      : m_player(player), m_mark(player->m_ThinkTimeMark) {}
  ~ThinkTimeMarkKeeper() { m_player->m_ThinkTimeMark = m_mark; }
  ThinkTimeMarkKeeper(const ThinkTimeMarkKeeper&) = delete;
  ThinkTimeMarkKeeper& operator=(const ThinkTimeMarkKeeper&) = delete;

 private:
  CPlayerContext* m_player;
  bool m_mark;
};

// The file name (without folder) of the scenario being played; switched by the play-scenario
// operation around a called scenario.
extern std::wstring g_currentScenarioFileName;
