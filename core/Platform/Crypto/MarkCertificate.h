#pragma once

// The check of a brand's mark certificate: the PEM chain named by a domain's BIMI record is trusted
// only when it leads to one of the given anchors (and only those: never the system's store, whose
// web authorities do not vouch for marks), is valid at the given time, is issued for the
// brand-indicator key purpose (1.3.6.1.5.5.7.3.31), names the sender's domain, and carries its logo
// as an SVG data URL in its logotype extension (1.3.6.1.5.5.7.1.12). Then the logo's bytes come back
// so that the caller can compare them with the logo the domain publishes. Also the gzip reader used
// for logos.
//
// Pure functions over bytes (OpenSSL and zlib inside): no network (chains are never completed from
// the network), no state, safe on any thread. Every failure gives none, never an exception.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::crypto::MarkCertificate {

using Bytes = std::vector<uint8_t>;

/// The most bytes gunzipIfNeeded gives; a stream that fills them is refused as possibly cut.
constexpr std::size_t maxInflatedBytes = 1048576;

/// The DER bytes of each complete "CERTIFICATE" block of PEM text, in order. Lines are trimmed of
/// spaces and tabs; a block with a character outside Base64 is skipped; an unfinished block is
/// dropped; text that is neither ASCII nor UTF-8 gives none.
std::vector<Bytes> derBlocks(const Bytes& pem);

/// The trust anchors in a set of files: those named *.pem, *.crt, *.cer or *.der (any case); a file
/// that holds PEM blocks gives each of them, any other file is taken as one DER certificate; blocks
/// that are not certificates are skipped. Unreadable files are skipped.
std::vector<Bytes> anchorsFromFiles(const std::vector<std::pair<std::string, Bytes>>& files);
/// anchorsFromFiles over the entries of a folder; a missing or unreadable folder gives none.
std::vector<Bytes> anchorsIn(const std::filesystem::path& folder);

/// The logo embedded in a valid mark certificate, or none. `pem` is the chain, leaf first; every
/// block must be a certificate. Checks, in order: some anchor; the chain verifies to an anchor at
/// `now` (seconds since 1970) without the network; the leaf's extended key usage holds the
/// brand-indicator purpose; one of its DNS names (lower-cased, compared exactly, no wildcards) is
/// domain, org, "default._bimi." + domain or "default._bimi." + org; its logotype extension holds an
/// IA5String "data:image/svg+xml...;base64,<data>" (the parameters' case ignored), whose data, once
/// decoded and gunzipped when it is gzip, is the answer. A data URL that does not decode ends the
/// search with none.
std::optional<Bytes> verifiedLogo(const Bytes& pem, const std::string& domain, const std::string& org,
                                  const std::vector<Bytes>& anchors, int64_t now);

/// The inflated bytes of gzip data (at least 19 bytes starting 1F 8B 08; FEXTRA, FNAME, FCOMMENT
/// and FHCRC honoured; the trailer not checked), or none when the data is not gzip, its header runs
/// into the 8-byte trailer, or it inflates to nothing, to maxInflatedBytes or more, or not at all.
std::optional<Bytes> gunzipIfNeeded(const Bytes& data);

} // namespace zarodido::crypto::MarkCertificate
