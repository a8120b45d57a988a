#include "AI/AIAnswerCollector.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

/// Counts the characters of a growing text, recounting only from the last character already
/// seen (a piece may extend it, as a combining mark does).
class CharacterTally {
public:
  std::size_t count(const std::string& text) {
    const std::string_view tail = std::string_view(text).substr(boundary_);
    const std::size_t inTail = text::characterCount(tail);
    const std::size_t total = countedBefore_ + inTail;
    if (inTail > 0) {
      boundary_ = text.size() - text::suffixCharacters(tail, 1).size();
      countedBefore_ = total - 1;
    }
    return total;
  }

private:
  std::size_t boundary_ = 0;
  std::size_t countedBefore_ = 0;
};

} // namespace

std::string AIAnswerCollector::collect(const AITextStream& stream) {
  std::string answer;
  try {
    CharacterTally tally;
    while (auto piece = stream->next()) {
      answer += *piece;
      // Characters are never more than bytes: no count is needed below the cap in bytes.
      if (answer.size() > maxCharacters && tally.count(answer) > maxCharacters) {
        stream->cancel();
        // Pieces a slow reader has not taken yet arrive joined into one, so the last piece may
        // run far past the cap: what lies beyond it is never part of the answer.
        answer.resize(text::prefixCharacters(answer, maxCharacters).size());
        break;
      }
    }
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  if (isCancelled())
    throw MailError::cancelled();
  return answer;
}

} // namespace zarodido
