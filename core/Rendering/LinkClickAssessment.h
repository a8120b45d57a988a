#pragma once

// Checking a link that the user clicked in a rendered message: the clicked address is matched to
// the flagged link of the render it belongs to (by a canonical key, or by host), and the warnings
// of that link and of the address itself decide whether the user must confirm. Pure functions;
// safe on any thread.

#include "Rendering/LinkClassifier.h"
#include "Rendering/RenderSanitizer.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct LinkClickAssessment {
  /// The clicked address exactly as passed in.
  std::string target;
  /// The text of the flagged link the click was matched to; absent when none matched.
  std::optional<std::string> shownText;
  /// The warnings that apply, without duplicates: the matched link's first, then the address's
  /// own.
  std::vector<LinkWarning> warnings;

  /// True when any warning is other than insecureScheme.
  bool needsConfirmation() const;

  friend bool operator==(const LinkClickAssessment&, const LinkClickAssessment&) = default;
};

std::ostream& operator<<(std::ostream& out, const LinkClickAssessment& assessment);

namespace LinkClick {

/// The assessment of a clicked address against the flagged links of the current render. The
/// first flagged link whose href equals the address or has its canonical key is the match;
/// without one, every flagged link on the same canonical host contributes. Never fails.
LinkClickAssessment assess(std::string_view clicked, const std::vector<FlaggedLink>& flagged);

/// The comparison key of an address: scheme and host lower-cased (the host percent-decoded and in
/// ASCII form), default ports and the fragment dropped, escapes normalised (unreserved characters
/// unescaped, others escaped in upper case), dot segments removed, an empty path as "/". An
/// address without "://" or without an authority keys as itself (trimmed, "\" as "/").
std::string canonicalKey(std::string_view address);

/// The lower-case host of an address as LinkClassifier::authority gives it; none without one.
std::optional<std::string> host(std::string_view address);

/// The comparison form of an address's host (percent-decoded, IDNA ASCII form, lower case); the
/// whole address lower-cased when it has no authority.
std::string canonicalHost(std::string_view address);

} // namespace LinkClick

} // namespace zarodido
