#pragma once

// The notices that stand beside a message in the reader, with the operations behind their buttons:
// the one-time-code banner (copy through OTPClipboard), the delivery-failure banner (a prefilled
// resend, and the jump between a sent original and the report about it), the delivery-problem chip
// of list rows, and the read-receipt prompt (sent or ignored only when the user presses a button;
// the request is cleared locally only after the engine answered). Main thread only.

#include "Contracts/BounceReport.h"
#include "Contracts/Email.h"
#include "Shell/ComposeRequest.h"

#include <QFrame>
#include <QWidget>

#include <optional>
#include <string>

class QPushButton;

namespace brisvane {

class AppStore;

struct BounceActions {
  /// The compose request that resends the message: recipients of the report, the original's
  /// subject and body when the app holds it (else the report's quoted ones), from the account.
  static ComposeRequest resendRequest(AppStore& store, const zarodido::Email& email, const zarodido::BounceReport& report);
  /// Opens the linked message when it is held; otherwise switches to the box and searches.
  static void openBounceLink(AppStore& store, int64_t id, const std::string& folder,
                             const std::optional<std::string>& subject);
};

struct ReadReceiptActions {
  /// Whether the reader offers the request: present, the setting not "never", and the folder none
  /// of "sent", "drafts", "junk", "trash".
  static bool offers(const zarodido::Email& email, const std::string& setting);
  /// Sends or ignores through the engine; on success clears the request in the list and the
  /// detail cache (a send shows "Read receipt sent"); a failed send shows its sentence and keeps
  /// the request. Nothing without an engine, in the demo, or without the engine's extra
  /// operations. `done` runs afterwards on the main thread, whatever the outcome.
  static void answer(AppStore& store, const zarodido::Email& email, bool send, std::function<void()> done = {});
  /// The sender text of the prompt: at most 1,000 characters, then "…".
  static std::string senderText(const std::string& from);
};

class OTPBanner final : public QFrame {
  Q_OBJECT
public:
  OTPBanner(AppStore& store, const std::string& code, QWidget* parent = nullptr);
};

class BounceBanner final : public QFrame {
  Q_OBJECT
public:
  BounceBanner(AppStore& store, const zarodido::Email& email, const zarodido::BounceReport& report,
               QWidget* parent = nullptr);
};

class ReadReceiptNotice final : public QFrame {
  Q_OBJECT
public:
  ReadReceiptNotice(AppStore& store, const zarodido::Email& email, QWidget* parent = nullptr);
  bool busy() const { return busy_; }

private:
  void answer(bool send);
  AppStore& store_;
  zarodido::Email email_;
  bool busy_ = false;
  QPushButton* ignore_ = nullptr;
  QPushButton* send_ = nullptr;
  QWidget* progress_ = nullptr;
};

/// The small delivery-problem mark of a list row: "Not delivered", "Delayed", or, for a received
/// message that only looks like a bounce, "Delivery problem"; nothing otherwise.
class BounceRowChip final : public QWidget {
  Q_OBJECT
public:
  explicit BounceRowChip(const zarodido::Email& email, QWidget* parent = nullptr);
  /// The text the chip shows, or none.
  static std::optional<std::string> text(const zarodido::Email& email);
};

/// The copy-code chip of a list row ("list.row.<id>.copyCode"), shown while the chips setting is on.
class OTPChip final : public QWidget {
  Q_OBJECT
public:
  OTPChip(AppStore& store, const std::string& code, std::optional<int64_t> rowID, QWidget* parent = nullptr);
  /// The chip for a row, or none (setting off, or no code).
  static OTPChip* forRow(AppStore& store, const zarodido::Email& email, QWidget* parent);
};

} // namespace brisvane
