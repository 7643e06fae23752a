// The web-store login. The first method waits for each of its four answers on the player's
// thread; the second method is one exchange of the HTTP client action with its own headers and
// body. Neither the password nor a cookie or token value ever reaches the log.
#include "web/citrix_login_command.h"

#include "web/bounded_relay.h"
#include "web/certificate_store.h"
#include "web/citrix_text.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/random.h"
#include "platform/base/text_codec.h"

#include <cpprest/http_client.h>

#include <regex>
#include <stdexcept>
#include <system_error>

namespace {

// Logs in to a Citrix web store and publishes the session as a collection variable. LoadParameters
// prepares the URLs and the form body, so it must run before Execute. Execute first tries a
// sequence of browser-like POSTs and, if that yields no authentication cookie, a single form POST
// through the inherited exchange. Both ways meet in m_ResponseBody: the first writes a plain
// SUCCESS there, the second leaves the server's XML, and ProcessResponse turns either into the
// final status. Cookies gathered on the way collect in m_Variables, which StoreSession hands to
// the variable manager with the sensitive names marked.
constexpr const wchar_t* kMask = L"*****";

// A new random GUID as 36 upper-case hexadecimal digits in groups of 8-4-4-4-12.
std::wstring NewGuid() {
  unsigned char bytes[16];
  plat::CryptoRandom(bytes, sizeof bytes);
  // These two bytes carry the version and variant of a random (version 4) UUID; the other bits
  // stay random. For example 0xB7 becomes 0x47, so the third group starts with 4, and 0xE5 becomes
  // 0xA5, so the fourth starts with 8, 9, A or B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += L'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

CitrixLoginCommand::CitrixLoginCommand() { SetStoreRequestDefaults(*this, L"xml"); }

// Clears the members and headers first, so loading again does not carry over those of an earlier
// run.
void CitrixLoginCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Variables.clear();
  m_RequestHeaders.clear();
  RequireCitrixAttribute(parser, node, L"name", m_Name, true, L"Citrix Client name can't be empty");
  RequireCitrixAttribute(parser, node, L"url", m_Url, true, L"Citrix Client URL can't be empty");
  // The address is kept as written before the path is appended: the first method and the [URL]
  // member use m_BaseUrl, while the second method's host comes from m_Url.
  m_BaseUrl = m_Url;
  m_UseHttps = plat::ToLowerAscii(m_BaseUrl).find(L"https://") != std::wstring::npos;
  // A url ending in "/Web" and one ending in "/Web/" both give "/Web/PostCredentialsAuth/Login".
  if (m_Url.empty() || m_Url.back() != L'/') m_Url += L'/';
  m_Url += L"PostCredentialsAuth/Login";
  RequireCitrixAttribute(parser, node, L"citrixusername", m_CitrixUser, true,
                         L"Citrix Client username can't be empty");
  RequireCitrixAttribute(parser, node, L"citrixpassword", m_CitrixPassword, true,
                         L"Citrix Client password can't be empty");
  // The domain is optional; clearing it keeps the value of an earlier load from being used when
  // the attribute is absent.
  m_CitrixDomain.clear();
  parser->GetAttribute(node, L"citrixdomain", m_CitrixDomain, false, true);
  parser->GetIntAttribute(node, L"timeout", m_Timeout);
  // The values are form-encoded, so a password holding '&', '=', '+' or '%' arrives intact.
  const std::wstring user =
      m_CitrixDomain.empty() ? m_CitrixUser : m_CitrixDomain + L"\\" + m_CitrixUser;
  m_Payload = L"username=" + plat::FromUtf8(FormEncode(user)) + L"&password=" +
              plat::FromUtf8(FormEncode(m_CitrixPassword));
  std::wstring id = L"0";
  parser->GetAttribute(node, L"id", id, false, true);
  m_RawFile = FileStem(id) + L"_raw";
  m_XmlFile = FileStem(id) + L".xml";
}

// The paths of the first method begin with a slash, so one trailing slash is dropped here to avoid
// a double one.
std::wstring CitrixLoginCommand::FirstMethodBase() const {
  std::wstring base = m_BaseUrl;
  if (!base.empty() && base.back() == L'/') base.pop_back();
  return base;
}

// The user is a parameter because the second attempt passes it with the domain in front, while the
// separate domain field stays the same in both. The fixed part is already form-encoded: "Log+On"
// stands for "Log On".
std::string CitrixLoginCommand::LoginForm(const std::wstring& user) const {
  return "domain=" + FormEncode(m_CitrixDomain) + "&username=" + FormEncode(user) +
         "&password=" + FormEncode(m_CitrixPassword) +
         "&loginBtn=Log+On&StateContext=&saveCredentials=false";
}

void CitrixLoginCommand::Execute(CPlayerContext* player) {
  m_Error.clear();
  // Has to be empty before the methods run, since an empty body afterwards is the sign that
  // neither of them got an answer.
  m_ResponseBody.clear();
  PlaceAnswerFiles(player);
  if (!LoginFirstMethod()) {
    Log(L"[WARNING] first method to Login to Citrix Server failed", kLogInfo);
    Log(L"Trying second method to Login to Citrix Server", kLogInfo);
    LoginSecondMethod();
  }
  if (m_ResponseBody.empty()) {
    // Neither method logged in: no session was made, and the steps that need one would fail
    // later with no word of why.
    if (m_Error.empty()) m_Error = L"Empty Response from Citrix Server: the login did not succeed";
  } else if (m_Error.empty()) {
    GuardedProcessResponse();
    // m_Error is not tested again after processing, so a refused login still publishes its FAILURE
    // value before ThrowIfFailed reports the error.
    StoreSession(player->GetVariableManager());
  }
  ThrowIfFailed();
}

// Takes the bracketed part of a variable's name and matches by substring, ignoring case:
// "[CtxsAuthId]" is secret through "authid", "[URL]" matches nothing. The two exceptions must be
// tested first, because both contain "cookie".
bool CitrixLoginCommand::IsSecretMember(const std::wstring& word) {
  const std::wstring lower = plat::ToLowerAscii(word);
  // Where the cookies belong (their host and path) is no cookie value.
  if (lower == L"[cookiehost]" || lower == L"[cookiepath]") return false;
  for (const wchar_t* part : {L"cookie", L"token", L"password", L"csrf", L"authid", L"sessionid"}) {
    if (lower.find(part) != std::wstring::npos) return true;
  }
  return false;
}

void CitrixLoginCommand::StoreSession(CVariableManager* variables) {
  const std::wstring value = TakeVariable(m_Name);
  for (const auto& [key, unused] : m_Variables) {
    // Only the part after the command's name is judged. With a name such as "TokenStore", the
    // member "[URL]" would otherwise count as secret because of the name in front.
    if (key.size() > m_Name.size() && IsSecretMember(key.substr(m_Name.size()))) {
      variables->MarkSecret(key);
    }
  }
  // The names are marked before this call, so they are already known as secret when their values
  // are stored.
  variables->CreateCollectionVariable(m_Name, value, m_Variables, L"script");
}

// Returns true only once a CtxsAuthId cookie has been received. Refusals and caught exceptions
// give false without setting m_Error, which leaves the second method free to succeed.
bool CitrixLoginCommand::LoginFirstMethod() {
  namespace http = web::http;
  Log(L"Trying first method to Login to Citrix Server", kLogInfo);
  const std::wstring base = FirstMethodBase();
  http::http_headers headers;
  // One request sent four times: each send carries the headers gathered so far.
  const auto send = [&](const wchar_t* path, const std::string* form) {
    // Each send builds a new client without a reuse identity, so no connection or cookie state
    // passes from one request to the next. Whatever the server must see again has to be in
    // `headers`.
    http::client::http_client_config config;
    const auto anchors = [](boost::asio::ssl::context& context) {
      kxweb::AddConfiguredTrustAnchors(context.native_handle());
    };
    config.set_ssl_context_callback(anchors);
    // The anchors are given twice: in the configuration for the first origin, and as the TLS setup
    // for redirects that lead to another origin.
    kxweb::RelayedClient client(plat::ToUtf8(base + path), config, anchors);
    kxweb::Outgoing outgoing;
    outgoing.method = http::methods::POST;
    outgoing.headers = headers;
    if (form != nullptr) {
      // The SDK's add appends to an existing header as a comma-separated list, so the old content
      // type is removed first. This changes only the copy in `outgoing`, not the shared headers.
      outgoing.headers.remove(http::header_names::content_type);
      outgoing.headers.add(http::header_names::content_type, "application/x-www-form-urlencoded");
      outgoing.body = *form;
      outgoing.contentType = "application/x-www-form-urlencoded";
    }
    // A connection the relay ended fails with the SDK's text, or looks ended to it; the
    // reason is the relay's.
    const auto relayed = [&client] {
      const std::wstring why = client.Failure();
      if (!why.empty()) throw std::runtime_error(plat::ToUtf8(why));
    };
    http::http_response response;
    pplx::cancellation_token_source cancel;
    try {
      response = client.Send(outgoing, cancel);
      // The client and its relay end when this lambda returns, so the body must have arrived
      // completely before the response is handed out.
      response.content_ready().wait();
    } catch (...) {
      // Throws the relay's reason if there is one; otherwise the SDK's exception is passed on
      // unchanged by the next line.
      relayed();
      throw;
    }
    relayed();
    return response;
  };
  try {
    headers.add("Accept", "application/xml, text/xml, */*; q=0.01");
    headers.add("Content-Length", "0");
    headers.add("X-Requested-With", "XMLHttpRequest");
    headers.add("X-Citrix-IsUsingHTTPS", "Yes");
    headers.add("Referer", plat::ToUtf8(base));

    http::http_response first = send(L"/Home/Configuration", nullptr);
    if (first.status_code() != http::status_codes::OK) return false;
    std::string setCookie;
    // A first answer without cookies is not a failure: the sequence goes on without a token or
    // Cookie header.
    if (first.headers().match("Set-Cookie", setCookie)) {
      Log(std::wstring(L"Response1 Set-Cookie is: ") + kMask, kLogUltra);
      const std::wstring cookies = plat::FromUtf8(setCookie);
      // Must be set before ParseCookies, which copies it into the [CookieHost] member.
      m_CookieHost = plat::FromUtf8(web::uri(plat::ToUtf8(m_BaseUrl)).host());
      ParseCookies(cookies);
      std::wstring cookieText;
      const std::wstring token = ExtractCookie(L"CsrfToken=([0-9A-F]+)", cookies);
      if (!token.empty()) {
        // The token goes out twice from here on, as its own header and inside Cookie. With token
        // 1A2B and session xy9 the Cookie header reads "CsrfToken=1A2B;ASP.NET_SessionId=xy9;".
        headers.add("Csrf-Token", plat::ToUtf8(token));
        cookieText = L"CsrfToken=" + token + L";";
      }
      const std::wstring session = ExtractCookie(L"ASP\\.NET_SessionId=([0-9A-Z]+)", cookies);
      if (!session.empty()) cookieText += L"ASP.NET_SessionId=" + session + L";";
      headers.add("Cookie", plat::ToUtf8(cookieText));
    }

    if (send(L"/Authentication/GetAuthMethods", nullptr).status_code() != http::status_codes::OK) {
      return false;
    }
    headers.remove(http::header_names::content_type);
    if (send(L"/ExplicitAuth/Login", nullptr).status_code() != http::status_codes::OK) return false;

    headers.add("Accept-Encoding", "gzip, deflate, br");
    headers.add("Accept-Language", "en-US,en;q=0.8");
    // The zero length set at the start suits the requests without a body; it must go before the
    // form is sent.
    headers.remove(http::header_names::content_length);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const std::string form =
          LoginForm(attempt == 1 ? m_CitrixUser : m_CitrixDomain + L"\\" + m_CitrixUser);
      http::http_response answer = send(L"/ExplicitAuth/LoginAttempt", &form);
      std::string answerCookies;
      if (answer.status_code() == http::status_codes::OK &&
          answer.headers().match("Set-Cookie", answerCookies)) {
        Log(std::wstring(L"Response4 Set-Cookie is: ") + kMask, kLogUltra);
        const std::wstring authId =
            ExtractCookie(L"CtxsAuthId=([0-9A-F]+)", plat::FromUtf8(answerCookies));
        if (!authId.empty()) {
          // Only this member is written. Calling ParseCookies here would first empty the session
          // and token members kept from the first answer.
          m_Variables[m_Name + L"[CtxsAuthId]"] = authId;
          // The marker that ProcessResponse recognizes; there is no XML to parse after this
          // method.
          m_ResponseBody = L"SUCCESS";
          return true;
        }
      }
    }
    Log(L"[ERROR]: Failed to get authentication cookie for user " + m_CitrixDomain + L"\\" +
            m_CitrixUser,
        kLogInfo);
    return false;
  } catch (const http::http_exception& error) {
    Log(L"[ERROR]: Citrix Login \"http_exception\" Exception: " + plat::WidenLatin1(error.what()), kLogInfo);
  } catch (const std::system_error& error) {
    Log(L"[ERROR]: Citrix Login \"system_error\" Exception: " + plat::WidenLatin1(error.what()), kLogInfo);
  } catch (const std::exception& error) {
    // A URL that cannot be parsed and the like: the second method reports its own failure.
    Log(L"[ERROR]: Citrix Login Exception: " + plat::WidenLatin1(error.what()), kLogInfo);
  }
  // Reached only after a caught exception, since the paths inside the try block return by
  // themselves.
  return false;
}

void CitrixLoginCommand::LoginSecondMethod() {
  SetMethodFromText();
  // The token sent here is a fresh random GUID, not the one the server may have issued during the
  // first method.
  m_Headers = {L"Content-Type: application/x-www-form-urlencoded; charset=utf-8",
               L"Csrf-Token: " + NewGuid(),
               std::wstring(L"X-Citrix-IsUsingHTTPS: ") + (m_UseHttps ? L"Yes" : L"No")};
  ParseHeaderLines();
  RunExchange(L"Citrix Authenticate request to be sent:\n");
  if (!m_ResponseBody.empty() && m_Error.empty()) StripTrailingNewlines(m_ResponseBody);
}

void CitrixLoginCommand::OnResponseHeaders(const web::http::http_response& response) {
  try {
    m_CookieHost = plat::FromUtf8(web::uri(plat::ToUtf8(m_Url)).host());
  } catch (const std::exception&) {
    // An address that cannot be parsed leaves the host empty instead of ending the exchange.
    m_CookieHost.clear();
  }
  std::string setCookie;
  if (!response.headers().match("Set-Cookie", setCookie)) return;
  Log(std::wstring(L"Response Cookie Header: ") + kMask, kLogUltra);
  ParseCookies(plat::FromUtf8(setCookie));
}

// The pattern needs one capture group, whose text is the result. "CsrfToken=([0-9A-F]+)" on
// "CsrfToken=1a2B; path=/" gives "1a2B", as case is ignored and the match stops at the semicolon.
// The log shows the pattern, never the value.
std::wstring CitrixLoginCommand::ExtractCookie(const std::wstring& pattern,
                                               const std::wstring& text) {
  const std::wregex expression(pattern, std::regex::ECMAScript | std::regex::icase);
  std::wsmatch match;
  if (std::regex_search(text, match, expression)) {
    Log(L"\"" + pattern + L"\" cookie is: " + kMask, kLogUltra);
    return match[1].matched ? match[1].str() : std::wstring();
  }
  Log(L"[WARNING]: Unable to find " + pattern + L" cookie", kLogInfo);
  return L"";
}

void CitrixLoginCommand::ParseCookies(const std::wstring& cookieText) {
  m_Variables[m_Name + L"[CookieHost]"] = m_CookieHost;
  m_Variables[m_Name + L"[CookiePath]"] = L"/";
  const wchar_t* const kNames[] = {L"ASP.NET_SessionId", L"CsrfToken", L"CtxsAuthId"};
  // Emptying the three members first also creates them, so they exist even when a cookie is
  // absent, and no value of an earlier answer remains.
  for (const wchar_t* name : kNames) m_Variables[m_Name + L"[" + name + L"]"].clear();
  // Only pieces followed by a ';' count: the text after the last one is not read.
  size_t start = 0;
  // In "CsrfToken=1A2B; path=/, ASP.NET_SessionId=xy9; path=/" the pieces are "CsrfToken=1A2B" and
  // " path=/, ASP.NET_SessionId=xy9"; the last "path=/" is left out. If a name occurs in several
  // pieces, the last one wins.
  for (size_t end = cookieText.find(L';'); end != std::wstring::npos;
       start = end + 1, end = cookieText.find(L';', start)) {
    const std::wstring piece = cookieText.substr(start, end - start);
    for (const wchar_t* name : kNames) {
      const size_t at = piece.find(name);
      if (at == std::wstring::npos) continue;
      // The search starts at the name, not at the start of the piece; otherwise the '=' of a
      // preceding "path=/" would be taken.
      const size_t equals = piece.find(L'=', at);
      if (equals == std::wstring::npos) continue;
      // Several Set-Cookie headers arrive joined by ", ": a value ends at the first ','.
      std::wstring value = piece.substr(equals + 1);
      value = value.substr(0, value.find(L','));
      m_Variables[m_Name + L"[" + name + L"]"] = value;
    }
  }
}

void CitrixLoginCommand::ProcessResponse() {
  m_Error.clear();
  // The reference is held while [URL] is inserted below, so m_Variables must be a container whose
  // references survive insertion, as those of std::map do.
  std::wstring& own = m_Variables[m_Name];
  // Failure is the starting value, so an answer that cannot be loaded or has no Result element
  // ends as FAILURE without a branch of its own.
  own = L"FAILURE";
  m_Variables[m_Name + L"[URL]"] = m_BaseUrl;
  if (m_ResponseBody == L"SUCCESS") {
    own = L"SUCCESS";
  } else {
    m_ResponseFormat = plat::ToLowerAscii(m_ResponseFormat);
    TrimWhitespace(m_ResponseFormat);
    Log(L"Expecting response format in XML", kLogUltra);
    CXmlParser reader;
    if (LoadXmlAnswer(reader)) {
      // Comparing name() as text finds the elements even when the answer declares a default
      // namespace, which a plain path would miss.
      const xml::Node result = reader.GetDocument().SelectSingleNode(
          L"/*[name()='AuthenticationStatus']/*[name()='Result']");
      if (!result.IsNull()) {
        std::wstring text = result.TypedValue();
        reader.ExpandVariables(text, true);
        TrimWhitespace(text);
        // Case and surrounding blanks are ignored, so " Success " counts as well.
        if (plat::ToLowerAscii(text) == L"success") own = L"SUCCESS";
      }
    }
  }
  if (own != L"SUCCESS") {
    // Setting m_Error makes the ThrowIfFailed call at the end of Execute report the refused login.
    m_Error = L"The response XML result is not success";
    Log(m_Error + L"Check the raw response data in: " + m_RawFile, kLogInfo);
  }
}
