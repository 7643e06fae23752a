// The open-application action.
#include "desktop/open_application_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/context_sleep.h"
#include "core/script/player_context.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "core/script/started_processes.h"
#include "platform/base/paths.h"
#include "platform/process/process_start.h"
#include "platform/process/process_tree.h"
#include "platform/base/random.h"

// Starts a program, here or through a remote session, and plays the child actions once it has
// started. The local path tries up to three times; the remote path sends one request and has
// ReadOpenAppAnswer judge the reply. Both throw when the start fails, so the child actions play
// only after a success.
void COpenApplicationCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Application.clear();
  parser->GetChildElementText(node, L"Application", m_Application, true);
  if (m_Application.empty())
    desk::Throw(CQelException::kParameterNotDefined, L"Application parameter is empty");
  WriteAttribute(L"e_appname", m_Application);
  parser->GetAttribute(node, L"workingfolder", m_WorkingFolder, false, true);
  parser->GetAttribute(node, L"arguments", m_Arguments, false, true);
  m_Remote = 0;
  parser->GetIntAttribute(node, L"isremote", m_Remote);
}

std::wstring COpenApplicationCommand::GetBalloonText() {
  return L"Open application " + plat::AfterLastBackslash(m_Application);
}

void COpenApplicationCommand::Execute(CPlayerContext* player) {
  if (m_Remote != 0) {
    StartRemote(player);
  } else {
    StartHere(player);
  }
}

void COpenApplicationCommand::StartHere(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  // The quotes keep a program path with spaces in one piece when the line is split.
  const std::wstring commandLine = L"\"" + m_Application + L"\" " + m_Arguments;
  // From here on the member holds the whole command line. LoadParameters must read the name again
  // before another execution, or the line would be quoted twice.
  m_Application = commandLine;
  // The log shows the line with what came from secrets masked (a password given as argument).
  const std::wstring shownLine = StepSecretsMasked(m_pParser, commandLine);
  const std::wstring shownArguments = StepSecretsMasked(m_pParser, m_Arguments);
  plat::StartOptions options;
  options.workingFolder = m_WorkingFolder;
  // A group of its own: what it starts is told from the player's other children, and ends with
  // it when the scenario closes what it opened.
  options.ownGroup = true;
  std::wstring lastText;
  for (int k = 0; k < 3; ++k) {
    // The first try is immediate. Later waits are random and grow with k: 1 to 10 seconds, then 2
    // to 20. A remainder of 3 gives 4000 ms before the second try and 8000 ms before the third.
    if (k > 0) SleepThroughContext(nullptr, (plat::Rand() % 10 + 1) * k * 1000);
    log->WriteString(L"starting app:" + shownLine + L" ARGS: " + shownArguments, kLogInfo);
    // The line is split into the program and its arguments and started directly: nothing in
    // the arguments reaches a shell.
    plat::StartResult started = plat::StartCommandLine(commandLine, options);
    if (started.process) {
      // A start without a process id still counts as a success; there is just nothing to keep,
      // track or register.
      if (started.process->Id() != 0) {
        desk::KeepStartedProcess(started.process);
        plat::TrackProcessTree(started.process);
        player->AddStartedProcess(commandLine, started.process->Id());
      }
      if (GetChildCount() > 0) Play(player);
      // Leaves the retry loop. An exception from a child action leaves it too, so a failing child
      // does not start the program again.
      return;
    }
    // The text in "missing" takes precedence over the system error. Each try overwrites lastText,
    // so the final exception carries the reason of the last one.
    lastText = started.missing.empty() ? plat::StartErrorText(started.error) : started.missing;
    log->WriteString(L"Error: " + lastText, kLogAlways);
    log->WriteString(L"Error: Cannot open application: " + shownLine, kLogAlways);
  }
  desk::Throw(CQelException::kExecution, L"Cannot open application: " + commandLine, lastText);
}

desk::RemoteRequest COpenApplicationCommand::BuildRemoteRequest() const {
  desk::RemoteRequest request;
  request.word = L"openapplication";
  request.param1 = L"openapplication";
  // All three labels are sent even when a value is empty, as in "app=calc||workingfolder=||args=".
  request.param2 = L"app=" + m_Application + L"||workingfolder=" + m_WorkingFolder +
                   L"||args=" + m_Arguments;
  return request;
}

// Judges the reply in two stages: first whether the request itself went through, then whether the
// first field of its detail reports a failed start. Either failure throws; a normal return means
// the program was started.
void desk::ReadOpenAppAnswer(const RemoteAnswer& answer, const std::wstring& what,
                             const std::wstring& param2, const std::wstring& successLine,
                             CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  // The request carried the values themselves; the log and the errors show their twins.
  if (answer.status != L"EXC_SUCCESS") {
    Throw(CQelException::kExecution, StepSecretsMasked(player, what + L" -> " + param2),
          StepSecretsMasked(player, L"Error: Failed to open app " + what + L" -> " + param2 +
                                        L" on the remote session") +
              RelayReason(player, answer));
  }
  log->WriteString(StepSecretsMasked(player, successLine), kLogInfo);
  log->WriteString(L"KRX: Got response: " + StepSecretsMasked(player, answer.detail), kLogUltra);
  const std::vector<std::wstring> fields = SplitResponse(answer.detail);
  if (fields[0] == L"FAILURE") {
    Throw(CQelException::kExecution,
          StepSecretsMasked(player, fields.size() > 1 ? what + L" -> " + fields[1] : what + L" -> Errored on the remote machine"));
  }
  // The second field is optional. If it is a number, it goes to TakeBackPaused as milliseconds; if
  // not, only a warning is logged, since the start has already succeeded.
  if (fields.size() < 2) return;
  int32_t ms = 0;
  if (ParseDecimal(fields[1], ms)) {
    TakeBackPaused(player, ms);
  } else {
    log->WriteString(L"Warning; Error converting ->" + fields[1] + L"<- to a number", kLogAlways);
  }
}

// Application and arguments travel as separate fields here, without the quoting of the local path.
void COpenApplicationCommand::StartRemote(CPlayerContext* player) {
  const desk::RemoteRequest request = BuildRemoteRequest();
  desk::ReadOpenAppAnswer(desk::SendRemote(request, player), m_Application, request.param2,
                          L"Info: app: " + m_Application + L" started successfully on remote session",
                          player);
  if (GetChildCount() > 0) Play(player);
}
