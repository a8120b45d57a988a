#pragma once

// The Tickets screen: the bookings the tickets model found, split into "Coming Up", "Recent
// Bookings" (undated, last 60 days) and "Past" (the latest 30), each drawn as a ticket stub with
// the date left of a dashed perforation. A click opens the message; the context menu opens it,
// copies the booking reference or drops a wrong find ("Not a Ticket"); the reference chip copies
// the reference. The model is refreshed when the screen shows, when the number of loaded rows
// changes, and after a scan that ended with a refresh waiting; the day texts follow a clock that
// moves every 60 s on the app's main clock. Strings from mail are plain text. Main thread only.

#include <QAbstractButton>
#include <QPainterPath>
#include <QWidget>

// After the Qt headers: moc cannot read the standard library's <concepts> when it meets it first.
#include "Desktop/Ticket.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class TicketsModel;

/// The copyable booking reference of a row.
class ReferenceChip final : public QAbstractButton {
  Q_OBJECT
public:
  ReferenceChip(AppStore& store, std::string reference, QWidget* parent = nullptr);
  /// "Copy booking reference " and the reference's characters separated by single spaces.
  static QString spokenLabel(const std::string& reference);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

private:
  AppStore& store_;
  std::string reference_;
  bool hovering_ = false;
};

/// One booking, a ticket stub that takes clicks only within its outline (not in the notches).
class TicketRow final : public QWidget {
  Q_OBJECT
public:
  /// Where the perforation stands from the row's leading edge: 18 + 98 + 12.
  static constexpr double tear = 128;
  TicketRow(AppStore& store, TicketsModel& model, zarodido::ListedTicket listed, zarodido::Date now, QWidget* parent = nullptr);
  const zarodido::ListedTicket& listed() const { return listed_; }
  /// The spoken sentence: kind word, ", cancelled", ". " title ". " when ". " facts.
  static QString spokenLabel(const zarodido::Ticket& ticket, const QString& when);
  /// The stub's outline in a rectangle: a 7 pt rounded rectangle minus two 16 pt circles centred
  /// on the top and bottom edges at `tear` from the leading edge.
  static QPainterPath outline(const QRectF& rect, double tearAt);
  /// The context menu's actions, in order ("" for the divider).
  QStringList menuTitles() const;
  void runMenu(const QString& title);

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

private:
  void open();

  AppStore& store_;
  TicketsModel& model_;
  zarodido::ListedTicket listed_;
  bool hovering_ = false;
};

class TicketsView final : public QWidget {
  Q_OBJECT
public:
  /// `now` is the wall clock (tests pass their own); the 60 s steps run on the store's main clock.
  TicketsView(AppStore& store, TicketsModel& model, QWidget* parent = nullptr,
              std::function<zarodido::Date()> now = zarodido::Date::now);
  ~TicketsView() override;

protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  void rebuild();
  void modelChanged();
  void tick();
  QWidget* section(const QString& title, const std::vector<zarodido::ListedTicket>& rows, const QString& footer);

  AppStore& store_;
  TicketsModel& model_;
  std::function<zarodido::Date()> clockNow_;
  zarodido::Date now_;
  std::size_t seenRows_ = 0;
  bool wasScanning_ = false;
  /// The pending 60 s step on the main clock (0: none).
  uint64_t timer_ = 0;
  QProgressBar* progress_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

} // namespace brisvane
