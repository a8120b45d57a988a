/*
 * Builds a settings pane whose switches read and write a SettingsStore and whose last card lists
 * recent log entries. The constructor turns small tables of title, hint, getter and setter into
 * cards, and keeps each getter beside its button so that a change in the store can set the buttons
 * again without writing back. The log takes another path: its signal runs refreshActivity, which
 * throws the lines away and makes them anew from the entries. Both stores are held by reference,
 * so they must outlive the pane.
 */
#include "Reader/TrackingSettingsView.h"

#include "Body/ActivityLog.h"
#include "Body/RemoteContentSettingsCard.h"
#include "Body/SettingsCard.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "Reader/OTPSettingsCard.h"
#include "Shell/SettingsStore.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace brisvane {
using namespace zarodido;

namespace {

// The identifier follows the visible title, so rewording a switch also changes the name it is
// found by.
QString toggleID(const QString& title) { return "settings.toggle." + AX::slug(title); }

// Seconds since the system clock's epoch, fractions kept. elapsed subtracts entry dates from this,
// so they have to use the same clock and unit.
double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

TrackingSettingsView::TrackingSettingsView(SettingsStore& settings, RemoteContentStore& remote, ActivityLog& log,
                                           QWidget* parent)
    : QWidget(parent), settings_(settings), log_(log) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(16);

  // One row of a card. `read` gives the first state and is called again after a settings change,
  // so what it captures must last as long as the pane; `write` gets the new state.
  struct Switch {
    QString title;
    QString hint;
    std::function<bool()> read;
    std::function<void(bool)> write;
  };
  // Filled by `card` below and copied into the settings handler, since this vector ends with the
  // constructor.
  std::vector<std::pair<QAbstractButton*, std::function<bool()>>> bound;
  auto card = [&](const QString& title, const std::vector<Switch>& switches, bool dividerAfterLast) {
    auto* box = new SettingsCard(title, this);
    for (std::size_t i = 0; i < switches.size(); ++i) {
      const Switch& row = switches[i];
      bound.emplace_back(box->addSwitch(row.title, row.hint, toggleID(row.title), row.read(), row.write), row.read);
      // Dividers go between rows: four switches get three, a single switch gets none unless
      // dividerAfterLast asks for one.
      if (i + 1 < switches.size() || dividerAfterLast) box->addDivider();
    }
    column->addWidget(box);
    return box;
  };
  SettingsStore* s = &settings_;
  // The first switch shows the stored value turned round: remoteImages() false reads as on, and
  // switching on writes false. Getter and setter must both keep the negation, or the switch would
  // jump back at the next settings change.
  card("Remote content",
       {{"Block remote images", "Images load only when you choose, so senders can't tell you opened a message.",
         [s] { return !s->remoteImages(); }, [s](bool on) { s->setRemoteImages(!on); }},
        {"Block tracking pixels", "Remove hidden one-pixel images and known tracker domains.",
         [s] { return s->blockTrackers(); }, [s](bool on) { s->setBlockTrackers(on); }},
        {"Show sender photos and brand logos",
         "Gravatar pictures and the logos brands publish for their mail (BIMI). A picture is looked up only for "
         "senders whose mail passed their domain's checks, never for mail in Junk, and only while remote images are "
         "allowed.",
         [s] { return s->showSenderPhotos(); }, [s](bool on) { s->setShowSenderPhotos(on); }},
        {"Use photos from Contacts",
         "Shows the photo you saved for a person in Contacts. Read on this computer only; nothing is sent anywhere.",
         [s] { return s->contactPhotos(); }, [s](bool on) { s->setContactPhotos(on); }}},
       false);
  card("Links",
       {{"Remove tracking from links", "Strip utm_ and click-ID parameters before opening a link.",
         [s] { return s->stripLinkTracking(); }, [s](bool on) { s->setStripLinkTracking(on); }}},
       false);
  card("Read receipts",
       {{"Ask for read receipts",
         "New messages ask recipients to confirm they opened them. Their mail app decides whether to send one. You "
         "can change this for each message.",
         [s] { return s->requestReadReceipts(); }, [s](bool on) { s->setRequestReadReceipts(on); }}},
       false);
  column->addWidget(new RemoteContentSettingsCard(remote, this));
  column->addWidget(new OTPSettingsCard(settings_, this));
  auto* activity = card("Activity",
                        {{"Keep an activity log", "Recent mailbox, AI and agent actions, stored only on this computer.",
                          [s] { return s->activityLogEnabled(); }, [s](bool on) { s->setActivityLogEnabled(on); }}},
                        true);
  activity->addDivider();
  // The lines have a container and layout of their own, so a rebuild can empty that layout without
  // touching the card's switch.
  lines_ = new QWidget(activity);
  linesLayout_ = new QVBoxLayout(lines_);
  linesLayout_->setContentsMargins(0, 0, 0, 0);
  linesLayout_->setSpacing(0);
  activity->body()->addWidget(lines_);
  column->addStretch(1);

  connect(&settings_, &SettingsStore::changed, this, [bound](const QString&) {
    for (const auto& [button, read] : bound) {
      // setChecked emits toggled when the state differs. It is blocked so that a value just read
      // from the store is not taken for a click and written again.
      const QSignalBlocker quiet(button);
      button->setChecked(read());
    }
  });
  connect(&log_, &ActivityLog::changed, this, &TrackingSettingsView::refreshActivity);
  refreshActivity();
}

QString TrackingSettingsView::elapsed(double then, double now) {
  // Rounded down to whole seconds and held at zero, so an entry dated after `now` (a clock set
  // back) reads "0 sec. ago". Larger units are cut off too: 200 s give "3 min. ago", 7199 s "1 hr.
  // ago", 86400 s "1 day ago".
  const auto seconds = static_cast<long long>(std::max(0.0, std::floor(now - then)));
  if (seconds < 60) return QString::number(seconds) + " sec. ago";
  if (seconds < 3600) return QString::number(seconds / 60) + " min. ago";
  if (seconds < 86400) return QString::number(seconds / 3600) + " hr. ago";
  const long long days = seconds / 86400;
  return QString::number(days) + (days == 1 ? " day ago" : " days ago");
}

void TrackingSettingsView::refreshActivity() {
  // takeAt hands over the layout item, but the widget stays a child of lines_, so each is dealt
  // with separately. The widget leaves the pane at once, while its deletion waits for the event
  // loop so that a handler of it still running can return first.
  while (QLayoutItem* item = linesLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  const auto& entries = log_.entries();
  if (entries.empty()) {
    auto* none = textLabel("No recent activity.", lines_, 13, DSFontWeight::regular, DS::text3);
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(22, 22, 22, 22);
    linesLayout_->addWidget(none);
    return;
  }
  // Read once, so that the ages of all lines are measured from the same moment.
  const double now = wallNow();
  for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(shownLines); ++i) {
    const ActivityEntry& entry = entries[i];
    auto* line = new QWidget(lines_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(18, 7, 18, 7);
    row->setSpacing(10);
    auto* badge = textLabel(QString::fromStdString(entry.source), line, 11.5, DSFontWeight::medium, DS::teal);
    badge->setStyleSheet(QString("color: %1; background: %2; border-radius: 8px; padding: 2px 8px;")
                             .arg(css(DS::teal), css(DS::tint)));
    row->addWidget(badge);
    // The stretch gives the text the spare width and pushes the age to the right edge.
    row->addWidget(textLabel(QString::fromStdString(entry.text), line, 12.5, DSFontWeight::regular, DS::text), 1);
    row->addWidget(textLabel(elapsed(entry.date, now), line, 11.5, DSFontWeight::regular, DS::text3));
    line->setObjectName("settings.activity.line");
    linesLayout_->addWidget(line);
  }
  auto* clearLine = new QWidget(lines_);
  auto* row = new QHBoxLayout(clearLine);
  row->setContentsMargins(18, 10, 18, 10);
  row->addStretch(1);
  auto* clear = new QPushButton("Clear log", clearLine);
  clear->setFlat(true);
  clear->setCursor(Qt::PointingHandCursor);
  clear->setFont(Theme::font(12.5, DSFontWeight::medium));
  clear->setStyleSheet("QPushButton { color: " + css(DS::error) + "; border: none; background: transparent; }");
  ax(clear, "settings.button.clearLog", "Clear activity log");
  // Queued because clearing the log can bring refreshActivity, which takes this very button away;
  // the click has been fully handled by then.
  connect(clear, &QPushButton::clicked, this, [this] { log_.clear(); }, Qt::QueuedConnection);
  row->addWidget(clear);
  linesLayout_->addWidget(clearLine);
}

} // namespace brisvane
