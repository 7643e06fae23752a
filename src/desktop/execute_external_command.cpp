// The external-program action.
#include "desktop/execute_external_command.h"

#include "core/base/command_line_executer.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/script/expression_elements.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"

#include <filesystem>
#include <system_error>

namespace {

// Runs a batch file as one script step and passes its output on. LoadParameters collects the file
// name, parameters and output targets; Execute checks them, locates the file, builds the quoted
// command line and runs it through RunCommandLine. The checks throw before anything is started.
// The output then goes to the expressions and the variable, marked secret if masking changed the
// command line, and the child steps play last.
constexpr int kMaxParameters = 30;

// The error-code form reports a path that cannot be examined as false instead of throwing. A
// folder of that name is false as well.
bool FileExists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(plat::ToNativePath(path), ec);
}

}  // namespace

void CExecuteExternalCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"externaltype", m_ExternalType, false, false);
  parser->GetAttribute(node, L"externalfilename", m_FileName, false, true);
  parser->GetAttribute(node, L"stylename", m_DisplayName, false, true);
  if (!m_FileName.empty()) CollectExpressionElements(m_Expressions, parser, node);
  // The three lists are cleared together and grow together, so index i means the same parameter in
  // each, and a second load does not append to the first.
  m_Parameters.clear();
  m_Prefixes.clear();
  m_ParameterNumbers.clear();
  for (int n = 1; n <= kMaxParameters; ++n) {
    std::wstring parameter;
    // Gaps in the numbering are allowed: with only param1 and param3 set, the lists hold two
    // entries and the numbers 1 and 3, so an error can still name the attribute as written.
    if (!parser->GetAttribute(node, L"param" + std::to_wstring(n), parameter, false, true) ||
        parameter.empty())
      continue;
    std::wstring prefix;
    parser->GetAttribute(node, L"appendparam" + std::to_wstring(n), prefix, false, true);
    m_Prefixes.push_back(prefix);
    m_Parameters.push_back(parameter);
    m_ParameterNumbers.push_back(n);
  }
  parser->GetAttribute(node, L"variable", m_Variable, false, true);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
}

// The prefix stands outside the quotes and directly against them: prefix "/n:" with parameter "5"
// adds /n:"5" after the quoted file name. Nothing is escaped here, which is why Execute refuses
// parameters that hold a double quote.
std::wstring CExecuteExternalCommand::BuildCommandLine() const {
  std::wstring line = L"\"" + m_FileName + L"\"";
  for (size_t i = 0; i < m_Parameters.size(); ++i) line += L" " + m_Prefixes[i] + L"\"" + m_Parameters[i] + L"\"";
  return line;
}

std::wstring CExecuteExternalCommand::RunCommandLine(CPlayerContext* player, std::wstring& text) {
  RunnerOptions options;
  // Output is captured only when an expression or a variable will take it.
  options.capture = !m_Expressions.empty() || !m_Variable.empty();
  options.timeoutMs = m_Timeout;
  options.pause = [player](uint32_t ms) { player->Sleep(ms); };
  if (m_pParser) options.mask = [this](std::wstring& line) { m_pParser->MaskStepSecrets(line); };
  return RunCommandLineRunner(text, options);
}

void CExecuteExternalCommand::Execute(CPlayerContext* player) {
  // The child steps played at the end leave the mark of this step as it was, also on failure.
  const ThinkTimeMarkKeeper keepMark(player);
  CLogManager* log = CLogManager::GetInstance();
  const std::wstring feedback = L"%" + m_Variable + L"% = ";
  // The variable is first shown without a value, before the checks, so the result attribute is
  // there even if the step fails later.
  if (!m_Variable.empty()) {
    EditText(Text::kExecFeedback) = feedback;
    log->WriteString(ExecFeedback(), kLogUltra);
    WriteAttribute(L"e_text", ExecFeedback().view());
  }
  if (m_ExternalType != L"batch") qel::Throw(CQelException::kExecution, L"Wrong type parameter: " + m_ExternalType);
  if (m_FileName.empty()) qel::Throw(CQelException::kExecution, L"Empty Batch file name.");
  if (!FileExists(m_FileName)) {
    const std::wstring name = GetFileNameFromPath(m_FileName);
    // Only the bare file name is looked up in the program's own folder. The member itself is
    // replaced, because BuildCommandLine reads the path from it.
    m_FileName = GetModuleFolder() + L"\\resources\\batchfiles\\" + name;
    if (!FileExists(m_FileName)) qel::Throw(CQelException::kExecution, L"Batch file does not exist: " + name);
  }
  for (size_t i = 0; i < m_Parameters.size(); ++i) {
    if (m_Parameters[i].find(L'"') != std::wstring::npos)
      qel::Throw(CQelException::kExecution, L"Parameter contains a double quote: param" + std::to_wstring(m_ParameterNumbers[i]));
  }
  std::wstring line = BuildCommandLine();
  std::wstring shown = line;
  if (m_pParser) m_pParser->MaskStepSecrets(shown);
  log->WriteString(L"  commandline: " + shown, kLogUltra);
  // What a program given a secret prints may be the secret, or made from it: masked whole.
  const bool secret = shown != line;
  TrimLeadingBlanks(line);
  std::wstring output = RunCommandLine(player, line);
  StripTrailingCrLf(output);
  // Matches the capture condition in RunCommandLine, so variables are assigned only from output
  // that was really collected.
  if (!m_Expressions.empty() || !m_Variable.empty()) {
    AssignVariablesFromText(m_Expressions, player, output, secret);
    if (!m_Variable.empty()) {
      CVariableManager* variables = player->GetVariableManager();
      variables->SetVariable(m_Variable, output, L"script", L"string", L"", false, secret);
      EditText(Text::kExecFeedback) = feedback + variables->ShownValue(m_Variable, output);
      log->WriteString(ExecFeedback(), kLogUltra);
      WriteAttribute(L"e_text", ExecFeedback().view());
    }
  }
  // The children play after the assignments, so they can already use the new values.
  if (GetChildCount() > 0) Play(player);
}
