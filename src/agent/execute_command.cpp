// The execute action, local roads.
#include "agent/execute_command.h"

#include "core/base/command_line_executer.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/remote/relay_client.h"
#include "core/script/expression_elements.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "core/vars/encrypted_value.h"
#include "core/vars/variable_manager.h"
#include "platform/process/shell_open.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <optional>

namespace {

// The decimal number of a whole field; nullopt with the reason when it is none.
std::optional<long long> DecimalField(const std::wstring& field, const wchar_t*& reason) {
  // wcstoll skips leading blanks and stops at the first character that is no digit, so "12ab"
  // gives 12; only a field with no number at its start, such as "" or "abc", counts as invalid.
  const wchar_t* begin = field.c_str();
  wchar_t* end = nullptr;
  // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be read as this field's.
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  if (end == begin) {
    reason = L" << Invalid arg>> ";
    return std::nullopt;
  }
  // The result is held to 32 bits although it travels as long long: 2147483648 is refused.
  // ExecuteRemote relies on this when it casts an open result to int.
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
    reason = L" << Out of range >> ";
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The kinds are tested in the order in which Execute tries them, so the text names the road that a
// local run takes. When both PowerShell fields are filled, the command is shown rather than the
// file.
std::wstring CExecuteCommand::GetLogDescription() {
  if (!m_Block.empty()) return L"CommandContainer";
  if (!m_PowerShellCommand.empty() || !m_PowerShellFile.empty())
    return L"Execute PowerShell " + (m_PowerShellCommand.empty() ? m_PowerShellFile : m_PowerShellCommand);
  if (!m_CommandLine.empty()) return L"Execute command line " + m_CommandLine;
  return L"Open " + m_Open;
}

std::wstring CExecuteCommand::GetBalloonText() {
  if (!m_Block.empty()) return L"Execute block " + m_Block;
  return GetLogDescription();
}

void CExecuteCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"block", m_Block, false, true);
  parser->GetAttribute(node, L"open", m_Open, false, false);
  parser->GetAttribute(node, L"system", m_CommandLine, false, false);
  parser->GetAttribute(node, L"commandline", m_CommandLine, false, false);
  parser->GetAttribute(node, L"powershellcommand", m_PowerShellCommand, false, false);
  parser->GetAttribute(node, L"powershellfile", m_PowerShellFile, false, false);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
  m_Remote = 0;
  parser->GetIntAttribute(node, L"isremote", m_Remote);
  // The expression elements are collected between the two passes, while the command fields still
  // hold their text as written; the first pass exists to tell whether there is anything to run.
  // The marker goes into the remote request, where it is empty for a step without expressions.
  if (!m_CommandLine.empty() || !m_PowerShellCommand.empty() || !m_PowerShellFile.empty()) {
    CollectExpressionElements(m_Expressions, parser, node);
    if (!m_Expressions.empty()) m_OutputMarker = L"#output#";
  }
  parser->GetAttribute(node, L"open", m_Open, false, true);
  parser->GetAttribute(node, L"system", m_CommandLine, false, true);
  parser->GetAttribute(node, L"commandline", m_CommandLine, false, true);
  parser->GetAttribute(node, L"powershellcommand", m_PowerShellCommand, false, true);
  parser->GetAttribute(node, L"workingfolder", m_WorkingFolder, false, true);
  parser->GetAttribute(node, L"powershellfile", m_PowerShellFile, false, true);
  parser->GetAttribute(node, L"execpolicy", m_ExecPolicy, false, true);
  // Execute takes its last branch, Open, without looking at m_Open, so a step with nothing to do
  // has to be stopped here.
  if (m_CommandLine.empty() && m_Open.empty() && m_Block.empty() && m_PowerShellCommand.empty() &&
      m_PowerShellFile.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Parameter is empty");
  }
}

// A script file wins over a command. With the policy "Bypass" and the file "C:\s\a.ps1 -Name x"
// the result is: powershell.exe -NoLogo -ExecutionPolicy Bypass -File "C:\s\a.ps1" -Name x.
std::wstring CExecuteCommand::BuildPowerShellCommandLine() const {
  std::wstring line = L"powershell.exe -NoLogo ";
  if (!m_ExecPolicy.empty()) line += L"-ExecutionPolicy " + m_ExecPolicy + L" ";
  if (m_PowerShellFile.empty()) return line + m_PowerShellCommand;
  // The first blank followed by a dash separates the script from its arguments, so that only the
  // script is put in quotes. Without one, substr(0, npos) takes the whole field and the arguments
  // stay empty.
  const size_t dash = m_PowerShellFile.find(L" -");
  const std::wstring script = m_PowerShellFile.substr(0, dash);
  const std::wstring arguments = dash == std::wstring::npos ? L"" : m_PowerShellFile.substr(dash);
  return line + L"-File \"" + script + L"\"" + arguments;
}

RunnerOptions CExecuteCommand::RunnerOptionsFor(bool powerShell, bool capture) {
  RunnerOptions options;
  options.powerShell = powerShell;
  // Expressions need the output to cut from, so they turn capturing on even when the caller passes
  // false.
  options.capture = capture || !m_Expressions.empty();
  options.workingFolder = m_WorkingFolder;
  options.timeoutMs = m_Timeout;
  if (m_LineMask) {
    options.mask = m_LineMask;
  } else if (m_pParser) {
    // The lambda holds this step's pointer and looks at m_pParser only when it is called, so the
    // options must not outlive the step.
    options.mask = [this](std::wstring& line) { m_pParser->MaskStepSecrets(line); };
  }
  return options;
}

std::wstring CExecuteCommand::RunCommandLine(std::wstring& text, bool capture) {
  return RunCommandLineRunner(text, RunnerOptionsFor(false, capture));
}

std::wstring CExecuteCommand::RunPowerShellCommand(std::wstring& text, bool capture) {
  return RunCommandLineRunner(text, RunnerOptionsFor(true, capture));
}

// The name is looked up in the scenario that is current at run time, not at load time. No current
// scenario, an unknown name and a null entry all end in the same kResource error.
void CExecuteCommand::RunBlock(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  IQelCommand* block = nullptr;
  if (scenario) {
    const auto found = scenario->m_NamedBlocks.find(m_Block);
    if (found != scenario->m_NamedBlocks.end()) block = found->second;
  }
  if (!block) {
    qel::Throw(CQelException::kResource, L"Cannot find block " + m_Block);
  }
  // The section is set before the run, so that the block's steps belong to the section of the step
  // that calls them. The player is told of the block only when ExecuteStep returns without
  // throwing.
  block->SetScenarioSection(GetScenarioSection());
  block->ExecuteStep(player);
  player->OnCommandExecuted(block);
}

void CExecuteCommand::Open() {
  const int result = plat::OpenDocument(m_Open, m_WorkingFolder);
  // As with ShellExecute on Windows, a result above 32 means success and 32 or less is an error
  // code. ExecuteRemote applies the same limit to the agent's result.
  if (result > 32) return;
  Log(plat::OpenResultText(result), kLogAlways);
  qel::Throw(CQelException::kSystem, L"Cannot open: ", m_Open);
}

void CExecuteCommand::Execute(CPlayerContext* player) {
  // The remote road throws on failure, so the children play only after a request that went
  // through.
  if (m_Remote != 0) {
    ExecuteRemote(player);
    if (GetChildCount() > 0) Play(player);
    return;
  }
  // The steps played here (the block's, the children's) leave the mark of this step as it was.
  const ThinkTimeMarkKeeper keepMark(player);
  if (!m_Block.empty()) {
    RunBlock(player);
  } else if (!m_PowerShellCommand.empty() || !m_PowerShellFile.empty()) {
    m_PowerShellCommand = BuildPowerShellCommandLine();
    // The masked text doubles as the test for a secret: if masking changed anything, the line
    // holds one, and both the logged output and the variables filled from it are treated as
    // secret.
    const std::wstring shown = StepSecretsMasked(m_pParser, m_PowerShellCommand);
    Log(L"PS command is: " + shown, kLogInfo);
    // What a command given a secret prints may be the secret, or made from it: masked whole.
    const bool secret = shown != m_PowerShellCommand;
    // The runner takes its text by reference and may change it, so it gets a copy and the field
    // keeps the full line.
    std::wstring line = m_PowerShellCommand;
    TrimLeadingBlanks(line);
    std::wstring output = RunPowerShellCommand(line, false);
    Log(L"PS command output: " + (secret ? std::wstring(kSecretMask) : output), kLogInfo);
    // The line end that a console program prints last would otherwise become part of what the
    // expressions cut out.
    StripTrailingCrLf(output);
    if (!m_Expressions.empty()) AssignVariablesFromText(m_Expressions, player, output, secret);
  } else if (!m_CommandLine.empty()) {
    TrimLeadingBlanks(m_CommandLine);
    // Decided before the run, because RunCommandLine receives the field itself by reference.
    const bool secret = m_pParser && m_pParser->HoldsStepSecret(m_CommandLine);
    std::wstring output = RunCommandLine(m_CommandLine, false);
    StripTrailingCrLf(output);
    if (!m_Expressions.empty()) AssignVariablesFromText(m_Expressions, player, output, secret);
  } else {
    Open();
  }
  if (GetChildCount() > 0) Play(player);
}

// Packs the fields into one "||"-joined key list, sends it through the relay and reads the answer
// in steps: relay status, the agent's own verdict, its milliseconds, then its output. Failures in
// the first two throw; a missing or unreadable time ends the step quietly.
void CExecuteCommand::ExecuteRemote(CPlayerContext* player) {
  std::wstring kind;
  std::wstring keys;
  if (!m_PowerShellCommand.empty() || !m_PowerShellFile.empty()) {
    kind = L"ps";
    keys = RelayClient::KeyValue(L"powershellcommand", m_PowerShellCommand) + L"||" +
           RelayClient::KeyValue(L"powershellfile", m_PowerShellFile) + L"||" +
           RelayClient::KeyValue(L"execpolicy", m_ExecPolicy) + L"||" +
           RelayClient::KeyValue(L"expression", m_OutputMarker);
  } else if (!m_CommandLine.empty()) {
    kind = L"cmd";
    keys = RelayClient::KeyValue(L"commandline", m_CommandLine) + L"||" +
           RelayClient::KeyValue(L"expression", m_OutputMarker);
  } else if (!m_Open.empty()) {
    kind = L"open";
    keys = RelayClient::KeyValue(L"app", m_Open) + L"||" +
           RelayClient::KeyValue(L"workingfolder", m_WorkingFolder);
  }
  RelayClient relay;
  std::wstring detail;
  const std::wstring status = relay.SendRemoteCommand(0, L"execute", kind, keys, detail, player);
  // The request carries the values themselves; the log and the errors show their twins, and
  // the answer may repeat a secret (a command that prints its argument).
  const std::wstring shownKeys = StepSecretsMasked(m_pParser, keys);
  const std::wstring shownDetail = StepSecretsMasked(m_pParser, detail);
  if (status == RelayClient::kSuccess)
    Log(L"Info: " + kind + L" params: " + shownKeys + L" sent successfully to remote session", kLogInfo);
  Log(L"KRX: Got response: " + shownDetail, kLogInfo);
  // An answer to an open request could be "SUCCESS|1500|33": field 0 is the verdict, 1500 the
  // agent's milliseconds to give back, and 33 the open result, which passes because it is above
  // 32.
  const std::vector<std::wstring> fields = RelayClient::SplitResponse(detail, L'|');
  if (status != RelayClient::kSuccess) {
    qel::Throw(CQelException::kExecution, kind + L" -> " + shownKeys,
               L"Error: Failed to execute " + kind + L" -> " + shownKeys +
                   L" on the remote session" + (shownDetail.empty() ? L"" : L": " + shownDetail));
  }
  // The agent's own failure is the step's failure, with the agent's text.
  if (fields[0].rfind(L"FAILURE", 0) == 0) {
    qel::Throw(CQelException::kExecution, kind + L" -> " + shownKeys,
                            L"Error: the remote session reports: " + shownDetail);
  }
  Log(L"DEBUG: Bot response is <|" + shownDetail + L"|>", kLogUltra);
  // An answer without a time field still counts as success; no time is given back and no variable
  // is filled.
  if (fields.size() < 2) return;
  Log(L"DEBUG: Before try", kLogUltra);
  Log(L"DEBUG: In Try section My res is " + StepSecretsMasked(m_pParser, fields[1]), kLogUltra);
  const wchar_t* reason = L"";
  const std::optional<long long> agentMs = DecimalField(fields[1], reason);
  // The output is dropped together with an unreadable time: the variables keep their values and
  // the step does not fail.
  if (!agentMs) {
    Log(L"Warning; Error converting ->" + StepSecretsMasked(m_pParser, fields[1]) + reason, kLogAlways);
    return;
  }
  Log(L"DEBUG: Converted <|" + StepSecretsMasked(m_pParser, fields[1]) + L"|>", kLogUltra);
  relay.GiveBackAgentTime(player, *agentMs);
  Log(L"DEBUG: End try", kLogUltra);
  // The output is everything after the second bar: output that holds "|" arrives whole.
  const std::wstring output = RelayClient::ThirdField(detail);
  // Empty output leaves the variables as they were; the expressions are not run on it.
  if (output.empty()) return;
  Log(L"Info: Parsing expression <|" + StepSecretsMasked(m_pParser, output) + L"|>", kLogUltra);
  // The output of a command line that held a secret may repeat it: what it fills is secret.
  if (!m_Expressions.empty()) AssignVariablesFromText(m_Expressions, player, output, shownKeys != keys);
  Log(L"Info: Parsing expression done", kLogUltra);
  // Only an open request carries a result code as its output; for the other kinds the text is the
  // command's own and the work ends here.
  if (kind != L"open") return;
  const std::optional<long long> opened = DecimalField(output, reason);
  if (!opened) {
    Log(L"Warning; Error converting ->" + StepSecretsMasked(m_pParser, fields[1]) + reason, kLogAlways);
    return;
  }
  if (*opened <= 32) {
    Log(L"Info: Back from Open App", kLogUltra);
    Log(plat::OpenResultText(static_cast<int>(*opened)), kLogAlways);
    qel::Throw(CQelException::kSystem, L"Cannot open: ", m_Open);
  }
}
