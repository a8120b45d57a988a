#pragma once

// Which identities an account offers as From addresses, which one a reply goes out from, and how
// an outgoing message's From and Sender are set for an identity.

#include "Contracts/MailAddress.h"
#include "Contracts/OutgoingMessage.h"
#include "Desktop/SendAlias.h"
#include "Desktop/SendIdentity.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Static, pure, any thread; only validate throws.
struct SendAliasResolver {
  SendAliasResolver() = delete;

  /// The primary identity (the account's name and address, empty signature), then each alias
  /// with a valid address not offered yet (compared lower-cased), under its own name or, when
  /// that is empty, the account's name, with its signature.
  static std::vector<SendIdentity> identities(const std::optional<std::string>& accountName,
                                              const std::string& accountEmail,
                                              const std::vector<SendAlias>& aliases);

  /// A trimmed address of at most 254 characters, printable ASCII only (no blank, tab, control
  /// or non-ASCII character), without "<" or ">", with exactly one "@" after a non-empty local
  /// part and a domain that holds a "." but neither begins nor ends with one.
  static bool isValidAddress(std::string_view address);

  /// Throws AliasValidationError invalidAddress for an invalid address, duplicate when it equals
  /// the account's address or another alias's (a different id) ignoring case.
  static void validate(const SendAlias& alias, const std::string& accountEmail,
                       const std::vector<SendAlias>& existing);

  /// The identity of the first recipient (then cc) that is one of the user's, compared by bare
  /// address ignoring case; the first listed identity wins among equal addresses. Nothing when no
  /// recipient is the user's.
  static std::optional<SendIdentity> replyIdentity(const std::vector<std::string>& recipients,
                                                   const std::vector<std::string>& cc,
                                                   const std::vector<SendIdentity>& identities);

  /// The address of "Name <address>" (what lies between the last "<" and the last ">"), or the
  /// text itself, trimmed and lower-cased.
  static std::string bareAddress(std::string_view text);

  /// Sets the message's From to the identity; its Sender to the account's address (no name) when
  /// sending as another address without the alias envelope allowed, else clears it. Nothing else
  /// changes.
  static void apply(const SendIdentity& identity, const MailAddress& accountAddress,
                    bool aliasEnvelopeAllowed, OutgoingMessage& message);
};

/// Static, pure, any thread.
struct SignatureResolver {
  SignatureResolver() = delete;

  /// The alias signature when present and not blank, else the account's when present and not
  /// blank, else the global one (even blank). The chosen text comes back unchanged.
  static std::string resolve(const std::optional<std::string>& alias,
                             const std::optional<std::string>& account, const std::string& global);
};

} // namespace zarodido
