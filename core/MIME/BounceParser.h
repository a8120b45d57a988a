#pragma once

// Delivery-failure reports (bounces): recognising them in raw message bytes, reading RFC 3464
// delivery status notifications and bounces written in prose, and classifying each failed
// recipient. Pure functions over values; the compiled expressions are built once, on first use,
// and only read afterwards, so every function may run on any thread at once.

#include "Contracts/BounceReport.h"
#include "Support/Text/Regex.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class BounceParser {
public:
  /// One compiled ICU expression with the ways bounce code searches with it. Immutable. Every run
  /// is bounded (Support/Text/Regex.h); one that gives up finds nothing, so parse keeps its promise
  /// never to fail. The expressions are word lists and anchored or bounded forms, each reading a
  /// position a bounded number of times.
  class Rx {
  public:
    explicit Rx(std::string_view pattern, bool caseInsensitive = false);
    /// Whether the expression matches anywhere in text.
    bool matches(std::string_view text) const;
    /// For the first match: group 0, then every capture group (empty for a group that took no
    /// part). None without a match.
    std::optional<std::vector<std::string>> groups(std::string_view text) const;
    /// The pieces before, between and after the matches; at least one piece.
    std::vector<std::string> split(std::string_view text) const;
    /// The text of every match, in order.
    std::vector<std::string> all(std::string_view text) const;

  private:
    text::Regex regex_;
  };

  /// A mail-system sender: MAILER-DAEMON, postmaster, an Exchange system mailbox ... then "@".
  static const Rx& daemon();
  /// A bounce-like subject ("Undelivered Mail Returned to Sender", "failure notice", ...).
  static const Rx& subjectCue();

  /// The report of a delivery-failure message, or none when the bytes are not a bounce (or one
  /// that yields nothing usable, or one that announces only successful deliveries). Never fails.
  /// Work is linear in the input: messages that cannot be bounces are refused after reading the
  /// top header block and one scan of the bytes; nesting is followed to depth 8, at most 20
  /// recipients are read from prose and the returned text is cut to 20,000 characters.
  static std::optional<BounceReport> parse(std::span<const uint8_t> bytes);
  static std::optional<BounceReport> parse(std::string_view bytes);

  /// The cheap test parse runs first: false only when parse would give none. Reads the top header
  /// block and scans the bytes once for a delivery-status type, an embedded message or an
  /// encoded-word Content-Type (which could hide one). CR LF or LF line ends.
  static bool mayBeBounce(std::string_view bytes);

  /// The sentence the reader shows for a kind of failure; only mailboxFull and other differ
  /// between a final failure and a delay.
  static std::string reason(BounceKind kind, bool permanent);

  /// Quick test for list rows: the sender matches daemon() or the subject matches subjectCue().
  static bool looksLikeBounce(std::string_view fromEmail, std::string_view subject);

  /// The first enhanced status code (such as 4.4.1) standing as a word in text, else the first
  /// reply code 4xx/5xx followed by a space or "-", else the empty text.
  static std::string statusIn(std::string_view text);

  struct Classification {
    BounceKind kind = BounceKind::other;
    bool permanent = false;
    friend bool operator==(const Classification&, const Classification&) = default;
  };

  /// Kind and permanence of one recipient's failure. action is compared as given ("delayed",
  /// "failed"); diagnostic is lower-cased here. The kind never changes the permanence.
  static Classification classify(std::string_view status, std::string_view diagnostic,
                                 std::string_view action);

  /// The failed recipients named in a bounce written for people: addresses found in the first
  /// 200,000 characters (4,000 per line), lower-cased, without the excluded ones, mail-system
  /// addresses and repeats; only those in known when any is. At most 20, in order of appearance.
  static std::vector<BounceRecipient> fromHumanText(std::string_view text,
                                                    const std::vector<std::string>& exclude,
                                                    const std::vector<std::string>& known);

  /// Address-like runs in prose, as written, in order of appearance: a local part of at most 64
  /// bytes that never reaches back into the previous address, "@", and a domain of at most 255
  /// bytes ending after its last label that starts with two ASCII letters (at most 24 letters).
  static std::vector<std::string> addresses(std::string_view text);

  /// A header block read for bounce analysis: lower-case field name to the decoded value of the
  /// name's first field.
  using HeaderMap = std::map<std::string, std::string>;

private:
  // A typed field ("smtp; 550 ...") without its type, white space collapsed; empty when absent.
  static std::string typedText(const std::string* value);
  // A typed address ("rfc822; <A@B.com>") bare and lower-cased; empty when absent.
  static std::string typedAddress(const std::string* value);
  // The first or last "<...>" of a field, angle brackets kept; none when absent.
  static std::optional<std::string> firstID(const std::string* value);
  /// text with every run of white space as one space, trimmed of white space (Zs and tab) at both
  /// ends. Linear.
  static std::string collapsedSpaces(std::string_view text);
  static std::optional<std::string> lastID(const std::string* value);
};

/// The banner headline: "Not delivered" or "Delivery delayed", then " to " and the first non-empty
/// recipient address, then " and N more" for the other non-empty ones.
std::string summary(const BounceReport& report);

/// BounceParser::reason for the recipient's own kind and permanence.
std::string reason(const BounceRecipient& recipient);

} // namespace zarodido
