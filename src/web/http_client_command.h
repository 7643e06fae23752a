// The "httpclient" action: one HTTP request to a web service, the answer kept in a file and in
// script variables (the whole answer, or values mapped out of a JSON or XML answer), and the
// step failed when the exchange fails, the status is not a 2xx or the answer differs from the
// expected one. The web-store actions build on it and replace ProcessResponse.
#pragma once

#include "core/script/command_container.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

class HttpClientCommand : public CCommandContainer {
 public:
  HttpClientCommand() = default;

  /// Reads the attributes and children afresh before every run; nothing is required, and an
  /// absent attribute keeps the member's earlier value, except "authenticate" and
  /// "ignorecerterrors", which are off unless the element sets them for this run.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// One request and its result; a failed run throws CQelException type 1 with m_Error.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Web Service Client: " + m_Name; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Citrix"; }

  /// Maps m_ResponseBody into m_Variables (JSON by bracket paths, XML by XPath); sets m_Error
  /// or throws on failure.
  virtual void ProcessResponse();

  // ---- steps shared with the web-store actions ----
  /// "get", "post", "head", "put", "delete" (exactly) give those methods, an empty text GET;
  /// any other text sets m_UnknownMethod (and GET).
  void SetMethodFromText();
  /// The failure text of an unknown method, naming it and the closest known ones.
  std::wstring UnknownMethodText() const;
  /// Each line of m_Headers cut at its first ':' into a trimmed name and value; lines without
  /// ':' are skipped; a later line of the same (exact) name replaces the value.
  void ParseHeaderLines();
  /// The request and its answer, redirects followed (RelayedClient): the answer body goes into
  /// the raw file; m_Error is set for a status other than a 2xx; SDK errors (URI, connection,
  /// time-out, TLS, file) and refused redirects propagate. The request is logged after the
  /// title.
  void Exchange(const std::wstring& logTitle = L"Web Service Client request to be sent:\n");
  /// One whole exchange as a run makes it: the earlier raw file deleted, the exchange timed
  /// (its failure kept in m_Error as "[ERROR]: \"message\""), the response time logged and the
  /// answer read back into m_ResponseBody.
  void RunExchange(const std::wstring& logTitle);
  /// Puts the answer files into the player context's output folder when it has one (the
  /// folder, a backslash and the file name); without one they stay relative to the current
  /// folder. Placing them twice changes nothing.
  void PlaceAnswerFiles(const CPlayerContext* player);
  /// Called with each answer before its body is read (the web-store login reads its cookies).
  virtual void OnResponseHeaders(const web::http::http_response& response) { (void)response; }
  /// ProcessResponse with its failures turned into m_Error: an execution error by its one-line
  /// text, another CQelException discarded, anything else "Error processing FORMAT response
  /// for Web Service Client NAME".
  void GuardedProcessResponse();
  /// When m_Error is not empty: logs "The action has failed: " + m_Error and throws it as an
  /// execution error.
  void ThrowIfFailed();
  /// Writes the answer to the XML file (as it arrived, line ends CR LF) and loads it into the
  /// reader; false when it does not parse.
  bool LoadXmlAnswer(CXmlParser& reader);
  /// The TLS-context step: trust anchors of the settings and the client certificate.
  void SetupTlsContext(SSL_CTX* context);
  /// Looks for the certificate named by m_SslCertName in the "My" store, then in "CA", and
  /// hands it to the context; a certificate that is not found only logs warnings.
  void SetClientCertificate(SSL_CTX* context);
  /// Collects the scalar values below the value into m_JsonValues (lower-cased paths).
  void FlattenJson(const web::json::value& value, const std::wstring& path);
  /// Writes the answer to the XML file, parses it and fills m_Variables by XPath.
  void MapXmlResponse();
  /// The warning for a variable path that matches nothing in the answer: the path, the step
  /// and its line.
  void WarnUnmatched(const std::wstring& path);
  /// The request text for the log, secrets masked.
  std::wstring RequestLogText(const web::http::http_request& request) const;

  /// The Windows user name ("user" when the system gives none), "_" and the id: the stem of
  /// the answer files of a run.
  static std::wstring FileStem(const std::wstring& id);

  /// Takes the entry out of m_Variables: its value, or the empty text when there is none.
  std::wstring TakeVariable(const std::wstring& key);

  /// name + "[" + three digits + "]"
  std::wstring ElementKey(size_t number) const;

  std::wstring m_Name;
  std::wstring m_Url;
  std::wstring m_ShownUrl;  // the URL as the log shows it (secret parts masked)
  std::wstring m_MethodText = L"get";
  std::wstring m_Payload;
  std::wstring m_Error;
  std::wstring m_ResponseFormat = L"XML";
  std::wstring m_ResponseBody;
  std::string m_RawAnswer;  // the bytes written to the raw file during the exchange
  std::wstring m_RawFile = L"user_0_raw";
  std::wstring m_XmlFile = L"user_0.xml";
  std::vector<std::wstring> m_Headers;
  /// Expanded header values and body that hold parts of a secret, with their masked twins.
  std::vector<std::pair<std::wstring, std::wstring>> m_ShownTexts;
  void KeepShownText(const std::wstring& value, const std::wstring& shown);
  int32_t m_Timeout = 10000;
  int32_t m_ResponseTime = 0;
  web::http::method m_Method = web::http::methods::GET;
  bool m_UnknownMethod = false;  // m_MethodText names no method the action sends
  std::map<std::wstring, std::wstring> m_Variables;
  std::map<std::wstring, std::wstring> m_RequestHeaders;
  std::wstring m_UserName;
  std::wstring m_Password;
  std::wstring m_SslCertName;
  std::wstring m_ResponsePayload;
  std::wstring m_ShownResponsePayload;  // the expected answer as the log shows it
  std::vector<std::wstring> m_VariablePaths;
  std::vector<std::wstring> m_VariableValues;
  bool m_Authenticate = false;
  bool m_IgnoreCertErrors = false;
  std::map<std::wstring, std::wstring> m_JsonValues;
  /// Whether the answer was read as UTF-8 (else one character per byte); the XML file is
  /// written back the same way.
  bool m_ResponseIsUtf8 = true;
  /// The status code of the last answer; 0 when none arrived.
  int32_t m_StatusCode = 0;

 protected:
};
