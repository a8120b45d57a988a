#pragma once

// Real TLS peers for transport tests: a throw-away certificate authority made with the openssl
// command-line tool in a temporary folder, and `openssl s_server` processes on the loopback
// interface. Nothing here is ever committed: keys live only for the test run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zarodido::testsupport {

/// A folder under the system temp folder, removed with everything in it when destroyed.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brisvane-tls-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot create a temp folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

/// Starts args[0] (looked up on PATH) with stdin from /dev/null; stdout goes to outFd (or
/// /dev/null when -1) and stderr to /dev/null. The process leads a process group of its own, which
/// its children join, and ends with the test program (see ChildProcess.h): stop it with stopChild,
/// which reaches the whole group. Returns the process id; throws when it cannot start.
inline pid_t spawnProcess(const std::vector<std::string>& args, int outFd = -1) {
  return startChild(args, ChildStreams{-1, outFd, -1});
}

/// Runs a command to its end; throws when it fails.
inline void runCommand(const std::vector<std::string>& args) {
  pid_t pid = spawnProcess(args);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
}

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A test certificate authority (EC P-256) and the server certificates it issues.
class TestCertificates {
public:
  struct Issued {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  explicit TestCertificates(const std::filesystem::path& folder) : folder_(folder) {
    runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", file("ca.key"), "-out", file("ca.pem"), "-subj",
                "/CN=Brisvane Test CA", "-days", "2"});
  }

  /// The authority's certificate as PEM text (to be used as an extra trust anchor).
  std::string authorityPEM() const { return readTextFile(folder_ / "ca.pem"); }

  /// A server certificate signed by the authority for subjectAltName (for example
  /// "DNS:localhost,IP:127.0.0.1"), valid for `days` days from now; a negative count gives a
  /// certificate that has already expired.
  Issued issue(const std::string& name, const std::string& subjectAltName, int days = 2) {
    Issued issued{folder_ / (name + ".pem"), folder_ / (name + ".key")};
    writeExtensions(name, subjectAltName);
    runCommand({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", issued.key.string(), "-out", file(name + ".csr"), "-subj",
                "/CN=" + name});
    runCommand({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.pem"),
                "-CAkey", file("ca.key"), "-CAcreateserial", "-out", issued.certificate.string(),
                "-days", std::to_string(days), "-extfile", file(name + ".ext")});
    return issued;
  }

  /// A certificate that signs itself (no authority vouches for it).
  Issued selfSigned(const std::string& name, const std::string& subjectAltName) {
    Issued issued{folder_ / (name + ".pem"), folder_ / (name + ".key")};
    runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", issued.key.string(), "-out", issued.certificate.string(),
                "-subj", "/CN=" + name, "-days", "2", "-addext",
                "subjectAltName=" + subjectAltName});
    return issued;
  }

private:
  std::string file(const std::string& name) const { return (folder_ / name).string(); }
  void writeExtensions(const std::string& name, const std::string& subjectAltName) const {
    std::ofstream(folder_ / (name + ".ext")) << "subjectAltName=" << subjectAltName << "\n";
  }

  std::filesystem::path folder_;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
inline uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

/// `openssl s_server -www` on 127.0.0.1 with the given certificate and extra arguments; it answers
/// "GET / HTTP/1.0" with a status page. Stopped (SIGTERM) when destroyed.
class OpenSSLServer {
public:
  OpenSSLServer(const TestCertificates::Issued& identity,
                const std::vector<std::string>& extraArgs = {}) {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt)
      tryStart(identity, extraArgs);
    if (pid_ <= 0)
      throw std::runtime_error("openssl s_server did not start");
  }
  ~OpenSSLServer() { stop(); }
  OpenSSLServer(const OpenSSLServer&) = delete;
  OpenSSLServer& operator=(const OpenSSLServer&) = delete;

  uint16_t port() const { return port_; }

  void stop() {
    if (outputFd_ >= 0) {
      ::close(outputFd_);
      outputFd_ = -1;
    }
    if (pid_ > 0) {
      stopChild(pid_);
      pid_ = -1;
    }
  }

private:
  // Starts the server and waits (at most 10 s) for it to report "ACCEPT"; on a lost race for the
  // port it has exited and pid_ stays -1.
  void tryStart(const TestCertificates::Issued& identity,
                const std::vector<std::string>& extraArgs) {
    port_ = freeLoopbackPort();
    std::vector<std::string> args = {"openssl", "s_server",
                                     "-accept", "127.0.0.1:" + std::to_string(port_),
                                     "-cert",   identity.certificate.string(),
                                     "-key",    identity.key.string(),
                                     "-www"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
      return;
    pid_t pid = spawnProcess(args, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string output;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find("ACCEPT") == std::string::npos && std::chrono::steady_clock::now() < limit) {
      pollfd fd{pipeFds[0], POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0)
        continue;
      char buffer[512];
      ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
      if (got <= 0)
        break;
      output.append(buffer, static_cast<size_t>(got));
    }
    if (output.find("ACCEPT") == std::string::npos) {
      ::close(pipeFds[0]);
      stopChild(pid);
      return;
    }
    // The read end stays open while the server runs: what it prints later must not meet a closed
    // pipe.
    outputFd_ = pipeFds[0];
    pid_ = pid;
  }

  pid_t pid_ = -1;
  int outputFd_ = -1;
  uint16_t port_ = 0;
};

} // namespace zarodido::testsupport
