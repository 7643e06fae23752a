// The mapping of an answer into the elements of the output list: JSON through bracket paths
// such as ["data"]["items"][0]["name"], XML through XPath.
#include "web/http_client_command.h"

#include "web/http_text.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"

#include <fstream>

namespace {

std::wstring FromSdk(const utility::string_t& text) { return plat::FromUtf8(text); }

}  // namespace

void HttpClientCommand::ProcessResponse() {
  m_Error.clear();
  m_ResponseFormat = plat::ToLowerAscii(m_ResponseFormat);
  TrimWhitespace(m_ResponseFormat);
  Log(L"Expecting response format in " + m_ResponseFormat, kLogUltra);
  if (m_ResponseFormat != L"json") {
    MapXmlResponse();
    return;
  }

  // Members are visited in the order of the answer, so of two names that are equal once
  // lower-cased the later one wins.
  web::json::keep_object_element_order(true);
  const web::json::value value = web::json::value::parse(plat::ToUtf8(m_ResponseBody));
  if (value.is_null()) {
    for (const std::wstring& path : m_VariablePaths) WarnUnmatched(path);
    return;
  }
  try {
    FlattenJson(value, L"");
  } catch (const web::json::json_exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(L"Warning: Exception while parsing JSON response " + message, kLogAlways);
    if (m_JsonValues.empty()) {
      qel::Throw(CQelException::kExecution,
                              L"Error parsing the JSON response (" + message + L")");
    }
  } catch (...) {
    Log(L"Warning: Unknown Exception while parsing JSON response", kLogAlways);
    if (m_JsonValues.empty()) {
      qel::Throw(CQelException::kExecution,
                              L"Error parsing JSON response (unknown error)");
    }
  }
  if (m_JsonValues.empty()) {
    for (const std::wstring& path : m_VariablePaths) WarnUnmatched(path);
    return;
  }
  for (size_t i = 1; i <= m_VariablePaths.size(); ++i) {
    const std::wstring key = ElementKey(i);
    m_Variables[key].clear();
    std::wstring path = m_VariablePaths[i - 1];
    TrimWhitespace(path);
    const auto found = m_JsonValues.find(plat::ToLowerAscii(path));
    if (found != m_JsonValues.end()) {
      m_Variables[key] = found->second;
    } else {
      Log(L"New variable value: %" + m_Name + L"[" + std::to_wstring(i) + L"]% =", kLogUltra);
      WarnUnmatched(m_VariablePaths[i - 1]);
    }
  }
}

void HttpClientCommand::WarnUnmatched(const std::wstring& path) {
  // The element stays empty; a mistyped path would otherwise pass without a word.
  const std::wstring where = m_pParser && m_pNode ? m_pParser->WhereText(m_pNode) : L"";
  std::wstring text = L"[WARNING]: the path " + path + L" matches nothing in the " +
                      (m_ResponseFormat == L"json" ? L"JSON" : L"XML") + L" answer of " + m_Name +
                      where + L"; its element is left empty";
  if (m_pParser) m_pParser->MaskStepSecrets(text);
  Log(text, kLogInfo);
}

void HttpClientCommand::FlattenJson(const web::json::value& value, const std::wstring& path) {
  const auto store = [this](const std::wstring& at, const std::wstring& text) {
    const std::wstring key = plat::ToLowerAscii(at);
    m_JsonValues[key] = text;
    Log(L"Var detected in JSON: %" + key + L"%=" + text, kLogUltra);
  };
  if (value.is_null()) return;
  if (value.is_object()) {
    for (const auto& [name, member] : value.as_object()) {
      if (member.is_null()) continue;
      const std::wstring at = path + L"[\"" + FromSdk(name) + L"\"]";
      if (member.is_object() || member.is_array()) {
        FlattenJson(member, at);
      } else {
        store(at, JsonMemberText(member));
      }
    }
  } else if (value.is_array()) {
    const web::json::array& elements = value.as_array();
    for (size_t i = 0; i < elements.size(); ++i) {
      FlattenJson(elements.at(i), path + L"[" + std::to_wstring(i) + L"]");
    }
  } else {
    // An array element or the top value is stored as a member's is: a string decoded.
    store(path, JsonMemberText(value));
  }
}

bool HttpClientCommand::LoadXmlAnswer(CXmlParser& reader) {
  {
    // Written back in the bytes it arrived in (UTF-8, or one byte per character), line ends
    // as CR LF.
    const std::string bytes = EncodeAnswer(m_ResponseBody, m_ResponseIsUtf8);
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
      if (c == '\n') text.push_back('\r');
      text.push_back(c);
    }
    // The user's own file (0600): a link or another user's file in its place is not written.
    std::string why;
    if (!plat::WriteOwnedFile(plat::ToNativePath(m_XmlFile), text, why)) {
      CLogManager::GetInstance()->WriteString(
          L"[ERROR]: cannot write the answer file: " + plat::FromUtf8(why), kLogInfo);
      return false;
    }
  }
  xml::Node root;
  reader.LoadFile(root, m_XmlFile, false, false);
  return !root.IsNull();
}

void HttpClientCommand::MapXmlResponse() {
  CXmlParser reader;
  if (!LoadXmlAnswer(reader)) {
    for (const std::wstring& path : m_VariablePaths) WarnUnmatched(path);
    return;
  }
  const xml::Document& document = reader.GetDocument();
  for (size_t i = 1; i <= m_VariablePaths.size(); ++i) {
    const std::wstring key = ElementKey(i);
    m_Variables[key].clear();
    const xml::Node match = document.SelectSingleNode(m_VariablePaths[i - 1]);
    if (match.IsNull()) {
      Log(L"New variable value: %" + m_Name + L"[" + FormatThreeDigits(static_cast<int32_t>(i)) +
              L"]% =",
          kLogUltra);
      WarnUnmatched(m_VariablePaths[i - 1]);
      continue;
    }
    std::wstring text = match.TypedValue();
    reader.ExpandVariables(text, true);
    m_Variables[key] = text;
  }
}
