// Command lines, the command interpreter's forms and the start built-in.
#include "platform/process/process_start.h"

#include "platform/base/ascii.h"
#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/process/process_snapshot.h"
#include "platform/process/shell_open.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

namespace plat {

namespace {

// Turns a Windows command line into a StartResult by taking words off its front. StartCommandLine
// splits off the program token and chooses by its key: text for cmd goes to StartInterpreterText,
// which may pass it on to StartBuiltin, while ordinary programs go to StartProgram. A real child
// comes back through SpawnFor with its handle or error. Work done inside this process comes back
// through Finished, as a handle that has already ended, so callers can treat both alike.
constexpr const char* kShell = "/bin/sh";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring SkipBlanks(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::wstring(text.substr(i));
}

// The first word of the text (up to a blank) in lower case, and the text after its blanks.
std::wstring FirstWord(const std::wstring& text, std::wstring& rest) {
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  // Only the word is lowered; the rest keeps its case, so "/C Echo Hi" gives "/c" and "Echo Hi".
  rest = SkipBlanks(std::wstring_view(text).substr(end));
  return ToLowerAscii(text.substr(0, end));
}

// Leaves program and argv for the caller to fill in, and endsWithUs at false.
SpawnRequest RequestFor(const StartOptions& options) {
  SpawnRequest request;
  request.workingFolder = options.workingFolder.empty() ? std::string() : ToNativePath(options.workingFolder);
  request.stdoutFd = options.stdoutFd;
  request.stderrFd = options.stderrFd;
  request.ownGroup = options.ownGroup;
  request.detached = options.detached;
  return request;
}

StartResult SpawnFor(SpawnRequest& request) {
  StartResult result;
  result.process = Spawn(request, result.error);
  return result;
}

// A program found by its token, with the arguments as argv.
StartResult StartProgram(const std::wstring& token, const std::vector<std::wstring>& args,
                         const StartOptions& options) {
  const ProgramLookup found = FindProgram(token);
  if (found.path.empty()) {
    StartResult result;
    result.error = found.error;
    return result;
  }
  SpawnRequest request = RequestFor(options);
  // The shell reads a batch file as its script, so the file itself needs no execute permission.
  // The arguments follow as separate argv entries, so the shell does not split them again.
  if (IsBatchFile(found.path)) {
    request.program = kShell;
    request.argv = {kShell, found.path};
  } else {
    request.program = found.path;
    request.argv = {found.path};
  }
  for (const std::wstring& arg : args) request.argv.push_back(ToUtf8(arg));
  return SpawnFor(request);
}

StartResult Finished(int exitCode) {
  StartResult result;
  result.process = Process::Finished(exitCode);
  return result;
}

StartResult StartBuiltin(const std::wstring& text, const StartOptions& options) {
  std::wstring rest = SkipBlanks(text);
  // A quoted first word is taken as the title even when it is a path, so a line with nothing after
  // it has no target and gives 0.
  if (!rest.empty() && rest[0] == L'"') SplitProgramToken(rest, &rest);  // the title
  bool wait = false;
  for (;;) {
    std::wstring after;
    const std::wstring word = FirstWord(rest, after);
    if (word == L"/max" || word == L"/min") {
      rest = after;
    } else if (word == L"/wait") {
      wait = true;
      rest = after;
    } else {
      // The first word that is no switch stays in rest, as rest moves on only past a switch.
      break;
    }
  }
  std::wstring argText;
  const std::wstring target = SplitProgramToken(rest, &argText);
  if (target.empty()) return Finished(0);
  const ProgramLookup found = FindProgram(target);
  if (!found.path.empty()) {
    // Fresh options carry over only the folder: the program's output goes to /dev/null whatever
    // descriptors the caller gave.
    StartOptions started;
    started.workingFolder = options.workingFolder;
    started.detached = true;
    StartResult result = StartProgram(target, SplitArguments(argText), started);
    // A failed start is returned even without /wait, so its error is not lost. Otherwise the
    // handle is dropped here and the reaper takes over the running process.
    if (!result.process || wait) return result;
    return Finished(0);
  }
  // As with ShellExecute, values up to 32 mean failure.
  return Finished(OpenDocument(target, options.workingFolder) > 32 ? 0 : 1);
}

StartResult StartInterpreterText(const std::wstring& text, const StartOptions& options) {
  std::wstring rest;
  const std::wstring word = FirstWord(text, rest);
  if (word == L"start") return StartBuiltin(rest, options);
  if (word == L"taskkill" || word == L"taskkill.exe") return Finished(RunTaskKill(SplitArguments(rest)));
  SpawnRequest request = RequestFor(options);
  request.program = kShell;
  // The text stays one argument, so the shell itself handles the quotes, pipes and redirections in
  // it.
  request.argv = {kShell, "-c", ToUtf8(text)};
  return SpawnFor(request);
}

}  // namespace

StartResult StartCommandLine(const std::wstring& commandLine, const StartOptions& options) {
  std::wstring rest;
  const std::wstring token = SplitProgramToken(commandLine, &rest);
  // The key drops folder, case and ".exe", so "C:\Windows\System32\CMD.EXE" also compares as
  // "cmd".
  const std::wstring key = ProgramKey(token);
  if (key == L"cmd") {
    std::wstring text;
    const std::wstring option = FirstWord(rest, text);
    if (option == L"/c" || option == L"/k") return StartInterpreterText(text, options);
    return Finished(0);  // an interpreter without a command has nothing to read here
  }
  if (key == L"powershell" || key == L"pwsh") {
    const std::string pwsh = FindOnPath("pwsh");
    if (pwsh.empty()) {
      StartResult result;
      // Here process is null while error stays 0, so a caller has to look at missing to learn why.
      result.missing = kPowerShellMissing;
      return result;
    }
    return StartProgram(FromUtf8(pwsh), SplitArguments(rest), options);
  }
  if (key == L"taskkill") return Finished(RunTaskKill(SplitArguments(rest)));
  return StartProgram(token, SplitArguments(rest), options);
}

}  // namespace plat
