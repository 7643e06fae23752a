// Windows-style command lines on this system: the split into program and arguments by the
// rules Windows programs use, and the lookup of the program the way Windows finds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

/// The program token of a command line: quoted, up to the closing quote (no backslash rules);
/// otherwise up to the first blank or tab, unless that names no program (FindProgram, or the
/// interpreters cmd, powershell, pwsh and taskkill): then, as Windows does for an unquoted
/// path, the readings up to each later blank and the whole text are tried in turn, and the
/// first that names a program is the token ("C:\a b\c d" tries "C:\a", "C:\a b\c", then the
/// whole); none: the first word. Leading blanks and tabs are skipped.
/// `rest` receives the text after the token (without the blanks that follow it).
std::wstring SplitProgramToken(std::wstring_view commandLine, std::wstring* rest = nullptr);

/// The arguments of an argument text: blanks and tabs separate arguments outside quotes; a
/// double quote toggles quoting (and starts an argument, so "" is an empty argument);
/// 2n backslashes before a quote give n backslashes and the quote toggles, 2n+1 give n
/// backslashes and a literal quote; other backslashes stay as written.
std::vector<std::wstring> SplitArguments(std::wstring_view text);

/// The whole command line: the program token followed by the arguments.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

/// The file name part of a program token (after its last separator), in lower case and
/// without a final ".exe": "C:\Windows\CMD.EXE" gives "cmd".
std::wstring ProgramKey(std::wstring_view token);

/// True for names run by the shell as batch files (".bat" and ".cmd", in any case).
bool IsBatchFile(std::string_view nativePath);

struct ProgramLookup {
  std::string path;    ///< native path of the program found; empty when none
  uint32_t error = 0;  ///< Windows error when none: 2 (file) or 3 (path not found), 5 (not runnable)
};

/// Finds the program of a token the way Windows does: a token with a folder or drive is taken
/// through the path helpers; a bare name is looked for in the program's own folder, the
/// current folder and then every folder of PATH. Each candidate is tried as written and, when
/// the name has no extension, with ".exe" appended. A candidate counts when it is a regular
/// file that we may execute, or a batch file we may read.
ProgramLookup FindProgram(std::wstring_view token);

/// The folder to split off a command line that starts a program by its path: the folder of
/// the whole text when the whole text names an existing file ("C:\My Apps\app.exe"), else of
/// its first token when that names one ("C:\a\app.exe C:\d\f.txt"); empty otherwise, also
/// when only a path among the arguments exists.
std::wstring ProgramFolderOf(const std::wstring& commandLine);

/// Looks a plain program name up in the folders of PATH only (the helpers the layer itself
/// runs, such as the opener or pwsh). Empty when none.
std::string FindOnPath(const std::string& name);

}  // namespace plat
