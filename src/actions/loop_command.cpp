// The loop action. Every pass, completed or dropped, is followed by one second's pause, as
// scripts written for the loop expect.
#include "actions/loop_command.h"

#include "core/data/csv_dataset.h"
#include "core/data/csv_manager.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"

// Also slept after the last completed pass, before the check that ends the loop: 3 completed
// iterations pause for 3000 ms in all.
static constexpr int64_t kPauseBetweenPassesMs = 1000;

// The data set comes from the running scenario's manager, so without a current scenario there is
// nowhere to look and the call throws.
CCsvDataset* GetScenarioCsvDataset(CPlayerContext* player, const std::wstring& fileName) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  if (scenario == nullptr) {
    qel::Throw(CQelException::kResource,
                            L"no scenario runs to hold the data set " + fileName);
  }
  CCsvDataset* dataSet = scenario->GetDataSetManager()->GetCsvDataset(fileName);
  dataSet->m_Persist = false;
  return dataSet;
}

// Whether the playing scenario's time limit has passed: its time-out then ends the loop and
// passes up, where retrying would go on for ever, each pass failing on the same limit.
static bool TimeLimitPassed(CPlayerContext* player) {
  // A negative limit means none. The comparison is strict: with a limit of 5000, an elapsed 5000
  // is still within it and 5001 is past it.
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  return scenario != nullptr && scenario->m_MaxExecutionTime >= 0 &&
         static_cast<int64_t>(scenario->GetElapsedMs()) > scenario->m_MaxExecutionTime;
}

// Reads an option that may only be empty or "exit".
static void ReadExitOption(CXmlParser* parser, const xml::Node& node, const wchar_t* name,
                           const wchar_t* error, std::wstring& option) {
  // Cleared so that a value from an earlier load cannot pass for this one.
  option.clear();
  parser->GetAttribute(node, name, option, true, true);
  if (!option.empty() && option != L"exit") {
    qel::Throw(CQelException::kResource, error, option);
  }
}

void CLoopCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  CLogManager* log = CLogManager::GetInstance();
  ReadExitOption(parser, node, L"onsuccess", L"Unrecognized onsuccess option: ", m_OnSuccess);
  ReadExitOption(parser, node, L"onfail", L"Unrecognized onfail option: ", m_OnFailure);
  parser->GetIntAttribute(node, L"iterations", m_Iterations);
  // The count never ends such a loop, but the until expression, an exit or an error still can.
  if (m_Iterations == 0) log->Write(L"[WARNING]: Loop indefinitely (iterations number is 0)", kLogInfo);
  m_IterationsText.clear();
  // The attribute is read a second time as written, because the result line shows this text while
  // the loop counts with the number.
  parser->GetAttribute(node, L"iterations", m_IterationsText, false, false);
  m_LoopUntil.clear();
  // Kept unexpanded: IsDone evaluates it anew at each check, and values filled in here would stay
  // fixed for the whole loop.
  parser->GetAttribute(node, L"loopuntil", m_LoopUntil, false, false);
  if (!m_LoopUntil.empty() && CLogManager::WillWrite(kLogInfo)) {
    log->WriteString(L"Loop Until Expression: \"" + m_LoopUntil + L"\"", kLogInfo);
  }
  m_CsvFileName.clear();
  parser->GetAttribute(node, L"csvfilename", m_CsvFileName, false, true);
  m_CsvAccess.clear();
  parser->GetAttribute(node, L"csvaccess", m_CsvAccess, true, true);
  if (!m_CsvAccess.empty() && m_CsvAccess != L"sequential" && m_CsvAccess != L"next" &&
      m_CsvAccess != L"random" && m_CsvAccess != L"reset") {
    qel::Throw(CQelException::kResource, L"Wrong CSV access type: ", m_CsvAccess);
  }
}

CCsvDataset* CLoopCommand::PushNextLine(CPlayerContext* player) {
  CCsvDataset* dataSet = GetScenarioCsvDataset(player, m_CsvFileName);
  // Set before NextLine, so that the first line is already fetched with the flag in place.
  if (m_CsvAccess == L"random") dataSet->m_Random = 1;
  dataSet->NextLine();
  // Makes the line's data set visible to the variables during the pass; Execute must match this
  // push with one pop.
  player->GetVariableManager()->PushDataSet(dataSet);
  return dataSet;
}

// The end conditions are checked before a pass, so an until expression that already holds gives no
// pass at all. The counter n includes the pass being played, also when it fails or exits.
void CLoopCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  CVariableManager* variables = player->GetVariableManager();
  // Gives the step a result of 0 runs at once, which stands if an error leaves before a later
  // result is written.
  WriteResult(0);
  int32_t n = 0;
  bool pushed = false;
  // The flag ties one pop to one push, so a repeated call, such as the one after the loop, does
  // nothing.
  auto pop = [&] {
    if (pushed && !m_CsvFileName.empty()) variables->PopDataSet();
    pushed = false;
  };

  while (!IsDone(player, n)) {
    ++n;
    if (CLogManager::WillWrite(kLogInfo)) log->WriteString(L"Loop Iteration: " + std::to_wstring(n), kLogInfo);
    if (!m_CsvFileName.empty()) {
      // Outside the try: an error here passes straight up, neither dropped nor retried, and the
      // flag is still false as no push was completed.
      PushNextLine(player);
      pushed = true;
    }
    try {
      if (player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) {
        player->m_pBalloon->SetText(L"Loop Iteration: " + std::to_wstring(n),
                                    L"Step " + std::to_wstring(m_Step), false);
      }
      Play(player);
      // Together with dropped failures this makes a retry: if passes 1 and 2 of 5 fail and pass 3
      // completes, the loop ends with 3 runs.
      if (m_OnSuccess == L"exit") {
        WriteResult(n);
        pop();
        return;
      }
    } catch (CQelException* error) {
      // An exit named "loop" is a normal end, and the pass it cut short still counts as run.
      if (error->GetType() == CQelException::kExit && error->m_ExitName == L"loop") {
        DeleteQelException(error);
        WriteResult(n);
        pop();
        return;
      }
      // IsDone comes last, so it is evaluated only for an error that could be dropped, and while
      // the pass's data line is still pushed. With 3 iterations, a failure in pass 3 finds the
      // loop done and passes up. After a dropped error the loop head checks again, so the until
      // expression is evaluated twice between those passes.
      if (m_OnFailure != L"exit" && error->GetType() == CQelException::kExecution &&
          !TimeLimitPassed(player) && !IsDone(player, n)) {
        DeleteQelException(error);
        pop();
        plat::GetClock().SleepMs(kPauseBetweenPassesMs);
        continue;
      }
      pop();
      WriteResult(n);
      // Passes on the same error pointer, which is why it is not deleted here.
      throw;
    }
    pop();
    plat::GetClock().SleepMs(kPauseBetweenPassesMs);
  }
  WriteResult(n);
  pop();
}

// Tells whether the loop ends after n passes. The until expression is tested first and can end the
// loop before the count is reached.
bool CLoopCommand::IsDone(CPlayerContext* player, int32_t n) {
  CLogManager* log = CLogManager::GetInstance();
  // The texts are built only when the log writes them.
  const bool logged = CLogManager::WillWrite(kLogInfo);
  if (!m_LoopUntil.empty()) {
    std::wstring shown;
    if (logged) {
      shown = m_LoopUntil;
      if (m_pParser != nullptr) m_pParser->ExpandVariablesAnnotated(shown, L"%", L"%");
    }
    if (EvaluateExpression(player, m_LoopUntil)) {
      if (logged) log->WriteString(L"  Loop Until condition is TRUE: " + shown, kLogInfo);
      return true;
    }
    if (logged) log->WriteString(L"  Loop Until condition is FALSE: " + shown, kLogInfo);
  }
  // Zero or a negative number sets no limit on the count.
  if (m_Iterations < 1) return false;
  // Equality is enough, since n starts at 0 and rises by one per pass: with 3 iterations it is
  // false for 0, 1 and 2 and true for 3.
  const bool last = n == m_Iterations;
  if (logged) {
    const std::wstring counts = L"Current Iteration (" + std::to_wstring(n) + L")";
    const std::wstring limit = L"Loop Iterations (" + std::to_wstring(m_Iterations) + L")";
    if (last) {
      log->WriteString(L"  Loop Iteration Count condition is TRUE: " + counts + L" == " + limit, kLogInfo);
    } else {
      log->WriteString(L"  Loop Iteration Count condition is FALSE: " + counts + L" < " + limit, kLogInfo);
    }
  }
  return last;
}

void CLoopCommand::WriteResult(int32_t runs) {
  std::wstring text = L"Loop with \"" + m_IterationsText + L"\" iterations";
  if (!m_LoopUntil.empty()) text += L"; Until: \"" + m_LoopUntil + L"\"";
  text += L". (Ran " + std::to_wstring(runs) + L" times)";
  // Without a parser the variables cannot be expanded, and no result is written.
  if (m_pParser == nullptr) return;
  m_pParser->ExpandVariablesAnnotated(text, L"<b>", L"</b>");
  WriteAttribute(L"e_text", text);
}

std::wstring CLoopCommand::GetLogDescription() {
  std::wstring text = L"Loop";
  // Uses the parsed number, so 3 gives "Loop with "3" iterations", while 0 leaves the count out.
  if (m_Iterations != 0) text += L" with \"" + std::to_wstring(m_Iterations) + L"\" iterations";
  if (!m_LoopUntil.empty()) text += L" Until: \"" + m_LoopUntil + L"\"";
  return text;
}
