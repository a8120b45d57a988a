#include "Bridge/EncryptedDNS.h"

#include "Support/Log/Log.h"

#include <QtConcurrent/QtConcurrent>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace brisvane {

EncryptedDNS::EncryptedDNS(std::string host, TrustedLookup trusted, SystemLookup system)
    : host_(std::move(host)), trusted_(std::move(trusted)), system_(std::move(system)) {}

EncryptedDNS& EncryptedDNS::shared() {
  // The default relay's host; the trusted lookup is wired once device sync brings its HTTP client.
  static EncryptedDNS guard("relay.brisvane.app", [](const std::string&) { return std::optional<Answer>(); },
                            &EncryptedDNS::systemAddresses);
  return guard;
}

void EncryptedDNS::start() {
  static std::once_flag once;
  std::call_once(once, [] { (void)QtConcurrent::run([] { shared().check(); }); });
}

bool EncryptedDNS::enabled() const {
  std::lock_guard guard(mutex_);
  return enabled_;
}

std::optional<std::string> EncryptedDNS::dohURL() const {
  if (!enabled()) return std::nullopt;
  return std::string(resolverURL);
}

void EncryptedDNS::check() {
  {
    std::lock_guard guard(mutex_);
    if (enabled_ || checking_) return;
    checking_ = true;
  }
  const auto trusted = trusted_(host_);
  // Without a trusted answer there is nothing to compare: the system is not asked.
  const Answer system = trusted && !trusted->empty() ? system_(host_) : Answer();
  bool turnOn = false;
  if (trusted && !trusted->empty()) {
    turnOn = true;
    for (const auto& address : *trusted) {
      if (system.count(address)) turnOn = false;
    }
  }
  std::lock_guard guard(mutex_);
  checking_ = false;
  if (turnOn && !enabled_) {
    enabled_ = true;
    static const zarodido::Logger log("app.brisvane", "dns");
    log.notice("This network rewrites DNS for " + host_ + "; using encrypted DNS");
  }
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
