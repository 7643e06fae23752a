// Reading an XML file by XPath into a list variable. The file gets a parser of its own, so the
// scenario's document only receives the result text.
#include "actions/read_xml_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "platform/xml/xml.h"

namespace {

[[noreturn]] void ThrowEmptyProperty(const wchar_t* property) {
  qel::Throw(CQelException::kParameterNotDefined,
                          L"Empty \"" + std::wstring(property) + L"\" property.");
}

[[noreturn]] void FailExecution(const std::wstring& message) {
  Log(L"[ERROR]: " + message, kLogInfo);
  qel::Throw(CQelException::kExecution, message);
}

bool IsRelative(const std::wstring& path) {
  return path.find(L':') == std::wstring::npos && !plat::IsPathSeparator(path[0]);
}

// A relative file path is looked for as the other files of a scenario are: in the current
// folder, then in the project layout's variables and scenarios folders. Gives the path that
// exists, or empty with the folders tried (in the user's own, native form) in `tried`.
std::wstring LocateXmlFile(const std::wstring& path, std::wstring& tried) {
  if (!IsRelative(path)) return PathExists(path) ? path : std::wstring();
  CFileManager* files = CFileManager::GetInstance();
  std::vector<std::wstring> folders = {files->GetMyCurrentDirectory()};
  const std::wstring project = files->ProjectFolder();
  if (!project.empty()) {
    folders.push_back(project + L"\\variables");
    folders.push_back(project + L"\\scenarios");
  }
  for (const std::wstring& folder : folders) {
    const std::wstring candidate = folder + L"\\" + path;
    if (PathExists(candidate)) return candidate;
    if (!tried.empty()) tried += L", ";
    tried += plat::FromUtf8(plat::ToNativePath(folder));
  }
  return std::wstring();
}

}  // namespace

void CReadXmlCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Paths.clear();
  m_Results.clear();
  m_ValuesByKey.clear();
  m_FilePath.clear();
  m_ShownFilePath.clear();
  m_OutputVariable.clear();
  parser->GetAttribute(node, L"filepath", m_FilePath, false, true, &m_ShownFilePath);
  if (m_FilePath.empty()) ThrowEmptyProperty(L"XML File");
  parser->GetAttribute(node, L"variable", m_OutputVariable, false, true);
  if (m_OutputVariable.empty()) ThrowEmptyProperty(L"Output Variable");
  for (const xml::Node& child : node.Children()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"variable") continue;
    std::wstring path;
    if (parser->GetAttribute(child, L"path", path, false, true)) m_Paths.push_back(path);
  }
  if (m_Paths.empty()) ThrowEmptyProperty(L"Read Variable(s)");
}

std::wstring CReadXmlCommand::KeyOf(size_t pathNumber) const {
  return m_OutputVariable + L"[" + FormatThreeDigits(static_cast<int32_t>(pathNumber)) + L"]";
}

void CReadXmlCommand::ReadValues() {
  CXmlParser reader;
  xml::Node root;
  reader.LoadFile(root, m_FilePath, false, false);
  if (root.IsNull()) return;
  const xml::Document& document = reader.GetDocument();
  for (size_t i = 1; i <= m_Paths.size(); ++i) {
    const std::wstring key = KeyOf(i);
    m_ValuesByKey[key].clear();
    const std::wstring& path = m_Paths[i - 1];
    if (path.empty()) {
      Log(L"[WARNING]: Empty XPath in Read Variable #: " + std::to_wstring(i), kLogInfo);
      continue;
    }
    // An expression the document service rejects, or a value it cannot give as text, fails
    // the step as an execution error that names the expression, so that the scenario's own
    // failure handling runs.
    xml::Node match;
    std::wstring value;
    try {
      match = document.SelectSingleNode(path);
      if (!match.IsNull()) value = match.TypedValue();
    } catch (const plat::ComError& error) {
      FailExecution(L"Cannot evaluate the XPath expression \"" + path + L"\" of Read Variable #" +
                    std::to_wstring(i) + L": " + plat::FromUtf8(error.what()));
    }
    if (match.IsNull()) {
      Log(L"[WARNING]: Could not find value for %" + m_OutputVariable + L"[" + std::to_wstring(i) +
              L"]. note that Xpath Expressions are case sensitive",
          kLogInfo);
      continue;
    }
    reader.ExpandVariables(value, true);
    m_ValuesByKey[key] = value;
  }
}

void CReadXmlCommand::Execute(CPlayerContext* player) {
  CVariableManager* variables = player->GetVariableManager();
  Log(L"  XML File: " + m_ShownFilePath, kLogUltra);
  Log(L"  Output Variable Array: " + m_OutputVariable, kLogUltra);

  m_Results.assign(m_Paths.size(), std::wstring());
  std::wstring result = L"%" + m_OutputVariable + L"[1]% = ";
  if (m_Paths.size() > 1) result += L", ...";
  variables->CreateListVariable(m_OutputVariable, L"", m_Results, L"script");

  std::wstring tried;
  const std::wstring located = LocateXmlFile(m_FilePath, tried);
  if (located.empty()) {
    FailExecution(L"Cannot find XML file: \"" + m_ShownFilePath + L"\"" +
                  (tried.empty() ? std::wstring() : L" (looked in: " + tried + L")"));
  }
  m_FilePath = located;
  ReadValues();
  if (!m_ValuesByKey.empty()) {
    m_Results.clear();
    for (const auto& [key, value] : m_ValuesByKey) m_Results.push_back(value);
    const auto& [firstKey, firstValue] = *m_ValuesByKey.begin();
    result = L"%" + firstKey + L"% = " + firstValue;
    if (m_ValuesByKey.size() > 1) result += L", ...";
    variables->CreateListVariable(m_OutputVariable, L"", m_Results, L"script");
  }
  WriteAttribute(L"e_text", result);
  if (!m_Paths.empty() && m_ValuesByKey.empty()) {
    FailExecution(
        L"Cannot read any value from XML file. Possible reason is that Xpath provided is invalid "
        L"or not case sensitive");
  }
}

std::wstring CReadXmlCommand::GetLogDescription() {
  return L"Read XML Into a Variable: %" + m_OutputVariable + L"[]%";
}
