// The agent's handlers that start, stop and restart processes, start the metrics script, run
// command lines and PowerShell, open applications and documents, and log the session off.
#include "channel_agent/channel_agent.h"
#include "core/base/log_manager.h"
#include "core/base/command_line_executer.h"
#include "agent/execute_command.h"
#include "platform/base/clock.h"
#include "platform/process/command_line.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/process/process_snapshot.h"
#include "platform/process/process_start.h"
#include "platform/base/random.h"
#include "platform/base/settings.h"
#include "platform/process/shell_open.h"
#include "platform/base/text_codec.h"

#include <csignal>
#include <cstdlib>
#include <map>


namespace {

using KeyList = std::map<std::wstring, std::wstring>;

std::wstring Value(const KeyList& keys, const wchar_t* key) {
  const auto found = keys.find(key);
  return found == keys.end() ? std::wstring() : found->second;
}

bool CanOpenForReading(const std::wstring& path) {
  return plat::CanOpenForReading(plat::ToNativePath(path));
}

std::wstring StartFailureText(const plat::StartResult& started) {
  return started.missing.empty() ? plat::StartErrorText(started.error) : started.missing;
}

/// How long the log-off command may take before the agent ends without it.
constexpr int64_t kLogoffWaitMs = 30000;

}  // namespace

void ChannelAgent::StartProcess(bool onePerUser) {
  const size_t separator = m_param1.find_last_of(L"\\/");
  if (separator != std::wstring::npos) {
    m_lastWorkingFolder = m_param1.substr(0, separator + 1);
    m_param1 = m_param1.substr(separator + 1);
  }
  if (onePerUser) {
    for (const plat::ProcessEntry& entry : plat::TakeProcessSnapshot()) {
      if (plat::EntryRunsImage(entry, m_param1) &&
          plat::UserNameOfUid(entry.realUid) == m_place.userName)
        return;
    }
  }
  const std::wstring fullPath = m_lastWorkingFolder + m_param1;
  // The full path is quoted because it may hold spaces. If it cannot be read, the name goes
  // without its folder, though that folder still serves as the working folder.
  const std::wstring commandLine =
      CanOpenForReading(fullPath) ? L"\"" + fullPath + L"\"" : m_param1;
  plat::StartOptions options;
  options.workingFolder = m_lastWorkingFolder;
  options.detached = true;
  plat::StartResult started = plat::StartCommandLine(commandLine, options);
  if (!started.process) {
    AgentLog(L"Error: cannot start process " + ShownLength(commandLine) + L" (" +
                 StartFailureText(started) + L")", kLogInfo);
    return;
  }
  // The handle is kept until ForgetEndedProcesses, called at the start of a look, finds the
  // process no longer running.
  m_started.push_back(std::move(started.process));
}

// Takes one snapshot and sends SIGKILL to the entries that run the image under the agent's own
// real user id, so these processes get no chance to save their work. The count rises for each
// signal that SignalEntry reports as sent.
void ChannelAgent::KillProcessByName(const std::wstring& image) {
  // The image name as sent: one that holds a folder (a restart's full path) matches nothing.
  if (image.empty() || image.find_first_of(L"\\/") != std::wstring::npos) {
    AgentLog(L"Ended 0 process(es) of the image " + ShownLength(image), kLogDebug);
    return;
  }
  const uint32_t self = plat::RealUserId();
  int ended = 0;
  for (const plat::ProcessEntry& entry : plat::TakeProcessSnapshot()) {
    if (entry.realUid != self || !plat::EntryRunsImage(entry, image)) continue;
    if (plat::SignalEntry(entry, SIGKILL)) ++ended;
  }
  AgentLog(L"Ended " + std::to_wstring(ended) + L" process(es) of the image " + ShownLength(image), kLogDebug);
}

// One metrics process is held at a time, in m_metrics and not in m_started. The old one is ended
// before the new name is checked, so a name that is turned down still leaves no metrics process
// held.
void ChannelAgent::HandleMetrics() {
  if (m_metrics) {
    m_metrics->Terminate();
    m_metrics.reset();
  }
  const std::wstring& script = m_param1;
  // The name becomes part of a quoted path under the Scripts folder: a separator or '..' could
  // lead out of that folder, and a quote would close the argument early.
  if (script.find_first_of(L"\\/\"") != std::wstring::npos ||
      script.find(L"..") != std::wstring::npos)
    return;
  const std::wstring exeFolder = plat::FromNativePath(m_place.exeFolder);
  const std::wstring commandLine = L"powershell.exe -NonInteractive -ExecutionPolicy ByPass -File \"" +
                                   exeFolder + L"\\Scripts\\" + script + L"\" ;//- workfolder \"" +
                                   exeFolder + L"\"";
  AgentLog(L"Starting Zolt Metrics process: powershell.exe -NonInteractive -ExecutionPolicy ByPass "
           L"-File \"" + exeFolder + L"\\Scripts\\" + ShownLength(script) + L"\" ;//- workfolder \"" +
           exeFolder + L"\"", kLogInfo);
  plat::StartOptions options;
  options.workingFolder = m_lastWorkingFolder;
  options.detached = true;
  plat::StartResult started = plat::StartCommandLine(commandLine, options);
  if (!started.process) {
    AgentLog(L"Error: cannot start monitoring process for the script " + ShownLength(script) +
                 L" (" + StartFailureText(started) + L")", kLogInfo);
    return;
  }
  m_metrics = std::move(started.process);
}

// Runs the kind asked for and answers with the time taken. With 120 ms and the output "ok" it
// returns "SUCCESS|120|" and leaves "ok" in m_answerOutput, which Look hands to WriteMessage as
// the tail; without output the answer is "SUCCESS|120".
std::wstring ChannelAgent::HandleExecute(const std::wstring& kind, const std::wstring& keyList) {
  KeyList keys;
  ParseChannelParameters(keyList, keys);
  CExecuteCommand runner;
  runner.m_Timeout = 10000;
  runner.m_LineMask = [](std::wstring& line) { line = ShownLength(line); };
  const int64_t start = plat::GetClock().SteadyMillis();
  // The value of expression is not used beyond this test: any text in it asks for the output to be
  // captured.
  const bool capture = !Value(keys, L"expression").empty();
  std::wstring output;
  if (kind == L"ps") {
    runner.m_PowerShellCommand = Value(keys, L"powershellcommand");
    runner.m_PowerShellFile = Value(keys, L"powershellfile");
    runner.m_ExecPolicy = Value(keys, L"execpolicy");
    std::wstring line = runner.BuildPowerShellCommandLine();
    AgentLog(L"PS command is: " + ShownLength(line), kLogInfo);
    output = runner.RunPowerShellCommand(line, capture);
    if (capture) {
      AgentLog(L"PS command output: " + ShownLength(output), kLogInfo);
      StripTrailingCrLf(output);
    }
  } else if (kind == L"cmd") {
    std::wstring line = Value(keys, L"commandline");
    AgentLog(L"Commandline: " + ShownLength(line), kLogInfo);
    output = runner.RunCommandLine(line, capture);
    if (capture) {
      StripTrailingCrLf(output);
      AgentLog(L"Command output: " + ShownLength(output), kLogInfo);
    }
  } else if (kind == L"open") {
    AgentLog(L"Starting app", kLogInfo);
    output = std::to_wstring(plat::OpenDocument(Value(keys, L"app"), Value(keys, L"workingfolder")));
  }
  std::wstring result = L"SUCCESS|" + std::to_wstring(plat::ElapsedSince(start));
  if (!output.empty()) {
    // The output ends the answer's line as it is written into the channel file, uncopied.
    result += L"|";
    m_answerOutput = std::move(output);
  }
  return result;
}

// Chooses one of three ways, in this order: a sys_app command run through cmd and judged by its
// exit code, a URL opener judged by whether it started, or an application tried up to three times.
// A failure is answered with the bare word FAILURE, without a reason.
std::wstring ChannelAgent::HandleOpenApp(const std::wstring& keyList) {
  const int64_t start = plat::GetClock().SteadyMillis();
  KeyList keys;
  ParseChannelParameters(keyList, keys);
  const std::wstring app = Value(keys, L"app");
  const std::wstring systemLine = Value(keys, L"sys_app");
  const std::wstring args = Value(keys, L"args");
  bool ok = false;
  // A sys_app of one or two characters counts as not given, and the choice falls to openurl or
  // app.
  if (systemLine.size() >= 3) {
    AgentLog(L"Info: Starting process :" + ShownLength(systemLine), kLogInfo);
    plat::StartResult started = plat::StartCommandLine(L"cmd /c " + systemLine, {});
    int exitCode = -1;
    ok = started.process && started.process->Wait(-1, &exitCode) && exitCode == 0;
  } else if (ChannelNumber(Value(keys, L"openurl")) >= 1) {
    AgentLog(L"Info: Starting process :" + ShownLength(app), kLogInfo);
    plat::StartResult started = plat::StartCommandLine(app, {});
    ok = started.process != nullptr;
    if (!ok) {
      AgentLog(std::wstring(L"Open URL Error: Cannot open URL using web browser.") +
                   (started.error == 2 ? L" (provide full path to the web browser exe)" : L""), kLogInfo);
    }
  } else {
    const std::wstring commandLine = L"\"" + app + L"\" " + args;
    plat::StartOptions options;
    options.workingFolder = Value(keys, L"workingfolder");
    for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
      // The pause grows with the attempt: a draw of 4 waits 4000 ms before the second attempt and
      // 8000 ms before the third. The channel is not looked at meanwhile.
      if (attempt > 1) plat::GetClock().SleepMs((plat::Rand() % 10 + 1) * (attempt - 1) * 1000);
      AgentLog(L"starting app:" + ShownLength(commandLine) + L" ARGS: " + ShownLength(args), kLogInfo);
      plat::StartResult started = plat::StartCommandLine(commandLine, options);
      if (started.process) {
        ok = true;
        m_started.push_back(std::move(started.process));
      } else {
        AgentLog(L"Error: Cannot open application: " + ShownLength(commandLine), kLogAlways);
      }
    }
  }
  return ok ? L"SUCCESS|" + std::to_wstring(plat::ElapsedSince(start)) : L"FAILURE";
}

// Tries the configured command first and loginctl otherwise. An empty return means success; a
// failure is logged and returned after the word FAILURE. Because m_ended is set before the
// attempt, Run stops after this request, while Look still goes on to write the answer.
std::wstring ChannelAgent::HandleLogoff() {
  m_param1 = L"logoff";
  AgentLog(L"Logging off session", kLogDebug);
  m_ended = true;  // whatever happens, the agent's session is over for it
  plat::ProcessHandle process;
  std::wstring failure;
  const std::wstring command = plat::Settings::Instance().Get(plat::setting::kLogoffCommand);
  if (!command.empty()) {
    plat::StartResult started = plat::StartCommandLine(command, {});
    process = std::move(started.process);
    if (!process) failure = L"cannot start the log-off command " + command + L": " + StartFailureText(started);
  } else {
    const std::string loginctl = plat::FindOnPath("loginctl");
    const char* session = std::getenv("XDG_SESSION_ID");
    // terminate-session needs the id of a session, so both the program and a non-empty
    // XDG_SESSION_ID have to be there.
    if (!loginctl.empty() && session && *session) {
      plat::SpawnRequest request;
      request.program = loginctl;
      request.argv = {loginctl, "terminate-session", session};
      uint32_t error = 0;
      process = plat::Spawn(request, error);
      if (!process) failure = L"cannot start loginctl: " + plat::StartErrorText(error);
    } else {
      failure = L"cannot log off: the setting logoffcommand is not set, and there is no "
                L"loginctl with an XDG session to end";
    }
  }
  if (process) {
    int exitCode = 0;
    if (!process->Wait(kLogoffWaitMs, &exitCode)) {
      failure = L"the log-off command did not end within 30 s";
    } else if (exitCode != 0) {
      failure = L"the log-off command ended with exit code " + std::to_wstring(exitCode);
    }
  }
  if (failure.empty()) return L"";
  AgentLog(L"Error: " + failure, kLogAlways);
  return L"FAILURE" + failure;
}
