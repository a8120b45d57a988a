#pragma once

// A DNS-over-HTTPS resolver for tests: tests/support/doh_server.py on 127.0.0.1 with a
// certificate from a throw-away test authority, answering both the JSON interface and RFC 8484
// queries at "/dns-query" from the records a test gives it, and logging every query.

#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::testsupport {

struct DoHRecords {
  std::vector<std::string> a;
  std::vector<std::string> aaaa;
  std::optional<std::string> cname;
};

class DoHServer {
public:
  /// Serves `records` (lower-case names) with a certificate for subjectAltName. JSON queries are
  /// answered with `jsonStatus` (anything but 200 has no body).
  explicit DoHServer(const std::map<std::string, DoHRecords>& records,
                     const std::string& subjectAltName = "DNS:doh.test,IP:127.0.0.1", int jsonStatus = 200)
      : certificates_(folder_.path()) {
    const auto identity = certificates_.issue("doh", subjectAltName);
    nlohmann::json config;
    config["cert"] = identity.certificate.string();
    config["key"] = identity.key.string();
    config["log"] = (folder_.path() / "queries.log").string();
    config["jsonStatus"] = jsonStatus;
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [name, entry] : records) {
      nlohmann::json value = nlohmann::json::object();
      value["A"] = entry.a;
      value["AAAA"] = entry.aaaa;
      if (entry.cname) value["CNAME"] = *entry.cname;
      entries[name] = value;
    }
    config["records"] = entries;
    const auto configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/doh_server.py", configPath);
  }

  uint16_t port() const { return server_->port(); }
  std::string authorityPEM() const { return certificates_.authorityPEM(); }
  /// "https://127.0.0.1:<port>/dns-query".
  std::string queryURL() const { return "https://127.0.0.1:" + std::to_string(port()) + "/dns-query"; }
  /// One line per query so far: "json" or "wire", the name and the type.
  std::vector<std::string> queries() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_.path() / "queries.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  TempFolder folder_;
  TestCertificates certificates_;
  std::unique_ptr<ScriptServer> server_;
};

} // namespace zarodido::testsupport
