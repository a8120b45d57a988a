#pragma once

// Internationalised domain names: Punycode (RFC 3492) and the ASCII ("xn--") form of domains, and
// what that means for addresses the user sends to (plain, internationalised with a non-ASCII local
// part, or unusable). Pure functions; safe on any thread.

#include "Contracts/MailAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

namespace IDNA {

/// The Punycode encoding of one label (without "xn--"): the basic code points in order, a "-"
/// when there were any, then the encoded insertions in lower-case digits. None when the 64-bit
/// arithmetic would overflow. An ASCII-only label gives itself followed by "-".
std::optional<std::string> punycode(std::string_view label);

/// The ASCII form of a domain: NFC, full Unicode lower-casing, U+3002 and U+FF0E read as ".",
/// then each label that holds a non-ASCII scalar written "xn--" + punycode. Empty labels are kept;
/// no length, hyphen or character checks. None when a label cannot be encoded.
std::optional<std::string> toASCII(std::string_view domain);

/// Bias adaptation of RFC 3492 section 6.1.
int64_t adapt(int64_t delta, int64_t numPoints, bool firstTime);

/// The Punycode digit of a value 0...35: "a"..."z", then "0"..."9".
char digit(int64_t value);

} // namespace IDNA

/// The address with its domain (after the last "@") in ASCII form when the domain holds non-ASCII
/// characters; otherwise, or when the domain cannot be converted, the address unchanged (letter
/// case included). The display name is kept.
MailAddress punycoded(const MailAddress& address);

/// Whether punycoded(address) is a plain addr-spec (MailAddress::isPlainAddrSpec).
bool isSendableAddrSpec(const MailAddress& address);

/// Whether punycoded(address) is an internationalised addr-spec (RFC 6531): a local part of at
/// most 64 bytes of valid UTF-8 that holds a non-ASCII letter and would be a plain local part if
/// each non-ASCII scalar were an ASCII letter, and a plain domain. Non-ASCII controls
/// (U+0080 to U+009F), white space, line and paragraph separators, format characters and
/// noncharacters are refused. Such an address goes out only with SMTPUTF8 (its local part has no
/// ASCII form); false for a plain addr-spec.
bool isInternationalAddrSpec(const MailAddress& address);

/// None when the address can be sent to; otherwise the sentence to show the user: one about
/// non-English letters before the "@" (which needs SMTPUTF8), or one saying the address isn't
/// valid. The address appears as typed.
std::optional<std::string> sendProblem(const MailAddress& address);

} // namespace zarodido
