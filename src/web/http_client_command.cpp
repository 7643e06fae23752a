// The request road of the HTTP client action. The exchange runs on the SDK's task pool and the
// player's thread waits for each of its tasks in turn, so nothing the pool writes is read
// before it is complete.
#include "web/http_client_command.h"

#include "web/bounded_exchange.h"
#include "web/bounded_relay.h"
#include "web/certificate_store.h"
#include "web/http_status_text.h"
#include "web/http_text.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/step_secrets.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/variable_manager.h"
#include "core/script/command_maker.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <cpprest/http_client.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The whole exchange's bound when the step sets no time-out of its own: the SDK's default.
constexpr int64_t kDefaultExchangeTimeoutMs = 30000;

// Header names and values go out as one line each: a line break inside a value (from an
// expanded variable) would start a header of its own, so it becomes a blank.
std::string HeaderText(const std::wstring& text) {
  std::string bytes = plat::ToUtf8(text);
  for (char& c : bytes) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return bytes;
}

}  // namespace

std::wstring HttpClientCommand::FileStem(const std::wstring& id) {
  // The user's name is looked up once: every run of every step would read the user database.
  static const std::wstring user = plat::GetUserName();
  return (user.empty() ? L"user" : user) + L"_" + id;
}

std::wstring HttpClientCommand::TakeVariable(const std::wstring& key) {
  std::wstring value;
  const auto found = m_Variables.find(key);
  if (found != m_Variables.end()) {
    value = found->second;
    m_Variables.erase(found);
  }
  return value;
}

std::wstring HttpClientCommand::ElementKey(size_t number) const {
  return m_Name + L"[" + FormatThreeDigits(static_cast<int32_t>(number)) + L"]";
}

void HttpClientCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Headers.clear();
  m_VariablePaths.clear();
  m_VariableValues.clear();
  m_Variables.clear();
  m_JsonValues.clear();
  m_RequestHeaders.clear();
  m_ShownTexts.clear();

  parser->GetAttribute(node, L"name", m_Name, false, true);
  std::wstring shown;
  parser->GetAttribute(node, L"url", m_Url, false, true, &m_ShownUrl);
  parser->GetAttribute(node, L"method", m_MethodText, true, false);
  parser->GetAttribute(node, L"responseformat", m_ResponseFormat, false, true);
  if (parser->GetChildElementText(node, L"payload", m_Payload, true, &shown)) {
    KeepShownText(m_Payload, shown);
  }
  parser->GetChildElementText(node, L"responsepayload", m_ResponsePayload, true,
                              &m_ShownResponsePayload);
  // Both switches hold for this run only: a run without the attribute has them off.
  int32_t authenticate = 0;
  parser->GetIntAttribute(node, L"authenticate", authenticate);
  m_Authenticate = authenticate != 0;
  if (m_Authenticate) {
    parser->GetAttribute(node, L"username", m_UserName, false, true);
    parser->GetAttribute(node, L"password", m_Password, false, true);
  }
  parser->GetAttribute(node, L"sslcertname", m_SslCertName, false, true);
  int32_t ignoreCertErrors = 0;
  parser->GetIntAttribute(node, L"ignorecerterrors", ignoreCertErrors);
  m_IgnoreCertErrors = ignoreCertErrors != 0;
  parser->GetIntAttribute(node, L"timeout", m_Timeout);

  SetMethodFromText();
  std::wstring id = L"0";
  parser->GetAttribute(node, L"id", id, false, true);
  m_RawFile = FileStem(id) + L"_raw";
  m_XmlFile = FileStem(id) + L".xml";

  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    std::wstring value;
    if (name == L"header" && parser->GetAttribute(child, L"value", value, false, true, &shown)) {
      m_Headers.push_back(value);
      KeepShownText(value, shown);
    } else if (name == L"variable" && parser->GetAttribute(child, L"path", value, true, true)) {
      m_VariablePaths.push_back(value);
    }
  }
  ParseHeaderLines();
}

void HttpClientCommand::KeepShownText(const std::wstring& value, const std::wstring& shown) {
  if (!value.empty() && shown != value) m_ShownTexts.emplace_back(value, shown);
}

namespace {

// The methods the action sends, by their attribute values; an empty value is the default.
struct MethodName {
  const wchar_t* text;
  const web::http::method* method;
};
const MethodName kMethods[] = {
    {L"get", &web::http::methods::GET},   {L"post", &web::http::methods::POST},
    {L"put", &web::http::methods::PUT},   {L"delete", &web::http::methods::DEL},
    {L"head", &web::http::methods::HEAD},
};

}  // namespace

void HttpClientCommand::SetMethodFromText() {
  m_Method = web::http::methods::GET;
  m_UnknownMethod = !m_MethodText.empty();
  for (const MethodName& known : kMethods) {
    if (m_MethodText == known.text) {
      m_Method = *known.method;
      m_UnknownMethod = false;
    }
  }
}

std::wstring HttpClientCommand::UnknownMethodText() const {
  std::vector<std::wstring_view> names;
  for (const MethodName& known : kMethods) names.emplace_back(known.text);
  std::wstring closest;
  for (const std::wstring& name : ClosestOf(m_MethodText, names)) {
    closest += (closest.empty() ? L" (the closest known: " : L", ") + name;
  }
  if (!closest.empty()) closest += L")";
  return L"Unknown method \"" + m_MethodText + L"\"" + closest +
         L": httpclient sends get, post, put, delete or head, and sent nothing";
}

void HttpClientCommand::ParseHeaderLines() {
  for (const std::wstring& line : m_Headers) {
    const size_t colon = line.find(L':');
    if (colon == std::wstring::npos) continue;
    std::wstring name = line.substr(0, colon);
    std::wstring value = line.substr(colon + 1);
    TrimWhitespace(name);
    TrimWhitespace(value);
    m_RequestHeaders[name] = value;
  }
}

std::wstring HttpClientCommand::RequestLogText(const web::http::http_request& request) const {
  bool utf8 = true;
  std::wstring text = DecodeAnswer(request.to_string(), utf8);
  // Header values and the body that expansion built from a secret are logged as their masked
  // twins: the whole expanded text is replaced, never a search for the secret itself.
  for (const auto& [value, shown] : m_ShownTexts) {
    for (size_t at = text.find(value); at != std::wstring::npos;
         at = text.find(value, at + shown.size())) {
      text.replace(at, value.size(), shown);
    }
  }
  return MaskHttpSecrets(text);
}

void HttpClientCommand::SetupTlsContext(SSL_CTX* context) {
  if (!m_IgnoreCertErrors) kxweb::AddConfiguredTrustAnchors(context);
  if (!m_SslCertName.empty()) SetClientCertificate(context);
}

void HttpClientCommand::SetClientCertificate(SSL_CTX* context) {
  const wchar_t* const kStores[] = {L"My", L"CA"};
  for (const wchar_t* storeName : kStores) {
    const bool first = storeName == kStores[0];
    uint32_t error = 0;
    std::optional<kxweb::CertificateStore> store = kxweb::CertificateStore::Open(storeName, error);
    if (!store) {
      // Only the first store reports that it cannot be opened.
      if (first) {
        Log(L"[WARNING]: Setup client ssl certificate failed. error details: code " +
                std::to_wstring(error) + L" " + plat::WinErrorText(error),
            kLogAlways);
      }
      return;
    }
    std::unique_ptr<kxweb::StoredCertificate> certificate = store->FindBySubject(m_SslCertName);
    if (certificate) {
      if (certificate->UseIn(context)) {
        Log(L"Setup client ssl certificate succeeded", kLogUltra);
      } else {
        Log(L"[WARNING]: Setup client ssl certificate failed. The certificate '" +
                certificate->Subject() + L"' has no usable private key",
            kLogAlways);
      }
      return;
    }
    Log(L"[WARNING]: Setup client ssl certificate failed. Could not find certificate '" +
            m_SslCertName + L"' under '" + storeName + L"' certificates store",
        kLogAlways);
    if (first) Log(L"Trying to use 'CA' store instead", kLogUltra);
  }
}

void HttpClientCommand::Exchange(const std::wstring& logTitle) {
  namespace http = web::http;
  http::client::http_client_config config;
  // Milliseconds as given; 0 or less keeps the SDK's default.
  if (m_Timeout > 0) config.set_timeout(std::chrono::milliseconds(m_Timeout));
  config.set_validate_certificates(!m_IgnoreCertErrors);
  const std::wstring shownUrl = m_ShownUrl.empty() ? m_Url : m_ShownUrl;
  if (m_IgnoreCertErrors) {
    Log(L"[WARNING]: The server certificate is not checked for this request (ignorecerterrors): " +
            shownUrl,
        kLogAlways);
  }
  if (!m_SslCertName.empty()) {
    Log(L"Try to setup client ssl certificate to be: " + StepSecretsMasked(m_pParser, m_SslCertName),
        kLogUltra);
  }
  config.set_ssl_context_callback(
      [this](boost::asio::ssl::context& context) { SetupTlsContext(context.native_handle()); });
  // A redirect's target elsewhere gets the trust anchors, never the client certificate.
  const auto foreignTls = [this](boost::asio::ssl::context& context) {
    if (!m_IgnoreCertErrors) kxweb::AddConfiguredTrustAnchors(context.native_handle());
  };
  // A URL in a message shows the step's own URL masked, and any secret of the step masked
  // wherever a redirect carried it.
  const auto showUrl = [this, &shownUrl](const std::string& url) {
    std::wstring text = plat::FromUtf8(url);
    if (text == m_Url) return shownUrl;
    if (m_pParser) m_pParser->MaskStepSecrets(text);
    return text;
  };

  // The answer file is the user's own (0600, never through a link); the body goes into it as
  // it arrives, within the body limit, and the whole exchange within the time-out.
  std::string why;
  const int file = plat::OpenOwnedForWrite(plat::ToNativePath(m_RawFile), plat::WriteMode::kTruncate, why);
  if (file < 0) throw std::runtime_error("cannot open the answer file: " + why);
  pplx::cancellation_token_source cancel;
  std::wstring bounded;
  try {
    kxweb::ExchangeDeadline deadline(m_Timeout > 0 ? m_Timeout : kDefaultExchangeTimeoutMs, cancel);
    std::optional<kxweb::RelayedClient> client;
    try {
      kxweb::Outgoing outgoing;
      outgoing.method = m_Method;
      for (const auto& [name, value] : m_RequestHeaders) {
        outgoing.headers.add(HeaderText(name), HeaderText(value));
      }
      // One Authorization header, from the UTF-8 bytes of user and password; the client's own
      // credentials are not set, as the SDK would send a second header from them.
      if (m_Authenticate) {
        const std::string credentials = plat::ToUtf8(m_UserName + L":" + m_Password);
        outgoing.headers.add(
            "Authorization",
            "Basic " + utility::conversions::to_base64(
                           std::vector<unsigned char>(credentials.begin(), credentials.end())));
      }
      outgoing.body = plat::ToUtf8(m_Payload);
      outgoing.contentType = "text/plain; charset=utf-8";
      // A connection of an earlier step is used again only with the same check of the
      // server's certificate, the same trust anchors and the same credentials; never with a
      // client certificate, which the store's files name only when the connection is made.
      std::string identity;
      if (m_SslCertName.empty()) {
        identity = (m_IgnoreCertErrors ? "unchecked\n" : "checked\n") +
                   plat::ToUtf8(plat::Settings::Instance().Get(plat::setting::kCaFile));
        for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
          if (const auto found = outgoing.headers.find(name); found != outgoing.headers.end()) {
            identity += "\n" + std::string(name) + ": " + found->second;
          }
        }
      }
      client.emplace(plat::ToUtf8(m_Url), config, foreignTls, identity);
      // The request's text is built only for a log that keeps it.
      if (CLogManager::WillWrite(kLogUltra)) {
        Log(logTitle + shownUrl + L"\n" + RequestLogText(kxweb::MakeRequest(outgoing)), kLogUltra);
      }

      http::http_response response = client->Send(outgoing, cancel, showUrl);
      m_StatusCode = response.status_code();
      OnResponseHeaders(response);
      // Every 2xx is success (201 Created and 204 No Content among them).
      if (m_StatusCode < 200 || m_StatusCode > 299) {
        m_Error = L"[ERROR]: HTTP response status code: " + std::to_wstring(m_StatusCode) + L" (" +
                  GetHttpStatusText(m_StatusCode) + L")";
      }
      kxweb::CopyBoundedBody(response.body(), file, cancel, bounded, &m_RawAnswer);
      // A body the relay cut short may look ended to the SDK.
      if (bounded.empty()) bounded = client->Failure();
      if (bounded.empty() && !deadline.Passed()) client->Keep();
    } catch (...) {
      // A connection the relay ended or a cancelled exchange ends with the SDK's text; the
      // reason is the relay's or the time-out's.
      const std::wstring relayed = client ? client->Failure() : L"";
      if (!relayed.empty()) {
        bounded = relayed;
      } else if (deadline.Passed()) {
        bounded = deadline.Text();
      } else {
        throw;
      }
    }
  } catch (...) {
    plat::CloseDescriptor(file);
    throw;
  }
  plat::CloseDescriptor(file);
  if (!bounded.empty()) {
    m_StatusCode = 0;
    throw std::runtime_error(plat::ToUtf8(bounded));
  }
}

void HttpClientCommand::Execute(CPlayerContext* player) {
  CVariableManager* variables = player->GetVariableManager();
  m_Error.clear();
  m_StatusCode = 0;

  if (m_VariablePaths.empty()) {
    variables->SetStringVariable(m_Name, L"", L"script");
  } else {
    variables->CreateListVariable(m_Name, L"",
                                  std::vector<std::wstring>(m_VariablePaths.size()), L"script");
  }
  PlaceAnswerFiles(player);
  // A method it does not know goes out as no other method.
  if (m_UnknownMethod) {
    m_Error = UnknownMethodText();
    ThrowIfFailed();
  }
  RunExchange(L"Web Service Client request to be sent:\n");

  if (!m_ResponseBody.empty() && m_Error.empty()) {
    StripTrailingNewlines(m_ResponseBody);
    if (m_VariablePaths.empty()) {
      // The answer is stored as it stands: no special-value text in it is interpreted.
      variables->SetStringVariable(m_Name, m_ResponseBody, L"script");
    } else {
      GuardedProcessResponse();
      m_VariableValues.clear();
      for (const auto& [key, value] : m_Variables) m_VariableValues.push_back(value);
      variables->CreateListVariable(m_Name, m_ResponseBody, m_VariableValues, L"script");
    }
  }

  if (m_Error.empty() && !m_ResponsePayload.empty()) {
    StripTrailingNewlines(m_ResponsePayload);
    if (m_ResponsePayload != m_ResponseBody) {
      // The expected answer shows its masked twin; an answer that echoes a secret of the
      // step shows it masked too.
      StripTrailingNewlines(m_ShownResponsePayload);
      std::wstring actual = m_ResponseBody;
      if (m_pParser) m_pParser->MaskStepSecrets(actual);
      Log(L"Expected Response Payload:\n" + MaskHttpSecrets(m_ShownResponsePayload), kLogUltra);
      Log(L"Actual Response Payload:\n" + MaskHttpSecrets(actual), kLogUltra);
      m_Error = L"The actual Response Payload is not the same as the Expected Response Payload";
    }
  }

  ThrowIfFailed();
}

void HttpClientCommand::PlaceAnswerFiles(const CPlayerContext* player) {
  const std::wstring& folder = player->m_OutputFolder;
  if (folder.empty()) return;
  const std::wstring prefix = folder + L"\\";
  for (std::wstring* file : {&m_RawFile, &m_XmlFile}) {
    if (file->compare(0, prefix.size(), prefix) != 0) *file = prefix + *file;
  }
}

void HttpClientCommand::RunExchange(const std::wstring& logTitle) {
  std::error_code ignored;
  std::filesystem::remove(plat::ToNativePath(m_RawFile), ignored);
  m_RawAnswer.clear();
  const int64_t start = plat::GetClock().SteadyMillis();

  try {
    Exchange(logTitle);
  } catch (const std::exception& error) {
    bool utf8 = true;
    std::wstring message = DecodeAnswer(error.what(), utf8);
    TrimWhitespace(message);
    m_Error = L"[ERROR]: \"" + message + L"\"";
  }

  const int64_t elapsed = plat::GetClock().SteadyMillis() - start;
  m_ResponseTime = elapsed < 1 ? 1 : static_cast<int32_t>(elapsed);
  if (CLogManager::WillWrite(kLogUltra)) {
    Log(L"Web Service Client response time: " + std::to_wstring(m_ResponseTime) +
            L" millisecond(s)",
        kLogUltra);
  }

  // The answer as the raw file holds it, from the bytes written there.
  m_ResponseBody = AnswerFileText(m_RawAnswer, m_ResponseIsUtf8);
  m_RawAnswer = std::string();
}

void HttpClientCommand::GuardedProcessResponse() {
  try {
    ProcessResponse();
  } catch (CQelException* error) {
    if (error->GetType() == CQelException::kExecution) m_Error = error->ToString();
    DeleteQelException(error);
  } catch (...) {
    m_Error = L"Error processing " + plat::ToLowerAscii(m_ResponseFormat) +
              L" response for Web Service Client " + m_Name;
  }
}

void HttpClientCommand::ThrowIfFailed() {
  if (m_Error.empty()) return;
  Log(L"The action has failed: " + m_Error, kLogInfo);
  qel::Throw(CQelException::kExecution, m_Error);
}
