/*
 * Turns the tickets model's bookings into widgets and sends clicks back to it. Data runs one way:
 * the view takes the model's items, groups them against one stored time and builds fresh rows,
 * each holding its own copy of its booking. User actions run the other way, from a row or its chip
 * to the model, the store or the clipboard, and the model's changed signal then leads to another
 * full rebuild. No row is updated in place, so a new time, a finished scan and a hidden booking
 * take the same path. The 60 s timer belongs to the visible screen: showing starts it, hiding or
 * destroying the view cancels it.
 */
#include "Triage/TicketsView.h"

#include "Kit/UTF8.h"
#include "Kit/MailText.h"
#include "Kit/Retire.h"
#include "Body/ViewText.h"
#include "Desktop/TicketExtractor.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Shell/AppControllers.h"
#include "Triage/TicketWhen.h"
#include "Triage/TicketsModel.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
namespace {

using zarodido::Date;
using zarodido::DSFontWeight;
using zarodido::ListedTicket;
using zarodido::Ticket;
using zarodido::TicketKind;
namespace DS = zarodido::DS;



// There is no default label, so a compiler that checks switches over enums can point out a kind
// added later. The last return serves only values outside the four cases.
const char* kindSymbol(TicketKind kind) {
  switch (kind) {
  case TicketKind::flight: return "airplane";
  case TicketKind::train: return "tram.fill";
  case TicketKind::bus: return "bus.fill";
  case TicketKind::event: return "ticket.fill";
  }
  return "ticket";
}

QString kindWord(TicketKind kind) {
  switch (kind) {
  case TicketKind::flight: return "Flight";
  case TicketKind::train: return "Train";
  case TicketKind::bus: return "Bus";
  case TicketKind::event: return "Event";
  }
  return "Event";
}

/// The row's day and time texts: "Cancelled" or "No date" in place of the day where they apply.
TicketWhen::Parts whenOf(const Ticket& ticket, Date now) {
  // Cancelled is tested first, so a cancelled booking shows that word whether or not it has a
  // start. Both early returns leave the time empty, which makes the row drop its time label and
  // use the smaller day font.
  if (ticket.cancelled) return {"Cancelled", std::nullopt};
  if (!ticket.start) return {"No date", std::nullopt};
  const auto calendar = zarodido::Calendar::current();
  return TicketWhen::parts(*ticket.start, now, calendar, calendar.locale());
}

// Absent parts leave no stray separator: with only seat 12A and passenger Ada the result is "Seat
// 12A · Ada". With none of the three the string is empty, and the row then makes no facts label at
// all.
QString facts(const Ticket& ticket) {
  QStringList parts;
  if (ticket.detail) parts << q(*ticket.detail);
  if (ticket.seat) parts << "Seat " + q(*ticket.seat);
  if (ticket.passenger) parts << q(*ticket.passenger);
  return parts.join(QString::fromUtf8(" \u00B7 "));
}

QLabel* serifLabel(const QString& text, QWidget* parent, double points, const zarodido::DSColor& color) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = Theme::font(points, DSFontWeight::medium);
  // The families are tried in order; the style hint matters only when none of them is installed.
  font.setFamilies({"Noto Serif", "DejaVu Serif", "serif"});
  font.setStyleHint(QFont::Serif);
  label->setFont(font);
  label->setStyleSheet("color: " + css(color) + "; background: transparent;");
  return label;
}

/// The dashed perforation between the date and the details.
class Perforation final : public QWidget {
public:
  explicit Perforation(QWidget* parent) : QWidget(parent) { setFixedWidth(2); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor ink = Theme::shared().color(DS::teal);
    ink.setAlphaF(0.35);
    QPen pen(ink, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dash lengths in pen widths, so dividing by the 1.5 pen width gives dashes of 4 and
    // gaps of 3 in widget units.
    pen.setDashPattern({4 / 1.5, 3 / 1.5});
    p.setPen(pen);
    const double x = width() / 2.0;
    // A widget 48 high gets a line from 8 to 40. Below a height of 16 the lower bound keeps the
    // end at 8, so the line has no length instead of running upwards.
    const double bottom = std::max(8.0, height() - 8.0);
    p.drawLine(QPointF(x, 8), QPointF(x, bottom));
  }
};

} // namespace

// ---- ReferenceChip ----

ReferenceChip::ReferenceChip(AppStore& store, std::string reference, QWidget* parent)
    : QAbstractButton(parent), store_(store), reference_(std::move(reference)) {
  setCursor(Qt::PointingHandCursor);
  setToolTip("Copy booking reference");
  setFixedHeight(22);
  ax(this, "tickets.reference." + q(reference_), spokenLabel(reference_));
  connect(this, &QAbstractButton::clicked, this, [this] { TicketClipboard::copy(reference_, store_); });
}

// Spaces between the characters make a screen reader spell the reference: "AB12" becomes "Copy
// booking reference A B 1 2". Going through UCS-4 keeps a character outside the basic plane whole,
// where a walk over QChars would cut it into two surrogates.
QString ReferenceChip::spokenLabel(const std::string& reference) {
  QStringList characters;
  for (const char32_t c : q(reference).toUcs4()) characters << QString::fromUcs4(&c, 1);
  return "Copy booking reference " + characters.join(' ');
}

QSize ReferenceChip::sizeHint() const {
  QFont font = Theme::font(11.5, DSFontWeight::semibold);
  // The 14 is 7 of padding at each end, the 10 is the icon and the 4 is the gap after it.
  // paintEvent uses the same numbers: text starts at 7 + 10 + 4 = 21 and is given width() - 28. A
  // reference 60 wide thus asks for 88 and gets 60 back to draw in, so change both places
  // together.
  return {QFontMetrics(font).horizontalAdvance(q(reference_)) + 14 + 10 + 4, 22};
}

void ReferenceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering_) {
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(DS::tint));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
  const QColor teal = Theme::shared().color(DS::teal);
  Icons::paint(p, "doc.on.doc", teal, QRectF(7, (height() - 10) / 2.0, 10, 10));
  QFont font = Theme::font(11.5, DSFontWeight::semibold);
  font.setStyleHint(QFont::Monospace);
  p.setFont(font);
  p.setPen(teal);
  p.drawText(QRect(21, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(q(reference_)));
}

void ReferenceChip::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void ReferenceChip::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

// ---- TicketRow ----

TicketRow::TicketRow(AppStore& store, TicketsModel& model, ListedTicket listed, Date now, QWidget* parent)
    : QWidget(parent), store_(store), model_(model), listed_(std::move(listed)) {
  // Bound to the member, because the constructor's parameter has already been moved from.
  const Ticket& ticket = listed_.ticket;
  // The texts are worked out once, for the time passed in. A row never refreshes them itself; the
  // view replaces the row when time moves on.
  const auto when = whenOf(ticket, now);
  setMinimumHeight(72);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 12, 14, 12);
  row->setSpacing(0);

  auto* dateColumn = new QWidget(this);
  // This width, the left margin and the spacing before the perforation add up to the constant
  // tear. Change one of them without the constant and the notches no longer line up with the
  // dashes.
  dateColumn->setFixedWidth(98);
  auto* dates = new QVBoxLayout(dateColumn);
  dates->setContentsMargins(0, 0, 0, 0);
  dates->setSpacing(1);
  auto* day = serifLabel(q(when.day), dateColumn, when.time ? 17 : 15, ticket.cancelled ? DS::error : DS::teal);
  day->setWordWrap(true);
  day->setObjectName("tickets.day");
  dates->addWidget(day);
  if (when.time) {
    auto* time = serifLabel(q(*when.time), dateColumn, 17, DS::teal);
    time->setObjectName("tickets.time");
    dates->addWidget(time);
  }
  row->addWidget(dateColumn);
  row->addSpacing(12);
  auto* rule = new Perforation(this);
  row->addWidget(rule);
  row->addSpacing(16);

  auto* details = new QVBoxLayout();
  details->setSpacing(2);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(5);
  auto* symbol = new QLabel(this);
  // A kind whose symbol the icon set lacks falls back to the plain ticket icon.
  const std::string name = Icons::has(kindSymbol(ticket.kind)) ? kindSymbol(ticket.kind) : "ticket";
  symbol->setPixmap(Icons::pixmap(name, Theme::shared().color(DS::text3), 11, devicePixelRatioF()));
  // The icon only decorates: the row's spoken label already begins with the kind.
  symbol->setAccessibleName("");
  titleRow->addWidget(symbol, 0, Qt::AlignTop);
  auto* title = textLabel(mailLine(ticket.title), this, 13.5, DSFontWeight::semibold, DS::text, true);
  title->setObjectName("tickets.title");
  if (ticket.cancelled) {
    QFont font = title->font();
    font.setStrikeOut(true);
    title->setFont(font);
  }
  titleRow->addWidget(title, 1);
  details->addLayout(titleRow);
  const QString factText = facts(ticket);
  if (!factText.isEmpty()) {
    auto* line = textLabel(factText, this, 12, DSFontWeight::regular, DS::text2);
    line->setObjectName("tickets.facts");
    details->addWidget(line);
  }
  row->addLayout(details, 1);
  row->addSpacing(8);
  if (ticket.reference) row->addWidget(new ReferenceChip(store_, *ticket.reference, this), 0, Qt::AlignVCenter);

  QString whenText;
  if (ticket.start) whenText = q(when.day) + (when.time ? ", " + q(*when.time) : QString());
  axContainer(this, "tickets.row." + q(listed_.id()), spokenLabel(ticket, whenText));
  setAccessibleDescription("Opens the message");
}

// For a flight titled "Oslo to Rome", when "Tomorrow, 09:40" and seat 12A, this gives "Flight.
// Oslo to Rome. Tomorrow, 09:40. Seat 12A".
QString TicketRow::spokenLabel(const Ticket& ticket, const QString& when) {
  return kindWord(ticket.kind) + (ticket.cancelled ? ", cancelled" : "") + ". " + mailLine(ticket.title) + ". " + when + ". " +
         facts(ticket);
}

// The mask, the painting and the click test all use this one path, so what is seen and what can be
// clicked agree.
QPainterPath TicketRow::outline(const QRectF& rect, double tearAt) {
  QPainterPath card;
  card.addRoundedRect(rect, 7, 7);
  QPainterPath notches;
  // In a rectangle less than 16 high the two circles overlap. Winding fill keeps the overlap part
  // of the cut, where the default odd-even rule would leave it out.
  notches.setFillRule(Qt::WindingFill);
  notches.addEllipse(QPointF(rect.left() + tearAt, rect.top()), 8, 8);
  notches.addEllipse(QPointF(rect.left() + tearAt, rect.bottom()), 8, 8);
  return card.subtracted(notches);
}

// The outline depends on the size, so the mask has to be made again on each resize. It is built
// from whole-number points and is coarser than the path, which is why mouseReleaseEvent tests the
// exact outline as well.
void TicketRow::resizeEvent(QResizeEvent*) {
  // Clicks land only inside the stub: not in the notches, not outside the rounded corners.
  setMask(QRegion(outline(QRectF(rect()), tear).toFillPolygon().toPolygon()));
}

void TicketRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = outline(QRectF(rect()), tear);
  p.fillPath(shape, Theme::shared().color(DS::tint));
  if (hovering_) p.fillPath(shape, Theme::shared().color(DS::hoverOverlay));
}

void TicketRow::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even if the pointer has left it by
  // then. Testing the position here means that a press dragged off the stub opens nothing.
  if (event->button() == Qt::LeftButton && outline(QRectF(rect()), tear).contains(event->position())) open();
}

void TicketRow::open() { TicketsModel::openFromTickets(store_, listed_.messageID); }

// These titles are also the commands: runMenu compares against the same strings, so a reworded
// title must change in both methods. Without a reference the list is "Open Message", "", "Not a
// Ticket".
QStringList TicketRow::menuTitles() const {
  QStringList titles{"Open Message"};
  if (listed_.ticket.reference) titles << "Copy Booking Reference";
  titles << "" << "Not a Ticket";
  return titles;
}

// A title that matches nothing is ignored. The reference is tested again because this method is
// public and can be called with the copy title for a booking that has none.
void TicketRow::runMenu(const QString& title) {
  if (title == "Open Message") open();
  else if (title == "Copy Booking Reference" && listed_.ticket.reference) TicketClipboard::copy(*listed_.ticket.reference, store_);
  else if (title == "Not a Ticket") model_.hide(listed_, store_);
}

void TicketRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  for (const QString& title : menuTitles()) {
    if (title.isEmpty()) menu.addSeparator();
    else menu.addAction(title);
  }
  // The row may be rebuilt by what the action does: copy what it needs first.
  if (QAction* chosen = menu.exec(event->globalPos())) runMenu(chosen->text());
}

void TicketRow::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void TicketRow::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

// ---- TicketsView ----

TicketsView::TicketsView(AppStore& store, TicketsModel& model, QWidget* parent, std::function<Date()> now)
    : QWidget(parent), store_(store), model_(model), clockNow_(std::move(now)), now_(clockNow_()) {
  // Without this attribute a QWidget subclass does not paint the background and border its style
  // sheet asks for.
  setAttribute(Qt::WA_StyledBackground);
  axContainer(this, "tickets.root", "Tickets");
  // The dot in the object name is escaped, since a bare dot would start a class selector.
  // Selecting by name also keeps the border off the child widgets.
  setStyleSheet("QWidget#tickets\\.root { background: " + css(DS::card) + "; border: 1px solid " + css(DS::cardBorder) +
                "; border-radius: 10px; }");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(18, 14, 18, 10);
  header->setSpacing(0);
  header->addWidget(textLabel("Tickets", this, 17, DSFontWeight::semibold, DS::text));
  header->addSpacing(4);
  progress_ = new QProgressBar(this);
  // Equal bounds of 0 turn the bar into a busy indicator, as a scan reports no percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(16, 6);
  progress_->setObjectName("tickets.scanning");
  header->addWidget(progress_);
  header->addStretch();
  auto* back = new QPushButton("Back to mail", this);
  back->setFlat(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setFont(Theme::font(12, DSFontWeight::medium));
  back->setStyleSheet("QPushButton { color: " + css(DS::text2) + "; background: transparent; border: none; }");
  ax(back, "tickets.back", "Back to mail");
  connect(back, &QPushButton::clicked, this, [this] { store_.screens().closeScreens(); });
  header->addWidget(back);
  root->addLayout(header);
  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAttribute(Qt::WA_StyledBackground);
  divider->setStyleSheet("background: " + css(DS::rowDivider) + ";");
  root->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("tickets.scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(holder);
  content_->setMaximumWidth(720);
  // The 1 : 100 : 1 stretch gives the content nearly all the width until it reaches its maximum of
  // 720; the rest is then shared by the two sides. A holder 1000 wide leaves 140 on each side.
  centre->addStretch(1);
  centre->addWidget(content_, 100);
  centre->addStretch(1);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(18, 18, 18, 18);
  column_->setSpacing(22);
  scroll->setWidget(holder);
  root->addWidget(scroll, 1);

  seenRows_ = store_.state().emails.size();
  connect(&model_, &TicketsModel::changed, this, &TicketsView::modelChanged);
  // Only a different number of rows leads to a refresh; a change that keeps the count is passed
  // over. While the view is hidden the count is left alone, because showEvent reads it again and
  // refreshes in any case.
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (!(fields & AppStore::Emails) || !isVisible()) return;
    if (store_.state().emails.size() == seenRows_) return;
    seenRows_ = store_.state().emails.size();
    model_.refresh(store_);
  });
  rebuild();
}

// The scheduled callback holds a bare this, so it must be cancelled before the view goes, also
// when the view is destroyed without having been hidden.
TicketsView::~TicketsView() {
  if (timer_) store_.clock().cancel(timer_);
}

// The time is read first because everything rebuilt below is grouped and worded against it. The
// test on timer_ keeps a repeated show from starting a second chain of ticks, of which only the
// newest id could be cancelled. The closing rebuild brings the day texts up to date even if the
// refresh signals nothing.
void TicketsView::showEvent(QShowEvent*) {
  now_ = clockNow_();
  seenRows_ = store_.state().emails.size();
  if (!timer_) timer_ = store_.clock().schedule(60, [this] { tick(); });
  model_.refresh(store_);
  rebuild();
}

void TicketsView::hideEvent(QHideEvent*) {
  if (timer_) store_.clock().cancel(timer_);
  timer_ = 0;
}

// Each step schedules the next and stores its new id, so hideEvent cancels the step that is really
// waiting. Only the time changes here; the model is not asked to look for mail.
void TicketsView::tick() {
  timer_ = store_.clock().schedule(60, [this] { tick(); });
  now_ = clockNow_();
  rebuild();
}

void TicketsView::modelChanged() {
  const bool scanning = model_.scanning();
  // Acts on the step from scanning to idle, when a refresh that was put off can run. The flag is
  // lowered before refresh because that call can start a scan and signal back into this method;
  // the nested call must have the last word on wasScanning_. Returning keeps the outer call from
  // overwriting it with its older value.
  if (wasScanning_ && !scanning && model_.pending()) {
    wasScanning_ = false;
    model_.clearPending();
    model_.refresh(store_);
    return;
  }
  wasScanning_ = scanning;
  rebuild();
}

QWidget* TicketsView::section(const QString& title, const std::vector<ListedTicket>& rows, const QString& footer) {
  auto* box = new QWidget(content_);
  box->setObjectName("tickets.section." + AX::slug(title));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = textLabel(title, box, 12, DSFontWeight::semibold, DS::text3);
  heading->setContentsMargins(4, 0, 4, 0);
  column->addWidget(heading);
  auto* list = new QVBoxLayout();
  list->setSpacing(10);
  // The rows get the same time that rebuild grouped by, so a row's day text fits the section it
  // stands in.
  for (const ListedTicket& listed : rows) list->addWidget(new TicketRow(store_, model_, listed, now_, box));
  column->addLayout(list);
  if (!footer.isEmpty()) {
    auto* note = textLabel(footer, box, 11.5, DSFontWeight::regular, DS::text3, true);
    note->setContentsMargins(4, 0, 4, 0);
    column->addWidget(note);
  }
  return box;
}

void TicketsView::rebuild() {
  progress_->setVisible(model_.scanning());
  // A rebuild can start inside a row's own handler: "Not a Ticket" calls hide, the model signals,
  // and the row still running is among those removed. That is why widgets go through retireWidget
  // and not a plain delete. takeAt gives up ownership of the layout item, which is deleted
  // separately; the trailing stretch is an item without a widget.
  while (auto* item = column_->takeAt(0)) {
    if (auto* w = item->widget()) retireWidget(w);
    delete item;
  }
  const auto groups = zarodido::TicketExtractor::group(model_.items(), now_);
  // The test is on the groups and not on the model's items, so bookings that the grouping leaves
  // out still lead to the empty message.
  if (groups.upcoming.empty() && groups.undated.empty() && groups.past.empty()) {
    auto* empty = new QWidget(content_);
    empty->setObjectName("tickets.empty");
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 70, 0, 0);
    column->setSpacing(6);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(Icons::pixmap("ticket", Theme::shared().color(DS::text3), 28, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol);
    auto* title = textLabel(model_.scanning() ? "Looking through your mail" : "No tickets yet", empty, 14,
                            DSFontWeight::semibold, DS::text);
    title->setObjectName("tickets.empty.title");
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* line = textLabel("Flights, trains, buses and event tickets from your mail show up here.", empty, 12.5,
                           DSFontWeight::regular, DS::text3, true);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    column_->addWidget(empty);
  }
  if (!groups.upcoming.empty()) column_->addWidget(section("Coming Up", groups.upcoming, {}));
  if (!groups.undated.empty())
    column_->addWidget(section("Recent Bookings", groups.undated,
                               QString::fromUtf8("The message didn\u2019t say when in a way Brisvane could read. Open it for the date.")));
  if (!groups.past.empty()) {
    // Keeps the first 30, which relies on the group being ordered latest first. The minimum guards
    // the end of the range: 12 past bookings give 12 rows, 45 give 30.
    const std::vector<ListedTicket> latest(groups.past.begin(), groups.past.begin() + std::min<std::size_t>(30, groups.past.size()));
    column_->addWidget(section("Past", latest, {}));
  }
  // Takes up the spare height so that the sections stay at the top. It is an item of the column
  // like the others and is removed by the next rebuild.
  column_->addStretch();
}

} // namespace brisvane
