#pragma once

// How a new password of an account fared when the app handed it to the engine: the server's check
// and the keyring's store are two steps, and each failure is told as what it was.

#include <string>

namespace brisvane {

struct PasswordAnswer {
  enum class Kind {
    /// The server accepted it and the engine keeps it.
    accepted,
    /// The server refused it.
    refused,
    /// The server accepted it, but the keyring would not store it: nothing changed.
    notStored,
    /// The server could not check it (offline, unreachable, an untrusted certificate).
    notChecked,
  };
  Kind kind = Kind::accepted;
  /// The sentence for the user: what happened, in the account sheet's words.
  std::string sentence;
};

} // namespace brisvane
