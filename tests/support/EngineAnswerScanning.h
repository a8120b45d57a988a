#pragma once

// What the fault-injecting streams between the engine's IMAP client and a real server share: a
// ByteStream that passes the client's bytes on, line by line, and holds the server's bytes back
// until the stream that derives from it has scanned them (a line, or a piece of a literal at a
// time), and the ByteStreamFactory that wraps the real one's streams in it. For fault injection
// only (see EngineHarness's wrapStreams).

#include "Contracts/ByteStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::testsupport::answerscanning {

/// The length of the literal a response line ("...{123}\r\n" or "...{123+}\r\n") announces.
inline std::optional<uint64_t> literalAtEnd(const std::string& line) {
  if (line.size() < 5 || line[line.size() - 3] != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string::npos) return std::nullopt;
  std::string digits = line.substr(open + 1, line.size() - 3 - open - 1);
  if (!digits.empty() && digits.back() == '+') digits.pop_back();
  if (digits.empty() || digits.size() > 12 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(digits);
}

/// A stream whose client lines go to onCommand and whose server bytes go, through scan, to
/// ready_ (what the client reads).
class ScanningStream : public ByteStream {
public:
  explicit ScanningStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}

  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void close() noexcept override { inner_->close(); }

  void write(const std::vector<uint8_t>& bytes) override {
    sent_.append(bytes.begin(), bytes.end());
    std::string passed(bytes.begin(), bytes.end());
    bool replaced = false;
    for (std::size_t end; (end = sent_.find("\r\n")) != std::string::npos;) {
      const std::string line = sent_.substr(0, end);
      sent_.erase(0, end + 2);
      onCommand(line);
      // A line written whole in this write can go to the server as another.
      if (std::optional<std::string> other = replacing(line)) {
        if (const std::size_t at = passed.find(line + "\r\n"); at != std::string::npos) {
          passed.replace(at, line.size(), *other);
          replaced = true;
        }
      }
    }
    if (!replaced) {
      inner_->write(bytes);
      return;
    }
    inner_->write(std::vector<uint8_t>(passed.begin(), passed.end()));
  }

  std::vector<uint8_t> read(int64_t maxLength) override {
    const std::size_t most = static_cast<std::size_t>(std::max<int64_t>(maxLength, 1));
    while (ready_.empty()) {
      if (ended_) return {};
      const std::vector<uint8_t> got = inner_->read(65536);
      if (got.empty()) {
        ended_ = true; // what is held back goes as it is
        ready_.append(heldBack());
        ready_.append(pending_);
        pending_.clear();
        continue;
      }
      pending_.append(got.begin(), got.end());
      scan();
    }
    const std::size_t take = std::min(most, ready_.size());
    std::vector<uint8_t> out(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(take));
    ready_.erase(0, take);
    return out;
  }

protected:
  /// A piece of the server's bytes: a whole line (CRLF included), or what has come of a literal.
  struct Piece {
    std::string bytes;
    bool inLiteral = false;    // bytes are of a literal
    bool opensLiteral = false; // bytes are a line that announces a literal
  };

  /// A client line (without its CRLF), before it goes to the server.
  virtual void onCommand(const std::string& line) = 0;
  /// The line that goes to the server in place of a client line onCommand has seen; none for
  /// the line itself.
  virtual std::optional<std::string> replacing(const std::string&) { return std::nullopt; }
  /// Moves what is complete in pending_ on, through nextPiece.
  virtual void scan() = 0;
  /// What the stream gathered but has not handed on, given as it is when the server ends.
  virtual std::string heldBack() { return {}; }

  /// The next piece of pending_, taken off it; nullopt until more bytes come.
  std::optional<Piece> nextPiece() {
    if (literalLeft_ > 0) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<uint64_t>(literalLeft_, pending_.size()));
      if (take == 0) return std::nullopt;
      Piece piece{pending_.substr(0, take), true, false};
      pending_.erase(0, take);
      literalLeft_ -= take;
      return piece;
    }
    const std::size_t end = pending_.find("\r\n");
    if (end == std::string::npos) return std::nullopt;
    Piece piece{pending_.substr(0, end + 2), false, false};
    pending_.erase(0, end + 2);
    if (std::optional<uint64_t> literal = literalAtEnd(piece.bytes)) {
      literalLeft_ = *literal;
      piece.opensLiteral = true;
    }
    return piece;
  }

  std::unique_ptr<ByteStream> inner_;
  std::string ready_; // scanned bytes for the client
  bool ended_ = false;

private:
  std::string sent_;    // the client's bytes after the last CRLF
  std::string pending_; // the server's bytes not yet scanned
  uint64_t literalLeft_ = 0;
};

/// Wraps each stream of inner in a StreamT that shares faults.
template <class StreamT, class Faults> class Factory final : public ByteStreamFactory {
public:
  Factory(std::shared_ptr<const ByteStreamFactory> inner, std::shared_ptr<Faults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    return std::make_unique<StreamT>(inner_->makeStream(endpoint, timeouts), faults_);
  }

private:
  std::shared_ptr<const ByteStreamFactory> inner_;
  std::shared_ptr<Faults> faults_;
};

} // namespace zarodido::testsupport::answerscanning
