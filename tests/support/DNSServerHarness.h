#pragma once

// A real DNS server for tests: dnsmasq on 127.0.0.1 at a free port, authoritative for the names
// under the test's local domains, serving only the records the test gives it. Names under those
// domains without records answer "no such name"; other names are refused. Stopped when destroyed.

#include "support/TLSServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarodido::testsupport {

/// The records a DNSServer serves.
struct DNSRecords {
  /// Top-level domains answered locally (for example "test"): unknown names under them are
  /// "no such name".
  std::vector<std::string> localDomains = {"test"};
  std::vector<std::string> arguments;

  DNSRecords& mx(const std::string& name, const std::string& exchange, int preference) {
    arguments.push_back("--mx-host=" + name + "," + exchange + "," + std::to_string(preference));
    return *this;
  }
  DNSRecords& srv(const std::string& name, const std::string& target, int port, int priority,
                  int weight) {
    arguments.push_back("--srv-host=" + name + "," + target + "," + std::to_string(port) + "," +
                        std::to_string(priority) + "," + std::to_string(weight));
    return *this;
  }
  /// An SRV record without target: "the service is not offered here".
  DNSRecords& srvNotOffered(const std::string& name) {
    arguments.push_back("--srv-host=" + name);
    return *this;
  }
  /// An alias; dnsmasq serves it only when it knows the target, so the target gets an address.
  DNSRecords& cname(const std::string& name, const std::string& target) {
    arguments.push_back("--host-record=" + target + ",127.0.0.1");
    arguments.push_back("--cname=" + name + "," + target);
    return *this;
  }
  DNSRecords& txt(const std::string& name, const std::string& text) {
    arguments.push_back("--txt-record=" + name + "," + text);
    return *this;
  }
  DNSRecords& address(const std::string& name, const std::string& ipv4) {
    arguments.push_back("--host-record=" + name + "," + ipv4);
    return *this;
  }
};

class DNSServer {
public:
  explicit DNSServer(const DNSRecords& records) {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt)
      tryStart(records);
    if (pid_ <= 0)
      throw std::runtime_error("dnsmasq did not start");
  }
  ~DNSServer() {
    if (pid_ > 0)
      stopChild(pid_);
  }
  DNSServer(const DNSServer&) = delete;
  DNSServer& operator=(const DNSServer&) = delete;

  uint16_t port() const { return port_; }
  /// "127.0.0.1:<port>", the form resolvers take as their server setting.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
  void tryStart(const DNSRecords& records) {
    port_ = freeLoopbackPort();
    // /usr/sbin is not on every user's PATH.
    const std::string program =
        std::filesystem::exists("/usr/sbin/dnsmasq") ? "/usr/sbin/dnsmasq" : "dnsmasq";
    std::vector<std::string> args = {program,
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--user=root",
                                     "--pid-file=",
                                     "--log-facility=/dev/null"};
    for (const std::string& domain : records.localDomains)
      args.push_back("--local=/" + domain + "/");
    args.insert(args.end(), records.arguments.begin(), records.arguments.end());
    const pid_t pid = spawnProcess(args);
    // Ready once it accepts TCP on its port; an exited process lost the race for the port.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return;
      if (accepts(port_)) {
        pid_ = pid;
        return;
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 20); // a short pause between two connection attempts
    }
    stopChild(pid);
  }

  static bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

} // namespace zarodido::testsupport
