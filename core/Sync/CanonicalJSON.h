#pragma once

// CanonicalJSON: the one byte form in which device sync writes whatever it signs, uses as
// associated data, hashes, seals or stores on the relay, so that a device that rebuilds the bytes
// from decoded fields gets exactly the bytes that were signed: compact (no white space), object
// members sorted by key (byte order of their UTF-8) at every depth, "/" written plainly, integers
// in plain decimal, strings escaped only as JSON requires. Equal values give identical bytes
// whatever order a map was filled in.
//
// randomBytes: the one source of fresh random identifiers and secrets of device sync.

#include "Platform/Crypto/CryptoBytes.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <string>

namespace zarodido {

namespace CanonicalJSON {

/// The canonical text of value (its UTF-8 bytes). Throws std::invalid_argument for a value without
/// a JSON form (NaN, infinities); device sync never holds floating-point numbers.
std::string encode(const json::Value& value);

} // namespace CanonicalJSON

/// count fresh bytes from the system's secure random source; 0 gives none. Throws
/// crypto::CryptoError randomUnavailable when the source fails (there is no weaker fallback).
crypto::Bytes randomBytes(std::size_t count);

} // namespace zarodido
