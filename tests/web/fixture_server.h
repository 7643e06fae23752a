// The loopback fixture server (tests/web/fixture_server.py) as a child process: started on
// 127.0.0.1 with a port of the system's choice, ended by its pid, and the requests it recorded.
// Shared by the web tests and the HTTP client benchmark.
#pragma once

#include "../support/spawn.h"
#include "../test_support.h"
#include "platform/base/text_codec.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

inline const char* kPython = "/usr/bin/python3";

inline std::string WebScript(const char* name) {
  return std::string(KX_SOURCE_DIR) + "/tests/web/" + name;
}

/// One request as the fixture received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> clientCert;
  std::optional<std::string> sni;  // the name a TLS client sent
  std::string connection;          // the client's address and port: one per connection

  /// Every value of the headers of that name (ASCII case ignored), in order.
  std::vector<std::string> Header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        values.push_back(value);
      }
    }
    return values;
  }
};

/// The fixture server on 127.0.0.1 with a port of the system's choice; lives at most
/// `lifetime` seconds or `maxRequests` requests, and is ended by its pid with the object.
/// `script` names a sibling server of the same conventions (the fake web store).
class FixtureServer {
 public:
  explicit FixtureServer(std::vector<std::string> extra = {}, int maxRequests = 50,
                         int lifetime = 60, const char* script = "fixture_server.py") {
    m_log = m_dir.path() / "requests.jsonl";
    std::vector<std::string> args = {kPython, WebScript(script), "--log",
                                     m_log.string(), "--max-requests",
                                     std::to_string(maxRequests), "--lifetime",
                                     std::to_string(lifetime)};
    args.insert(args.end(), extra.begin(), extra.end());
    int out = -1;
    SpawnSpec spec;
    spec.argv = std::move(args);
    spec.stdoutPipe = &out;
    m_pid = SpawnProcess(spec);
    if (m_pid <= 0) return;
    std::string line;
    pollfd wait{out, POLLIN, 0};
    char c;
    while (poll(&wait, 1, 20000) == 1 && read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out);
    m_port = line.empty() ? 0 : std::stoi(line);
  }
  ~FixtureServer() { StopProcess(m_pid); }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return m_port; }
  std::wstring Url(const std::string& path, const char* scheme = "http") const {
    return plat::FromUtf8(std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path);
  }

  std::vector<RecordedRequest> Requests() const {
    std::vector<RecordedRequest> out;
    std::istringstream lines(ReadFile(m_log));
    std::string line;
    while (std::getline(lines, line)) {
      const web::json::value entry = web::json::value::parse(line);
      RecordedRequest request;
      request.method = entry.at("method").as_string();
      request.path = entry.at("path").as_string();
      for (const web::json::value& pair : entry.at("headers").as_array()) {
        request.headers.emplace_back(pair.at(0).as_string(), pair.at(1).as_string());
      }
      const std::vector<unsigned char> body =
          utility::conversions::from_base64(entry.at("body").as_string());
      request.body.assign(body.begin(), body.end());
      if (entry.at("client_cert").is_string()) request.clientCert = entry.at("client_cert").as_string();
      if (entry.has_field("sni") && entry.at("sni").is_string()) request.sni = entry.at("sni").as_string();
      if (entry.has_field("connection")) request.connection = entry.at("connection").as_string();
      out.push_back(std::move(request));
    }
    return out;
  }

 private:
  TempDir m_dir;
  std::filesystem::path m_log;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace kxtest
