#pragma once

// Reading the "List-Unsubscribe" (RFC 2369) and "List-Unsubscribe-Post" (RFC 8058) header values
// into the one way the system offers to leave a mailing list. Parsing never contacts anything.

#include "Contracts/UnsubscribeMethod.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Static operations without state; pure, never throw, any thread.
struct UnsubscribeParser {
  UnsubscribeParser() = delete;

  /// The method the headers offer, best first: a one-click POST (an https item and a Post value
  /// holding "List-Unsubscribe=One-Click" in any case), else the first usable mailto item, else a
  /// link to the first usable https item, else to the first usable http item. Only items inside
  /// angle brackets count; items with other schemes, unusable addresses or URLs without a host
  /// are passed over. Nothing for an absent header or when no item is usable.
  static std::optional<UnsubscribeMethod>
  parse(const std::optional<std::string>& listUnsubscribe,
        const std::optional<std::string>& listUnsubscribePost);

  /// The mailto method of one item that begins with a mailto scheme (in any case): the address
  /// (percent-decoded, exactly one "@" between non-empty parts, no "," or blank, no line break)
  /// with the "subject" and "body" query values ("+" as a blank, then percent-decoded; the last
  /// one of each name wins). Nothing when the item holds a line break or the address is unusable.
  static std::optional<UnsubscribeMethod> parseMailto(std::string_view item);

  /// The texts between angle brackets in header order, each with all white space removed (so
  /// folding inside an item disappears). A "<" inside an item restarts it; an item still open at
  /// the end is dropped; "<>" gives an empty item.
  static std::vector<std::string> bracketed(std::string_view value);
};

} // namespace zarodido
