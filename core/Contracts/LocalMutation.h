#pragma once

// A local change to stored messages that the store applies together with the outbox items that
// carry it to the server, and the outcome of doing both in one transaction.

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/OutboxItem.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

class LocalMutation {
public:
  /// Add, remove or replace flags on the messages.
  struct Flags {
    std::vector<MessageID> ids;
    FlagOperation operation;
    MessageFlags flags;
    friend bool operator==(const Flags&, const Flags&) = default;
  };
  /// Move the messages to the folder locally (local state pendingMove).
  struct Relocate {
    std::vector<MessageID> ids;
    FolderID to;
    friend bool operator==(const Relocate&, const Relocate&) = default;
  };
  /// Mark the messages as pending deletion.
  struct MarkPendingDelete {
    std::vector<MessageID> ids;
    friend bool operator==(const MarkPendingDelete&, const MarkPendingDelete&) = default;
  };

  enum class Case { flags, relocate, markPendingDelete };
  using Payload = std::variant<Flags, Relocate, MarkPendingDelete>;

  static LocalMutation flags(std::vector<MessageID> ids, FlagOperation operation,
                             MessageFlags flags) {
    return LocalMutation(Flags{std::move(ids), operation, std::move(flags)});
  }
  static LocalMutation relocate(std::vector<MessageID> ids, FolderID to) {
    return LocalMutation(Relocate{std::move(ids), to});
  }
  static LocalMutation markPendingDelete(std::vector<MessageID> ids) {
    return LocalMutation(MarkPendingDelete{std::move(ids)});
  }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the mutation is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const LocalMutation&, const LocalMutation&) = default;

private:
  explicit LocalMutation(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

struct LocalMutationOutcome {
  /// The messages the local change changed, in the order given.
  std::vector<MessageID> changedIDs;
  /// One entry per queued operation, in the order given: the item now carrying it, or none where
  /// queueing cancelled a pending item or changed nothing.
  std::vector<std::optional<OutboxItem>> items;

  friend bool operator==(const LocalMutationOutcome&, const LocalMutationOutcome&) = default;
};

} // namespace zarodido
