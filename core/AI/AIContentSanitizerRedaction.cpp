#include "AI/AIContentSanitizer.h"

#include "AI/AIContentSanitizerPatterns.h"
#include "Desktop/OTPDetector.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

bool isShapeKeyByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isShapeUpperByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// [A-Za-z0-9_-]: keys of AI providers and cloud APIs, and the parts of a JSON Web Token.
bool isShapeTokenByte(char c) {
  return isShapeKeyByte(c) || c == '_' || c == '-';
}

/// [A-Za-z0-9-]: team-chat tokens.
bool isShapeChatByte(char c) {
  return isShapeKeyByte(c) || c == '-';
}

/// The end of the run of one class of bytes that starts at a position, remembering the last run
/// found: asked for positions that do not go back, it reads every byte at most once.
class ShapeRuns {
public:
  ShapeRuns(std::string_view text, bool (*accept)(char)) : text_(text), accept_(accept) {}

  /// The length of the run from `from` (0 when the byte there is not in the class).
  std::size_t lengthFrom(std::size_t from) {
    if (from < start_ || from >= end_) {
      start_ = from;
      end_ = from;
      while (end_ < text_.size() && accept_(text_[end_]))
        ++end_;
    }
    return end_ - from;
  }

private:
  std::string_view text_;
  bool (*accept_)(char);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

/// The known token shapes in one pass, as the pattern
///   \b(?:sk-[A-Za-z0-9_-]{16,1024} | gh[pousr]_[A-Za-z0-9]{20,1024} |
///   xox[baprs]-[A-Za-z0-9-]{10,1024}
///      | AKIA[A-Z0-9]{16}(?![A-Za-z0-9]) | AIza[A-Za-z0-9_-]{30,256}
///      | eyJ[A-Za-z0-9_-]{8,4096}\.[A-Za-z0-9_-]{8,4096}\.[A-Za-z0-9_-]{8,4096})
/// would find them (leftmost, alternatives in this order, each run as long as its bound allows).
/// The backtracking engine read up to 12 KB again from every "eyJ" after a "-"; here each run is
/// measured once.
class TokenShapes {
public:
  explicit TokenShapes(std::string_view text)
      : text_(text), firstRun_(text, isShapeTokenByte), secondRun_(text, isShapeTokenByte),
        thirdRun_(text, isShapeTokenByte), hostRun_(text, isShapeKeyByte),
        chatRun_(text, isShapeChatByte) {}

  std::string redacted() {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text_.size();) {
      // Every shape starts with one of these letters.
      const std::size_t length = oneOfAt(at, "sgxAe") ? matchAt(at) : 0;
      if (length == 0) {
        ++at;
        continue;
      }
      out.append(text_.substr(copied, at - copied));
      out.append("[token redacted]");
      at = copied = at + length;
    }
    out.append(text_.substr(copied));
    return out;
  }

private:
  bool literalAt(std::size_t at, std::string_view literal) const {
    return text_.substr(at, literal.size()) == literal;
  }

  bool oneOfAt(std::size_t at, std::string_view bytes) const {
    return at < text_.size() && bytes.find(text_[at]) != std::string_view::npos;
  }

  /// The length of the token that starts at `at`, 0 when none does.
  std::size_t matchAt(std::size_t at) {
    if (!text::regexWordStartsAt(text_, at))
      return 0;
    if (literalAt(at, "sk-")) {
      const std::size_t run = std::min<std::size_t>(firstRun_.lengthFrom(at + 3), 1024);
      if (run >= 16)
        return 3 + run;
    }
    if (literalAt(at, "gh") && oneOfAt(at + 2, "pousr") && literalAt(at + 3, "_")) {
      const std::size_t run = std::min<std::size_t>(hostRun_.lengthFrom(at + 4), 1024);
      if (run >= 20)
        return 4 + run;
    }
    if (literalAt(at, "xox") && oneOfAt(at + 3, "baprs") && literalAt(at + 4, "-")) {
      const std::size_t run = std::min<std::size_t>(chatRun_.lengthFrom(at + 5), 1024);
      if (run >= 10)
        return 5 + run;
    }
    if (literalAt(at, "AKIA") && at + 20 <= text_.size() &&
        std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    text_.begin() + static_cast<std::ptrdiff_t>(at + 20), isShapeUpperByte) &&
        (at + 20 == text_.size() || !isShapeKeyByte(text_[at + 20])))
      return 20;
    if (literalAt(at, "AIza")) {
      const std::size_t run = std::min<std::size_t>(firstRun_.lengthFrom(at + 4), 256);
      if (run >= 30)
        return 4 + run;
    }
    if (literalAt(at, "eyJ"))
      return webTokenAt(at);
    return 0;
  }

  /// "eyJ" and three dot-separated parts: the first two of 8 to 4096 bytes each, each followed by
  /// its dot (a longer run has no dot where the bound ends it), the last of 8 or more, of which
  /// 4096 are taken.
  std::size_t webTokenAt(std::size_t at) {
    const std::size_t first = firstRun_.lengthFrom(at + 3);
    const std::size_t firstDot = at + 3 + first;
    if (first < 8 || first > 4096 || !literalAt(firstDot, "."))
      return 0;
    const std::size_t second = secondRun_.lengthFrom(firstDot + 1);
    const std::size_t secondDot = firstDot + 1 + second;
    if (second < 8 || second > 4096 || !literalAt(secondDot, "."))
      return 0;
    const std::size_t third = std::min<std::size_t>(thirdRun_.lengthFrom(secondDot + 1), 4096);
    if (third < 8)
      return 0;
    return secondDot + 1 + third - at;
  }

  std::string_view text_;
  ShapeRuns firstRun_;
  ShapeRuns secondRun_;
  ShapeRuns thirdRun_;
  ShapeRuns hostRun_;
  ShapeRuns chatRun_;
};

/// Whether a card-like run of digits is redacted: grouped by spaces or dashes it must pass the
/// Luhn check; written without separators it is redacted also when it has 16 or more digits.
bool isCardLike(std::string_view match) {
  std::string digits;
  digits.reserve(match.size());
  for (const char c : match)
    if (c >= '0' && c <= '9')
      digits.push_back(c);
  const bool spaces = match.find(' ') != std::string_view::npos;
  const bool dashes = match.find('-') != std::string_view::npos;
  if (spaces || dashes)
    return AIContentSanitizer::luhnValid(digits);
  return AIContentSanitizer::luhnValid(digits) || digits.size() >= 16;
}

} // namespace

bool AIContentSanitizer::luhnValid(std::string_view digits) {
  if (digits.size() <= 12)
    return false;
  int sum = 0;
  bool doubled = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    const char c = digits[i];
    if (c < '0' || c > '9')
      return false;
    int value = c - '0';
    if (doubled) {
      value *= 2;
      if (value > 9)
        value -= 9;
    }
    sum += value;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

std::string AIContentSanitizer::redact(std::string_view input) {
  const auto& patterns = AIContentSanitizerPatterns::shared();
  std::string text = OTPDetector::redactCodes(input);
  text = patterns.privateKey.replaceAll(text, "[private key redacted]");
  text = patterns.authHeader.replaceAll(text, "$1 [redacted]");
  text = AIContentSanitizerPatterns::replacedOrKept(patterns.bearer, text, "$1 [redacted]");
  text = AIContentSanitizerPatterns::replacedOrKept(patterns.kvSecret, text, "$1[redacted]");
  text = TokenShapes(text).redacted();
  return patterns.digitRun
      .tryReplaceAll(text,
                     [](const text::RegexMatch& match) {
                       return isCardLike(match.text()) ? std::string("[number redacted]")
                                                       : std::string(match.text());
                     })
      .valueOr(text);
}

} // namespace zarodido
