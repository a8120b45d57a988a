#pragma once

// A scripted streaming server for the AI layer's tests: tests/support/ai_server.py on 127.0.0.1,
// over HTTPS with a certificate from a throw-away test authority (TLSServerHarness.h), or over
// plain HTTP for the loopback servers that may speak it. Each route answers with a status, headers
// and a body written step by step (pieces, pauses released by the test, a hold until the client
// goes away, an abrupt cut), so that tests can stream server-sent events in any chunking, hold a
// stream open while they cancel it, and see when the client closed the connection.

#include "Support/Text/Base64.h"
#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::testsupport {

/// One step of a route's body (see ai_server.py).
struct AIServerStep {
  enum class Kind { send, hold, wait, cut };
  Kind kind = Kind::send;
  std::string text;
  int times = 1;
  /// `text` is any bytes (ill-formed UTF-8 too), not text: it travels to the server as Base64.
  bool bytes = false;

  static AIServerStep send(std::string text, int times = 1) {
    return {Kind::send, std::move(text), times};
  }
  /// Sends these bytes as they are, whether or not they are well-formed UTF-8.
  static AIServerStep sendBytes(std::string bytes) { return {Kind::send, std::move(bytes), 1, true}; }
  /// Sends nothing more and waits until the client closes the connection.
  static AIServerStep hold() { return {Kind::hold, {}, 1}; }
  /// Waits until the test calls AIServer::release(name).
  static AIServerStep wait(std::string name) { return {Kind::wait, std::move(name), 1}; }
  /// Closes the connection at once, without ending the body.
  static AIServerStep cut() { return {Kind::cut, {}, 1}; }
};

/// One answer of the server.
struct AIServerRoute {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  /// "chunked", "close" or "length".
  std::string framing = "chunked";
  std::vector<AIServerStep> steps;

  /// An answer of one body sent in one piece.
  static AIServerRoute body(int status, std::string text,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    AIServerRoute route;
    route.status = status;
    route.headers = std::move(headers);
    route.framing = "length";
    if (!text.empty())
      route.steps.push_back(AIServerStep::send(std::move(text)));
    return route;
  }
  /// A 200 event stream whose body is sent as the given pieces, one chunk each.
  static AIServerRoute events(const std::vector<std::string>& pieces) {
    AIServerRoute route;
    route.headers = {{"Content-Type", "text/event-stream"}};
    for (const std::string& piece : pieces)
      route.steps.push_back(AIServerStep::send(piece));
    return route;
  }
};

/// One request as the server received it.
struct AIServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The value of the first header of that name (compared without case), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0)
        return value;
    return std::nullopt;
  }
};

class AIServer {
public:
  /// Starts the server on 127.0.0.1 serving routes by path. HTTPS with a test certificate for
  /// "localhost" and 127.0.0.1 unless plainHTTP.
  explicit AIServer(const std::map<std::string, AIServerRoute>& routes, bool plainHTTP = false)
      : certificates_(folder_.path()), scheme_(plainHTTP ? "http" : "https") {
    nlohmann::json config;
    if (!plainHTTP) {
      const auto identity = certificates_.issue("server", "DNS:localhost,IP:127.0.0.1");
      config["cert"] = identity.certificate.string();
      config["key"] = identity.key.string();
    }
    config["details"] = detailsPath().string();
    nlohmann::json routeObject = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
      nlohmann::json entry;
      entry["status"] = route.status;
      entry["framing"] = route.framing;
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : route.headers)
        headers.push_back({name, value});
      entry["headers"] = headers;
      nlohmann::json steps = nlohmann::json::array();
      for (const AIServerStep& step : route.steps) {
        switch (step.kind) {
        case AIServerStep::Kind::send:
          if (step.bytes)
            steps.push_back({{"send", base64::encode(step.text)}, {"base64", true}, {"times", step.times}});
          else
            steps.push_back({{"send", step.text}, {"times", step.times}});
          break;
        case AIServerStep::Kind::hold:
          steps.push_back({{"hold", true}});
          break;
        case AIServerStep::Kind::wait:
          steps.push_back({{"wait", step.text}});
          break;
        case AIServerStep::Kind::cut:
          steps.push_back({{"cut", true}});
          break;
        }
      }
      entry["steps"] = steps;
      routeObject[path] = entry;
    }
    config["routes"] = routeObject;
    const auto configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/ai_server.py", configPath,
                                             folder_.path() / "errors.log");
  }

  uint16_t port() const { return server_->port(); }
  /// The test authority's certificate (PEM), to trust as an extra anchor.
  std::string authorityPEM() const { return certificates_.authorityPEM(); }
  /// "https://127.0.0.1:<port>" (or "http://") followed by path.
  std::string url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port()) + path;
  }

  /// Lets every step waiting on name go on.
  void release(const std::string& name) { server_->exchangeLine("RELEASE " + name); }

  /// Waits at most `seconds` for the client to close the next held connection of path; the
  /// steady-clock time at which the server saw it closed, or nothing when it stayed open.
  std::optional<std::chrono::steady_clock::time_point> closedAt(const std::string& path,
                                                                double seconds) {
    const std::string answer =
        server_->exchangeLine("CLOSED " + path + " " + std::to_string(seconds));
    if (answer.rfind("CLOSED ", 0) != 0)
      return std::nullopt;
    const long long nanoseconds = std::stoll(answer.substr(7));
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
  }

  /// The number of requests received so far.
  int requestCount() { return std::stoi(server_->exchangeLine("REQUESTS")); }

  /// Every request received so far.
  std::vector<AIServerRequest> requests() const {
    std::vector<AIServerRequest> records;
    std::ifstream in(detailsPath());
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      AIServerRequest record;
      record.method = entry.at("method").get<std::string>();
      record.target = entry.at("target").get<std::string>();
      for (const auto& pair : entry.at("headers"))
        record.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      record.body = entry.at("body").get<std::string>();
      records.push_back(std::move(record));
    }
    return records;
  }

private:
  std::filesystem::path detailsPath() const { return folder_.path() / "requests.jsonl"; }


  TempFolder folder_;
  TestCertificates certificates_;
  std::string scheme_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
