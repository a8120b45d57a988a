#pragma once

#include "Contracts/AccountDef.h"
#include "Contracts/Email.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The fixed demo mailbox of a made-up user (three accounts, fifteen messages) and two tables the
/// app uses beyond the demo: the display names of the standard boxes and canned summaries of the
/// first six demo messages. All addresses are at reserved ".example" domains. Every member may be
/// used from any thread.
struct Seed {
  Seed() = delete;

  /// The demo user's display name; the user's own name in demo mode.
  static constexpr std::string_view me = "Ewan Sorley";

  /// The three demo accounts: "personal", "work", "studio", in this order.
  static const std::vector<AccountDef>& accounts();

  /// Display name of each standard box key ("inbox" is "All Inboxes", "all" is "All Mail", ...).
  /// Keys it lacks are titled with the folder's own name. Built once, on first use.
  static const std::map<std::string, std::string>& boxNames();

  /// Canned summaries of the demo messages 1 to 6, keyed by Email id. Built once, on first use.
  static const std::map<int64_t, std::string>& summaries();

  /// The fifteen demo messages with ids 1 to 15, built anew on every call (so the random ids of
  /// attachments and thread entries differ between calls). Throws std::system_error only when the
  /// secure random source fails.
  static std::vector<Email> emails() { return build(); }

  /// Makes the demo messages: each with its fixed fields, its conversation (earlier entries, then
  /// the message itself) and its given unsubscribe method; every other field keeps the Email
  /// initialiser's value. Unsubscribe links written in a body are not looked for yet.
  static std::vector<Email> build();
};

} // namespace zarodido
