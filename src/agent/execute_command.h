// The execute action ("execute"): runs a named block of the current scenario, a PowerShell
// script file or command, or a command line, or opens a file, folder or URL with the program
// associated with it. Command lines and PowerShell runs can cut their output into variables
// through "expression" child elements.
#pragma once

#include "core/base/command_line_executer.h"
#include "core/script/command_container.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CExecuteCommand : public CCommandContainer {
 public:
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"ExecuteCommand"; }
  /// First pass as written (the block expanded): "block", "open", "system", "commandline"
  /// (wins over "system"), "powershellcommand", "powershellfile", "timeout", "isremote"; the
  /// output expressions when there is something to run; then, expanded, "open", "system",
  /// "commandline", "powershellcommand", "workingfolder", "powershellfile", "execpolicy".
  /// Type 9 "Parameter is empty" when there is nothing to do.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Does the first kind that applies: block, PowerShell, command line, open; then plays the
  /// children. With "isremote" the command line, PowerShell or open request goes through
  /// the relay action to the agent in the remote session instead.
  void Execute(CPlayerContext* player) override;

  /// The runner entries (used also by the agent's EXECUTE handler): this action's time-out,
  /// working folder and expressions; the text loses its leading blanks.
  std::wstring RunCommandLine(std::wstring& text, bool capture);
  std::wstring RunPowerShellCommand(std::wstring& text, bool capture);
  /// The PowerShell command line of the action's fields.
  std::wstring BuildPowerShellCommandLine() const;

  int32_t m_Timeout = 60000;
  std::wstring m_CommandLine;
  std::wstring m_PowerShellCommand;
  std::wstring m_PowerShellFile;
  std::wstring m_ExecPolicy;
  std::wstring m_Block;
  int32_t m_Remote = 0;
  std::wstring m_OutputMarker;
  std::vector<std::wstring> m_Expressions;
  std::wstring m_Open;
  std::wstring m_WorkingFolder;
  /// How the runner's log shows the line (the agent's: its length only); unset: with the
  /// step's secrets masked.
  std::function<void(std::wstring& line)> m_LineMask;

 private:
  void RunBlock(CPlayerContext* player);
  void Open();
  /// The runner's options of this action for the text slot.
  RunnerOptions RunnerOptionsFor(bool powerShell, bool capture);
  /// Sends the request, fails on a relay failure or the agent's "FAILURE" (type 1), takes
  /// the agent's milliseconds out of the paused total and cuts its output into variables.
  void ExecuteRemote(CPlayerContext* player);
};
