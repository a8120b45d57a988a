#pragma once

// Which provider REST API stands in for an account's IMAP and SMTP servers, and how a server host
// or an account is classified into one.

#include "Contracts/Credentials.h"

#include <array>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

enum class APIAdapterKind { gmail, graph };

/// Every kind, in declaration order.
inline constexpr std::array<APIAdapterKind, 2> allAPIAdapterKinds = {APIAdapterKind::gmail,
                                                                     APIAdapterKind::graph};

/// "gmail", "graph".
std::string_view toString(APIAdapterKind kind);
/// Exactly "gmail" or "graph" (case-sensitive); anything else gives no value.
template <> std::optional<APIAdapterKind> fromString<APIAdapterKind>(std::string_view text);
std::ostream& operator<<(std::ostream& out, APIAdapterKind kind);

/// The kind whose providers publish this IMAP or SMTP host name: the host lower-cased, every "."
/// stripped from both ends, then looked up exactly in the Gmail hosts (imap and smtp under both of
/// its mail domains) and then the Microsoft hosts (the 365 IMAP and SMTP hosts, the consumer
/// service's IMAP and SMTP hosts, and the alternate 365 IMAP host). No suffix or wildcard
/// matching: a sub-domain of a listed host is not classified. Never fails.
std::optional<APIAdapterKind> apiAdapterKindForHost(std::string_view host);

/// The kind for an account that signs in with these credentials at the provider of this catalog
/// key: nothing for password and app-password credentials; for OAuth, "gmail" gives gmail and
/// "outlook", "microsoft" and "office365" (any letter case) give graph, each only when `enabled`
/// holds it. Never fails.
std::optional<APIAdapterKind> apiAdapterKindForAccount(std::string_view providerKey,
                                                       const Credentials& credentials,
                                                       const std::set<APIAdapterKind>& enabled);

} // namespace zarodido
