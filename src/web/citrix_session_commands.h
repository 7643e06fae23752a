// The web-store actions that work on a session a login opened: list the resources, launch one
// and log off. They share the session request: the session variables of the client name are
// checked, the cookies and token go out as headers, and the answer is judged by each action's
// ProcessResponse.
#pragma once

#include "web/http_client_command.h"

#include <map>
#include <string>
#include <vector>

class CVariableManager;

class CitrixSessionCommand : public HttpClientCommand {
 public:
  CitrixSessionCommand();

  /// The session request: the login checks of the client name (nothing is sent when one
  /// fails), the headers of the session, the exchange to the session's URL + path, then
  /// ProcessResponse and the output step for an answer that is not empty.
  void SessionRequest(CPlayerContext* player, const std::wstring& path,
                      const std::wstring& logTitle);
  /// What the action writes after ProcessResponse ran (whether it succeeded or not).
  virtual void OutputStep(CVariableManager* variables) { (void)variables; }

  bool m_UseHttps = false;

 protected:
  /// Clears the results, reads "name" (required) and "timeout".
  void LoadSessionHead(CXmlParser* parser, const xml::Node& node);
  /// Empties the body and builds the raw file name from "id".
  void LoadSessionTail(CXmlParser* parser, const xml::Node& node);
  /// Sets m_Error, logs it and throws it as an execution error.
  [[noreturn]] void Fail(const std::wstring& text);
  /// Removes one pair of enclosing '%' from a text longer than 2 characters.
  static void StripPercents(std::wstring& text);
};

class CitrixListCommand : public CitrixSessionCommand {
 public:
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Citrix List Resources from: " + m_Name; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  void ProcessResponse() override;
  void OutputStep(CVariableManager* variables) override;
  /// Collects the resources of the member "resources" whose name holds the filter.
  void ParseResources(const web::json::value& value);

  std::wstring m_Filter;
  std::wstring m_OutputVariable;
  std::vector<std::map<std::wstring, std::wstring>> m_Resources;
};

class CitrixLaunchCommand : public CitrixSessionCommand {
 public:
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Citrix Launch Resource from: " + m_Name; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  /// Copies the answer to the launch file (raw file + ".ica") and starts the launcher with it.
  void ProcessResponse() override;

  std::wstring m_ResourceVar;
};

class CitrixLogoffCommand : public CitrixSessionCommand {
 public:
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Citrix Logoff: " + m_Name; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  void ProcessResponse() override;
  void OutputStep(CVariableManager* variables) override;
};
