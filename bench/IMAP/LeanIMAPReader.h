#pragma once

// The floor the IMAP client is measured against: one blocking TLS socket read on the calling
// thread straight into one buffer, responses split into lines and literals and nothing else (no
// parsing of values, no checks beyond what reading needs). It sends commands one at a time, as
// the client does, so the two differ only in what the client does per byte and per response.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarodido::bench {

class LeanIMAPReader {
public:
  /// Connects over implicit TLS to 127.0.0.1:port (the certificate is not checked: loopback
  /// benchmark only) and reads the greeting. Throws std::runtime_error on any failure.
  explicit LeanIMAPReader(uint16_t port);
  ~LeanIMAPReader();
  LeanIMAPReader(const LeanIMAPReader&) = delete;
  LeanIMAPReader& operator=(const LeanIMAPReader&) = delete;

  struct Result {
    std::size_t responses = 0;     ///< untagged responses read
    std::size_t literalBytes = 0;  ///< bytes of all literals
    std::vector<uint8_t> lastLiteral; ///< the last literal's bytes, copied out
  };

  /// Sends one command (without tag and CRLF) and reads every response up to its tagged
  /// completion. Throws std::runtime_error when the completion is not OK or the connection fails.
  Result command(const std::string& text);

private:
  std::string readLine();
  void readExactly(std::size_t count, std::vector<uint8_t>* into);
  void fill();

  struct TLS;
  std::unique_ptr<TLS> tls_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  uint64_t tagCounter_ = 0;
};

} // namespace zarodido::bench
