/*
 * Prints an event as its case name and the account it concerns. The name comes from kind(), which
 * casts the variant's index, so Case and Payload must list their alternatives in the same order.
 */
#include "Contracts/EngineEvent.h"

#include <string_view>

namespace zarodido {

namespace {
constexpr std::string_view engineEventCaseName(EngineEvent::Case kind) {
  switch (kind) {
  case EngineEvent::Case::newMail:
    return "newMail";
  case EngineEvent::Case::flagsChanged:
    return "flagsChanged";
  case EngineEvent::Case::messagesRemoved:
    return "messagesRemoved";
  case EngineEvent::Case::foldersChanged:
    return "foldersChanged";
  case EngineEvent::Case::sendResult:
    return "sendResult";
  case EngineEvent::Case::syncError:
    return "syncError";
  case EngineEvent::Case::accountChanged:
    return "accountChanged";
  case EngineEvent::Case::outboxChanged:
    return "outboxChanged";
  case EngineEvent::Case::searchRowsStored:
    return "searchRowsStored";
  }
  return "";
}

// Returns a reference into payload, valid only while that payload lives unchanged.
const AccountID& engineEventAccount(const EngineEvent::Payload& payload) {
  return std::visit(
      [](const auto& value) -> const AccountID& {
        using T = std::decay_t<decltype(value)>;
        // AccountChanged has no accountID of its own; the id sits in its summary's config. A new
        // alternative needs an accountID or a branch here.
        if constexpr (std::is_same_v<T, EngineEvent::AccountChanged>) {
          return value.summary.config.id;
        } else {
          return value.accountID;
        }
      },
      payload);
}
} // namespace

std::ostream& operator<<(std::ostream& out, const EngineEvent& event) {
  return out << engineEventCaseName(event.kind()) << "(" << engineEventAccount(event.payload())
             << ")";
}

} // namespace zarodido
