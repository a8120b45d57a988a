#pragma once

// A note on sender domains that may imitate another domain with look-alike characters: for an
// address whose domain holds non-ASCII characters or an "xn--" label, one line that names the
// domain in its ASCII form. Pure; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zarodido::SenderDomainCheck {

/// "The sender's domain uses unusual characters and may imitate another (" + the domain's ASCII
/// ("xn--") form, or when it has none its escaped form + ")."; none for an address without "@"
/// and for a plain ASCII domain without an "xn--" label.
std::optional<std::string> note(std::string_view address);

/// The lower-case ASCII form of a domain as a URL parser gives it (IDNA); none when it does not
/// convert to printable ASCII.
std::optional<std::string> asciiForm(std::string_view domain);

/// The domain with every scalar outside 0x20...0x7F written "U+" and at least four upper-case
/// hexadecimal digits.
std::string escaped(std::string_view domain);

} // namespace zarodido::SenderDomainCheck
