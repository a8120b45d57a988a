#pragma once

// The small controls a message row carries that belong to other areas of the app: the
// unsubscribe control (shown while the pointer is over the row, or always for a sender already
// unsubscribed), the one-time-code chip and the delivery-report chip. Those areas fill in the
// functions; an absent function shows nothing. Main thread only.

#include "Contracts/Email.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

struct RowChips {
  struct Chip {
    std::string text;
    std::string symbol;
    /// "error", "warn" or "" (the text colour).
    std::string tone;
    std::string help;
    /// The chip's identifier.
    std::string axID;
  };
  /// Whether the user unsubscribed from the message's sender in its account.
  std::function<bool(const zarodido::Email&)> unsubscribed;
  /// The unsubscribe control for a message that offers one ("Unsubscribe" or "Unsubscribed").
  std::function<std::optional<Chip>(const zarodido::Email&, bool unsubscribed)> unsubscribe;
  std::function<void(const zarodido::Email&)> startUnsubscribe;
  /// The one-time code chip, when the setting is on and the message has a code.
  std::function<std::optional<Chip>(const zarodido::Email&)> oneTimeCode;
  std::function<void(const zarodido::Email&)> copyOneTimeCode;
  /// "Not delivered", "Delayed" or "Delivery problem".
  std::function<std::optional<Chip>(const zarodido::Email&)> bounce;
  /// The workflow labels of a message (the first three are drawn as pills).
  std::function<std::vector<std::string>(int64_t emailID)> workflowLabels;

  /// Reopens a draft in a compose window (a double click on a row of "drafts").
  std::function<void(const zarodido::Email&)> openDraft;
  /// The sender's picture for the avatar, when the user allows them and one is known.
  std::function<std::optional<QImage>(const zarodido::Email&)> senderPicture;

  static RowChips& shared();
};

/// Says that an answer of the row chips changed while the rows themselves did not, so that the
/// message-list models repaint the rows concerned (the rows hold copies of the messages and see
/// no change of their own). The area that fills in the function emits it.
class RowChipsNotice final : public QObject {
  Q_OBJECT
public:
  static RowChipsNotice& shared();

Q_SIGNALS:
  /// The record of unsubscribed senders changed: `RowChips::unsubscribed` may answer otherwise.
  void unsubscribedChanged();
  /// The chips of the message of this id may answer otherwise (a one-time code found later).
  void rowChanged(int64_t emailID);
};

} // namespace brisvane
