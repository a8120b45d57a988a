/*
 * Formats contact dates and builds one page of a contact table out of widgets. The table does all
 * its work in the constructor: it lays out the header, asks the caller's callback for the rows of
 * the shown page and adds a pager if there is more than one page. A pager click only hands the
 * target index to the caller, so showing another page takes a new table. Row buttons keep just
 * their hover and selected flags and repaint when one is set.
 */
#include "Contacts/ContactDate.h"
#include "Contacts/ContactTable.h"

#include "Body/BodyWidgets.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Support/Time/Calendar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using zarodido::Date;
namespace DS = zarodido::DS;
using zarodido::DSFontWeight;

namespace {
const char* dash = "\u2014";

// A plain widget paints its palette's Window colour only with auto-fill on. The colour is read
// once here, so a rule keeps it until it is built again.
QWidget* rule(QWidget* parent, const zarodido::DSColor& color) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, Theme::shared().color(color));
  line->setPalette(palette);
  return line;
}
} // namespace

// The tests go from nearest to furthest and their order matters: on January 1, a date on December
// 31 gives "Yesterday" before the year test can turn it into a full date, while December 30 gets
// its year. Days are calendar days, not spans of 24 hours, so at 1 AM a message from 11 PM reads
// "Yesterday".
std::string ContactDate::shortText(std::optional<Date> date, Date now, const zarodido::Calendar& calendar) {
  if (!date) return dash;
  auto format = [&](const char* pattern) {
    return zarodido::DateFormatter(pattern, calendar.locale(), calendar.timeZone()).format(*date);
  };
  if (calendar.isDateInSameDay(*date, now)) return format("h:mm a");
  if (auto yesterday = calendar.adding(zarodido::CalendarUnit::day, -1, now);
      yesterday && calendar.isDateInSameDay(*date, *yesterday))
    return "Yesterday";
  if (calendar.components(*date).year == calendar.components(now).year) return format("MMM d");
  return format("MMM d, yyyy");
}

std::string ContactDate::longText(std::optional<Date> date, const zarodido::Calendar& calendar) {
  if (!date) return dash;
  return zarodido::DateFormatter("MMM d, yyyy", calendar.locale(), calendar.timeZone()).format(*date);
}

std::string ContactDate::shortText(std::optional<Date> date) {
  return shortText(date, Date::now(), zarodido::Calendar::current());
}
std::string ContactDate::longText(std::optional<Date> date) { return longText(date, zarodido::Calendar::current()); }

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void RowButton::setSelectedRow(bool selected) {
  selected_ = selected;
  update();
}

// Selection wins over hover when both are set; with neither, nothing is drawn and the parent's
// background shows through.
void RowButton::paintEvent(QPaintEvent*) {
  if (!selected_ && !hovering_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, Theme::shared().color(selected_ ? DS::tint : DS::hover));
}

void RowButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

ContactTable::ContactTable(std::vector<ContactTableColumn> columns, ContactTablePage page, const QString& emptyText,
                           const QString& idPrefix, std::function<void(int64_t)> onPage,
                           const std::function<std::vector<QWidget*>(int64_t, int64_t, QWidget*)>& rows,
                           QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName("contacts.tableHeader");
  header->setFixedHeight(30);
  styleBox(header, "background: " + css(DS::fieldFill) + ";");
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 0, 12, 0);
  headerRow->setSpacing(10);
  for (const auto& c : columns) {
    auto* title = textLabel(c.title, header, 11.5, DSFontWeight::semibold, DS::text3);
    title->setAlignment(c.alignment | Qt::AlignVCenter);
    if (c.width) title->setFixedWidth(*c.width);
    headerRow->addWidget(title, c.width ? 0 : 1);
  }
  column->addWidget(header);
  column->addWidget(rule(this, DS::hairline));
  // The range is already clamped: with 45 rows and a page index of 9, the shown page is 2 and the
  // range is 40 to 45, end exclusive.
  const auto [first, end] = page.range();
  if (page.count <= 0) {
    auto* empty = textLabel(emptyText, this, 12.5, DSFontWeight::regular, DS::text3);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 24, 0, 24);
    column->addWidget(empty);
  } else {
    const auto built = rows(first, end, this);
    for (std::size_t i = 0; i < built.size(); ++i) {
      column->addWidget(built[i]);
      if (i + 1 < built.size()) column->addWidget(rule(this, DS::rowDivider));
    }
  }
  // 20 rows still fit one page and get no pager; 21 get one with "Page 1 of 2".
  if (page.count <= ContactTablePage::pageSize) return;
  column->addWidget(rule(this, DS::hairline));
  auto* pager = new QWidget(this);
  pager->setObjectName("contacts." + idPrefix + ".pager");
  pager->setFixedHeight(36);
  styleBox(pager, "background: " + css(DS::fieldFill) + ";");
  auto* pagerRow = new QHBoxLayout(pager);
  pagerRow->setContentsMargins(12, 0, 6, 0);
  pagerRow->setSpacing(6);
  // Indexes count from 0 and the text from 1: the range 40 to 45 reads "41–45 of 45", as the
  // exclusive end equals the last row's number.
  auto* span = textLabel(QString("%1\u2013%2 of %3").arg(first + 1).arg(end).arg(page.count), pager, 12,
                         DSFontWeight::regular, DS::text2);
  span->setObjectName("contacts." + idPrefix + ".range");
  pagerRow->addWidget(span);
  pagerRow->addStretch();
  auto* pages = textLabel(QString("Page %1 of %2").arg(page.shownPage() + 1).arg(page.pageCount()), pager, 12,
                          DSFontWeight::regular, DS::text3);
  pages->setObjectName("contacts." + idPrefix + ".page");
  pagerRow->addWidget(pages);
  auto button = [&](const char* icon, const QString& label, const QString& word, bool enabled, int64_t target) {
    auto* b = new QPushButton(pager);
    b->setFlat(true);
    b->setFixedSize(26, 26);
    QColor color = Theme::shared().color(enabled ? DS::text : DS::text3);
    if (!enabled) color.setAlphaF(color.alphaF() * 0.5);
    b->setIcon(Icons::icon(icon, color, 11));
    b->setEnabled(enabled);
    b->setStyleSheet("QPushButton { border: none; background: transparent; }");
    ax(b, "contacts.button." + idPrefix + "." + word, label);
    // The callback is copied into the handler, which runs after the constructor's parameters are
    // gone.
    QObject::connect(b, &QPushButton::clicked, pager, [onPage, target] { onPage(target); });
    pagerRow->addWidget(b);
  };
  // Targets are counted from the clamped page, not the caller's index: if 9 was shown as 2,
  // Previous asks for 1, not 8.
  const int64_t shown = page.shownPage();
  button("chevron.left", "Previous page", "previous", shown > 0, shown - 1);
  button("chevron.right", "Next page", "next", shown < page.pageCount() - 1, shown + 1);
  column->addWidget(pager);
}

void ContactTable::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset centres the 1-pixel pen inside the widget's edge; the layout's 1-pixel
  // margin keeps child widgets off this line.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.setPen(QPen(Theme::shared().color(DS::hairline), 1));
  painter.drawPath(path);
}

} // namespace brisvane
