#pragma once

#include "Contracts/MailError.h"

#include <ostream>
#include <utility>
#include <variant>

namespace zarodido {

/// The state of one account as the user sees it.
class AccountStatus {
public:
  /// The account's last connection or sync failed with this error.
  struct Error {
    MailError error;
    friend bool operator==(const Error&, const Error&) = default;
  };
  /// Nothing is running for the account.
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  /// A sync pass is running.
  struct Syncing {
    friend bool operator==(const Syncing&, const Syncing&) = default;
  };
  /// The server refused the stored credentials; sync requests fail at once until the user signs
  /// in again.
  struct NeedsReauth {
    friend bool operator==(const NeedsReauth&, const NeedsReauth&) = default;
  };
  /// The machine has no usable network.
  struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
  };

  enum class Case { error, idle, syncing, needsReauth, offline };
  using Payload = std::variant<Error, Idle, Syncing, NeedsReauth, Offline>;

  static AccountStatus error(MailError error) { return AccountStatus(Error{std::move(error)}); }
  static AccountStatus idle() { return AccountStatus(Idle{}); }
  static AccountStatus syncing() { return AccountStatus(Syncing{}); }
  static AccountStatus needsReauth() { return AccountStatus(NeedsReauth{}); }
  static AccountStatus offline() { return AccountStatus(Offline{}); }

  /// idle; exists so that records holding a status can be default-constructed.
  AccountStatus() : payload_(Idle{}) {}

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the status is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;

private:
  explicit AccountStatus(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// The case name, and for error the error's sentence: "error(<sentence>)".
std::ostream& operator<<(std::ostream& out, const AccountStatus& status);

} // namespace zarodido
