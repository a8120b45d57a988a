#pragma once

// Fault injection between the engine's IMAP client and a real server, inside the TLS layer: a
// ByteStreamFactory that wraps the real one and, for the commands a rule names, hands the client
// another completion than the server's (a garbled line, a literal of 4,000,000,000 bytes, a NO
// [UNAVAILABLE]), optionally dropping the server's untagged answers to that command. Everything
// else passes byte for byte. For fault injection only (see EngineHarness's wrapStreams).

#include "Contracts/ByteStream.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// What the rules of a FaultyAnswers do; shared by every stream it made. Thread-safe.
class FaultyAnswers {
public:
  struct Rule {
    /// Whether a command line the client sent (without its CRLF, tag included) is one to fault.
    std::function<bool(const std::string& command)> matches;
    /// The matching commands faulted: those numbered (from 1, across all connections) for
    /// which this holds.
    std::function<bool(int number)> faulted;
    /// The line the client gets in place of the command's tagged completion ("$T" is the tag,
    /// CRLF added). It may end in a literal's length, which then never comes.
    std::string completion;
    /// Whether the server's untagged answers while the command runs are dropped too (for a
    /// completion that says the command did nothing).
    bool dropAnswers = false;
  };

  explicit FaultyAnswers(Rule rule) : rule_(std::move(rule)) {}

  /// How many commands the rule matched, and how many of them it faulted.
  int matched() const {
    std::lock_guard lock(mutex_);
    return matched_;
  }
  int faulted() const {
    std::lock_guard lock(mutex_);
    return faulted_;
  }

  // ---- used by the streams ----
  /// The completion that replaces the command's, if the command is faulted.
  std::optional<Rule> onCommand(const std::string& command) {
    std::lock_guard lock(mutex_);
    if (!rule_.matches(command)) return std::nullopt;
    ++matched_;
    if (!rule_.faulted(matched_)) return std::nullopt;
    ++faulted_;
    return rule_;
  }

private:
  mutable std::mutex mutex_;
  Rule rule_;
  int matched_ = 0;
  int faulted_ = 0;
};

namespace faulty {

/// A stream that passes bytes through, reading the client's command lines and the server's
/// responses (literals skipped whole) so that it can swap the completion of a faulted command.
class Stream final : public ByteStream {
public:
  Stream(std::unique_ptr<ByteStream> inner, std::shared_ptr<FaultyAnswers> answers)
      : inner_(std::move(inner)), answers_(std::move(answers)) {}

  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void close() noexcept override { inner_->close(); }

  void write(const std::vector<uint8_t>& bytes) override {
    sent_.append(bytes.begin(), bytes.end());
    for (std::size_t end; (end = sent_.find("\r\n")) != std::string::npos;) {
      const std::string line = sent_.substr(0, end);
      sent_.erase(0, end + 2);
      if (std::optional<FaultyAnswers::Rule> rule = answers_->onCommand(line)) {
        std::lock_guard lock(mutex_);
        faults_.push_back(Fault{line.substr(0, line.find(' ')), *rule});
      }
    }
    inner_->write(bytes);
  }

  std::vector<uint8_t> read(int64_t maxLength) override {
    const std::size_t most = static_cast<std::size_t>(std::max<int64_t>(maxLength, 1));
    while (ready_.empty()) {
      if (ended_) return {};
      const std::vector<uint8_t> got = inner_->read(65536);
      if (got.empty()) {
        ended_ = true; // what is held back goes as it is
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

private:
  struct Fault {
    std::string tag;
    FaultyAnswers::Rule rule;
  };

  // Moves what is complete in pending_ to ready_, response by response.
  void scan() {
    for (;;) {
      if (literalLeft_ > 0) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<uint64_t>(literalLeft_, pending_.size()));
        if (take == 0) return;
        if (!dropping_) ready_.append(pending_, 0, take);
        pending_.erase(0, take);
        literalLeft_ -= take;
        continue;
      }
      const std::size_t end = pending_.find("\r\n");
      if (end == std::string::npos) return;
      std::string line = pending_.substr(0, end + 2);
      pending_.erase(0, end + 2);
      const bool starts = !continuing_;
      continuing_ = false;
      if (std::optional<uint64_t> literal = literalAtEnd(line)) {
        literalLeft_ = *literal;
        continuing_ = true;
      }
      if (starts) dropping_ = false;
      if (starts && line.starts_with("* ") && droppingAnswers()) dropping_ = true;
      if (starts) {
        if (std::optional<std::string> swapped = completionFor(line)) line = *swapped;
      }
      if (!dropping_) ready_ += line;
    }
  }

  bool droppingAnswers() {
    std::lock_guard lock(mutex_);
    return !faults_.empty() && faults_.front().rule.dropAnswers;
  }

  // The faulted completion when line is the tagged completion of a faulted command.
  std::optional<std::string> completionFor(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (auto at = faults_.begin(); at != faults_.end(); ++at) {
      if (!line.starts_with(at->tag + " ")) continue;
      std::string text = at->rule.completion;
      for (std::size_t p; (p = text.find("$T")) != std::string::npos;) text.replace(p, 2, at->tag);
      faults_.erase(at);
      return text + "\r\n";
    }
    return std::nullopt;
  }

  static std::optional<uint64_t> literalAtEnd(const std::string& line) {
    // "...{123}\r\n" or "...{123+}\r\n"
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

  std::unique_ptr<ByteStream> inner_;
  std::shared_ptr<FaultyAnswers> answers_;
  std::mutex mutex_; // faults_: written by the writer, read by the reader
  std::vector<Fault> faults_;
  std::string sent_;    // the client's bytes after the last CRLF
  std::string pending_; // the server's bytes not yet scanned
  std::string ready_;   // scanned bytes for the client
  uint64_t literalLeft_ = 0;
  bool continuing_ = false; // the next line goes on a response after its literal
  bool dropping_ = false;   // the response being scanned is dropped
  bool ended_ = false;
};

class Factory final : public ByteStreamFactory {
public:
  Factory(std::shared_ptr<const ByteStreamFactory> inner, std::shared_ptr<FaultyAnswers> answers)
      : inner_(std::move(inner)), answers_(std::move(answers)) {}
  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override {
    return std::make_unique<Stream>(inner_->makeStream(endpoint, timeouts), answers_);
  }

private:
  std::shared_ptr<const ByteStreamFactory> inner_;
  std::shared_ptr<FaultyAnswers> answers_;
};

} // namespace faulty

/// Streams of inner whose commands go through the rule of answers.
inline std::shared_ptr<const ByteStreamFactory>
faultyStreams(std::shared_ptr<const ByteStreamFactory> inner,
              std::shared_ptr<FaultyAnswers> answers) {
  return std::make_shared<faulty::Factory>(std::move(inner), std::move(answers));
}

} // namespace zarodido::testsupport
