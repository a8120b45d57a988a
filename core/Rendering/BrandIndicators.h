#pragma once

// The texts behind verified sender logos: DMARC and BIMI DNS TXT records, the
// "Authentication-Results" fields that receiving servers add, and the domains under which the
// records are looked up. No DNS, no network, no state: pure functions, safe on any thread.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarodido::BrandIndicators {

enum class Policy { none, quarantine, reject };

/// The raw value ("none", "quarantine", "reject").
std::string_view toString(Policy policy);
/// Exactly one of the raw values (case matters); none otherwise.
std::optional<Policy> fromString(std::string_view text);

/// A DMARC TXT record.
struct DMARCRecord {
  /// The "p" tag.
  Policy policy = Policy::none;
  /// The "sp" tag, when present and readable.
  std::optional<Policy> subdomainPolicy;
  /// The "pct" tag, 0...100 (100 when absent or unreadable).
  int64_t percent = 100;

  /// Whether the policy quarantines or rejects all failing mail: percent 100, policy not none,
  /// and, for a record applied to a subdomain of its publisher, a subdomain policy (when given)
  /// that is not none either.
  bool isEnforcing(bool subdomain) const;

  friend bool operator==(const DMARCRecord&, const DMARCRecord&) = default;
};

/// A BIMI TXT record: absolute https URLs of the logo ("l") and the mark certificate ("a").
struct BIMIRecord {
  std::optional<std::string> logo;
  std::optional<std::string> authority;

  /// Both absent: the domain declines to show a logo.
  bool isDeclined() const { return !logo && !authority; }

  friend bool operator==(const BIMIRecord&, const BIMIRecord&) = default;
};

std::ostream& operator<<(std::ostream& out, const DMARCRecord& record);
std::ostream& operator<<(std::ostream& out, const BIMIRecord& record);

/// The lower-case domain of an address (bare, or with a display name and angle brackets): the
/// text after the last "@" without spaces, ">" and "." at its ends. None without an "@" or when
/// nothing is left.
std::optional<std::string> domain(std::string_view address);

/// The registrable domain of a host name: its last two labels, or three under one of 38 known
/// second-level registry suffixes ("co.uk"). Lower-cased, outer dots and empty labels dropped.
std::string organizationalDomain(std::string_view host);

/// The tags of a DNS TXT record ("v=DMARC1; p=reject"): lower-case names, trimmed values
/// (lower-cased when asked); the first occurrence of a name wins. Never fails.
std::unordered_map<std::string, std::string> parseTags(std::string_view record,
                                                       bool lowercaseValues);

/// A DMARC record: needs "v=DMARC1" and a readable "p"; none otherwise.
std::optional<DMARCRecord> parseDMARC(std::string_view record);

/// A BIMI record: needs "v=BIMI1"; none otherwise. Unusable "l" and "a" values (not https, no host,
/// not a URL) leave that field absent.
std::optional<BIMIRecord> parseBIMI(std::string_view record);

/// A header field body without its comments; nested comments, quoted strings and backslash
/// escapes are honoured; an unclosed comment swallows the rest.
std::string stripComments(std::string_view body);

/// The authserv-id of the first segment of an "Authentication-Results" field, lower-case, without
/// outer dots; empty when the field starts directly with a result or has no token.
std::string authservID(std::string_view firstSegment);

enum class DMARCVerdict { pass, fail };

/// The verdict of the first segment that reports "dmarc=": pass only for "dmarc=pass" with a
/// "header.from" equal to fromDomain; none when no segment reports DMARC.
std::optional<DMARCVerdict> dmarcVerdict(const std::vector<std::string_view>& segments,
                                         std::string_view fromDomain);

/// Whether the message passed DMARC at a trusted receiving server. fields are the message's
/// "Authentication-Results" fields, topmost first; authservIds the ids the account's provider
/// uses ("*.example.com" trusts every id below example.com; an empty entry lets a topmost field
/// without id be read). Only the topmost field written by a trusted server counts: fields below
/// it may have been supplied by the sender and can never decide, even when it reports no DMARC
/// result. False when fromDomain is empty, when no list is given or it is empty, and when no
/// verdict is found.
bool dmarcPass(const std::vector<std::string>& authenticationResults, std::string_view fromDomain,
               const std::optional<std::vector<std::string>>& authservIds);

} // namespace zarodido::BrandIndicators
