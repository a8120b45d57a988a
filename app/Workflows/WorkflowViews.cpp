/*
 * Supplies the drawing and wording shared by the workflow screens: symbols, outcome pills, trigger
 * icons, relative times and rows for past runs. A run row joins most of them, turning the record's
 * date into a relative time, its subject and detail into a summary and its outcome into a pill.
 * Symbols are looked up by name, first in a small table here and then in the app's icon set. Rows
 * of one list line up only if the caller first measures the time column over the same records and
 * the same current time, and then passes that width to each row.
 */
#include "Workflows/WorkflowViews.h"

#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace brisvane {
using namespace zarodido;

namespace {

/// The symbols of the workflow screens that the app's icon set lacks, drawn in currentColor.
const std::map<std::string, const char*>& ownSymbols() {
  // Built once, at the first use. Each entry holds bare shapes in a 24 by 24 box without a colour
  // or stroke of their own, since paintWorkflowSymbol wraps them in an svg element that sets both.
  // A new entry has to keep to that box.
  static const std::map<std::string, const char*> symbols{
      {"tray.and.arrow.down",
       R"(<path d="M3 14h5l1.5 3h5L16 14h5v6H3z"/><path d="M12 3v9M8.5 8.5L12 12l3.5-3.5"/>)"},
      {"calendar", R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/><path d="M3.5 10h17M8 3v4M16 3v4"/>)"},
      {"arrow.uturn.backward", R"(<path d="M9 14L4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>)"},
      {"exclamationmark.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M12 7.5v5.5"/><path d="M12 16.5v.2"/>)"},
  };
  return symbols;
}

} // namespace

// Names missing from the table go to the app's icon set, as "sparkles" does. For the others a
// small SVG is put together with the colour as its stroke and rendered into `rect`, so one entry
// serves every colour and size.
void paintWorkflowSymbol(QPainter& painter, const std::string& name, const QColor& color, const QRectF& rect) {
  const auto own = ownSymbols().find(name);
  if (own == ownSymbols().end()) {
    Icons::paint(painter, name, color, rect);
    return;
  }
  const QString svg = QString("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                              "stroke=\"%1\" stroke-width=\"1.9\" stroke-linecap=\"round\" "
                              "stroke-linejoin=\"round\">%2</svg>")
                          .arg(color.name(), QString::fromUtf8(own->second));
  QSvgRenderer renderer(svg.toUtf8());
  renderer.render(&painter, rect);
}

// Failed leaves the switch and shares the final return, so a value outside the enum would show as
// failed too, never as done.
PillLook outcomeLook(WorkflowRunRecord::Outcome outcome) {
  switch (outcome) {
  case WorkflowRunRecord::Outcome::applied: return {"Done", DS::ok, DS::rowDivider};
  case WorkflowRunRecord::Outcome::skipped: return {"Skipped", DS::text3, DS::rowDivider};
  case WorkflowRunRecord::Outcome::rateLimited: return {"Held back", DS::teal, DS::tint};
  case WorkflowRunRecord::Outcome::failed: break;
  }
  return {"Failed", DS::error, DS::errorBg};
}

std::string runSummary(const WorkflowRunRecord& record) {
  if (!record.subject) return record.detail;
  return *record.subject + " \u2014 " + record.detail;
}

// Works on elapsed seconds, not on calendar days. A date 90 minutes back gives -5400: the hour row
// is the first that fits, 1.5 is cut to 1, and hours have no word of their own, so it reads "1
// hour ago". A date 36 hours ahead counts as 1 day and reads "tomorrow". Anything less than a
// minute away on either side is "now".
std::string relativeTime(Date date, Date now) {
  const double seconds = date.timeIntervalSince(now);
  const bool past = seconds <= 0;
  const double span = std::fabs(seconds);
  if (span < 60) return "now";
  struct Unit {
    double seconds;
    const char* name;
    const char* previous;
    const char* next;
  };
  // Ordered from largest to smallest, because the loop takes the first unit that fits. A year is
  // 365 days and a month 30, so 360 days come out as "12 months". A null word means that a count
  // of 1 is written out as a number.
  static const Unit units[] = {{31'536'000, "year", "last year", "next year"},
                               {2'592'000, "month", "last month", "next month"},
                               {604'800, "week", "last week", "next week"},
                               {86'400, "day", "yesterday", "tomorrow"},
                               {3'600, "hour", nullptr, nullptr},
                               {60, "minute", nullptr, nullptr}};
  for (const Unit& unit : units) {
    if (span < unit.seconds) continue;
    const auto count = static_cast<int64_t>(span / unit.seconds);
    if (count == 1 && unit.previous) return past ? unit.previous : unit.next;
    const std::string amount = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    return past ? amount + " ago" : "in " + amount;
  }
  // Not reached in practice: a span of 60 seconds or more fits the minute row at the latest.
  return "now";
}

QString shortTimeFormat(const QLocale& locale) {
  // Some locales' short form still carries seconds (the C locale's is "HH:mm:ss"); a short time
  // is hours and minutes, so the seconds and their separator go.
  static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}(?:[.,]z{1,3})?"));
  QString format = locale.timeFormat(QLocale::ShortFormat);
  // "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP" becomes "h:mm AP". A format without seconds
  // passes unchanged.
  format.remove(seconds);
  return format.trimmed();
}

std::string abbreviatedDateTime(Date date) {
  // Gives local time, so the text follows the system's time zone. The order of month, day and year
  // is fixed, while month names and the form of the time come from the default locale.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(date.unixMilliseconds());
  const QLocale locale;
  return (locale.toString(when.date(), "MMM d, yyyy") + ", " + locale.toString(when.time(), shortTimeFormat(locale)))
      .toStdString();
}

// Each name returned here has an entry in ownSymbols, so trigger icons do not depend on the app's
// icon set.
std::string triggerSymbol(WorkflowTrigger::Kind kind) {
  switch (kind) {
  case WorkflowTrigger::Kind::schedule: return "calendar";
  case WorkflowTrigger::Kind::noReply: return "arrow.uturn.backward";
  case WorkflowTrigger::Kind::newMessage: break;
  }
  return "tray.and.arrow.down";
}

// ---------------------------------------------------------------- capsule pill

CapsulePill::CapsulePill(PillLook look, double points, double horizontal, double vertical, QWidget* parent, int height)
    : QWidget(parent), look_(std::move(look)) {
  // Set before the metrics are taken, since the pill's fixed size is measured in this font and
  // paintEvent draws with it again.
  setFont(Theme::font(points, DSFontWeight::medium));
  const QFontMetrics metrics(font());
  // A height above 0 is used as given; otherwise it is the font's height plus the padding on both
  // sides. A font 14 high with a padding of 3 gives 20.
  const int h = height > 0 ? height : metrics.height() + static_cast<int>(std::lround(2 * vertical));
  setFixedSize(metrics.horizontalAdvance(text()) + static_cast<int>(std::lround(2 * horizontal)), h);
  setAccessibleName(text());
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void CapsulePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& theme = Theme::shared();
  const QRectF r = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.color(look_.fill));
  // A radius of half the height turns both ends into half circles.
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setPen(theme.color(look_.color));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, ownDirection(text()));
}

// ---------------------------------------------------------------- icon

WorkflowIcon::WorkflowIcon(WorkflowTrigger::Kind kind, int size, QWidget* parent)
    : QWidget(parent), symbol_(triggerSymbol(kind)), size_(size) {
  setFixedSize(size, size);
  setObjectName("agents.workflow.icon");
  setAccessibleName(QString::fromStdString(symbol_));
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void WorkflowIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& theme = Theme::shared();
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.color(DS::tint));
  painter.drawEllipse(QRectF(rect()));
  const double side = symbolPoints();
  // Centres the symbol in the disc: for an icon of 36 and a side of 18 the box starts at (9, 9).
  const QRectF box((size_ - side) / 2, (size_ - side) / 2, side, side);
  paintWorkflowSymbol(painter, symbol_, theme.color(DS::teal), box);
}

// ---------------------------------------------------------------- run row

namespace {
// Shared by timeColumnWidth and the row itself, so the width is measured in the size in which the
// time is drawn.
constexpr double timePoints = 12;
/// The narrowest the name and summary column gets before the time is cut.
constexpr int textSliver = 48;
} // namespace

// Width of the longest relative time in the list, so that the texts of all rows start at the same
// place. An empty list gives 0.
int RunRow::timeColumnWidth(std::span<const WorkflowRunRecord> runs, Date now) {
  const QFontMetrics metrics(Theme::font(timePoints, DSFontWeight::regular));
  int widest = 0;
  for (const auto& record : runs)
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(relativeTime(record.date, now))));
  return widest;
}

// Takes its texts from the record while it is built and keeps no reference to it, so the record
// need not outlive the call. The relative time is worked out once from `now` and does not advance
// by itself.
RunRow::RunRow(const WorkflowRunRecord& record, bool showName, int inset, Date now, QWidget* parent, int timeWidth)
    : QWidget(parent) {
  setObjectName("agents.workflow.run");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(inset, 8, inset, 8);
  row->setSpacing(10);
  auto* time = elidedTokenLabel(QString::fromStdString(relativeTime(record.date, now)), timePoints,
                                DSFontWeight::regular, DS::text3, this);
  time->setPreferredWidth(timeWidth);
  time->setObjectName("agents.workflow.run.time");
  row->addWidget(time, 0, Qt::AlignTop);

  // The texts take the room the time and the outcome leave (their own length never takes it from
  // the time); they end in an ellipsis where they do not fit.
  auto* column = new QVBoxLayout();
  column->setSpacing(1);
  const auto takeWhatIsLeft = [](QWidget* label) {
    // With the Ignored policy the layout disregards the text's own width, so a long subject cannot
    // widen the row or squeeze the time. The minimum width keeps a sliver visible when space is
    // tight.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(textSliver);
  };
  // The name matters only in lists that mix workflows; the review sheet passes false, as all its
  // rows belong to one.
  if (showName) {
    auto* name = elidedTokenLabel(QString::fromStdString(record.workflowName), 12.5, DSFontWeight::medium, DS::text, this);
    name->setObjectName("agents.workflow.run.name");
    takeWhatIsLeft(name);
    column->addWidget(name);
  }
  auto* summary = elidedTokenLabel(QString::fromStdString(runSummary(record)), 12, DSFontWeight::regular, DS::text2, this);
  summary->setObjectName("agents.workflow.run.summary");
  takeWhatIsLeft(summary);
  column->addWidget(summary);
  // The stretch gives the texts all the spare width, which pushes the pill to the right edge.
  row->addLayout(column, 1);
  row->addSpacing(6);
  auto* pill = new CapsulePill(outcomeLook(record.outcome), 11, 8, 2, this);
  pill->setObjectName("agents.workflow.run.outcome");
  row->addWidget(pill, 0, Qt::AlignTop);
}

} // namespace brisvane
