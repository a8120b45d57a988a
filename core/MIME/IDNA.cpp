/*
 * Converts the domain of an address to its ASCII form and judges whether the address can be sent.
 * punycoded cuts at the last "@" and passes the domain to toASCII, which encodes each non-ASCII
 * label with punycode. The checks at the end work on that converted address, while sendProblem
 * words the outcome for the user. A failed conversion leaves the address as it was.
 */
#include "MIME/IDNA.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

namespace zarodido {

namespace {

// The Punycode parameters of RFC 3492. Changing one yields names that other software decodes
// differently.
constexpr int64_t idnaBase = 36;
constexpr int64_t idnaTMin = 1;
constexpr int64_t idnaTMax = 26;
constexpr int64_t idnaSkew = 38;
constexpr int64_t idnaDamp = 700;
constexpr int64_t idnaInitialBias = 72;
constexpr int64_t idnaInitialN = 128;

bool idnaHasNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

} // namespace

namespace IDNA {

// Sets the bias for the next number from the size of the last one, so that typical deltas need few
// digits. For delta 745, 6 points and firstTime, delta becomes 1 and the bias 0.
int64_t adapt(int64_t delta, int64_t numPoints, bool firstTime) {
  delta = firstTime ? delta / idnaDamp : delta / 2;
  delta += delta / numPoints;
  int64_t k = 0;
  while (delta > ((idnaBase - idnaTMin) * idnaTMax) / 2) {
    delta /= idnaBase - idnaTMin;
    k += idnaBase;
  }
  return k + (idnaBase - idnaTMin + 1) * delta / (delta + idnaSkew);
}

// Maps 0 to 25 to a to z and 26 to 35 to 0 to 9; the value must lie in 0 to 35.
char digit(int64_t value) {
  return value < 26 ? static_cast<char>('a' + value) : static_cast<char>('0' + (value - 26));
}

// Writes the ASCII characters first, then the position and value of each other character as
// variable-length numbers. "bücher" gives "bcher-kva"; the "xn--" prefix is added by toASCII.
std::optional<std::string> punycode(std::string_view label) {
  const std::u32string input = text::decodeScalars(label);
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80)
      output.push_back(static_cast<char>(c));
  }
  const auto basicCount = static_cast<int64_t>(output.size());
  if (basicCount > 0)
    output.push_back('-');
  int64_t n = idnaInitialN;
  int64_t delta = 0;
  int64_t bias = idnaInitialBias;
  int64_t h = basicCount;
  const auto total = static_cast<int64_t>(input.size());
  // h counts the characters already written. Each round handles the smallest code point not yet
  // covered, at every place it occurs.
  while (h < total) {
    int64_t m = INT64_MAX;
    for (char32_t c : input) {
      if (static_cast<int64_t>(c) >= n && static_cast<int64_t>(c) < m)
        m = static_cast<int64_t>(c);
    }
    // Moving from n to m skips m - n passes over h + 1 insertion places. Overflow ends the
    // encoding, since a wrapped delta would name a different label.
    int64_t growth = 0;
    if (__builtin_mul_overflow(m - n, h + 1, &growth) ||
        __builtin_add_overflow(delta, growth, &delta)) {
      return std::nullopt;
    }
    n = m;
    for (char32_t c : input) {
      const auto value = static_cast<int64_t>(c);
      if (value < n && __builtin_add_overflow(delta, int64_t{1}, &delta))
        return std::nullopt;
      if (value == n) {
        int64_t q = delta;
        for (int64_t k = idnaBase;; k += idnaBase) {
          // The threshold t stays within 1 to 26. A digit below t ends the number, which is how a
          // decoder finds its end. For ü in "bücher", delta 745 gives digits 10, 21 and 0: "kva".
          const int64_t t = k <= bias ? idnaTMin : (k >= bias + idnaTMax ? idnaTMax : k - bias);
          if (q < t)
            break;
          output.push_back(digit(t + (q - t) % (idnaBase - t)));
          q = (q - t) / (idnaBase - t);
        }
        output.push_back(digit(q));
        bias = adapt(delta, h + 1, h == basicCount);
        delta = 0;
        ++h;
      }
    }
    if (__builtin_add_overflow(delta, int64_t{1}, &delta))
      return std::nullopt;
    ++n;
  }
  return output;
}

std::optional<std::string> toASCII(std::string_view domain) {
  // Composing and lower-casing first makes different spellings of one name encode alike.
  std::string lowered = text::lowercased(text::nfc(domain));
  std::string dotted;
  dotted.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    const auto d = text::decodeScalar(lowered, i);
    // Ideographic and full-width full stops also separate labels, so they must become dots before
    // the split.
    if (d.scalar == 0x3002 || d.scalar == 0xFF0E)
      dotted.push_back('.');
    else
      dotted.append(lowered, i, d.length);
    i += d.length;
  }
  std::string result;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted.find('.', start);
    const std::string_view label = std::string_view(dotted).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    // ASCII labels pass unchanged and empty ones are kept, so "a..b" stays "a..b". One label that
    // fails fails the whole domain.
    if (idnaHasNonASCII(label)) {
      auto encoded = punycode(label);
      if (!encoded)
        return std::nullopt;
      result += "xn--" + *encoded;
    } else {
      result.append(label);
    }
    if (dot == std::string::npos)
      break;
    result.push_back('.');
    start = dot + 1;
  }
  return result;
}

} // namespace IDNA

MailAddress punycoded(const MailAddress& address) {
  const std::size_t at = address.email.rfind('@');
  if (at == std::string::npos)
    return address;
  const std::string_view domain = std::string_view(address.email).substr(at + 1);
  if (!idnaHasNonASCII(domain))
    return address;
  auto ascii = IDNA::toASCII(domain);
  // The address returned here still has its non-ASCII domain, so callers must check the result.
  if (!ascii)
    return address;
  MailAddress converted = address;
  converted.email = address.email.substr(0, at + 1) + *ascii;
  return converted;
}

bool isSendableAddrSpec(const MailAddress& address) {
  return punycoded(address).isPlainAddrSpec();
}

bool isInternationalAddrSpec(const MailAddress& address) {
  const MailAddress converted = punycoded(address);
  const std::string& email = converted.email;
  const std::size_t at = email.rfind('@');
  // The limit of 64 counts UTF-8 bytes, not characters.
  if (at == std::string::npos || at > 64)
    return false;
  const std::string_view local = std::string_view(email).substr(0, at);
  if (!idnaHasNonASCII(local) || !text::isValidUTF8(local))
    return false;
  // Each usable non-ASCII scalar stands in as a letter; the rest must pass as a plain address.
  std::string standIn;
  for (std::size_t i = 0; i < local.size();) {
    const auto d = text::decodeScalar(local, i);
    const char32_t c = d.scalar;
    if (c < 0x80) {
      standIn.push_back(static_cast<char>(c));
    } else {
      const bool control = c <= 0x9F;
      const bool format = u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
      const bool separator = c == 0x2028 || c == 0x2029 || text::hasWhiteSpaceProperty(c);
      // Refuses characters that are invisible or act as spacing, and the Unicode noncharacters;
      // the last test catches the final two code points of every plane, such as U+1FFFF.
      if (control || format || separator || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return false;
      standIn.push_back('a');
    }
    // Moves on by at least one byte so the loop ends even on a zero length.
    i += d.length == 0 ? 1 : d.length;
  }
  return MailAddress(std::nullopt, standIn + email.substr(at)).isPlainAddrSpec();
}

std::optional<std::string> sendProblem(const MailAddress& address) {
  const std::size_t at = address.email.rfind('@');
  // Tested first so that such an address gets the specific message, even when
  // isInternationalAddrSpec accepts it.
  if (at != std::string::npos && idnaHasNonASCII(std::string_view(address.email).substr(0, at))) {
    return "The part before the @ in " + address.email +
           " uses non-English letters, which most mail servers can't deliver to yet (it needs "
           "SMTPUTF8).";
  }
  if (isSendableAddrSpec(address))
    return std::nullopt;
  return address.email + " isn't a valid email address.";
}

} // namespace zarodido
