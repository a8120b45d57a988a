#pragma once

// A real HTTPS server for tests: tests/support/https_server.py on 127.0.0.1 at a port of its own
// choosing, with a certificate from a throw-away test authority (TLSServerHarness.h). It serves
// the routes a test gives it, including slow, failing, oversized and redirecting ones, and logs
// every request target so that tests can check what was (not) fetched.

#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"
#include "Support/Text/Base64.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::testsupport {


/// One answer of the server (see https_server.py).
struct HTTPSRoute {
  int status = 200;
  std::string body;
  /// The body is sent this many times over.
  int repeat = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Seconds before the answer starts.
  double delay = 0;
  /// A Content-Length to announce instead of the real one.
  std::optional<long long> announceLength;
  /// A body without a length that goes on until the client stops reading.
  bool endless = false;
  /// Sent instead of body when set: any bytes (images), not only text.
  std::optional<std::string> binaryBody;
  /// The connection stays open for the client's next request (other routes close it).
  bool keepAlive = false;

  static HTTPSRoute redirect(const std::string& location, int status = 301) {
    HTTPSRoute route;
    route.status = status;
    route.headers.emplace_back("Location", location);
    return route;
  }
};

/// One request as the server received it (HTTPSServer::requestDetails).
struct HTTPSRequestRecord {
  std::string method;
  std::string target;
  /// As received, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// Whether a header of that name (compared without case) was sent.
  bool hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0)
        return true;
    return false;
  }
  /// The value of the first header of that name (compared without case), or empty.
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0)
        return value;
    return {};
  }
};

class HTTPSServer {
public:
  /// Starts the server with a certificate for subjectAltName (for example
  /// "DNS:localhost,IP:127.0.0.1,DNS:autoconfig.example.test") serving routes by path, or by
  /// host and path ("autoconfig.example.test/mail/config-v1.1.xml"), which wins. With plainHTTP
  /// it speaks plain HTTP instead (for clients that allow loopback http) and url() says "http".
  HTTPSServer(const std::map<std::string, HTTPSRoute>& routes,
              const std::string& subjectAltName = "DNS:localhost,IP:127.0.0.1",
              bool plainHTTP = false)
      : certificates_(folder_.path()), scheme_(plainHTTP ? "http" : "https") {
    nlohmann::json config;
    if (!plainHTTP) {
      const auto identity = certificates_.issue("server", subjectAltName);
      config["cert"] = identity.certificate.string();
      config["key"] = identity.key.string();
    }
    config["log"] = logPath().string();
    config["details"] = detailsPath().string();
    config["connections"] = connectionsPath().string();
    nlohmann::json routeObject = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
      nlohmann::json entry;
      entry["status"] = route.status;
      entry["body"] = route.body;
      if (route.binaryBody)
        entry["bodyBase64"] = zarodido::base64::encode(std::string_view(*route.binaryBody));
      entry["repeat"] = route.repeat;
      entry["delay"] = route.delay;
      entry["endless"] = route.endless;
      entry["keepAlive"] = route.keepAlive;
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : route.headers)
        headers.push_back({name, value});
      entry["headers"] = headers;
      if (route.announceLength)
        entry["announceLength"] = *route.announceLength;
      routeObject[path] = entry;
    }
    config["routes"] = routeObject;
    const auto configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/https_server.py", configPath);
  }

  uint16_t port() const { return server_->port(); }
  /// The test authority's certificate (PEM), to trust as an extra anchor.
  std::string authorityPEM() const { return certificates_.authorityPEM(); }
  /// "https://127.0.0.1:<port>" (or "http://" for a plain server) followed by path.
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port()) + path;
  }

  /// One line per request received so far: the Host header, a space and the request target.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  /// Every request received so far, with method, headers and body.
  std::vector<HTTPSRequestRecord> requestDetails() const {
    std::vector<HTTPSRequestRecord> records;
    std::ifstream in(detailsPath());
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      HTTPSRequestRecord record;
      record.method = entry.at("method").get<std::string>();
      record.target = entry.at("target").get<std::string>();
      for (const auto& pair : entry.at("headers"))
        record.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      record.body = entry.at("body").get<std::string>();
      records.push_back(std::move(record));
    }
    return records;
  }

  /// The connections the server accepted so far (each one TLS handshake on an https server).
  std::size_t connections() const {
    std::size_t count = 0;
    std::ifstream in(connectionsPath());
    for (std::string line; std::getline(in, line);)
      ++count;
    return count;
  }

private:
  std::filesystem::path logPath() const { return folder_.path() / "requests.log"; }
  std::filesystem::path connectionsPath() const { return folder_.path() / "connections.log"; }
  std::filesystem::path detailsPath() const { return folder_.path() / "requests.jsonl"; }

  TempFolder folder_;
  TestCertificates certificates_;
  std::string scheme_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
