// The step loop of a container: each child runs as a step, with the host's pause, the
// scenario's time limit, scenario sections, comment marks, skip conditions, the command wait,
// jumps to labels and to the previous action and status variables; an execution error of a step
// is continued past, handled by the container's on-failure section, or passed outwards.
#include "core/script/command_container.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <map>
#include <new>

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"

namespace {

const std::wstring kPreviousAction = L"Previous Action";
// Texts every step publishes or compares, made once.
const std::wstring kScenarioVariable = L"_scenario";
const std::wstring kScenarioTypeVariable = L"_scenariotype";
const std::wstring kFailure = L"failure";
const std::wstring kSuccess = L"success";
const std::wstring kLabelWord = L"label";
constexpr int kJumpLimit = 3;

void SetScriptVariable(CPlayerContext* player, const std::wstring& name,
                       const std::wstring& value) {
  if (player->m_pVariableManager) {
    player->m_pVariableManager->SetScriptText(name, value);
  }
}

// The error an on-failure section handles, from the moment the section starts: pending and held
// by this loop, so that handlers inside the section that meet the same object again leave it
// alone. Released (freed) when the section completes or resumes the step, handed on when an
// error leaves the section; freed too when something else than the player's error type does.
class HandledFailure {
 public:
  explicit HandledFailure(CQelException* error) : m_error(error) {
    PushPendingFailure(error);
    HoldHandledFailure(error);
  }
  ~HandledFailure() { Release(); }
  HandledFailure(const HandledFailure&) = delete;
  HandledFailure& operator=(const HandledFailure&) = delete;

  void Release() {
    if (CQelException* error = HandOn()) DeleteQelException(error);
  }
  CQelException* HandOn() {
    CQelException* error = m_error;
    if (error) {
      m_error = nullptr;
      PopPendingFailure(error);
      UnholdHandledFailure(error);
    }
    return error;
  }

 private:
  CQelException* m_error;
};

// One run of Play over one container.
class StepLoop {
 public:
  StepLoop(CCommandContainer& container, CPlayerContext* player)
      : m_container(container),
        m_player(player),
        m_log(CLogManager::GetInstance()),
        m_scenario(player->GetCurrentContainer()) {
    m_jumpCount[kPreviousAction] = 0;
    if (m_scenario) {
      m_maxExecutionTime = m_scenario->m_MaxExecutionTime;
      m_excludeWaitTime = m_scenario->m_ExcludeCommandWaitTime;
    }
    m_waitTime = player->m_CommandWaitTime;
  }

  void Run();

 private:
  enum class Next { Run, Skip, Restart, End };

  int Count() const { return static_cast<int>(m_container.m_Children.size()); }
  void WaitWhilePaused();
  void CheckTimeLimit();
  Next FollowJump(IQelCommand* child);
  Next FollowPreviousAction(IQelCommand* child);
  Next FollowLabel(IQelCommand* child);
  bool Filtered(IQelCommand* child);
  // The think-time phase before a step: its wait (CommandWait) while the player's think-time
  // mark is clear, then the mark set for the steps it runs inside its own work.
  void ThinkTime(IQelCommand* child);
  void CommandWait(IQelCommand* child);
  enum class Outcome { Succeeded, Continued, Resumed };
  // Runs the child as a step and handles its error: continued past, handled by the
  // on-failure section, the step resumed, or passed outwards.
  Outcome RunGuarded(IQelCommand* child, int32_t stepNumber);
  void RunChild(IQelCommand* child);
  void CountLabel(IQelCommand* child);
  // Goes back to the label's index and counts the jump against the label's budget.
  void JumpBack(const std::wstring& label, int index, int& count);
  Outcome HandleError(IQelCommand* child, int32_t stepNumber, CQelException* error);
  Next AtEnd();

  CCommandContainer& m_container;
  CPlayerContext* m_player;
  CLogManager* m_log;
  CScenarioCommandContainer* m_scenario;
  int32_t m_maxExecutionTime = -1;
  int32_t m_excludeWaitTime = 0;
  int32_t m_waitTime = 0;
  std::map<std::wstring, int> m_labelIndex;
  std::map<std::wstring, int> m_jumpCount;
  int m_i = 0;
  int m_landing = -1;  // index a counted jump back went to, until that step has been passed
  bool m_endedByOnFail = false;
  std::wstring m_description;  // the log description of the step now running, before its run
};

void StepLoop::Run() {
  if (CLogManager::WillWrite(kLogUltra)) {
    m_log->WriteString(L"Number of child commands to execute: " + std::to_wstring(Count()), kLogUltra);
  }
  // The container's section goes to every child it runs; the container's own texts stay as
  // they are while its children run.
  const bool inSection = m_container.HasText(IQelCommand::Text::kScenarioSection);
  while (m_i < Count()) {
    // The step's lines are written out when it ends, whichever way it ends.
    const CLogManager::StepScope step;
    if (CLogManager::WillWrite(kLogInfo)) {  // texts built only when they are written
      using namespace std::string_view_literals;
      wchar_t digits[12];
      const std::wstring_view number = WriteDecimal(m_i, digits);
      m_log->WriteParts({L"Info: Executing Step "sv, number}, kLogInfo);
      m_log->WriteParts({L"Get Command at step "sv, number}, kLogInfo);
    }
    IQelCommand* child = m_container.m_Children[m_i];
    m_player->m_ThinkTimeMark = false;
    if (inSection) {
      child->EditText(IQelCommand::Text::kScenarioSection) = m_container.ScenarioSection();
    }
    WaitWhilePaused();
    CheckTimeLimit();
    const int32_t stepNumber = child->m_Step < 0 ? m_i + 1 : child->m_Step;

    Next next = Next::Run;
    if (!m_player->m_PendingLabel.empty()) next = FollowJump(child);
    if (next == Next::Restart) continue;
    if (next == Next::Run && !Filtered(child)) {
      ThinkTime(child);
      const bool hasStatus = child->HasText(IQelCommand::Text::kStatusVariable);
      if (hasStatus) SetScriptVariable(m_player, child->StatusVariable(), kFailure);
      const Outcome outcome = RunGuarded(child, stepNumber);
      if (outcome == Outcome::Resumed) continue;  // the same step again
      if (outcome == Outcome::Succeeded && hasStatus) {
        SetScriptVariable(m_player, child->StatusVariable(), kSuccess);
      }
      m_player->OnCommandExecuted(child);
    }
    if (m_endedByOnFail) return;
    if (m_landing == m_i) m_landing = -1;
    ++m_i;
    if (!m_player->m_PendingLabel.empty() && m_i == Count() && AtEnd() == Next::End) return;
  }
}

void StepLoop::WaitWhilePaused() {
  if (!m_player->IsPaused()) return;
  m_log->Write(L"Paused", kLogAlways);
  m_player->WaitWhilePaused();
  m_log->Write(L"Unpaused", kLogAlways);
}

void StepLoop::CheckTimeLimit() {
  if (!m_scenario || m_maxExecutionTime < 0) return;
  const uint32_t elapsed = m_scenario->GetElapsedMs();
  if (static_cast<int64_t>(elapsed) > m_maxExecutionTime) {
    qel::Throw(CQelException::kExecution,
                            fmt::format(L"execution time out, time elapsed is {} max execution "
                                        L"time is {}",
                                        static_cast<int32_t>(elapsed), m_maxExecutionTime));
  }
}

StepLoop::Next StepLoop::FollowJump(IQelCommand* child) {
  return m_player->m_PendingLabel == kPreviousAction ? FollowPreviousAction(child)
                                                      : FollowLabel(child);
}

StepLoop::Next StepLoop::FollowPreviousAction(IQelCommand* child) {
  int& count = m_jumpCount[kPreviousAction];
  if (count < kJumpLimit && m_i >= 1) {
    m_log->WriteString(fmt::format(L"Debug step number is {} ACTION: {}", m_i,
                                   child->GetTypeName()), kLogInfo);
    if (++count == kJumpLimit) {
      m_log->WriteString(L"[WARNING]: Done looping with GoTo \"Previous Action \" (executed 3 "
                         L"times)", kLogInfo);
      m_player->m_ExhaustedLabels.insert(kPreviousAction);
      m_player->m_ExhaustedLabels.insert(L"Prev Action If No Change");
    }
    m_log->WriteString(L"Before Loop to setup Prev step. Current Step is " + std::to_wstring(m_i), kLogInfo);
    int k;
    if (m_container.m_Children[m_i - 1]->m_JumpRequested && m_i >= 2) {
      k = m_i - 2;
      m_log->WriteString(L"Go to sibling -1 " + std::to_wstring(k), kLogInfo);
    } else {
      k = m_i - 1;
      m_log->WriteString(L"Go to prevstep " + std::to_wstring(k), kLogInfo);
    }
    static const wchar_t* const kPassedOver[] = {L"Transaction", L"Label",      L"Wait",
                                                 L"Filler",      L"RendezVous", L"MessageBox",
                                                 L"Comment",     L"Timer"};
    while (k > 0) {
      IQelCommand* candidate = m_container.m_Children[k];
      const std::wstring type = candidate->GetTypeName();
      m_log->WriteString(fmt::format(L"Debug prevstep number is {} ACTION: {}", k, type), kLogInfo);
      bool passOver = candidate->m_CommentedOut != 0;
      for (const wchar_t* word : kPassedOver) passOver = passOver || type == word;
      if (!passOver) break;
      m_log->WriteString(L"skipping Prev step of " + candidate->m_TypeWord +
                             L" type or commented out", kLogInfo);
      --k;
    }
    m_i = k;
    m_log->WriteString(L"Setting Step to Prevstep = " + std::to_wstring(k), kLogInfo);
    m_player->m_PendingLabel.clear();
    return Next::Restart;
  }
  if (m_i == 0) {
    const std::wstring text = L"[ERROR]: Could not GoTo \"Previous Action\"";
    m_log->WriteString(text, kLogAlways);
    qel::Throw(CQelException::kExecution, text);
  }
  m_log->WriteString(L"[WARNING]: GoTo \"Previous Action \" (executed 3 times)", kLogAlways);
  count = 0;
  m_player->m_PendingLabel.clear();
  return Next::Restart;
}

StepLoop::Next StepLoop::FollowLabel(IQelCommand* child) {
  const std::wstring& label = m_player->m_PendingLabel;
  if (child->m_TypeWord == kLabelWord) return Next::Run;
  auto index = m_labelIndex.find(label);
  auto count = m_jumpCount.find(label);
  if (index != m_labelIndex.end() && count != m_jumpCount.end() && count->second < kJumpLimit) {
    JumpBack(label, index->second, count->second);
    return Next::Restart;
  }
  if (count != m_jumpCount.end() && count->second == kJumpLimit) {
    m_player->m_PendingLabel.clear();
    m_log->WriteString(L"[WARNING]: Done looping with GoTo action (executed 3 times)", kLogAlways);
    return Next::Restart;
  }
  m_log->Write(L"Command is skipped", kLogAlways);
  return Next::Skip;
}

bool StepLoop::Filtered(IQelCommand* child) {
  const std::wstring& section = m_player->m_SectionToPlay;
  if (!section.empty() && child->ScenarioSection() != section) {
    m_log->WriteString(L"Command is skipped because it does not belong to scenario section '" +
                           section + L"'", kLogAlways);
    return true;
  }
  if (child->m_CommentedOut != 0) {
    m_log->Write(L"Command is commented and so it is not executed", kLogUltra);
    return true;
  }
  if (child->HasText(IQelCommand::Text::kSkipExpression) &&
      child->EvaluateExpression(m_player, child->SkipExpression())) {
    m_log->Write(L"Skip Condition is True and so this Command will not be executed.", kLogInfo);
    return true;
  }
  return false;
}

void StepLoop::ThinkTime(IQelCommand* child) {
  // The mark only matters while there is a wait to take: without one no description is built
  // for it (a step's description can be as long as the values it shows).
  if (m_waitTime <= 0) return;
  child->WriteLogDescription(m_description);
  if (!m_player->m_ThinkTimeMark) CommandWait(child);
  // An If or a Switch leaves the mark clear: the steps of its branch take their own wait.
  if (m_description.rfind(L"If", 0) != 0 && m_description.rfind(L"Switch", 0) != 0) {
    m_player->m_ThinkTimeMark = true;
  }
}

void StepLoop::CommandWait(IQelCommand* child) {
  if (m_waitTime <= 0 || !child->m_CommandWait) return;
  bool listed = false;
  for (const std::wstring& action : m_player->m_CommandWaitActions) {
    if (m_description.find(action) != std::wstring::npos) {
      listed = true;
      break;
    }
  }
  if (!listed) return;
  CElapsedTimer timer;
  timer.Start();
  plat::GetClock().SleepMs(m_waitTime);
  const int32_t waited = CElapsedTimer::Stop(timer);
  if (m_excludeWaitTime == 1 && m_player->m_PauseTimer.start == 0) {
    m_player->m_PausedTotalMs += static_cast<uint32_t>(waited);
  }
}

StepLoop::Outcome StepLoop::RunGuarded(IQelCommand* child, int32_t stepNumber) {
  try {
    RunChild(child);
  } catch (CQelException* error) {
    return HandleError(child, stepNumber, error);
  } catch (const std::bad_alloc&) {
    // What the step held is freed by now: the step fails as an execution error, so that the
    // scenario's own failure handling (continueonfail, the on-failure section) runs.
    return HandleError(child, stepNumber,
                       new CQelException(CQelException::kExecution,
                                         L"Not enough memory to execute the step", 0, L""));
  }
  return Outcome::Succeeded;
}

void StepLoop::RunChild(IQelCommand* child) {
  if (m_scenario && m_scenario->m_ScenarioType != L"Snippet") {
    SetScriptVariable(m_player, kScenarioVariable, m_scenario->m_BaseName);
    SetScriptVariable(m_player, kScenarioTypeVariable, m_scenario->m_ScenarioType);
  }
  m_player->OnCommandStarting(child);
  m_player->m_LastStepMs = 0;
  child->ExecuteStep(m_player);
  m_player->m_ExcludedTotalMs += m_player->m_StepExcludedMs;
  m_player->m_StepExcludedMs = 0;
  if (child->m_TypeWord == kLabelWord) CountLabel(child);
}

void StepLoop::JumpBack(const std::wstring& label, int index, int& count) {
  // The jump counts when it is made: a label whose skip condition turned true is not run
  // where the jump lands, and the jumps back to it must still come to an end.
  if (++count == kJumpLimit) {
    m_log->WriteString(L"[WARNING]: Done looping with GoTo action (executed 3 times)", kLogAlways);
    m_player->m_ExhaustedLabels.insert(label);
  }
  m_i = index;
  m_landing = index;
}

void StepLoop::CountLabel(IQelCommand* child) {
  const std::wstring label = child->GetName();
  if (m_landing == m_i) {
    m_labelIndex[label] = m_i;  // the jump that landed here has been counted
    return;
  }
  auto index = m_labelIndex.find(label);
  auto count = m_jumpCount.find(label);
  if (index != m_labelIndex.end() && index->second == m_i && count != m_jumpCount.end() &&
      count->second >= 0 && count->second < kJumpLimit) {
    if (++count->second == kJumpLimit) {
      m_log->WriteString(L"[WARNING]: Done looping with GoTo action (executed 3 times)", kLogAlways);
      m_player->m_ExhaustedLabels.insert(label);
    }
  } else {
    m_jumpCount[label] = 0;
  }
  m_labelIndex[label] = m_i;
}

StepLoop::Outcome StepLoop::HandleError(IQelCommand* child, int32_t stepNumber,
                                        CQelException* error) {
  if (CLogManager::WillWrite(kLogUltra)) {
    m_log->WriteString(L"Exception was caught: " + error->GetTypeText() + L"; " +
                           error->GetErrorText(), kLogUltra);
  }
  // Exit, stop and resume are signals, not failures: they pass up at once and leave the
  // error variables of a failure being handled as they are.
  const int type = error->GetType();
  if (type == CQelException::kExit || type == CQelException::kStopPlaying ||
      type == CQelException::kResume) {
    throw error;
  }
  error->FillErrorVariables(m_player->m_pVariableManager);
  error->SetStep(stepNumber);
  std::wstring action = child->GetLogDescription();
  if (child->m_pParser) child->m_pParser->MaskStepSecrets(action);  // no secret in _action
  error->SetAction(action);

  const bool execution = error->GetType() == CQelException::kExecution;
  if (child->m_ContinueOnFail == 1 && execution) {
    m_log->Write(L"Zolt execution exception and Continue On Failure", kLogUltra);
    m_log->Write(L"Ignoring Zolt execution exception", kLogUltra);
    DeleteQelException(error);
    return Outcome::Continued;
  }
  CCommandContainer* onFail = m_container.m_pOnFail;
  if (!onFail || onFail->m_CommentedOut != 0 || !execution) throw error;

  // The section handles this error: it is the pending failure while the section runs, owned by
  // this loop, and is released when the section completes or resumes the step.
  HandledFailure handled(error);
  try {
    onFail->ExecuteStep(m_player);
  } catch (CQelException* raised) {
    if (raised->GetType() == CQelException::kResume) {
      DeleteQelException(raised);
      handled.Release();
      m_log->WriteString(L"Resuming step " + std::to_wstring(stepNumber), kLogDebug);
      m_player->OnCommandExecuted(child);
      return Outcome::Resumed;
    }
    handled.HandOn();
    if (raised != error) raised->AddNested(error);
    throw raised;
  }
  handled.Release();
  m_endedByOnFail = true;
  return Outcome::Continued;
}

StepLoop::Next StepLoop::AtEnd() {
  const std::wstring label = m_player->m_PendingLabel;
  auto index = m_labelIndex.find(label);
  auto count = m_jumpCount.find(label);
  if (index != m_labelIndex.end() && count != m_jumpCount.end() && count->second <= kJumpLimit) {
    if (count->second == kJumpLimit) {
      m_log->WriteString(L"[WARNING]: Done looping to label: " + m_player->ShownPendingLabel(), kLogAlways);
      m_player->m_PendingLabel.clear();
      return Next::End;
    }
    JumpBack(label, index->second, count->second);
    return Next::Restart;
  }
  if (label == kPreviousAction) {
    if (m_jumpCount[kPreviousAction] >= kJumpLimit) {
      // The last step keeps asking for its previous action after the limit: end the loop
      // instead of running that step again and again.
      m_log->WriteString(L"[WARNING]: GoTo \"Previous Action \" (executed 3 times)", kLogAlways);
      m_player->m_PendingLabel.clear();
      return Next::End;
    }
    m_i = Count() - 1;
    return Next::Restart;
  }
  return Next::End;  // still pending: the enclosing container goes on looking for the label
}

}  // namespace

void CCommandContainer::Execute(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  const std::wstring baseName = scenario ? scenario->m_BaseName : std::wstring();
  if (CLogManager::WillWrite(kLogInfo)) {
    CLogManager::GetInstance()->WriteString(L"current scenario is " + baseName, kLogInfo);
  }
  SetScriptVariable(player, L"_scenario", baseName);
  SetScriptVariable(player, L"_scenariotype", scenario ? scenario->m_ScenarioType : L"");
  Play(player);
  int32_t rethrow = 0;
  if (m_LoadedAsContainer && m_pParser && m_pNode &&
      m_pParser->GetIntAttribute(m_pNode, L"rexp", rethrow) && rethrow != 0 &&
      g_pPendingFailure) {
    throw g_pPendingFailure;
  }
}

void CCommandContainer::Play(CPlayerContext* player) { StepLoop(*this, player).Run(); }
