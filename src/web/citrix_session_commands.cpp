// The session request of the web-store actions and the answers of list, launch and log-off.
#include "web/citrix_session_commands.h"

#include "web/citrix_text.h"
#include "web/http_text.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/process/process.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <filesystem>
#include <system_error>

namespace {

// Throws without logging or touching m_Error, unlike Fail. It is used inside ProcessResponse,
// where GuardedProcessResponse turns the text into m_Error and the closing ThrowIfFailed logs it
// and throws again.
void Raise(const std::wstring& text) {
  qel::Throw(CQelException::kExecution, text);
}

std::wstring JsonText(const web::json::value& value) { return plat::FromUtf8(value.serialize()); }

// Malformed JSON leaves here as a json_exception. Both callers parse before their own try block,
// so GuardedProcessResponse catches it and reports "Error processing json response" instead of one
// of the callers' messages.
web::json::value ParseAnswer(const std::wstring& body) {
  // Members in the order of the answer.
  web::json::keep_object_element_order(true);
  return web::json::value::parse(plat::ToUtf8(body));
}

}  // namespace

// ---- the session request ----

CitrixSessionCommand::CitrixSessionCommand() { SetStoreRequestDefaults(*this, L"json"); }

// "%store%" becomes "store", while a bare "%%" stays as it is, because stripping it would leave an
// empty name.
void CitrixSessionCommand::StripPercents(std::wstring& text) {
  if (text.size() > 2 && text.front() == L'%' && text.back() == L'%') {
    text = text.substr(1, text.size() - 2);
  }
}

void CitrixSessionCommand::LoadSessionHead(CXmlParser* parser, const xml::Node& node) {
  m_Variables.clear();
  m_RequestHeaders.clear();
  // The name is read unexpanded: expanding "%store%" would give the session's value, such as
  // "SUCCESS", where the later lookups need the name of the variable.
  RequireCitrixAttribute(parser, node, L"name", m_Name, false, L"Citrix Client name can't be empty");
  m_Url.clear();
  m_UseHttps = false;
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
}

void CitrixSessionCommand::LoadSessionTail(CXmlParser* parser, const xml::Node& node) {
  m_Payload.clear();
  std::wstring id = L"0";
  parser->GetAttribute(node, L"id", id, false, true);
  m_RawFile = FileStem(id) + L"_raw";
}

void CitrixSessionCommand::Fail(const std::wstring& text) {
  m_Error = text;
  Log(L"The action has failed: " + m_Error, kLogInfo);
  qel::Throw(CQelException::kExecution, m_Error);
}

// Failures take two roads: a missing session value throws at once through Fail, while errors of
// the exchange or of ProcessResponse are kept in m_Error and thrown by ThrowIfFailed at the end.
void CitrixSessionCommand::SessionRequest(CPlayerContext* player, const std::wstring& path,
                                          const std::wstring& logTitle) {
  CVariableManager* variables = player->GetVariableManager();
  m_Error.clear();
  SetMethodFromText();
  StripPercents(m_Name);
  const std::wstring client = L"Citrix Client \"" + m_Name + L"\" ";
  const auto value = [&](const wchar_t* member) {
    std::wstring text;
    return variables->GetVariableValue(text, m_Name + member);
  };
  std::wstring state;
  // Log-off stores "LOGGED_OFF", or an empty value when the answer is no success, so a later
  // action on the same name stops here until a new login.
  if (plat::ToLowerAscii(variables->GetVariableValue(state, m_Name)) != L"success") {
    Fail(client + L"was not successful");
  }
  const std::wstring url = value(L"[URL]");
  if (url.empty()) Fail(client + L"URL is empty.");
  m_UseHttps = plat::ToLowerAscii(url).find(L"https://") != std::wstring::npos;
  m_Url = url;
  // A URL with or without the closing slash gives the same result: one ending in "/store" and the
  // path "Resources/List" end in "/store/Resources/List". back() relies on the check for an empty
  // URL above.
  if (m_Url.back() != L'/') m_Url += L'/';
  m_Url += path;
  const std::wstring token = value(L"[CsrfToken]");
  if (token.empty()) Fail(client + L"did not return a csrftoken");
  const std::wstring session = value(L"[ASP.NET_SessionId]");
  if (session.empty()) Fail(client + L"did not return a ASP.NET_SessionId");
  const std::wstring cookiePath = value(L"[CookiePath]");
  if (cookiePath.empty()) Fail(client + L"did not return a CookiePath");
  const std::wstring authId = value(L"[CtxsAuthId]");
  if (authId.empty()) Fail(client + L"did not return a CtxsAuthId");

  const std::wstring cookies = L"ASP.NET_SessionId=" + session + L"; path=" + cookiePath +
                               L"; CsrfToken=" + token + L"; CtxsAuthId=" + authId;
  m_Headers = {L"Content-Type: text/plain; charset=utf-8", L"Accept: application/json",
               L"Csrf-Token: " + token, L"Cookie: " + cookies,
               std::wstring(L"X-Citrix-IsUsingHTTPS: ") + (m_UseHttps ? L"Yes" : L"No")};
  ParseHeaderLines();
  PlaceAnswerFiles(player);
  RunExchange(logTitle);
  // An empty answer without an error skips ProcessResponse and OutputStep, and the step ends
  // without failure and leaves the variables as they were. A body that the trim below empties is
  // treated the same.
  if (!m_ResponseBody.empty() && m_Error.empty()) {
    StripTrailingNewlines(m_ResponseBody);
    if (!m_ResponseBody.empty()) {
      GuardedProcessResponse();
      // Runs even when ProcessResponse failed, since the guard caught the exception. A list answer
      // that cannot be parsed thus still replaces the output variable with an empty value before
      // ThrowIfFailed ends the step.
      OutputStep(variables);
    }
  }
  ThrowIfFailed();
}

// ---- list ----

void CitrixListCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Resources.clear();
  LoadSessionHead(parser, node);
  m_Filter.clear();
  parser->GetAttribute(node, L"filter", m_Filter, false, true);
  RequireCitrixAttribute(parser, node, L"variable", m_OutputVariable, true,
                         L"Output Variable can't be empty");
  LoadSessionTail(parser, node);
}

void CitrixListCommand::Execute(CPlayerContext* player) {
  SessionRequest(player, L"Resources/List", L"Citrix List Resource request to be sent:\n");
}

void CitrixListCommand::ProcessResponse() {
  m_Variables[m_OutputVariable].clear();
  const web::json::value value = ParseAnswer(m_ResponseBody);
  // A JSON null is no error here: the output variable gets an empty value and an empty list, and
  // the step goes on.
  if (value.is_null()) return;
  try {
    ParseResources(value);
  } catch (const web::json::json_exception& error) {
    const std::wstring text = plat::FromUtf8(error.what());
    Log(L"Warning: Exception while parsing JSON response " + text, kLogAlways);
    // Resources read before the exception are kept: the failure is then only a warning and the
    // value still becomes "SUCCESS".
    if (m_Resources.empty()) Raise(L"Error parsing the JSON response (" + text + L")");
  } catch (...) {
    Log(L"Warning: Unknown Exception while parsing JSON response", kLogAlways);
    if (m_Resources.empty()) Raise(L"Error parsing JSON response (unknown error)");
  }
  // Reached without an exception when "resources" is missing, is not an array or has no usable
  // element, and also when the filter dropped every resource.
  if (m_Resources.empty()) Raise(L"Error parsing JSON response (could not find \"resources\")");
  m_Variables[m_OutputVariable] = L"SUCCESS";
}

void CitrixListCommand::ParseResources(const web::json::value& value) {
  if (!value.is_object()) return;
  std::wstring filter = m_Filter;
  if (!filter.empty()) {
    Log(L" filter value: " + m_Filter, kLogUltra);
    filter = plat::ToLowerAscii(filter);
  }
  for (const auto& [name, member] : value.as_object()) {
    if (name != "resources") continue;
    if (!member.is_array()) return;
    size_t position = 0;
    for (const web::json::value& element : member.as_array()) {
      ++position;
      if (!element.is_object()) continue;
      std::map<std::wstring, std::wstring> resource;
      bool dropped = false;
      for (const auto& [fieldName, field] : element.as_object()) {
        if (field.is_null() || field.is_object() || field.is_array()) continue;
        // A member string is stored decoded, as the HTTP client's JSON mapping stores it.
        const std::wstring text = JsonMemberText(field);
        const std::wstring key = plat::FromUtf8(fieldName);
        // The brackets make the key a member suffix: a field "launchurl" becomes "[launchurl]",
        // the member that CitrixLaunchCommand reads.
        resource[L"[" + key + L"]"] = text;
        // The filter matches a part of the name, ASCII case ignored: "calc" keeps "Calculator" and
        // drops "Notepad". A resource with no name, or an empty one, is kept. The loop goes on
        // after a drop, and the flag discards the resource afterwards.
        if (!filter.empty() && !text.empty() && plat::ToLowerAscii(key) == L"name" &&
            plat::ToLowerAscii(text).find(filter) == std::wstring::npos) {
          Log(L"filtering out resource from response: " + std::to_wstring(position) +
                  L" name: " + text,
              kLogUltra);
          dropped = true;
        }
      }
      if (!resource.empty() && !dropped) m_Resources.push_back(std::move(resource));
    }
    return;
  }
}

void CitrixListCommand::OutputStep(CVariableManager* variables) {
  const std::wstring value = TakeVariable(m_OutputVariable);
  variables->CreateCollectionListVariable(m_OutputVariable, value, m_Resources, L"script");
}

// ---- launch ----

void CitrixLaunchCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  LoadSessionHead(parser, node);
  m_ResourceVar.clear();
  parser->GetAttribute(node, L"resourcevar", m_ResourceVar, false, true);
  // A bare "%%" would pass StripPercents unchanged and be looked up as a name, so it counts as
  // empty.
  if (m_ResourceVar.empty() || m_ResourceVar == L"%%") {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Citrix Resource Variable can't be empty");
  }
  LoadSessionTail(parser, node);
}

void CitrixLaunchCommand::Execute(CPlayerContext* player) {
  StripPercents(m_ResourceVar);
  std::wstring launchUrl;
  player->GetVariableManager()->GetVariableValue(launchUrl, m_ResourceVar + L"[launchurl]");
  if (launchUrl.empty()) {
    Fail(L"Citrix Resource \"" + m_ResourceVar + L"\" does not have [launchurl] value ");
  }
  SessionRequest(player, launchUrl, L"Citrix Get ICA file request to be sent:\n");
}

// Works from the raw file that Exchange wrote, so the launcher gets the server's bytes and not the
// decoded text in m_ResponseBody. File problems set m_Error and return, which ThrowIfFailed
// reports just like an exception.
void CitrixLaunchCommand::ProcessResponse() {
  namespace fs = std::filesystem;
  const std::wstring icaFile = m_RawFile + L".ica";
  const fs::path ica(plat::ToNativePath(icaFile));
  const fs::path raw(plat::ToNativePath(m_RawFile));
  std::error_code ec;
  // An old launch file is removed first, so that the exists check after the copy is not met by the
  // file of an earlier run.
  if (fs::exists(ica, ec)) fs::remove(ica, ec);
  if (!fs::exists(raw, ec)) {
    m_Error = L"Could not find the raw response file." + m_RawFile;
    return;
  }
  if (!fs::copy_file(raw, ica, fs::copy_options::overwrite_existing, ec)) {
    m_Error = L"Could not copy raw data file to a seperate .ica file. error-code: " +
              std::to_wstring(ec.value());
    return;
  }
  if (!fs::exists(ica, ec)) {
    m_Error = L"Could not download ICA file. " + icaFile;
    return;
  }
  Log(L"  **ICA file was downloaded to: " + icaFile, kLogUltra);

  // The launcher gets the file as its one argument; no shell reads the path.
  std::wstring launcher = plat::Settings::Instance().Get(plat::setting::kLauncher);
  if (launcher.empty()) launcher = L"xdg-open";
  // Built for the log and the error message only; the process gets its arguments from
  // request.argv.
  const std::wstring commandLine = launcher + L" \"" + icaFile + L"\"";
  Log(L"  **Command line to launch ICA file: " + commandLine, kLogUltra);
  const bool hasFolder = launcher.find_first_of(L"\\/") != std::wstring::npos;
  plat::SpawnRequest request;
  request.program =
      plat::FindOnPath(hasFolder ? plat::ToNativePath(launcher) : plat::ToUtf8(launcher));
  // The path is made absolute so that it holds whatever working folder the launcher uses.
  request.argv = {request.program, fs::absolute(ica, ec).string()};
  request.detached = true;
  // Stays 2 when FindOnPath gives nothing, because the || below then skips Spawn.
  uint32_t error = 2;  // the file was not found
  // The handle is let go at once: the process runs on its own and the reaper collects it.
  if (request.program.empty() || !plat::Spawn(request, error)) {
    Raise(L"Citrix Launch Resource: Cannot open .ica file using: \"" + commandLine +
          L"\" error-code: " + std::to_wstring(error));
  }
}

// ---- log-off ----

void CitrixLogoffCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  LoadSessionHead(parser, node);
  LoadSessionTail(parser, node);
}

void CitrixLogoffCommand::Execute(CPlayerContext* player) {
  SessionRequest(player, L"Sessions/Logoff", L"Citrix Logoff request to be sent:\n");
}

void CitrixLogoffCommand::ProcessResponse() {
  const std::wstring kFailed = L"Logoff response was not successful";
  Log(L"Expecting response format in JSON", kLogUltra);
  const web::json::value value = ParseAnswer(m_ResponseBody);
  if (value.is_null()) Raise(kFailed);
  try {
    if (!value.is_object()) {
      Log(L"[WARNING]: unknown JSON response:\n" + m_ResponseBody, kLogAlways);
      Raise(kFailed);
    }
    for (const auto& [name, member] : value.as_object()) {
      std::wstring key = plat::FromUtf8(name);
      TrimWhitespace(key);
      if (plat::ToLowerAscii(key) != L"status") continue;
      if (member.is_null() || member.is_object() || member.is_array()) Raise(kFailed);
      // JsonText serializes, so a string keeps its quotes, and the comparison below includes them:
      // "Success" matches once lower-cased, while the number 1 becomes a plain 1 and fails.
      std::wstring text = JsonText(member);
      TrimWhitespace(text);
      text = plat::ToLowerAscii(text);
      if (text == L"\"success\"") {
        m_Variables[m_Name] = L"LOGGED_OFF";
        return;
      }
      Log(L"[WARNING]: JSON response status:\n" + text, kLogAlways);
      Raise(kFailed);
    }
  } catch (const web::json::json_exception& error) {
    Log(L"[WARNING]: Exception while parsing JSON response " + plat::FromUtf8(error.what()), kLogAlways);
  } catch (CQelException*) {
    // Raise throws this pointer inside the try block. Without a handler of its own, the catch-all
    // below would log the refusal as unknown and a second exception would be raised.
    throw;
  } catch (...) {
    Log(L"[WARNING]: Unknown Exception while parsing JSON response", kLogAlways);
  }
  Raise(kFailed);
}

void CitrixLogoffCommand::OutputStep(CVariableManager* variables) {
  // The value is taken out first, so that m_Variables holds no entry under the session's own name
  // when it is passed on as the members. After a failed log-off the value is empty.
  const std::wstring value = TakeVariable(m_Name);
  // The session's members go with the replaced variable.
  variables->CreateCollectionVariable(m_Name, value, m_Variables, L"script");
}
