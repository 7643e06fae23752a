// Starting a Windows-style command line on this system: the program found the Windows way,
// batch files through /bin/sh, the command interpreter ("cmd /c TEXT", with its "start"
// built-in), PowerShell through pwsh when installed, and the task killer done in-process.
#pragma once

#include "platform/process/process.h"

#include <cstdint>
#include <string>

namespace plat {

struct StartOptions {
  std::wstring workingFolder;  ///< Windows-style; empty = ours
  int stdoutFd = -1;           ///< -1: /dev/null
  int stderrFd = -1;           ///< -1: /dev/null
  bool ownGroup = false;       ///< a process group of its own
  bool detached = false;       ///< a session of its own
};

struct StartResult {
  ProcessHandle process;  ///< null when nothing could be started
  uint32_t error = 0;     ///< the Windows error of a failed start
  /// Set instead of `error` when the start fails because the interpreter the line asks for is
  /// not installed (PowerShell without pwsh).
  std::wstring missing;
};

/// The failure text of a PowerShell line on a machine without pwsh.
inline constexpr const wchar_t* kPowerShellMissing =
    L"PowerShell is not installed: no pwsh program was found on PATH";

/// Starts the command line:
/// - "cmd /c TEXT" (or /k; "cmd" in any case, with or without folder and ".exe"): TEXT that
///   begins with "start" is the start built-in, with "taskkill" the task killer, any other
///   TEXT runs as `/bin/sh -c TEXT`;
/// - a line whose program is powershell or pwsh runs pwsh with the line's arguments;
/// - "taskkill ARGS" is done in-process (a handle that has ended with its exit code);
/// - otherwise the program is looked up (FindProgram) and started with the split arguments;
///   a .bat or .cmd file runs as `/bin/sh FILE ARGS`, the arguments handed over as argv.
/// The start built-in: an optional quoted title, the switches /max, /min (no effect here) and
/// /wait, then a program, started detached with its arguments (with /wait the result is its
/// handle; otherwise a handle that has ended), or a document or URL handed to the opener.
StartResult StartCommandLine(const std::wstring& commandLine, const StartOptions& options);

}  // namespace plat
