#pragma once

// Per-account settings of sending, kept in the user defaults and keyed by the account's address
// in lower case: the account's send-from aliases ("settings.accounts.aliases." + address, a JSON
// array of SendAlias as text), its own signature ("settings.accounts.signature." + address, HTML)
// and whether aliases may be the envelope sender ("settings.accounts.aliasEnvelope." + address,
// only ever stored as true). Resolves the account that owns a From address and the signature that
// belongs to it. No state of its own; nothing throws (an unreadable alias list reads as empty).
// Main thread (the defaults are not thread-safe).

#include "Contracts/AccountDef.h"
#include "Contracts/ThreadMsg.h"
#include "Desktop/SendAlias.h"
#include "Desktop/SendIdentity.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

class Defaults;

struct AliasStore {
  static std::vector<zarodido::SendAlias> load(const Defaults& defaults, std::string_view address);
  /// An empty list removes the entry.
  static void save(Defaults& defaults, std::string_view address, const std::vector<zarodido::SendAlias>& aliases);
  /// Every account's aliases as one set (device sync): lower-cased address to its non-empty list.
  using AliasSet = std::map<std::string, std::vector<zarodido::SendAlias>>;
  static AliasSet all(const Defaults& defaults);
  /// Replaces the whole set: addresses it lacks lose their aliases; lists that are already stored
  /// as given are not written again.
  static void replaceAll(Defaults& defaults, const AliasSet& replacement);
  /// The account's send identities: its own first, then each alias with a valid, new address.
  static std::vector<zarodido::SendIdentity> identities(const Defaults& defaults, const zarodido::AccountDef& account);
  /// The first account (in the given order) one of whose identities has the address (any case).
  static std::optional<zarodido::AccountDef> owner(const Defaults& defaults, std::string_view address,
                                                   const std::vector<zarodido::AccountDef>& accounts);
  /// Whether the user sent the message: its sender is the user's (the engine said so, or the
  /// address is one of an account's identities, an alias included, in any case).
  static bool isUserMessage(const Defaults& defaults, const zarodido::ThreadMsg& message,
                            const std::vector<zarodido::AccountDef>& accounts);
  /// The From address of a reply to `answered`: the user's identity (any account's, an alias
  /// included) among the addresses that message was sent to, or, for a message the user sent, the
  /// identity it was sent from; else `fallback`.
  static std::string replyAddress(const Defaults& defaults, const zarodido::ThreadMsg& answered,
                                  const std::vector<zarodido::AccountDef>& accounts, const std::string& fallback);
  /// The account's own signature HTML, or "".
  static std::string accountSignature(const Defaults& defaults, std::string_view address);
  /// An empty HTML removes the entry.
  static void setAccountSignature(Defaults& defaults, std::string_view address, const std::string& html);
  /// The signature for a From address: the alias's own when not blank, else the owner account's
  /// when not blank, else the global one (also for an address no account owns). Untrimmed.
  static std::string signature(const Defaults& defaults, std::string_view from,
                               const std::vector<zarodido::AccountDef>& accounts, const std::string& global);
  static void setAliasEnvelopeAllowed(Defaults& defaults, std::string_view address, bool allowed);
  /// The stored flag; absent is false.
  static bool aliasEnvelopeAllowed(const Defaults& defaults, std::string_view address);
};

} // namespace brisvane
