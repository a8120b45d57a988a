/*
 * Resolves a host through the system and through a DNS-over-HTTPS service, and switches the
 * process to encrypted resolution when the two answers have no address in common. A watcher thread
 * passes path updates to pathChanged, which starts a checker thread that runs the comparison. One
 * mutex guards the host, the flags and the checker's handle, and it is released during the
 * look-ups. Whoever starts a check must first set checking_ under that mutex, which is what keeps
 * checks from overlapping.
 */
#include "Bridge/EncryptedDNS.h"

#include "Contracts/ReachabilityProviding.h"
#include "Platform/Reachability/NetlinkReachability.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <cstring>
#include <future>

namespace brisvane {
using namespace zarodido;

namespace {

std::optional<std::vector<uint8_t>> addressBytes(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4);
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return std::vector<uint8_t>(bytes.begin(), bytes.end());
  return std::nullopt;
}

std::string queryEscaped(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps isalnum defined and the shift within the table for bytes above 127. A
  // colon, 0x3A, becomes %3A.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

/// One JSON query: the addresses it listed, or none when it was not answered.
std::optional<EncryptedDNS::Answer> query(const http::Client& client, const std::string& url) {
  try {
    http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/dns-json"}};
    request.timeout = 8;
    const http::Response response = client.send(request, 65536);
    if (response.status != 200 || response.body.empty()) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value, which isn't an object
    // and so counts as not answered.
    const auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    EncryptedDNS::Answer answer;
    // A reply without this list is still an answer, an empty one, unlike the none returned for a
    // failed query.
    const auto found = json.find("Answer");
    if (found != json.end() && found->is_array()) {
      for (const auto& record : *found) {
        if (!record.is_object()) continue;
        const auto data = record.find("data");
        if (data == record.end() || !data->is_string()) continue;
        if (auto bytes = addressBytes(data->get<std::string>())) answer.insert(std::move(*bytes));
      }
    }
    return answer;
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace

EncryptedDNS::Resolver EncryptedDNS::publicResolver() {
  Resolver resolver;
  // The resolver's JSON interface at its own address, so that the check does not depend on the
  // system's resolver; the same service by name for the switch, found at its four addresses.
  resolver.queryURL = "https://1.1.1.1/dns-query";
  resolver.resolution.url = "https://cloudflare-dns.com/dns-query";
  resolver.resolution.servers = {
      "cloudflare-dns.com:443:1.1.1.1,1.0.0.1,[2606:4700:4700::1111],[2606:4700:4700::1001]"};
  resolver.client.overallTimeout = 8;
  resolver.client.idleTimeout = 8;
  return resolver;
}

EncryptedDNS::EncryptedDNS(std::string host, Resolver resolver, SystemLookup system)
    : host_(std::move(host)), resolver_(std::move(resolver)), system_(std::move(system)) {}

EncryptedDNS::~EncryptedDNS() {
  std::shared_ptr<Channel<bool>> updates;
  {
    std::lock_guard guard(mutex_);
    updates = updates_;
  }
  // The order matters: cancelling wakes the watcher, and joining it first means no new check can
  // start while the last one is waited for. The mutex is free by then because both threads take it
  // before they finish.
  if (updates) updates->cancel();
  if (watcher_.joinable()) watcher_.join();
  waitForCheck();
}

EncryptedDNS& EncryptedDNS::shared() {
  // Never destroyed: its threads may be waiting on the network when the process ends.
  static auto* guard = new EncryptedDNS(std::string(), publicResolver());
  return *guard;
}

bool EncryptedDNS::checkable(const std::string& host) {
  static constexpr std::string_view reserved = ".invalid";
  std::string name = text::lowercased(host);
  // "Relay.INVALID." becomes "relay.invalid" and is refused, while "notinvalid" has no dot before
  // the suffix and passes.
  if (!name.empty() && name.back() == '.') name.pop_back();  // the fully qualified form
  if (name.empty() || name == reserved.substr(1)) return false;
  return !(name.size() > reserved.size() && name.compare(name.size() - reserved.size(), reserved.size(), reserved) == 0);
}

void EncryptedDNS::setHost(const std::string& host) {
  std::lock_guard guard(mutex_);
  host_ = host;
}

void EncryptedDNS::start(const std::string& host) {
  if (!checkable(host)) return;
  shared().setHost(host);
  static std::once_flag once;
  // The host is replaced on each call but watching is set up once. The exception is caught inside,
  // so a failed set-up also counts as done and isn't repeated.
  std::call_once(once, [] {
    try {
      shared().watch(std::make_shared<NetlinkReachability>());
    } catch (const std::exception&) {
      // No watcher thread: the guard stays off, as on a network it cannot judge.
    }
  });
}

void EncryptedDNS::watch(std::shared_ptr<ReachabilityProviding> reachability) {
  std::lock_guard guard(mutex_);
  if (reachability_) return;
  reachability_ = std::move(reachability);
  updates_ = reachability_->updates();
  watcher_ = std::thread([this, updates = updates_] {
    try {
      while (auto usable = updates->next()) pathChanged(*usable);
    } catch (...) {
    }
  });
}

void EncryptedDNS::pathChanged(bool usable) {
  std::lock_guard guard(mutex_);
  if (!usable || enabled_ || checking_) return;
  checking_ = true;
  // Assigning over a thread that is still joinable would end the process.
  if (checker_.joinable()) checker_.join(); // a finished check's thread
  checker_ = std::thread([this] {
    try {
      runCheck();
    } catch (...) {
      // Without this reset, one failed check would block all later ones.
      std::lock_guard again(mutex_);
      checking_ = false;
    }
  });
}

void EncryptedDNS::waitForCheck() {
  std::thread checker;
  {
    std::lock_guard guard(mutex_);
    // The handle is taken out under the lock and joined outside it, since the running check needs
    // the mutex to finish.
    checker.swap(checker_);
  }
  if (checker.joinable()) checker.join();
}

bool EncryptedDNS::enabled() const {
  std::lock_guard guard(mutex_);
  return enabled_;
}

int EncryptedDNS::checksRun() const {
  std::lock_guard guard(mutex_);
  return checksRun_;
}

void EncryptedDNS::check() {
  {
    std::lock_guard guard(mutex_);
    if (enabled_ || checking_) return;
    checking_ = true;
  }
  runCheck();
}

// Expects checking_ to be set by the caller and clears it on its normal ways out. The host is
// copied, so a setHost during the look-ups counts from the next check.
void EncryptedDNS::runCheck() {
  std::string host;
  {
    std::lock_guard guard(mutex_);
    host = host_;
  }
  if (!checkable(host)) {
    std::lock_guard guard(mutex_);
    checking_ = false;
    return;
  }
  const auto trusted = trustedAddresses(host);
  const Answer system = system_(host);
  std::lock_guard guard(mutex_);
  checking_ = false;
  ++checksRun_;
  // No answer, or one without addresses, proves nothing about the network, so nothing is switched.
  // Otherwise one shared address is enough to leave things alone: {a, b} against {b, c} returns,
  // while {a, b} against {c} or an empty system answer switches over.
  if (!trusted || enabled_ || trusted->empty()) return;
  for (const auto& address : *trusted)
    if (system.count(address)) return;
  enable(host);
}

// Must be called with mutex_ held, as it writes enabled_.
void EncryptedDNS::enable(const std::string& host) {
  http::setEncryptedResolution(resolver_.resolution);
  enabled_ = true;
  static const Logger log("app.brisvane", "dns");
  log.notice("This network rewrites DNS for " + host + "; using encrypted DNS");
}

std::optional<EncryptedDNS::Answer> EncryptedDNS::trustedAddresses(const std::string& host) const {
  const http::Client client(resolver_.client);
  const std::string base = resolver_.queryURL + "?name=" + queryEscaped(host) + "&type=";
  // The task refers to client and base; its future is declared after them and waits when
  // destroyed, so they outlive the task even if the second query's line throws.
  auto v4 = std::async(std::launch::async, [&] { return query(client, base + "A"); });
  auto v6 = query(client, base + "AAAA");
  auto first = v4.get();
  // One answered query is enough: if A fails and AAAA lists two addresses, those two are the
  // answer.
  if (!first && !v6) return std::nullopt;
  Answer answer = first.value_or(Answer());
  if (v6) answer.insert(v6->begin(), v6->end());
  return answer;
}

EncryptedDNS::Answer EncryptedDNS::systemAddresses(const std::string& host) {
  Answer out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return out;
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      // The address is stored in network byte order, as inet_pton writes it, so the raw bytes
      // match without conversion.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&a->sin_addr);
      out.insert(std::vector<uint8_t>(bytes, bytes + 4));
    } else if (entry->ai_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&a->sin6_addr);
      out.insert(std::vector<uint8_t>(bytes, bytes + 16));
    }
  }
  ::freeaddrinfo(result);
  return out;
}

} // namespace brisvane
