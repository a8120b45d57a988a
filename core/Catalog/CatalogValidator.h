#pragma once

// The rules a provider catalog must meet before the system uses it. validate() never stops at the
// first problem: it applies every rule to every provider and returns all problems as short
// English sentences, in a fixed order. Messages about a provider start with "provider <key>",
// about a region with "provider <key> region <id>", about a server with either prefix followed
// by " imap" or " smtp". All functions are pure and thread-safe.

#include "Catalog/ProviderCatalog.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class CatalogValidator {
public:
  using Table = std::set<std::string, std::less<>>;

  /// "oauth", "app", "password": a provider's `auth` and each method's `kind`.
  static const Table& authKinds();
  /// "SSL/TLS", "STARTTLS": each server's `security`, exact case.
  static const Table& securities();
  /// "email", "localPart", "custom": a provider's `username`.
  static const Table& usernameFormats();
  /// "sent", "drafts", "trash", "junk", "archive", "all": the keys of `quirks.folders`.
  static const Table& folderRoles();

  /// Every problem of catalog, in the order the rules are applied; empty when it is valid.
  static std::vector<std::string> validate(const ProviderCatalog& catalog);

  /// A host name in ASCII-compatible form: at most 253 characters, at least two dot-separated
  /// labels, each 1 to 63 characters of "a"-"z", "0"-"9" and "-", not starting or ending with
  /// "-". Upper case, "_", non-ASCII, a leading or trailing dot and ".." fail; a dotted IPv4
  /// address passes.
  static bool isHost(std::string_view text);

  /// A provider key or region id: 1 to 32 characters of "a"-"z", "0"-"9" and "-", not starting
  /// with "-".
  static bool isKey(std::string_view text);

  /// An absolute URL (RFC 3986) whose scheme is exactly "https" and whose host is not empty.
  static bool isHTTPS(std::string_view text);

  /// The 0 to 3 problems of one server, each starting with prefix: a bad host (an empty host is
  /// a problem only when hostOptional is false), a port outside 1...65535, an unknown security.
  static std::vector<std::string> server(const CatalogServer& server, std::string_view prefix,
                                         bool hostOptional);
};

} // namespace zarodido
