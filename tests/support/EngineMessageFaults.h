#pragma once

// Fault injection between the engine's IMAP client and a real server, inside the TLS layer, for
// one message: a ByteStreamFactory wrapping the real one whose streams rewrite every answer about
// that message's UID, every time it is asked for, as a server that cannot give that one message
// would (a literal that lies about its length, UID 0, an unbalanced structure, a BYE in the middle
// of the answer, a NO for every command that names it). Everything else passes byte for byte. For
// fault injection only (see EngineHarness's wrapStreams).

#include "support/EngineAnswerScanning.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// What happens to the answers about the message; shared by every stream made. Thread-safe.
class MessageFaults {
public:
  enum class Kind {
    /// Its first literal announces 3 bytes fewer than it carries.
    literalShort,
    /// Its first literal announces 3 bytes more than it carries.
    literalLong,
    /// Every FETCH command that names it ends with NO [SERVERBUG] (its answers still come).
    refused,
    /// Its FETCH answers carry UID 0.
    uidZero,
    /// Its BODYSTRUCTURE opens one more list than it closes.
    unbalancedStructure,
    /// Its FETCH answer is "* BYE ..." and the connection ends there.
    byeMidAnswer,
  };

  MessageFaults(Kind kind, uint32_t uid) : kind_(kind), uid_(uid) {}

  Kind kind() const { return kind_; }
  uint32_t uid() const { return uid_; }
  /// The answers (or completions) rewritten so far.
  int faulted() const { return faulted_; }
  void noteFaulted() { ++faulted_; }

private:
  const Kind kind_;
  const uint32_t uid_;
  std::atomic<int> faulted_{0};
};

namespace messagefaults {

// Whether the sequence set (of UIDs, "*" for the highest) names uid.
inline bool setNames(const std::string& set, uint32_t uid) {
  std::istringstream pieces(set);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    const std::size_t colon = piece.find(':');
    auto value = [&](const std::string& text) -> uint64_t {
      return text == "*" ? UINT32_MAX : std::stoull(text);
    };
    try {
      const uint64_t low = value(piece.substr(0, colon));
      const uint64_t high = colon == std::string::npos ? low : value(piece.substr(colon + 1));
      if (std::min(low, high) <= uid && uid <= std::max(low, high)) return true;
    } catch (...) {
      continue;
    }
  }
  return false;
}

class Stream final : public answerscanning::ScanningStream {
public:
  Stream(std::unique_ptr<ByteStream> inner, std::shared_ptr<MessageFaults> faults)
      : ScanningStream(std::move(inner)), faults_(std::move(faults)) {}

private:
  void onCommand(const std::string& line) override {
    // "<tag> UID FETCH <set> (...)"
    const std::size_t at = line.find(" UID FETCH ");
    if (at == std::string::npos) return;
    const std::size_t setStart = at + 11;
    const std::string set = line.substr(setStart, line.find(' ', setStart) - setStart);
    if (setNames(set, faults_->uid())) {
      std::lock_guard lock(mutex_);
      tags_.insert(line.substr(0, line.find(' ')));
    }
  }

  // Gathers whole responses (their literals included) and hands them on, rewritten when they are
  // about the message.
  void scan() override {
    while (!ended_) {
      std::optional<Piece> piece = nextPiece();
      if (!piece) return;
      response_ += piece->bytes;
      if (piece->inLiteral || piece->opensLiteral) continue;
      handOn(std::exchange(response_, std::string()));
    }
  }

  std::string heldBack() override { return std::exchange(response_, std::string()); }

  void handOn(std::string response) {
    const std::string uidWord = "UID " + std::to_string(faults_->uid());
    const bool aboutIt = response.starts_with("* ") && response.find(" FETCH (") != std::string::npos &&
                         namesUID(response, uidWord);
    if (faults_->kind() == MessageFaults::Kind::refused) {
      const std::string tag = response.substr(0, response.find(' '));
      bool refused = false;
      {
        std::lock_guard lock(mutex_);
        refused = !response.starts_with("* ") && tags_.erase(tag) > 0;
      }
      if (refused) {
        faults_->noteFaulted();
        response = tag + " NO [SERVERBUG] Internal error occurred.\r\n";
      }
      ready_ += response;
      return;
    }
    if (!aboutIt) {
      ready_ += response;
      return;
    }
    faults_->noteFaulted();
    switch (faults_->kind()) {
    case MessageFaults::Kind::literalShort:
    case MessageFaults::Kind::literalLong: {
      const std::size_t open = response.find('{');
      const std::size_t close = response.find("}\r\n", open);
      if (open != std::string::npos && close != std::string::npos) {
        const uint64_t size = std::stoull(response.substr(open + 1, close - open - 1));
        const uint64_t lied =
            faults_->kind() == MessageFaults::Kind::literalShort ? (size >= 3 ? size - 3 : 0)
                                                                 : size + 3;
        response.replace(open + 1, close - open - 1, std::to_string(lied));
      }
      break;
    }
    case MessageFaults::Kind::uidZero: {
      const std::size_t at = response.find(uidWord);
      response.replace(at, uidWord.size(), "UID 0");
      break;
    }
    case MessageFaults::Kind::unbalancedStructure: {
      const std::size_t at = response.find("BODYSTRUCTURE (");
      if (at != std::string::npos) response.insert(at + 14, "(");
      break;
    }
    case MessageFaults::Kind::byeMidAnswer:
      response = "* BYE Internal error occurred. Refer to server log for more information.\r\n";
      ended_ = true;
      inner_->close();
      break;
    case MessageFaults::Kind::refused:
      break;
    }
    ready_ += response;
  }

  // Whether the response's UID attribute (outside its literals, which come after it in
  // practice) is uidWord.
  static bool namesUID(const std::string& response, const std::string& uidWord) {
    for (std::size_t at = response.find(uidWord); at != std::string::npos;
         at = response.find(uidWord, at + 1)) {
      const char before = at > 0 ? response[at - 1] : ' ';
      const char after = at + uidWord.size() < response.size() ? response[at + uidWord.size()] : ' ';
      if ((before == '(' || before == ' ') && (after == ' ' || after == ')')) return true;
    }
    return false;
  }

  std::shared_ptr<MessageFaults> faults_;
  std::mutex mutex_; // tags_: written by the writer, read by the reader
  std::set<std::string> tags_; // FETCH commands naming the message, not yet completed
  std::string response_;       // the response being gathered
};

} // namespace messagefaults

/// Streams of inner whose answers about one message go through faults.
inline std::shared_ptr<const ByteStreamFactory>
messageFaultStreams(std::shared_ptr<const ByteStreamFactory> inner,
                    std::shared_ptr<MessageFaults> faults) {
  return std::make_shared<answerscanning::Factory<messagefaults::Stream, MessageFaults>>(
      std::move(inner), std::move(faults));
}

} // namespace zarodido::testsupport
