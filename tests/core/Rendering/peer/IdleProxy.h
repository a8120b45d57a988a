#pragma once

// A loopback port that listens and is never served: the browser's proxy for tests whose pages are
// data: URLs, which load nothing through it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zarodido::testsupport {

class IdleProxy {
public:
  IdleProxy() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) {
        ::close(fd_);
      }
      throw std::runtime_error("no loopback port for the proxy");
    }
    port_ = ntohs(address.sin_port);
  }
  ~IdleProxy() { ::close(fd_); }
  IdleProxy(const IdleProxy&) = delete;
  IdleProxy& operator=(const IdleProxy&) = delete;

  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

private:
  int fd_;
  int port_ = 0;
};

} // namespace zarodido::testsupport
