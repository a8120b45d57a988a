#pragma once

// The unsubscribe controls. UnsubscribeButton: "Unsubscribe" for a message that offers a method
// (disabled while its sender's request runs), the "Unsubscribed" mark once the sender is recorded
// for the account, nothing otherwise. UnsubscribeBar: the reader's bar for the open message (the
// sender, the button, the link-only note) with a banner for the run in progress or just finished
// and its follow-ups (clean up, confirm the manual step, dismiss). Both redraw from the
// controller's store and phases whenever it announces a change. UnsubscribeConfirm opens each
// draft the controller publishes in one compose window. Strings from mail are plain text.
// Main thread only.

#include "Contracts/Email.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace brisvane {

class AppStore;
class UnsubscribeController;

class UnsubscribeButton final : public QWidget {
  Q_OBJECT
public:
  UnsubscribeButton(AppStore& model, UnsubscribeController& controller, zarodido::Email email, bool compact,
                    QWidget* parent = nullptr);
  /// The help text of the method's button ("Unsubscribe from this sender", ...).
  static QString helpText(const zarodido::UnsubscribeMethod& method);

private:
  void rebuild();

  QPointer<AppStore> model_;
  UnsubscribeController& controller_;
  zarodido::Email email_;
  bool compact_;
};

class UnsubscribeBar final : public QWidget {
  Q_OBJECT
public:
  UnsubscribeBar(AppStore& model, UnsubscribeController& controller, zarodido::Email email, QWidget* parent = nullptr);

  /// The bar for the reader's open message, or none when the app has no controller or the
  /// message neither offers a method nor comes from a recorded sender.
  static UnsubscribeBar* forReader(AppStore& model, const zarodido::Email& email, QWidget* parent);

private:
  void rebuild();
  QWidget* banner(const QString& message, const std::vector<std::pair<QString, std::function<void()>>>& actions);

  QPointer<AppStore> model_;
  UnsubscribeController& controller_;
  zarodido::Email email_;
  QVBoxLayout* column_ = nullptr;
};

struct UnsubscribeConfirm {
  /// Opens every draft the controller publishes from now on in a compose window, once.
  static void attach(UnsubscribeController& controller);
};

} // namespace brisvane
