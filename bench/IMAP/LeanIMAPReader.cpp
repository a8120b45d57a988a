/*
 * Reads IMAP responses from a blocking TLS socket through one buffer, whose unread bytes are those
 * from start_ up to end_. command sends a tagged line, then alternates readLine for text and
 * readExactly for literals until its tag comes back. Both consume by moving start_ and call fill
 * when they need more bytes. Since fill may move or reallocate the buffer, positions and pointers
 * into it do not survive that call.
 */
#include "LeanIMAPReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zarodido::bench {

// If the reader's constructor throws, its destructor does not run, but this member's does; the
// checks let it release whatever was set up by then. SSL_set_fd leaves the socket's ownership
// here, hence the separate close.
struct LeanIMAPReader::TLS {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~TLS() {
    if (ssl)
      SSL_free(ssl);
    if (context)
      SSL_CTX_free(context);
    if (fd >= 0)
      ::close(fd);
  }
};

LeanIMAPReader::LeanIMAPReader(uint16_t port) : tls_(std::make_unique<TLS>()), buffer_(1 << 20) {
  tls_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (tls_->fd < 0 ||
      ::connect(tls_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("lean reader: cannot connect");
  // Sends each short command at once instead of letting the kernel hold it back to merge with
  // later data.
  int one = 1;
  ::setsockopt(tls_->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  tls_->context = SSL_CTX_new(TLS_client_method());
  tls_->ssl = tls_->context ? SSL_new(tls_->context) : nullptr;
  if (!tls_->ssl || SSL_set_fd(tls_->ssl, tls_->fd) != 1 || SSL_connect(tls_->ssl) != 1)
    throw std::runtime_error("lean reader: TLS handshake failed");
  // Left unread, the greeting would count as a response to the first command.
  readLine(); // the greeting
}

// Defined here because destroying tls_ needs the complete TLS type.
LeanIMAPReader::~LeanIMAPReader() = default;

// Ensures free space before reading, as a read of 0 bytes would look like a closed connection.
// Unread bytes slide to the front when the end is reached; the buffer doubles only if they fill it
// entirely.
void LeanIMAPReader::fill() {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (end_ == buffer_.size())
      buffer_.resize(buffer_.size() * 2);
  }
  int got = SSL_read(tls_->ssl, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
  if (got <= 0)
    throw std::runtime_error("lean reader: connection ended");
  end_ += static_cast<std::size_t>(got);
}

std::string LeanIMAPReader::readLine() {
  std::size_t scanned = start_;
  while (true) {
    const char* found = static_cast<const char*>(
        std::memchr(buffer_.data() + scanned, '\n', end_ - scanned));
    if (found) {
      std::size_t at = static_cast<std::size_t>(found - buffer_.data());
      std::size_t stop = at > start_ && buffer_[at - 1] == '\r' ? at - 1 : at;
      std::string line(buffer_.data() + start_, stop - start_);
      start_ = at + 1;
      return line;
    }
    // Keeps the scan position relative to start_, which fill may change. With start_ 10 and end_
    // 13, the search resumes 3 bytes past the new start_, so no byte is searched twice.
    std::size_t offset = end_ - start_;
    fill();
    scanned = start_ + offset;
  }
}

// Clears `into` first, so it ends up holding this literal alone; with null the bytes are skipped.
void LeanIMAPReader::readExactly(std::size_t count, std::vector<uint8_t>* into) {
  if (into) {
    into->clear();
    into->reserve(count);
  }
  while (count > 0) {
    if (start_ == end_)
      fill();
    std::size_t take = std::min(count, end_ - start_);
    if (into)
      into->insert(into->end(), buffer_.data() + start_, buffer_.data() + start_ + take);
    start_ += take;
    count -= take;
  }
}

LeanIMAPReader::Result LeanIMAPReader::command(const std::string& text) {
  const std::string tag = "L" + std::to_string(++tagCounter_);
  const std::string line = tag + " " + text + "\r\n";
  if (SSL_write(tls_->ssl, line.data(), static_cast<int>(line.size())) <= 0)
    throw std::runtime_error("lean reader: write failed");
  Result result;
  while (true) {
    std::string response = readLine();
    // The space after the tag keeps L1 from matching L10.
    if (response.compare(0, tag.size() + 1, tag + " ") == 0) {
      if (response.compare(tag.size() + 1, 2, "OK") != 0)
        throw std::runtime_error("lean reader: " + response);
      return result;
    }
    ++result.responses;
    // A line that ends in {n} is followed by n bytes and the rest of the response.
    while (!response.empty() && response.back() == '}') {
      std::size_t open = response.rfind('{');
      if (open == std::string::npos)
        break;
      // For a line ending in {2048}, stoul reads 2048 and stops at the brace.
      std::size_t count = std::stoul(response.substr(open + 1));
      readExactly(count, &result.lastLiteral);
      result.literalBytes += count;
      // The rest may end in another {n}, so the loop tests it again without counting a new
      // response.
      response = readLine();
    }
  }
}

} // namespace zarodido::bench
