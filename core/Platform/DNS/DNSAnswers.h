#pragma once

// Reading the answers out of a DNS response (the whole message as it came from the server). The
// lookups in DNSLookup.h use these on every response; they are pure and safe on hostile input.
//
// Only answers of the asked type and class IN count; other records in the answer section (a
// CNAME before the MX records it leads to, say) are skipped. A record whose data cannot be read
// is left out; a message that cannot be walked to its end gives the answers read before the damage.
//
// Names: compression pointers are followed, but each one must point into the message below the
// start of the run of labels it ends (so every jump goes further back, and a pointer can never
// loop) and past the header. A label of 64 or more bytes (a reserved label type), a name of more
// than 255 bytes in its expanded wire form, and a name whose own bytes run past the end of its
// record data make the name unreadable. Each label is read as UTF-8, every ill-formed sequence
// becoming U+FFFD; nothing is escaped, so a label may hold "." or "\" as it is. The name is its
// labels joined by "." without a trailing dot; the root is ".".

#include "Platform/DNS/DNSLookup.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::dns {

inline constexpr uint16_t dnsClassIN = 1;
inline constexpr uint16_t typeCNAME = 5;
inline constexpr uint16_t typeMX = 15;
inline constexpr uint16_t typeTXT = 16;
inline constexpr uint16_t typeSRV = 33;

/// MX answers: data of fewer than 3 bytes, or an unreadable exchange, is left out.
std::vector<MXAnswer> readMXAnswers(std::string_view response);
/// SRV answers: data of fewer than 7 bytes, or an unreadable target, is left out.
std::vector<SRVAnswer> readSRVAnswers(std::string_view response);
/// The alias targets: an answer whose data holds no readable name is left out.
std::vector<std::string> readCNAMEAnswers(std::string_view response);
/// One text per TXT answer, its character-strings joined without separator; data whose last
/// character-string runs past its end is left out.
std::vector<std::string> readTXTAnswers(std::string_view response);

} // namespace zarodido::dns
