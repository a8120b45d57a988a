/*
 * Shows an AI summary while it streams in, as a paragraph or as a bullet list, inside a card with
 * its controls. The job's changed signal drives AISummaryCard::refresh(), which compares the job
 * with what was last shown and either grows the text in place or rebuilds the body. AISummaryText
 * reads the job's text through a callback and counts finished lines as they arrive, so each update
 * can choose between the two layouts without classifying the whole text again. That choice and
 * AISummaryFormat::points() apply the same rule and have to change together.
 */
#include "AI/AISummaryViews.h"

#include "Kit/UTF8.h"
#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIStatusViews.h"
#include "AI/AIViewParts.h"
#include "AI/AnswerText.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Stands in for the text once the job is gone. The source callback returns a reference, so this
// string has to outlive every view.
const std::string noText;

// The text after a bullet or number marker, or none when the line is not a list item. The line
// must already be trimmed at the start: "- Ship it" gives "Ship it" and "12) Call back" gives
// "Call back".
std::optional<std::string> bulletBody(const std::string& line) {
  for (const char* marker : {"- ", "* ", "\u2022 "}) {
    const std::string prefix(marker);
    if (line.rfind(prefix, 0) == 0) {
      std::string rest = text::trimmingWhiteSpace(std::string_view(line).substr(prefix.size()));
      if (rest.empty()) return std::nullopt;
      return rest;
    }
  }
  const QString text = q(line);
  int digits = 0;
  while (digits < text.size() && text[digits].isNumber()) {
    // At most two digits count as an item number, so a line that opens with a year, such as "2024.
    // A good year", stays ordinary text.
    if (++digits > 2) return std::nullopt;
  }
  if (digits == 0 || digits + 1 >= text.size()) return std::nullopt;
  if (text[digits] != '.' && text[digits] != ')') return std::nullopt;
  // The space is required so that "3.5 percent" is not taken for item 3.
  if (text[digits + 1] != ' ') return std::nullopt;
  std::string rest = text::trimmingWhiteSpace(text.mid(digits + 2).toStdString());
  if (rest.empty()) return std::nullopt;
  return rest;
}

/// The length of the line break at `at` (LF, VT, FF, CR, CR LF, NEL, LS, PS), 0 when none, or
/// std::string::npos for a CR that ends the text (its LF may follow in the next chunk).
std::size_t summaryBreakAt(const std::string& text, std::size_t at) {
  // Works on UTF-8 bytes: NEL is C2 85, LS and PS are E2 80 A8 and E2 80 A9. The set of breaks has
  // to match the expression in points(), or the line counts would differ from the rows.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == '\r') {
    if (at + 1 == text.size()) return std::string::npos;
    return text[at + 1] == '\n' ? 2 : 1;
  }
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9))
    return 3;
  return 0;
}

/// Whether a line counts (not blank once trimmed) and whether it is a bullet line.
std::pair<bool, bool> classify(std::string_view line) {
  // Only the start of a line makes it a bullet: a long line (a paragraph streaming without a
  // break) is judged by its first bytes rather than copied and converted whole on every frame.
  // With at least 16 bytes left after trimming, whatever follows a marker is not blank.
  constexpr std::size_t probe = 64;
  if (line.size() > 2 * probe) {
    const std::string head = text::trimmingWhiteSpace(line.substr(0, probe));
    // A line that opens with a long run of white space may leave fewer than 16 bytes of the probe;
    // it is then trimmed and judged whole below.
    if (head.size() >= 16) return {true, bulletBody(head).has_value()};
  }
  const std::string trimmed = text::trimmingWhiteSpace(line);
  if (trimmed.empty()) return {false, false};
  return {true, bulletBody(trimmed).has_value()};
}

QLabel* answerLabel(const std::string& text, QWidget* parent, double size, const DSColor& color) {
  // A model's answer: plain text that may be selected and copied, but never opens a link.
  QLabel* label = textLabel(q(text), parent, size, DSFontWeight::regular, color, true);
  // Plain text format stops Qt from detecting markup, so tags in the answer appear as typed
  // characters.
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

/// The summary text as screen readers see it: one element whose label is the whole raw text,
/// converted only when asked for.
class SpokenSummary final : public QAccessibleWidget {
public:
  explicit SpokenSummary(AISummaryText* text) : QAccessibleWidget(text) {}
  QString text(QAccessible::Text kind) const override {
    // The cast holds because spokenSummary() creates this interface for AISummaryText objects
    // only.
    if (kind == QAccessible::Name) return static_cast<const AISummaryText*>(widget())->spoken();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* spokenSummary(const QString& className, QObject* object) {
  // Qt offers every installed factory the class names it looks up; returning null leaves other
  // widgets to their usual interfaces.
  if (className != QLatin1String(AISummaryText::staticMetaObject.className())) return nullptr;
  auto* text = qobject_cast<AISummaryText*>(object);
  return text != nullptr ? new SpokenSummary(text) : nullptr;
}

} // namespace

std::optional<std::vector<std::string>> AISummaryFormat::points(const std::string& text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
  std::vector<std::string> lines;
  for (const QString& piece : q(text).split(breaks, Qt::SkipEmptyParts)) {
    std::string trimmed = text::trimmingWhiteSpace(piece.toStdString());
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  if (lines.size() <= 1) return std::nullopt;
  std::vector<std::optional<std::string>> bodies;
  std::size_t bullets = 0;
  for (const std::string& line : lines) {
    bodies.push_back(bulletBody(line));
    if (bodies.back()) ++bullets;
  }
  // A list needs at least two bullets, making up at least half of the lines. An introduction and
  // three bullets pass (2 * 3 >= 4); two bullets among five lines do not (4 < 5).
  if (bullets <= 1 || 2 * bullets < lines.size()) return std::nullopt;
  std::vector<std::string> out;
  // Lines without a marker are kept as rows of their own, so an introduction is not lost.
  for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(bodies[i] ? *bodies[i] : lines[i]);
  return out;
}

AISummaryText::AISummaryText(Source source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
  // The static initialiser installs the accessibility factory once per process, however many
  // summaries are created.
  static const bool spokenInstalled = (QAccessible::installFactory(spokenSummary), true);
  (void)spokenInstalled;
  setObjectName("ai-summary-text");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Calls the source at once, so the callback must be usable before the constructor runs.
  redraw();
}

QString AISummaryText::spoken() const { return q(source_()); }

// Counts the lines that have ended since the last call and leaves scanned_ at the start of the
// unfinished one. After "- a\n- b" one line and one bullet are counted and scanned_ is 4. This
// holds only while text is appended; any other change needs redraw(), which resets the counts.
void AISummaryText::scan(const std::string& text) {
  std::size_t start = scanned_;
  for (std::size_t i = scanned_; i < text.size();) {
    const std::size_t length = summaryBreakAt(text, i);
    // A CR at the very end may be half of a CR LF, so its line stays unfinished until the next
    // chunk settles it.
    if (length == std::string::npos) break;
    if (length == 0) {
      ++i;
      continue;
    }
    const auto [counts, bullet] = classify(std::string_view(text).substr(start, i - start));
    lines_ += counts ? 1 : 0;
    bullets_ += bullet ? 1 : 0;
    i += length;
    start = i;
  }
  scanned_ = start;
}

// Adds the unfinished line to the counts without storing it, since it may still change. For "-
// a\n- b" the stored one and one become two and two, which reads as a list.
bool AISummaryText::readsAsList(const std::string& text) const {
  std::string_view rest = std::string_view(text).substr(scanned_);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  const auto [counts, bullet] = classify(rest);
  const std::size_t lines = lines_ + (counts ? 1 : 0);
  const std::size_t bullets = bullets_ + (bullet ? 1 : 0);
  // The same test as in points(). If this said yes where points() returns none, showPoints() would
  // draw an empty list.
  return lines >= 2 && bullets >= 2 && 2 * bullets >= lines;
}

void AISummaryText::redraw() {
  scanned_ = lines_ = bullets_ = 0;
  shown_ = 0;
  // With no layout recorded, show() finds a difference whichever way the text reads and builds its
  // widgets afresh.
  list_.reset();
  extend();
}

void AISummaryText::extend() {
  const std::string& text = source_();
  scan(text);
  const bool list = readsAsList(text);
  // A start of 0 tells show() that the whole text is new, which is also the case when the layout
  // switches between paragraph and list.
  show(text, list, list_ == list ? shown_ : 0);
}

void AISummaryText::trimmed() {
  // An existing paragraph can take the trimming in place; a list or a view without a paragraph is
  // drawn again. list_ is optional, so the comparison with false fails when it is empty.
  if (list_ == false && paragraph_ != nullptr) {
    paragraph_->trimmed();
    shown_ = source_().size();
    label(source_(), true);
    return;
  }
  redraw();
}

void AISummaryText::label(const std::string& text, bool complete) {
  constexpr std::size_t shortText = 64 << 10;
  // Past 64 KiB a growing text is announced only once it has doubled: after 70000 bytes, next at
  // 140000. A screen reader fetches the whole text by name, so announcing each chunk would convert
  // it over and over. A complete text is always announced.
  if (!complete && text.size() > shortText && text.size() < 2 * labelled_) return;
  labelled_ = text.size();
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void AISummaryText::show(const std::string& text, bool list, std::size_t from) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (list_ != list) {
    clearLayout(column);
    // The old widgets went with the layout's contents, so the pointers to them are dropped before
    // anything below can use them.
    paragraph_ = nullptr;
    points_.clear();
    from = 0;
    list_ = list;
    column->setSpacing(list ? 9 : 0);
  }
  if (list) {
    showPoints(text);
  } else {
    if (paragraph_ == nullptr) {
      paragraph_ = new AnswerText(source_, 13.5, 4, DS::text, this);
      column->addWidget(paragraph_);
    } else {
      // The paragraph has the same source callback and fetches the added text itself.
      paragraph_->extend();
    }
  }
  shown_ = text.size();
  label(text, from == 0);
}

void AISummaryText::showPoints(const std::string& text) {
  // A list is short: its rows are worked out again, and only changed rows are touched.
  auto* column = static_cast<QVBoxLayout*>(layout());
  const std::vector<std::string> points = AISummaryFormat::points(text).value_or(std::vector<std::string>{});
  // Row i of the column belongs to points_[i], so surplus rows leave both from the end. Deleting a
  // layout does not delete the widgets placed in it, which is why the row is emptied first.
  while (points_.size() > points.size()) {
    QLayoutItem* row = column->takeAt(column->count() - 1);
    if (QLayout* inner = row->layout()) clearLayout(inner);
    delete row;  // the row's own layout
    points_.pop_back();
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i < points_.size()) {
      if (points_[i]->text() != q(points[i])) points_[i]->setText(q(points[i]));
      continue;
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(textLabel("\u2022", this, 13, DSFontWeight::regular, DS::teal), 0, Qt::AlignTop);
    QLabel* point = answerLabel(points[i], this, 13.5, DS::text);
    row->addWidget(point, 1);
    column->addLayout(row);
    points_.push_back(point);
  }
}

AISummaryCard::AISummaryCard(AIJob& job, const Email& email, std::function<void()> rerun, QWidget* parent)
    : QWidget(parent), job_(&job), emailID_(email.id), rerun_(std::move(rerun)) {
  setObjectName("ai-summary-card");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("#ai-summary-card { background: " + css(DS::tint) + "; border-radius: 10px; }");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(6);
  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  auto* sparkle = new QLabel(this);
  sparkle->setTextFormat(Qt::PlainText);
  sparkle->setPixmap(Icons::icon("sparkle", Theme::shared().color(DS::teal), 12).pixmap(14, 14));
  header->addWidget(sparkle);
  header->addWidget(textLabel("Summary", this, 12.5, DSFontWeight::semibold, DS::teal));
  header->addStretch(1);
  // The controls have a layout of their own so that refreshHeader() can replace them without
  // touching the title.
  trailing_ = new QHBoxLayout();
  trailing_->setSpacing(6);
  header->addLayout(trailing_);
  column->addLayout(header);
  body_ = new QVBoxLayout();
  body_->setSpacing(6);
  column->addLayout(body_);
  connect(&job, &AIJob::changed, this, &AISummaryCard::refresh);
  // Comes last because it fills trailing_ and body_, which must exist by then.
  refresh();
}

void AISummaryCard::refresh() {
  refreshHeader();
  if (!job_) {
    rebuildBody();
    return;
  }
  const AIJob& job = *job_;
  const Shown now{static_cast<int>(job.phase()), job.generation(), job.note(), job.text().empty()};
  // The text view can be kept only if it exists, had text before and still has it, and belongs to
  // the same generation with the same note. A new run or a new note goes through rebuildBody().
  const bool sameRun = shown_ && text_ && !now.empty && !shown_->empty && shown_->generation == now.generation &&
                       shown_->note == now.note;
  if (sameRun && shown_->phase == now.phase && now.phase == static_cast<int>(AIJob::Phase::running)) {
    // More of the same stream: the text grows in place.
    text_->extend();
  } else if (sameRun && shown_->phase == static_cast<int>(AIJob::Phase::running) &&
             now.phase == static_cast<int>(AIJob::Phase::done) && job.finishedByTrimming()) {
    // The run ended with nothing but trimming, so the view stays and is not built again. A run
    // that finishes any other way is rebuilt below.
    text_->trimmed();
  } else if (!shown_ || shown_->phase != now.phase || shown_->generation != now.generation ||
             shown_->note != now.note || shown_->empty != now.empty || !text_) {
    rebuildBody();
  } else if (text_) {
    // Reached when phase, generation and note are unchanged and the job is not running; the text
    // itself may still differ, so it is laid out again.
    text_->redraw();
  }
  shown_ = now;
}

void AISummaryCard::refreshHeader() {
  const int phase = job_ ? static_cast<int>(job_->phase()) : -1;
  // Streaming calls this for each change, and rebuilding only on a new phase keeps the Stop button
  // in place while text arrives. -1 stands for a job that is gone.
  if (headerPhase_ == phase) return;
  headerPhase_ = phase;
  clearLayout(trailing_);
  if (!job_) return;
  QPointer<AIJob> guard = job_;
  if (job_->phase() == AIJob::Phase::running) {
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 6);
    spinner->setObjectName("ai-spinner");
    trailing_->addWidget(spinner);
    auto* stop = aiPlainButton("Stop", 12, true, DS::teal, this);
    ax(stop, "ai-stop", "Stop");
    // Cancelling can change the phase and so remove this very button; the queued connection lets
    // its click finish first. The guard covers a job destroyed in between.
    connect(stop, &QPushButton::clicked, this, [guard] {
      if (guard) guard->cancel();
    }, Qt::QueuedConnection);
    trailing_->addWidget(stop);
  } else if (job_->phase() == AIJob::Phase::done) {
    auto* again = aiPlainButton("Regenerate", 12, true, DS::teal, this);
    ax(again, "ai-regenerate", "Regenerate");
    // Queued for the same reason: the rerun can replace the controls, or the card itself, while
    // the click is being handled.
    connect(again, &QPushButton::clicked, this, [this] {
      if (rerun_) rerun_();
    }, Qt::QueuedConnection);
    trailing_->addWidget(again);
  }
}

void AISummaryCard::rebuildBody() {
  clearLayout(body_);
  // clearLayout() has taken the old view away; refresh() relies on null here to know there is none
  // to extend.
  text_ = nullptr;
  if (!job_) {
    body_->addWidget(textLabel("Summary stopped.", this, 13.5, DSFontWeight::regular, DS::text3));
    return;
  }
  AIJob& job = *job_;
  // Tested before the text, so a run that failed partway shows its failure and not the partial
  // summary.
  if (job.phase() == AIJob::Phase::failed && job.failure()) {
    body_->addWidget(new AIFailureRow(*job.failure(), job.retryAt(), job.clock(), [this] {
      if (rerun_) rerun_();
    }, {}, this));
  } else if (job.text().empty() && job.phase() == AIJob::Phase::running) {
    body_->addWidget(textLabel("Summarizing\u2026", this, 13.5, DSFontWeight::regular, DS::text3));
  } else if (!job.text().empty()) {
    // The explicit return type hands out the job's own string and avoids a copy at each read. The
    // captured QPointer becomes null with the job, and the view then reads noText.
    text_ = new AISummaryText([job = job_]() -> const std::string& { return job ? job->text() : noText; }, this);
    body_->addWidget(text_);
    if (job.note()) {
      auto* note = answerLabel(*job.note(), this, 11.5, DS::text3);
      ax(note, "reader.summary.note", q(*job.note()));
      body_->addWidget(note);
    }
  } else {
    body_->addWidget(textLabel("Summary stopped.", this, 13.5, DSFontWeight::regular, DS::text3));
  }
}

AISummaryCard* AISummaryCard::forReader(AppStore& store, const Email& email, QWidget* parent) {
  AIFeatures* features = AIFeatures::current();
  // No card unless the store's open summary is for this very email; the caller has to handle null.
  if (features == nullptr || store.state().summaryFor != std::optional<int64_t>(email.id)) return nullptr;
  QPointer<AIFeatures> guard(features);
  QPointer<AppStore> app(&store);
  const int64_t id = email.id;
  // Asked again for the message as the app holds it then (a copy of a long one kept here would
  // cost each redraw of the reader its time).
  return new AISummaryCard(features->summaryJob(email.id), email, [guard, app, id] {
    // The card may outlast both the features object and the store, so each is checked at the
    // click.
    if (!guard || !app) return;
    for (const Email& each : app->state().emails)
      if (each.id == id) return guard->summarize(each, true);
    // The selected message may be absent from the list, so it is tried second. If neither has the
    // id, the click does nothing.
    if (const auto selected = app->selected(); selected && selected->id == id) guard->summarize(*selected, true);
  }, parent);
}

} // namespace brisvane
