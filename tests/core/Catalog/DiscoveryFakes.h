/*
 * Both fakes follow one path: a call is written to the record first, then made to fail if its key
 * is in the failing set, and otherwise answered from a public map by exact key. The record vectors
 * are guarded by a mutex, but the maps, the failing sets and the hook are read without it, so a
 * test sets those up before the code under test runs. Accessors return copies of the record, which
 * keeps growing for the life of the fake.
 */
#pragma once

// In-memory stand-ins for discovery's DNS resolver and HTTP transport: fixed answers, failures
// on demand, and a record of every question asked.

#include "Catalog/CatalogTransport.h"
#include "Catalog/ProviderDiscovery.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::catalog_test {

class FakeResolver final : public DNSResolver {
public:
  std::map<std::string, std::vector<std::string>> mxAnswers;
  std::map<std::string, std::vector<SRVRecord>> srvAnswers;
  std::map<std::string, std::string> cnameAnswers;
  /// Names whose every query throws.
  std::set<std::string> failing;
  /// Called at the start of each query (a test may cancel its task there).
  std::function<void(const std::string&)> onQuery;

  std::vector<std::string> mx(const std::string& domain) const override {
    ask("mx " + domain, domain);
    return answerOf(mxAnswers, domain);
  }
  std::vector<SRVRecord> srv(const std::string& name) const override {
    ask("srv " + name, name);
    return answerOf(srvAnswers, name);
  }
  std::optional<std::string> cname(const std::string& name) const override {
    ask("cname " + name, name);
    const auto found = cnameAnswers.find(name);
    if (found == cnameAnswers.end())
      return std::nullopt;
    return found->second;
  }
  std::vector<std::string> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }

private:
  // Recording comes before the hook and the throw, so a query that fails or is cancelled still
  // shows up in asked(). The failing set holds the bare name, not the entry: inserting
  // "example.com" fails its mx, srv and cname queries alike, but leaves "_imaps._tcp.example.com"
  // working.
  void ask(const std::string& entry, const std::string& name) const {
    {
      // The inner scope ends the lock before the hook runs, so a hook may call asked() without
      // deadlocking on the non-recursive mutex.
      std::lock_guard guard(lock_);
      asked_.push_back(entry);
    }
    if (onQuery)
      onQuery(entry);
    if (failing.count(name))
      throw std::runtime_error("lookup failed");
  }
  // An unknown name gives an empty list, which keeps "no records" apart from a lookup that throws.
  template <class Map>
  static typename Map::mapped_type answerOf(const Map& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? typename Map::mapped_type{} : found->second;
  }

  // Mutable because the overridden query methods are const yet must add to the record.
  mutable std::mutex lock_;
  mutable std::vector<std::string> asked_;
};

class FakeTransport final : public CatalogTransport {
public:
  /// Answers by URL; an unknown URL answers 404.
  std::map<std::string, CatalogResponse> answers;
  /// URLs whose fetch throws.
  std::set<std::string> failing;

  CatalogResponse get(const http::Request& request, std::size_t maxBytes) const override {
    {
      std::lock_guard guard(lock_);
      // Request and cap are appended under one lock, so the same index in requests() and caps()
      // refers to the same fetch.
      requests_.push_back(request);
      caps_.push_back(maxBytes);
    }
    if (failing.count(request.url))
      throw std::runtime_error("transfer failed");
    const auto found = answers.find(request.url);
    if (found == answers.end())
      return CatalogResponse{"", 404};
    // The limit is inclusive: with maxBytes 10, a body of 10 bytes is returned and one of 11
    // throws.
    if (found->second.body.size() > maxBytes)
      throw URLSessionCatalogTransport::TooLarge();
    return found->second;
  }
  std::vector<std::string> urls() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> list;
    for (const auto& request : requests_)
      list.push_back(request.url);
    return list;
  }
  std::vector<http::Request> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::vector<std::size_t> caps() const {
    std::lock_guard guard(lock_);
    return caps_;
  }

private:
  mutable std::mutex lock_;
  mutable std::vector<http::Request> requests_;
  mutable std::vector<std::size_t> caps_;
};

/// An autoconfig document with one IMAP and one SMTP server.
inline std::string autoconfigDocument(const std::string& imapHost, const std::string& smtpHost,
                                      const std::string& username = "%EMAILADDRESS%",
                                      const std::string& displayName = "Example Mail") {
  // The arguments are pasted in without XML escaping, so they must already be valid element text.
  // The same username goes into both servers.
  return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"x\">"
         "<displayName>" +
         displayName +
         "</displayName>"
         "<incomingServer type=\"imap\"><hostname>" +
         imapHost +
         "</hostname><port>993</port>"
         "<socketType>SSL</socketType><username>" +
         username +
         "</username></incomingServer>"
         "<outgoingServer type=\"smtp\"><hostname>" +
         smtpHost +
         "</hostname><port>587</port>"
         "<socketType>STARTTLS</socketType><username>" +
         username +
         "</username>"
         "</outgoingServer></emailProvider></clientConfig>";
}

} // namespace zarodido::catalog_test
