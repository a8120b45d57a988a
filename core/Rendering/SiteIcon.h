#pragma once

// Where the icon of a sender's web site may be found, and which domains are personal mailbox
// providers (whose site icon would show the provider rather than the sender). Pure functions
// that fetch nothing; the sets are built once, thread-safely; safe on any thread.
// SiteIconFinder (SiteIconFinder.h) runs the lookup over an injected fetcher.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarodido::SiteIcon {

/// The smallest acceptable icon side in pixels, for declared sizes and decoded icons alike.
inline constexpr int64_t minSide = 48;

/// Most page bytes read for declared icons.
inline constexpr std::size_t maxPageBytes = 262'144;

/// The 71 domains of consumer mailbox providers and the 7 first labels of providers whose
/// mailbox domains differ by country.
const std::unordered_set<std::string>& personal();
const std::unordered_set<std::string>& personalPrefixes();

/// True when the domain (any letter case) is a listed personal domain or begins with a listed
/// provider label. A trailing "." or a subdomain in front of a listed domain does not match.
bool isPersonalMail(std::string_view domain);

/// The conventional icon URLs of a domain in the order to try: "https://" + domain +
/// "/apple-touch-icon.png", then the same under "www."; each only when it parses as a URL.
std::vector<std::string> wellKnown(std::string_view domain);

/// Up to three absolute https URLs of icons that a page declares in its "link" elements, best
/// first (touch icons and larger declared sizes first), without duplicates. SVG, ICO, mask icons
/// and declared sizes below minSide are left out. Reads at most the first 262,144 bytes of the
/// page (all of it when that cut would split a character). base is the page's address.
std::vector<std::string> declared(std::string_view html, std::string_view base);

/// The side a "sizes" value declares: the largest of the smaller sides of its "WxH" entries;
/// none without a value or a readable entry ("any").
std::optional<int64_t> largestSide(const std::optional<std::string>& sizes);

} // namespace zarodido::SiteIcon
