#pragma once

// A small RFC 3986 URL reader shared by the link, icon, logo and tracker code: parsing of absolute
// URLs, resolution of a reference against a base, query items, percent-decoding, and the ASCII
// ("xn--") form of internationalised host names. Pure functions; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::LinkClassifierURL {

/// The pieces of a parsed URL, as written (not decoded), except that a host holding non-ASCII
/// characters is given in its ASCII ("xn--") form.
struct Components {
  /// As written (case kept).
  std::string scheme;
  /// Present when the URL has an authority ("//").
  std::optional<std::string> userInfo;
  std::optional<std::string> host;
  /// Digits only (may be empty when the URL writes ":" without a number).
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// The URL written back: scheme ":" ["//" [userInfo "@"] host [":" port]] path ["?" query]
  /// ["#" fragment].
  std::string text() const;
  /// True when there is a non-empty host.
  bool hasHost() const { return host && !host->empty(); }

  friend bool operator==(const Components&, const Components&) = default;
};

/// One item of a query: name and value percent-decoded ("+" is not a space); value is absent for
/// an item without "=".
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

/// An absolute URL ("scheme:" followed by the rest). None when there is no valid scheme, when the
/// text holds white space, control characters, '"', '<', '>', '\', a non-ASCII character outside
/// the host, or a "%" not followed by two hexadecimal digits, when a port is not numeric, when a
/// bracketed host is not closed, or when a non-ASCII host has no valid ASCII form.
std::optional<Components> parse(std::string_view text);

/// A URL reference (absolute, protocol-relative, absolute-path, relative-path, query-only or
/// fragment-only) resolved against an absolute base URL by RFC 3986 section 5.2, with dot
/// segments removed. None when the reference or the base does not parse under the rules of parse.
std::optional<Components> resolve(std::string_view reference, const Components& base);

/// The items of a query, split at "&" (empty pieces skipped) and at the first "=" of each piece.
std::vector<QueryItem> queryItems(std::string_view query);

/// Strict percent-decoding: none when a "%" lacks two hexadecimal digits or the bytes decoded are
/// not well-formed UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

/// Every "%" followed by two hexadecimal digits decoded, everything else (a stray "%" too) copied;
/// the bytes are then read as UTF-8 with ill-formed sequences as U+FFFD. Never fails.
std::string lenientPercentDecode(std::string_view text);

/// The pieces of text between separators, in order; empty pieces are kept only when asked. The
/// list is made at its size (16 bytes a piece); readers that need one piece at a time use
/// forEachPiece.
std::vector<std::string_view> splitText(std::string_view text, char separator, bool keepEmpty);

/// The same pieces handed to visit one at a time, in order, until visit returns false; nothing is
/// kept. False when visit stopped the walk.
template <class Visit>
bool forEachPiece(std::string_view text, char separator, bool keepEmpty, Visit&& visit) {
  std::size_t pos = 0;
  while (true) {
    const auto next = text.find(separator, pos);
    const auto piece =
        text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if ((keepEmpty || !piece.empty()) && !visit(piece))
      return false;
    if (next == std::string_view::npos)
      return true;
    pos = next + 1;
  }
}

/// An optional "+" or "-" followed by ASCII digits only, within the signed 64-bit range; none for
/// anything else.
std::optional<int64_t> parseSignedInteger(std::string_view text);

/// The ASCII form of a host name by UTS #46 (non-transitional): non-ASCII labels as "xn--" labels,
/// lower-cased. None when the conversion reports an error. An ASCII host comes back lower-cased.
std::optional<std::string> hostToASCII(std::string_view host);

} // namespace zarodido::LinkClassifierURL
