// The "citrixlogin" action: logs a user in to a web store and keeps the session (the store's
// URL, the cookie host and path, and the three session cookies) as members of one collection
// variable named by the action's name, whose own value is "SUCCESS" or "FAILURE". It tries the
// browser's explicit-authentication exchange first and, when that gives no authentication
// cookie, posts the credentials to the store's PostCredentialsAuth endpoint.
#pragma once

#include "web/http_client_command.h"

#include <string>

class CVariableManager;

class CitrixLoginCommand : public HttpClientCommand {
 public:
  CitrixLoginCommand();

  /// name, url, citrixusername and citrixpassword are required (type 9 when missing or
  /// empty); citrixdomain, timeout and id are optional.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Citrix Login: " + m_Name; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  /// Sets the session's own value: "SUCCESS" after the first method, else the result of the
  /// second method's XML answer.
  void ProcessResponse() override;
  void OnResponseHeaders(const web::http::http_response& response) override;

  /// The explicit-authentication exchange of four requests; true when it ends with the
  /// authentication cookie.
  bool LoginFirstMethod();
  /// The one request to PostCredentialsAuth/Login; its answer in m_ResponseBody.
  void LoginSecondMethod();
  /// The value of the first capture group of the first match of the pattern (ECMAScript,
  /// case ignored), or the empty text.
  std::wstring ExtractCookie(const std::wstring& pattern, const std::wstring& text);
  /// The session's cookie host and path, and the three cookies read from a Set-Cookie text
  /// (several headers joined by ", ").
  void ParseCookies(const std::wstring& cookieText);

  /// A member of the session whose value is a credential (its bracketed word names a cookie,
  /// a token, a password, a CSRF value, an authentication or a session id).
  static bool IsSecretMember(const std::wstring& word);
  /// Publishes m_Variables as the session collection: the entry of the session name is its
  /// value, the others its members; secret members are logged masked.
  void StoreSession(CVariableManager* variables);

  std::wstring m_BaseUrl;
  std::wstring m_CitrixUser;
  std::wstring m_CitrixPassword;
  std::wstring m_CitrixDomain;
  std::wstring m_CookieHost;
  bool m_UseHttps = false;

 private:
  /// The base URL without one trailing "/".
  std::wstring FirstMethodBase() const;
  /// "domain=D&username=U&password=P&loginBtn=Log+On&StateContext=&saveCredentials=false",
  /// the three values form-encoded.
  std::string LoginForm(const std::wstring& user) const;
};
