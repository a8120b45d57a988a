#pragma once

// Which remote content a message may pull in, and from where: the remote-image mode of a message,
// the key under which a sender's allowance is remembered, and whether an address may ever be
// fetched (only https to a public host name or public IPv4 address). Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarodido {

/// The user's remote-content choice for one message.
enum class RemoteContentChoice { blocked, loadOnce, alwaysForSender, loadAll };

/// Which remote images of a message load.
enum class RemoteImageMode { block, nonTrackers, all };

std::string_view toString(RemoteContentChoice choice);
std::string_view toString(RemoteImageMode mode);

namespace RemoteContentPolicy {

/// The mode that follows from the user's choice, the sender's allowance and the two global
/// switches. blockTrackers only ever narrows all to nonTrackers.
RemoteImageMode mode(RemoteContentChoice choice, bool senderAlwaysAllowed,
                     bool globalBlockRemoteImages, bool blockTrackers);

/// The per-sender key: the address trimmed and lower-cased, reduced to the text between the last
/// "<" and the last ">" when the "<" stands first. "Ann <A@B.org>" and " a@b.org " give the same
/// key.
std::string senderKey(std::string_view sender);

/// Whether url may be fetched: https only, no user information, no backslash, a port of at most
/// five digits, and a host that isLocalHost does not refuse. With allowLocalForTesting any http or
/// https authority passes (host and port unexamined). Malformed input gives false.
bool isFetchable(std::string_view url, bool allowLocalForTesting);

/// The form for an address already parsed by a URL parser: absoluteURL must pass the string form,
/// and (unless allowLocalForTesting) the parser's own reading of the host must exist and not be
/// local too, so that both readings agree that the host is public.
bool isFetchable(std::string_view absoluteURL, const std::optional<std::string>& parsedHost,
                 bool allowLocalForTesting);

/// True when host is local, private, reserved or unusable and must never be fetched: empty or
/// over 253 bytes, anything but lower-case ASCII letters, digits, "-" and ".", a single label, an
/// empty or over-long label, a reserved or malformed dotted IPv4 address, a numeric-looking last
/// label, or a name under one of the local names ("local", "lan", "home.arpa", ...).
bool isLocalHost(std::string_view host);

/// Whether a resolved raw address is public: 4 bytes IPv4 or 16 bytes IPv6 in network order. Only
/// 2000::/3 (minus 6to4, documentation and Teredo) and NAT64 of a public IPv4 address are public
/// for IPv6. Any other length is not public.
bool isPublicAddress(std::span<const std::uint8_t> address);

/// Whether a content type (parameters ignored, case ignored) is one of the eight image types that
/// may be shown.
bool isAllowedImageType(std::string_view contentType);

/// Whether the IPv4 address with these octets lies in a reserved range. Needs at least three
/// octets (callers pass four; the fourth is never examined); fewer give true.
bool isReservedIPv4(std::span<const int> octets);

} // namespace RemoteContentPolicy
} // namespace zarodido
