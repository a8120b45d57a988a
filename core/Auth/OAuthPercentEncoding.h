#pragma once

// The percent-encoding the OAuth code writes and reads: query items of the authorization URL, the
// form body of token requests, and the query of the loopback redirect.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

using OAuthQueryItems = std::vector<std::pair<std::string, std::string>>;

/// Keeps ASCII letters, digits and "-", ".", "_", "~"; writes every other byte of the text as "%"
/// and two upper-case hex digits (so a space is "%20", never "+").
std::string oauthPercentEncoded(std::string_view text);

/// Each item as encoded name "=" encoded value, joined with "&", in the given order.
std::string oauthFormEncoded(const OAuthQueryItems& items);

/// The items of a query (the text after "?", without "#..."), split at "&" and decoded; an item
/// without "=" has an empty value; empty pieces are skipped; order and repeats are kept. None when
/// a piece does not decode.
std::optional<OAuthQueryItems> oauthQueryItems(std::string_view query);

/// The same items handed to visit one at a time, in order, as they are decoded: nothing is kept
/// between two items, so a query of a million items costs one item's memory. False, after the
/// items before it were visited, when a piece does not decode.
bool forEachOAuthQueryItem(std::string_view query,
                           const std::function<void(std::string&& name, std::string&& value)>& visit);

} // namespace zarodido
