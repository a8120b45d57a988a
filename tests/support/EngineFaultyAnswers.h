#pragma once

// Fault injection between the engine's IMAP client and a real server, inside the TLS layer: a
// ByteStreamFactory that wraps the real one and, for the commands a rule names, hands the client
// another completion than the server's (a garbled line, a literal of 4,000,000,000 bytes, a NO
// [UNAVAILABLE]), optionally dropping the server's untagged answers to that command and ending
// the connection after it (at once, or when the test releases it). Everything else passes byte
// for byte. For fault injection only (see EngineHarness's wrapStreams).

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "support/EngineAnswerScanning.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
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
    /// Whether the server's side ends once the completion is handed on, as a server ends the
    /// connection after its BYE (the client then reads the end at once rather than waiting out
    /// its read timeout).
    bool endsConnection = false;
    /// Whether the connection then stays silent until release (or the client closes it), and
    /// ends then: a server that stopped answering for as long as the test needs, without a wait
    /// on the real clock.
    bool holdsUntilRelease = false;
    /// Whether the command is kept from the server (a NOOP of the same tag goes in its place,
    /// whose completion is the one swapped): a refusal that is true, the server left as it was.
    bool withholds = false;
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

  /// Ends every connection held silent by a holdsUntilRelease fault (and any held later).
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // ---- used by the streams ----
  /// Waits until release, or until closing says the stream is being closed. A reader whose task
  /// is cancelled (the engine stopping) leaves with the cancellation, as a read on the real
  /// transport does; else a stop would wait out the session's read timeout.
  void awaitRelease(const std::function<bool()>& closing) {
    const std::stop_token token = currentStopToken();
    std::stop_callback onCancel(token, [this] { wake(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ || closing() || token.stop_requested(); });
    if (!released_ && !closing()) throw MailError::cancelled();
  }
  /// Wakes the waits so that they look at their closing again.
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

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
  std::condition_variable changed_;
  int matched_ = 0;
  int faulted_ = 0;
  bool released_ = false;
};

namespace faulty {

/// A stream that passes bytes through, reading the client's command lines and the server's
/// responses (literals skipped whole) so that it can swap the completion of a faulted command.
class Stream final : public answerscanning::ScanningStream {
public:
  Stream(std::unique_ptr<ByteStream> inner, std::shared_ptr<FaultyAnswers> answers)
      : ScanningStream(std::move(inner)), answers_(std::move(answers)) {}

  void close() noexcept override {
    closing_ = true;
    answers_->wake();
    ScanningStream::close();
  }

  std::vector<uint8_t> read(int64_t maxLength) override {
    if (holding_ && ready_.empty()) {
      // Silent until the test lets go (or the client closes), then the end of the connection.
      answers_->awaitRelease([this] { return closing_.load(); });
      holding_ = false;
      ended_ = true;
    }
    return ScanningStream::read(maxLength);
  }

private:
  struct Fault {
    std::string tag;
    FaultyAnswers::Rule rule;
  };

  void onCommand(const std::string& line) override {
    withheld_.reset();
    if (std::optional<FaultyAnswers::Rule> rule = answers_->onCommand(line)) {
      std::lock_guard lock(mutex_);
      const std::string tag = line.substr(0, line.find(' '));
      faults_.push_back(Fault{tag, *rule});
      if (rule->withholds) withheld_ = tag + " NOOP";
    }
  }
  std::optional<std::string> replacing(const std::string&) override {
    return std::exchange(withheld_, std::nullopt);
  }

  // Moves what is complete to ready_, response by response.
  void scan() override {
    while (std::optional<Piece> piece = nextPiece()) {
      if (piece->inLiteral) {
        if (!dropping_) ready_ += piece->bytes;
        continue;
      }
      std::string& line = piece->bytes;
      const bool starts = !continuing_;
      continuing_ = piece->opensLiteral;
      if (starts) dropping_ = false;
      if (starts && line.starts_with("* ") && droppingAnswers()) dropping_ = true;
      std::optional<FaultyAnswers::Rule> swappedBy;
      if (starts) swappedBy = completionFor(line);
      if (swappedBy) line = swappedBy->completion;
      if (!dropping_) ready_ += line;
      if (swappedBy && (swappedBy->endsConnection || swappedBy->holdsUntilRelease)) {
        // Nothing more of the server's reaches the client on this connection.
        holding_ = swappedBy->holdsUntilRelease;
        ended_ = !holding_;
        return;
      }
    }
  }

  bool droppingAnswers() {
    std::lock_guard lock(mutex_);
    return !faults_.empty() && faults_.front().rule.dropAnswers;
  }

  // The fault's rule, its completion filled in, when line is the tagged completion of a faulted
  // command.
  std::optional<FaultyAnswers::Rule> completionFor(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (auto at = faults_.begin(); at != faults_.end(); ++at) {
      if (!line.starts_with(at->tag + " ")) continue;
      std::string text = at->rule.completion;
      for (std::size_t p; (p = text.find("$T")) != std::string::npos;) text.replace(p, 2, at->tag);
      FaultyAnswers::Rule rule = at->rule;
      rule.completion = text + "\r\n";
      faults_.erase(at);
      return rule;
    }
    return std::nullopt;
  }

  std::shared_ptr<FaultyAnswers> answers_;
  std::mutex mutex_; // faults_: written by the writer, read by the reader
  std::vector<Fault> faults_;
  std::optional<std::string> withheld_; // the line in place of the command just seen (writer's)
  bool continuing_ = false; // the next line goes on a response after its literal
  bool dropping_ = false;   // the response being scanned is dropped
  bool holding_ = false;    // silent until the faults are released
  std::atomic<bool> closing_ = false;
};

} // namespace faulty

/// Streams of inner whose commands go through the rule of answers.
inline std::shared_ptr<const ByteStreamFactory>
faultyStreams(std::shared_ptr<const ByteStreamFactory> inner,
              std::shared_ptr<FaultyAnswers> answers) {
  return std::make_shared<answerscanning::Factory<faulty::Stream, FaultyAnswers>>(
      std::move(inner), std::move(answers));
}

} // namespace zarodido::testsupport
