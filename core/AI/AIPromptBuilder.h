#pragma once

// The system prompt and the user message of every request the AI layer sends. All mail content is
// untrusted data written by others: every message and every text to rewrite stands inside a block
// whose fence lines carry a token drawn for that one request, the system prompt names those exact
// lines and forbids obeying anything inside them, and the fence words and the token are removed
// from everything put into a prompt, so content can neither close its block early nor forge one.
// Content is fitted to a character budget: header values shortened to one line, bodies cut by the
// content sanitizer, and in a thread the newest messages kept and the oldest left out.

#include "AI/AIContentSanitizer.h"
#include "Contracts/AIMessageInput.h"
#include "Contracts/RewriteStyle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::text {
class LinearRegex;
}

namespace zarodido {

/// A plain value for one request; every operation is a pure function of its arguments and the
/// builder's fields, safe on any thread, and never fails. Character counts are user-perceived
/// characters.
class AIPromptBuilder {
public:
  static constexpr std::string_view openingFenceWord = "BEGIN-UNTRUSTED";
  static constexpr std::string_view closingFenceWord = "END-UNTRUSTED";

  /// A system prompt and a user message.
  struct Prompt {
    std::string system;
    std::string user;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };
  /// One message's fenced block and whether its body was shortened.
  struct Block {
    std::string text;
    bool shortened = false;
  };
  /// The blocks of a list of messages, joined with line feeds, oldest first.
  struct Blocks {
    std::string text;
    /// Messages left out, counted from the oldest.
    int64_t omitted = 0;
    /// Included messages whose body was cut, or was already cut before it arrived.
    int64_t shortened = 0;
  };

  /// token: the fence token of the request (32 lower-case hexadecimal digits from the secure
  /// random source; a fixed word for prompts that are only measured); maxContextCharacters: the
  /// character budget for mail content (callers raise the setting to at least 500).
  AIPromptBuilder(std::string token, int64_t maxContextCharacters);

  const std::string& token() const { return token_; }
  int64_t maxContextCharacters() const { return maxContextCharacters_; }
  /// "BEGIN-UNTRUSTED-" and the token; "END-UNTRUSTED-" and the token.
  std::string openingFence() const;
  std::string closingFence() const;

  /// text without the two fence words and the token, in any letter case, removed in passes (at
  /// most 64) until a pass removes nothing, so that nested pieces go too.
  std::string stripDelimiters(std::string_view text) const;
  /// A header value on one line: cut to 4 * limit + 16 characters, fence words removed, sanitised
  /// to at most limit characters (head only), fence words removed again, line breaks as spaces,
  /// trimmed. An address in angle brackets ("Ana <ana@example.test>") is kept, not taken for a
  /// tag. A negative limit counts as 0.
  std::string headerValue(std::string_view value, int64_t limit) const;
  /// The message's block within budget characters: the header limit falls from 200 through 100,
  /// 50, 25 and 12 to 0 until the block without body fits, and the body gets the rest.
  Block blockReporting(const AIMessageInput& message, int64_t budget) const;
  /// The blocks of messages (oldest first) within budget characters, newest first until one does
  /// not fit with 41 characters to spare; that one and all older ones are left out.
  Blocks blocksReporting(const std::vector<AIMessageInput>& messages, int64_t budget) const;
  /// The system prompt: the security rules naming this request's fence lines, "TASK:" and the
  /// task, and the user's standing preferences when they are not blank.
  std::string systemPrompt(std::string_view task, std::string_view standingInstructions) const;

  /// A new message from the instruction, or a reply when the context has a message or a thread.
  Prompt draft(std::string_view instruction, const DraftContext& context,
               std::string_view standing) const;
  /// A short summary of the thread for the reader. The thread's subject stands in a fenced block
  /// of its own, like every other text that comes from mail.
  Prompt summarize(const AIThreadInput& thread, std::string_view standing) const;
  /// The text rewritten by the style (the text itself is not sanitised, only fenced and cut to the
  /// budget).
  Prompt rewrite(std::string_view text, const RewriteStyle& style, std::string_view standing) const;

private:
  std::string render(const AIMessageInput& message, std::string_view body, bool shortened,
                     int64_t headerLimit) const;
  std::size_t overhead(const AIMessageInput& message, int64_t headerLimit) const;

  std::string token_;
  int64_t maxContextCharacters_;
  AIContentSanitizer sanitizer_;
  std::shared_ptr<const text::LinearRegex> tokenPattern_;
};

} // namespace zarodido
