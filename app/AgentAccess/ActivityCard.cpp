#include "AgentAccess/ActivityCard.h"

#include "AgentAccess/AgentAccessRuntime.h"
#include "AgentAccess/AgentAccessWidgets.h"
#include "Kit/AX.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace brisvane {
using namespace zarodido;
using mcpkit::MCPAuditLog;
using mcpkit::MCPResult;

namespace {

/// The log's columns as drawn where there is room: time, app, action, account (the least it is
/// given before the others give up theirs) and result.
constexpr std::array<int, 5> columnWidths = {92, 95, 125, 120, 100};
constexpr int resultColumn = 4;
constexpr int rowMargin = 20;
constexpr int cellSpacing = 10;

/// The columns' widths in `inner` pixels (the row less its margins and spacing). With room for all,
/// each column has its own width and the account the rest; with less, the result keeps its width
/// (its capsule is not cut) and the others give up room in proportion, their texts ending in an
/// ellipsis, so the log never holds the page wider than its view.
std::array<int, 5> fittedColumns(int inner) {
  int wanted = 0;
  for (int width : columnWidths) wanted += width;
  std::array<int, 5> widths = columnWidths;
  if (inner >= wanted) {
    widths[3] = inner - (wanted - columnWidths[3]);
    return widths;
  }
  widths[resultColumn] = std::clamp(inner, 0, columnWidths[resultColumn]);
  const int rest = std::max(0, inner - widths[resultColumn]);
  const int shared = wanted - columnWidths[resultColumn];
  int given = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    widths[i] = rest * columnWidths[i] / shared;
    given += widths[i];
  }
  widths[3] = rest - given;
  return widths;
}

/// A row of two groups of controls: the first at the start and the second at the end of one line,
/// or, when the two do not fit side by side, the second under the first. It never holds its card
/// wider than the wider group.
class EndsRow final : public QWidget {
public:
  EndsRow(QMargins margins, QWidget* parent) : QWidget(parent), margins_(margins) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  void setEnds(QWidget* start, QWidget* end) {
    start_ = start;
    end_ = end;
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QSize start = start_->sizeHint(), end = end_->sizeHint();
    const int lines = oneLine(width) ? std::max(start.height(), end.height()) : start.height() + lineGap + end.height();
    return margins_.top() + lines + margins_.bottom();
  }
  QSize sizeHint() const override {
    const QSize start = start_->sizeHint(), end = end_->sizeHint();
    return {margins_.left() + start.width() + gap + end.width() + margins_.right(),
            margins_.top() + std::max(start.height(), end.height()) + margins_.bottom()};
  }
  QSize minimumSizeHint() const override {
    const int widest = std::max(start_->minimumSizeHint().width(), end_->minimumSizeHint().width());
    return {margins_.left() + widest + margins_.right(), heightForWidth(0)};
  }

protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool event(QEvent* event) override {
    // A group whose controls change (the Clear button comes and goes) asks for a new size.
    if (event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::event(event);
  }

private:
  static constexpr int gap = 10;
  static constexpr int lineGap = 8;
  bool oneLine(int width) const {
    return start_->sizeHint().width() + gap + end_->sizeHint().width() <= width - margins_.left() - margins_.right();
  }
  void place() {
    if (!start_ || !end_) return;
    const QSize start = start_->sizeHint(), end = end_->sizeHint();
    const int inner = std::max(0, width() - margins_.left() - margins_.right());
    QRect first(margins_.left(), margins_.top(), std::min(start.width(), inner), start.height());
    QRect second;
    if (oneLine(width())) {
      const int line = std::max(start.height(), end.height());
      first.moveTop(margins_.top() + (line - start.height()) / 2);
      second = QRect(width() - margins_.right() - end.width(), margins_.top() + (line - end.height()) / 2,
                     end.width(), end.height());
    } else {
      second = QRect(margins_.left(), margins_.top() + start.height() + lineGap, std::min(end.width(), inner),
                     end.height());
    }
    if (isRightToLeft()) {
      first.moveLeft(width() - first.right() - 1);
      second.moveLeft(width() - second.right() - 1);
    }
    start_->setGeometry(first);
    end_->setGeometry(second);
  }

  QMargins margins_;
  QWidget* start_ = nullptr;
  QWidget* end_ = nullptr;
};

/// One row of the log's five cells, placed from the row's own width by fittedColumns, the same in
/// the header and in every entry row, so the columns line up at any width. It asks for no width of
/// its own: the card's width decides.
class LogCells final : public QWidget {
public:
  LogCells(int vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {}
  void addCell(QWidget* cell) { cells_.push_back(cell); }
  QSize sizeHint() const override {
    int height = 0;
    for (QWidget* cell : cells_) height = std::max(height, cell->sizeHint().height());
    return {0, height + 2 * vertical_};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void resizeEvent(QResizeEvent*) override { place(); }

private:
  void place() {
    const int spacing = cellSpacing * static_cast<int>(cells_.size() > 0 ? cells_.size() - 1 : 0);
    const auto widths = fittedColumns(std::max(0, width() - 2 * rowMargin - spacing));
    const int inner = height() - 2 * vertical_;
    int x = rowMargin;
    for (std::size_t i = 0; i < cells_.size() && i < widths.size(); ++i) {
      const int cellHeight = std::min(inner, cells_[i]->sizeHint().height());
      QRect wanted(x, vertical_ + (inner - cellHeight) / 2, widths[i], cellHeight);
      if (isRightToLeft()) wanted.moveLeft(width() - wanted.right() - 1);
      if (cells_[i]->geometry() != wanted) cells_[i]->setGeometry(wanted);
      x += widths[i] + cellSpacing;
    }
  }

  int vertical_;
  std::vector<QWidget*> cells_;
};

/// The pickers' chrome: 30 high, corners of 8, 12.5 pt text, in the theme's colours.
QComboBox* picker(int width, const QString& id, const QString& label, QWidget* parent) {
  auto* box = new QComboBox(parent);
  const auto& theme = Theme::shared();
  box->setFont(Theme::font(12.5));
  box->setFixedSize(width, 30);
  box->setStyleSheet(QString("QComboBox { border: 1px solid %1; border-radius: 8px; padding: 0 8px; background: %2; "
                             "color: %3; } QComboBox::drop-down { border: none; width: 18px; }")
                         .arg(theme.color(DS::fieldBorder).name(), theme.color(DS::card).name(),
                              theme.color(DS::text).name()));
  ax(box, id, label);
  return box;
}

/// A borderless text button in 12.5 pt medium.
LinkButton* plainButton(const QString& title, DSColor color, const QString& id, const QString& label,
                        QWidget* parent) {
  auto* button = new LinkButton(title, 12.5, DSFontWeight::medium, color, parent);
  ax(button, id, label);
  return button;
}

/// A result's label on its capsule.
class ResultPill final : public QWidget {
public:
  ResultPill(const ResultBadge& badge, QWidget* parent) : QWidget(parent), badge_(badge) {
    setFont(Theme::font(11.5, DSFontWeight::medium));
    setObjectName("agents.log.result");
    setBadge(badge);
  }
  const ResultBadge& badge() const { return badge_; }
  void setBadge(const ResultBadge& badge) {
    badge_ = badge;
    setFixedSize(QFontMetrics(font()).horizontalAdvance(qs(badge_.label)) + 18,
                 QFontMetrics(font()).height() + 6);
    setAccessibleName(qs(badge_.label));
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(badge_.fill));
    const QRectF r = QRectF(rect());
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.setPen(theme.color(badge_.text));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, ownDirection(qs(badge_.label)));
  }

private:
  ResultBadge badge_;
};

} // namespace

/// The log's rows, top to bottom in the order given, each at its own height. An agent call puts a
/// new entry at the top: the rows move and one is filled anew, and the box keeps its height, so it
/// asks nothing of the page around it (in a layout, every call made the whole scrolled page
/// measure its wrapped texts again). Only a change of height asks the page to lay out.
class ActivityRows final : public QWidget {
public:
  explicit ActivityRows(QWidget* parent) : QWidget(parent) {}

  void setRows(std::vector<QWidget*> rows) {
    // The common change: entries came in at the top and the rows below moved down by their height,
    // the rest of the order kept. The kept rows move in one step (as a scroll does), not one by one.
    const std::size_t added = shiftedBy(rows);
    if (added > 0 && added < rows.size()) {
      int offset = 0;
      for (std::size_t i = 0; i < added; ++i) offset += rows[i]->sizeHint().height();
      scroll(0, offset);
    }
    rows_ = std::move(rows);
    int height = 0;
    for (QWidget* row : rows_) height += row->sizeHint().height();
    if (height != height_) {
      height_ = height;
      updateGeometry();
    }
    place();
    for (QWidget* row : rows_)
      if (row->isHidden()) row->show();
  }
  QSize sizeHint() const override { return {0, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

protected:
  void resizeEvent(QResizeEvent*) override { place(); }

private:
  /// How many rows `next` puts above the rows shown now, when it keeps them in their order after
  /// those (0 when the change is any other).
  std::size_t shiftedBy(const std::vector<QWidget*>& next) const {
    if (rows_.empty()) return 0;
    const auto first = std::find(next.begin(), next.end(), rows_.front());
    if (first == next.end() || first == next.begin()) return 0;
    const auto added = static_cast<std::size_t>(first - next.begin());
    for (std::size_t i = added; i < next.size(); ++i)
      if (i - added >= rows_.size() || next[i] != rows_[i - added]) return 0;
    return added;
  }
  void place() {
    int y = 0;
    for (QWidget* row : rows_) {
      const int height = row->sizeHint().height();
      const QRect wanted(0, y, width(), height);
      if (row->geometry() != wanted) row->setGeometry(wanted);
      y += height;
    }
  }

  std::vector<QWidget*> rows_;
  int height_ = 0;
};

ActivityCard::ActivityCard(AgentAccessRuntime& runtime, QWidget* parent, std::function<Date()> now)
    : QWidget(parent), runtime_(runtime), now_(std::move(now)) {
  if (!now_) now_ = [] { return Date::now(); };
  frame_ = new QTimer(this);
  frame_->setSingleShot(true);
  connect(frame_, &QTimer::timeout, this, &ActivityCard::patch);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  axContainer(this, "agents.log", "Agent activity log");
  rebuild();
}

void ActivityCard::rebuild() {
  if (content_) {
    // Replaced, not edited: the old widgets go after the click that asked for this has ended.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  controls_ = nullptr;
  drawnControls_.reset();
  drawnRows_.reset();
  shownRows_.clear();
  timesDrawn_.reset();
  content_ = panelCard(this, &body_);
  body_->addWidget(cardHeader("Activity",
                              "Every request from connected apps, including refused ones. Message text is never logged.",
                              content_));
  // Index 1: the controls, made by rebuildControls.
  body_->addWidget(rowDivider(content_));

  auto* empty = tokenLabel("No agent activity yet. Calls from connected tools will show up here.", 13,
                           DSFontWeight::regular, DS::text3, content_, true);
  empty->setAlignment(Qt::AlignCenter);
  empty->setContentsMargins(28, 28, 28, 28);
  ax(empty, "agents.log.empty", "No agent activity yet");
  empty_ = empty;
  body_->addWidget(empty_);
  tableHeader_ = logRow({"Time", "App", "Action", "Account", "Result"}, true, nullptr, content_);
  body_->addWidget(tableHeader_);
  rowsBox_ = new ActivityRows(content_);
  body_->addWidget(rowsBox_);

  auto* more = plainButton("Show more", DS::teal, "agents.button.showMore", "Show more log entries", content_);
  connect(more, &QAbstractButton::clicked, this, [this] {
    view_.limit += 100;
    patch();
  });
  more_ = new QWidget(content_);
  auto* row = new QHBoxLayout(more_);
  row->setContentsMargins(12, 12, 12, 12);
  row->addStretch();
  row->addWidget(more);
  row->addStretch();
  body_->addWidget(more_);
  patch();
  layout()->addWidget(content_);
}

ActivityCard::ControlsInputs ActivityCard::controlsInputs() const {
  const auto& settings = runtime_.state().settings;
  return {clients_.of(runtime_.log()), runtime_.log().empty(), settings.retentionDays, settings.logSearchText};
}

void ActivityCard::rebuildControls() {
  QWidget* old = controls_;
  controls_ = new QWidget(content_);
  auto* column = new QVBoxLayout(controls_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(filterRow(controls_));
  column->addWidget(retentionRow(controls_));
  body_->insertWidget(1, controls_);
  if (old) {
    // The control that had the keyboard goes on in its successor.
    const KeptFocus focus = KeptFocus::take({old});
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    focus.restore({controls_});
  }
}

void ActivityCard::patchSoon() {
  if (frame_->isActive()) return;
  const qint64 since = sincePatch_.isValid() ? sincePatch_.elapsed() : frameMilliseconds;
  if (since >= frameMilliseconds) patch();
  else frame_->start(static_cast<int>(frameMilliseconds - since));
}

void ActivityCard::patch() {
  frame_->stop();
  sincePatch_.start();
  if (!content_) return;
  ControlsInputs inputs = controlsInputs();
  if (drawnControls_ != inputs) {
    drawnControls_ = std::move(inputs);
    rebuildControls();
  }
  // The runtime republishes for changes the rows do not show (the policy, when an agent was last
  // seen): the rows are patched only when the log, the view or the day changed.
  const auto& log = runtime_.log();
  const Calendar calendar = Calendar::current();
  const Date now = now_();
  RowsInputs rows{log.size(), log.empty() ? UUID() : log.back().id, view_.harness, view_.result, view_.limit,
                  calendar.startOfDay(now)};
  if (drawnRows_ == rows) return;
  drawnRows_ = std::move(rows);
  patchRows(calendar, now);
}

void ActivityCard::patchRows(const Calendar& calendar, Date now) {
  const ShownLog shown = shownLog(runtime_.log(), view_);
  empty_->setVisible(shown.entries.empty());
  tableHeader_->setVisible(!shown.entries.empty());
  more_->setVisible(shown.hasMore());

  const bool newDay = !timesDrawn_ || !calendar.isDateInSameDay(*timesDrawn_, now);
  timesDrawn_ = now;
  // Rows are keyed by their entry: an entry's row is kept wherever it moves; its time text is
  // redrawn only when the day changed. A row whose entry left the page takes a new entry.
  std::map<UUID, ShownRow> kept;
  for (const auto& shownRow : shownRows_) kept.emplace(shownRow.id, shownRow);
  std::set<UUID> shownIDs;
  for (const auto& entry : shown.entries) shownIDs.insert(entry.id);
  std::vector<ShownRow> spare;
  for (const auto& [id, shownRow] : kept)
    if (!shownIDs.count(id)) spare.push_back(shownRow);
  std::vector<ShownRow> next;
  next.reserve(shown.entries.size());
  for (std::size_t i = 0; i < shown.entries.size(); ++i) {
    const auto& entry = shown.entries[i];
    ShownRow shownRow;
    if (const auto found = kept.find(entry.id); found != kept.end()) {
      shownRow = found->second;
      if (newDay && shownRow.time) shownRow.time->setFullText(qs(activityTime(entry.time, now, calendar)));
    } else if (!spare.empty()) {
      shownRow = spare.back();
      spare.pop_back();
      fillRow(shownRow, entry, now, calendar);
    } else {
      shownRow = makeRow(entry, now, calendar);
    }
    next.push_back(shownRow);
  }
  for (auto& shownRow : spare) {
    shownRow.row->hide();
    shownRow.row->setParent(nullptr);
    shownRow.row->deleteLater();
  }
  std::vector<QWidget*> rows;
  rows.reserve(next.size());
  for (const auto& shownRow : next) rows.push_back(shownRow.row);
  rowsBox_->setRows(std::move(rows));
  shownRows_ = std::move(next);
}

ActivityCard::ShownRow ActivityCard::makeRow(const mcpkit::MCPAuditEntry& entry, Date now, const Calendar& calendar) {
  auto* row = new QWidget(rowsBox_);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(rowDivider(row));
  column->addWidget(logRow({qs(activityTime(entry.time, now, calendar)), qs(entry.harness), qs(actionTitle(entry.tool)),
                            qs(entry.account), qs(resultBadge(entry.result).label)},
                           false, &entry, row));
  ++rowsMade_;
  ShownRow shownRow{entry.id, row};
  shownRow.time = row->findChild<ElidedLabel*>("agents.log.time");
  shownRow.app = row->findChild<ElidedLabel*>("agents.log.app");
  shownRow.action = row->findChild<ElidedLabel*>("agents.log.action");
  shownRow.account = row->findChild<ElidedLabel*>("agents.log.account");
  shownRow.result = row->findChild<QWidget*>("agents.log.result");
  return shownRow;
}

void ActivityCard::fillRow(ShownRow& shown, const mcpkit::MCPAuditEntry& entry, Date now, const Calendar& calendar) {
  shown.id = entry.id;
  shown.time->setFullText(qs(activityTime(entry.time, now, calendar)));
  shown.app->setFullText(qs(entry.harness));
  shown.action->setFullText(qs(actionTitle(entry.tool)));
  shown.account->setFullText(qs(entry.account));
  static_cast<ResultPill*>(shown.result)->setBadge(resultBadge(entry.result));
  if (auto* cells = shown.row->findChild<QWidget*>("agents.log.row")) cells->setToolTip(qs(entry.summary));
}

QWidget* ActivityCard::filterRow(QWidget* parent) {
  auto* holder = new EndsRow(QMargins(20, 0, 20, 10), parent);
  auto* pickers = new QWidget(holder);
  auto* actions = new QWidget(holder);
  holder->setEnds(pickers, actions);
  auto* row = new QHBoxLayout(pickers);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  auto* clients = picker(140, "agents.button.filterApp", "Filter by app", holder);
  clients->addItem("All apps", QString(ActivityView::allClients));
  for (const auto& name : clients_.of(runtime_.log())) clients->addItem(qs(name), qs(name));
  clients->setCurrentIndex(std::max(0, clients->findData(qs(view_.harness))));
  connect(clients, &QComboBox::activated, this, [this, clients](int index) {
    view_.harness = clients->itemData(index).toString().toStdString();
    patch();
  });
  row->addWidget(clients);

  auto* results = picker(140, "agents.button.filterResult", "Filter by result", holder);
  results->addItem("Any result", -1);
  for (MCPResult result : mcpkit::allResults())
    results->addItem(qs(resultBadge(result).label), static_cast<int>(result));
  results->setCurrentIndex(view_.result ? results->findData(static_cast<int>(*view_.result)) : 0);
  connect(results, &QComboBox::activated, this, [this, results](int index) {
    const int value = results->itemData(index).toInt();
    view_.result = value < 0 ? std::nullopt : std::optional<MCPResult>(static_cast<MCPResult>(value));
    patch();
  });
  row->addWidget(results);
  row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  auto* exportButton = new QToolButton(holder);
  exportButton->setText("Export");
  exportButton->setFont(Theme::font(12.5, DSFontWeight::medium));
  exportButton->setAutoRaise(true);
  exportButton->setPopupMode(QToolButton::InstantPopup);
  ax(exportButton, "agents.button.export", "Export activity log");
  auto* menu = new QMenu(exportButton);
  menu->addAction("JSON Lines", this,
                  [this] { runtime_.exportLog(MCPAuditLog::ExportFormat::jsonLines, view_.filter()); });
  menu->addAction("CSV", this, [this] { runtime_.exportLog(MCPAuditLog::ExportFormat::csv, view_.filter()); });
  exportButton->setMenu(menu);
  row->addWidget(exportButton);

  auto* forget = plainButton("Forget what agents read", DS::text2, "agents.button.clearMailInfluence",
                             "Clear mail-influenced agent sessions", holder);
  forget->setToolTip("Agents that have read mail need your approval for each draft, workflow or send. This ends "
                     "that for the sessions open now.");
  connect(forget, &QAbstractButton::clicked, this, [this] { runtime_.clearMailInfluence(); });
  row->addWidget(forget);

  if (!runtime_.log().empty()) {
    auto* clear = plainButton("Clear", DS::text2, "agents.button.clearLog", "Clear activity log", holder);
    // The user's own change shows at once (agent calls are drawn once a frame).
    connect(clear, &QAbstractButton::clicked, this, [this] {
      runtime_.clearLog();
      patch();
    });
    row->addWidget(clear);
  }
  return holder;
}

QWidget* ActivityCard::retentionRow(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(20, 0, 20, 12);
  row->setSpacing(10);
  row->addWidget(tokenLabel("Keep log for", 12, DSFontWeight::regular, DS::text3, holder));
  auto* retention = picker(130, "agents.button.retention", "Keep log for", holder);
  for (const auto& [label, days] : retentionChoices()) retention->addItem(qs(label), QVariant::fromValue<qint64>(days));
  const int64_t stored = runtime_.state().settings.retentionDays.value_or(0);
  retention->setCurrentIndex(std::max(0, retention->findData(QVariant::fromValue<qint64>(stored))));
  connect(retention, &QComboBox::activated, this, [this, retention](int index) {
    const int64_t days = retention->itemData(index).toLongLong();
    runtime_.setRetention(days == 0 ? std::nullopt : std::optional<int64_t>(days));
    patch();
  });
  row->addWidget(retention);

  auto* searchText = new QCheckBox("Log search text", holder);
  searchText->setFont(Theme::font(12));
  searchText->setChecked(runtime_.state().settings.logSearchText);
  ax(searchText, "agents.toggle.logSearchText", "Log search text");
  connect(searchText, &QCheckBox::toggled, this, [this](bool on) { runtime_.setLogSearchText(on); });
  row->addWidget(searchText);
  row->addStretch();
  return holder;
}

QWidget* ActivityCard::logRow(const std::vector<QString>& cells, bool header, const mcpkit::MCPAuditEntry* entry,
                              QWidget* parent) {
  auto* holder = new LogCells(header ? 8 : 9, parent);
  holder->setObjectName(header ? "agents.log.header" : "agents.log.row");
  if (entry) holder->setToolTip(qs(entry->summary));
  for (std::size_t i = 0; i < cells.size() && i < columnWidths.size(); ++i) {
    QWidget* cell = nullptr;
    if (i == resultColumn && !header && entry) {
      auto* frame = new QWidget(holder);
      auto* frameRow = new QHBoxLayout(frame);
      frameRow->setContentsMargins(0, 0, 0, 0);
      frameRow->addWidget(new ResultPill(resultBadge(entry->result), frame));
      frameRow->addStretch();
      cell = frame;
    } else {
      const DSColor color = header ? DS::text3 : (i == 0 ? DS::text2 : DS::text);
      cell = elidedTokenLabel(cells[i], header ? 11.5 : 12.5, header ? DSFontWeight::medium : DSFontWeight::regular,
                              color, holder);
      static const char* const names[] = {"agents.log.time", "agents.log.app", "agents.log.action",
                                          "agents.log.account"};
      if (!header) cell->setObjectName(names[i]);
    }
    holder->addCell(cell);
  }
  return holder;
}

} // namespace brisvane
