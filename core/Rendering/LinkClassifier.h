#pragma once

// Judging a link in a message before the user follows it: the authority of its address, the
// hosts that its visible text claims, and the warnings that follow from comparing the two.
// Pure functions over texts; the compiled pattern and the suffix set are built once, thread-safely,
// so every function may run on any thread at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// Why a link deserves a second look. Equal when the same case with equal payloads.
class LinkWarning {
public:
  /// The visible text names a host that is neither the link's host nor a parent domain or
  /// subdomain of it.
  struct DisplayDomainMismatch {
    std::string shown;
    std::string actual;
    friend bool operator==(const DisplayDomainMismatch&, const DisplayDomainMismatch&) = default;
  };
  /// The link's host uses characters outside ASCII, or their "xn--" form.
  struct InternationalizedHost {
    std::string host;
    friend bool operator==(const InternationalizedHost&, const InternationalizedHost&) = default;
  };
  /// The link's host is a numeric IPv4 address (in any of the forms browsers accept) or a
  /// bracketed IPv6 literal.
  struct IPLiteralHost {
    std::string host;
    friend bool operator==(const IPLiteralHost&, const IPLiteralHost&) = default;
  };
  /// The link carries user information (an "@" in its authority part).
  struct UserInfoInURL {
    friend bool operator==(const UserInfoInURL&, const UserInfoInURL&) = default;
  };
  /// The link's scheme is plain "http".
  struct InsecureScheme {
    friend bool operator==(const InsecureScheme&, const InsecureScheme&) = default;
  };

  /// The cases in declaration order (the index of the payload in Payload).
  enum class Case {
    displayDomainMismatch,
    internationalizedHost,
    ipLiteralHost,
    userInfoInURL,
    insecureScheme
  };
  using Payload = std::variant<DisplayDomainMismatch, InternationalizedHost, IPLiteralHost,
                               UserInfoInURL, InsecureScheme>;

  static LinkWarning displayDomainMismatch(std::string shown, std::string actual);
  static LinkWarning internationalizedHost(std::string host);
  static LinkWarning ipLiteralHost(std::string host);
  static LinkWarning userInfoInURL();
  static LinkWarning insecureScheme();

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  /// The sentence shown to the user when a clicked link must be confirmed.
  std::string explanation() const;

  /// A hash consistent with ==.
  std::size_t hash() const;

  friend bool operator==(const LinkWarning&, const LinkWarning&) = default;

private:
  explicit LinkWarning(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// For test output: the case name and its payload.
std::ostream& operator<<(std::ostream& out, const LinkWarning& warning);

namespace LinkClassifier {

/// The authority of an address, split without a full URL parser.
struct Authority {
  /// Lower-case scheme, without "://".
  std::string scheme;
  /// Everything before the last "@" of the authority part, when there is an "@" (may be empty).
  std::optional<std::string> userInfo;
  /// Lower-case host, never empty; an IPv6 literal keeps its brackets.
  std::string host;
  /// Text after the port colon, unvalidated (may be empty or non-numeric).
  std::optional<std::string> port;

  friend bool operator==(const Authority&, const Authority&) = default;
};

std::ostream& operator<<(std::ostream& out, const Authority& authority);

/// The 32 last labels that make a bare word with a dot look like a file name rather than a host.
const std::unordered_set<std::string>& fileLikeSuffixes();

/// The authority of an address that has "://" after a scheme of ASCII letters, digits, "+", "-"
/// and "."; none for an address without one (relative links, "mailto:"), with a bad scheme, an
/// unclosed "[" host or an empty host. No percent-decoding, IDNA or host validation.
std::optional<Authority> authority(std::string_view url);

/// The host of an address or of a bare host ("http://" is assumed when "://" is missing), without
/// a leading "www."; none when there is no authority.
std::optional<std::string> normalizedHost(std::string_view urlOrHost);

/// True for a bracketed IPv6 literal and for every numeric IPv4 form a browser resolves: four
/// dotted decimal numbers, and also a single number ("3232235777"), fewer dotted parts ("127.1"),
/// octal ("0177.0.0.1") and hexadecimal ("0x7f.1", "0xC0A80001") parts, percent-escaped digits
/// and a trailing dot.
bool isIPLiteral(std::string_view host);

/// Whether a text as a whole looks like a host or web address. False for empty text, text over
/// 300 characters and text with a space.
bool looksLikeDomain(std::string_view text);

/// One host-shaped run of a link's visible text: an optional "http://" or "https://", labels of
/// letters, digits and inner hyphens each followed by ".", and a last label of two or more
/// letters, standing apart from letters, digits and "@" on both sides; then an optional path
/// ("/", "?" or "#" and everything up to white space).
struct ShownHostMatch {
  /// Byte range of the whole match (scheme, host and path) in the text.
  std::size_t begin = 0;
  std::size_t end = 0;
  /// The scheme as written (empty when none) and the host.
  std::string_view scheme;
  std::string_view host;

  friend bool operator==(const ShownHostMatch&, const ShownHostMatch&) = default;
};

/// The first limit host-shaped runs of text, left to right, each search starting where the last
/// match ended: what the pattern (?<![\p{L}\p{N}@])((?:https?://)?)((?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*
/// [\p{L}\p{N}])?\.)+\p{L}{2,})(?![\p{L}\p{N}@])(?:[/?#]\S*)? finds, case-insensitively, found in
/// one forward pass (the pattern backtracks quadratically over long runs of letters and dots).
std::vector<ShownHostMatch> shownHostMatches(std::string_view text, std::size_t limit);

/// The distinct hosts (without "www.") that a link's visible text shows, in order. Bounded work:
/// texts of 4,001 characters or more are cut to their first and last 2,000, and at most 100
/// matches are examined. File names inside a sentence ("report.pdf") are not hosts.
std::vector<std::string> shownHosts(std::string_view displayText);

/// The warnings of a link, in the order userInfoInURL, internationalizedHost, ipLiteralHost,
/// insecureScheme, then at most one displayDomainMismatch. Empty for targets without an authority.
std::vector<LinkWarning> assess(std::string_view href, std::string_view displayText);

/// True when the list holds any warning other than insecureScheme.
bool needsConfirmation(const std::vector<LinkWarning>& warnings);

} // namespace LinkClassifier

} // namespace zarodido

template <> struct std::hash<zarodido::LinkWarning> {
  std::size_t operator()(const zarodido::LinkWarning& warning) const noexcept {
    return warning.hash();
  }
};
