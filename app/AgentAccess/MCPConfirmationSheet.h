#pragma once

// Where the user answers an agent's request: MCPConfirmationSheet shows the head of the
// confirmation queue over the main window (title, subtitle, the rows — From, To, Cc, Bcc, Subject,
// attachments —, the whole text in a scrolling box, the mail the session has read), counts down to
// its deadline and reports Send/Allow (confirmed) or Cancel/Escape (declined) to the queue.
// Return does not confirm. However long the request and the mail it lists, the sheet is never
// taller than the screen: the title stays on top and the countdown, Cancel and Send/Allow at the
// bottom, and what lies between scrolls. It cannot be dismissed otherwise: it closes when its item leaves the
// queue. MCPConfirmationModifier keeps one sheet for the current head, and on every arrival
// raises the main window and posts a desktop notification (a window manager may refuse to bring
// the window forward; the app's desktop notifications, Triage/DesktopNotifications). Strings from agents and mail are plain text. GUI thread only.

#include "MCPKit/MCPSendConfirming.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;

namespace brisvane {

class MainClock;
class DesktopNotifications;
class MCPConfirmationCenter;
class MCPPendingSend;

class MCPConfirmationSheet final : public QDialog {
  Q_OBJECT
public:
  using Decision = std::function<void(mcpkit::MCPConfirmOutcome)>;

  MCPConfirmationSheet(std::shared_ptr<MCPPendingSend> pending, MainClock& clock, Decision onDecision,
                       QWidget* parent = nullptr);
  ~MCPConfirmationSheet() override;

  const QUuid& itemID() const { return itemID_; }
  /// "Cancels automatically in Ns": whole seconds to the deadline, truncated, never below 0.
  QString countdownText() const;
  /// Redraws the countdown (the sheet's once-a-second tick calls it).
  void tick();

protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void scheduleTick();
  void fitHeight(QWidget* title, QLayout* buttons);
  std::shared_ptr<MCPPendingSend> pending_;
  MainClock& clock_;
  Decision onDecision_;
  QUuid itemID_;
  QLabel* countdown_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::optional<uint64_t> tickTimer_;
  bool closing_ = false;
  friend class MCPConfirmationModifier;
};

/// Shows the sheet of the queue's head over `window`.
class MCPConfirmationModifier final : public QObject {
  Q_OBJECT
public:
  MCPConfirmationModifier(MCPConfirmationCenter& center, QWidget* window,
                          std::shared_ptr<DesktopNotifications> notifications);
  ~MCPConfirmationModifier() override;

  /// The sheet shown now, or none.
  MCPConfirmationSheet* sheet() const { return sheet_; }
  /// Opens (or brings back) the main window when none shows; the app sets it.
  std::function<void()> openMainWindow;

private:
  void headChanged();
  void arrived(const MCPPendingSend& item);
  MCPConfirmationCenter& center_;
  QPointer<QWidget> window_;
  std::shared_ptr<DesktopNotifications> notifications_;
  QPointer<MCPConfirmationSheet> sheet_;
};

} // namespace brisvane
