#pragma once

// The HTML sanitizer: rewrites untrusted message HTML into a small closed subset of HTML that is
// safe to display.

#include "Contracts/HTMLSanitizing.h"

namespace zarodido {

/// Keeps 42 text and table elements with a few validated attributes (links to http, https and
/// mailto targets with rel "noopener noreferrer", images from cid sources and, when the policy
/// allows, https sources that RemoteContentPolicy::isFetchable accepts: never a loopback, private
/// or reserved address, a local name or user information, however the host is spelt). Scripts,
/// styles, forms, frames, media and hidden elements go with their content; other unknown elements
/// lose their tags and keep their text. The output is always balanced, every text and free-text
/// attribute value is escaped, and no self-closing slash is written. Stateless: any number of
/// instances, used from any thread at once.
class DefaultHTMLSanitizer final : public HTMLSanitizing {
public:
  /// Never fails. The input is first cut to policy.maxInputBytes (never inside a character);
  /// elements nested deeper than policy.maxDepth lose their tags but keep their text. Either cut
  /// sets wasTruncated. Time is linear in the (cut) input's length, memory linear in it too.
  SanitizedHTML sanitize(const std::string& html,
                         const HTMLSanitizationPolicy& policy) const override;
};

} // namespace zarodido
