#include "Reader/ReplySuggestions.h"

#include "Kit/UTF8.h"
#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIStatusViews.h"
#include "AI/AIViewParts.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/FlowLayout.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Reader/QuickReplyCard.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// One suggestion: its text (plain, wrapping) and a check mark when the reply uses it.
QPushButton* choice(const std::string& label, bool selected, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setCursor(Qt::PointingHandCursor);
  ax(button, "chip." + AX::slug(q(label)), q(label));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  auto* text = textLabel(q(label), button, 12.5, DSFontWeight::regular, DS::text, true);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text, 1);
  if (selected) {
    auto* mark = new QLabel(button);
    mark->setTextFormat(Qt::PlainText);
    mark->setPixmap(Icons::icon("checkmark", Theme::shared().color(DS::teal), 10).pixmap(12, 12));
    mark->setObjectName("chip.checkmark");
    row->addWidget(mark, 0, Qt::AlignTop);
  }
  QColor stroke = Theme::shared().color(DS::teal);
  stroke.setAlphaF(0.45);
  button->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; text-align: left; }"
                                "QPushButton:hover { background: %3; }")
                            .arg(css(selected ? DS::tint : DS::card),
                                 selected ? stroke.name(QColor::HexArgb) : css(DS::tintBorder), css(DS::tint)));
  button->setMinimumHeight(text->sizeHint().height() + 14);
  return button;
}

} // namespace

bool AISuggestionRow::wanted(AppStore& store) {
  return AIFeatures::current() != nullptr && !store.state().isDemo && store.settings().aiSuggestions() &&
         store.settings().aiEnabled();
}

bool AISuggestionRow::matches(const std::string& suggestion, const std::string& reply) {
  const QString trimmed = q(text::trimmingWhiteSpaceAndLineBreaks(reply)).normalized(QString::NormalizationForm_C);
  if (trimmed.isEmpty()) return false;
  return trimmed.startsWith(q(suggestion).normalized(QString::NormalizationForm_C));
}

AISuggestionRow::AISuggestionRow(AppStore& store, const Email& email, QWidget* send, QWidget* parent)
    : QWidget(parent), store_(store), emailID_(email.id) {
  if (AIFeatures* features = AIFeatures::current()) job_ = &features->suggestionJob(email.id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QWidget(this);
  top->setMinimumHeight(26);
  auto* line = new QHBoxLayout(top);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  // The label and the row's own controls wrap onto a second line in a narrow reader, Send
  // staying at the end of the first: the row never holds the reader wider than its pane.
  auto* lead = new QWidget(top);
  auto* flow = new FlowLayout(8, 6, lead);
  auto* label = new QWidget(lead);
  auto* labelRow = new QHBoxLayout(label);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(5);
  auto* sparkles = new QLabel(label);
  sparkles->setTextFormat(Qt::PlainText);
  sparkles->setPixmap(Icons::icon("sparkles", Theme::shared().color(DS::teal), 12).pixmap(14, 14));
  labelRow->addWidget(sparkles);
  labelRow->addWidget(textLabel("AI suggestions", label, 12, DSFontWeight::medium, DS::teal));
  ax(label, "reader.aiSuggestionsLabel", "AI suggestions");
  flow->addWidget(label);
  controls_ = new QHBoxLayout();
  controls_->setContentsMargins(0, 0, 0, 0);
  controls_->setSpacing(6);
  flow->addLayout(controls_);
  line->addWidget(lead, 1);
  send->setParent(top);
  line->addWidget(send, 0, Qt::AlignTop);
  column->addWidget(top);
  body_ = new QVBoxLayout();
  body_->setSpacing(6);
  column->addLayout(body_);
  if (job_) connect(job_, &AIJob::changed, this, &AISuggestionRow::refresh);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if ((fields & AppFields::Reply) && store_.state().replyText != shownReply_) refresh();
  });
  refresh();
}

void AISuggestionRow::refresh() {
  // The control the user just used ("Suggest replies", "Stop", "Retry") goes now. Hidden with the
  // keyboard on it, it would hand the keyboard to the next widget of the window's chain, which
  // the reader's scroll area then scrolls to (the top of the conversation, say): the row holds the
  // keyboard meanwhile and gives it to its new first control.
  const QWidget* focused = QApplication::focusWidget();
  const bool held = focused != nullptr && isAncestorOf(focused);
  if (held) setFocus(Qt::OtherFocusReason);
  clearLayout(controls_);
  clearLayout(body_);
  if (held) {
    QPointer<AISuggestionRow> self(this);
    // New widgets show on the next turn of the event loop; the keyboard follows them there.
    QMetaObject::invokeMethod(this, [self] {
      if (self && self->hasFocus())
        if (QWidget* first = self->firstControl()) first->setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
  }
  shownReply_ = store_.state().replyText;
  if (!job_) return;
  QPointer<AppStore> guard(&store_);
  QPointer<AIJob> job = job_;
  // The message as the app holds it when asked (a copy of a long one, held by every control,
  // would cost the window its time on each redraw of the row).
  const int64_t id = emailID_;
  auto ask = [guard, id] {
    AIFeatures* features = AIFeatures::current();
    if (!guard || features == nullptr) return;
    for (const Email& email : guard->state().emails)
      if (email.id == id) return features->suggest(email);
    if (const auto selected = guard->selected(); selected && selected->id == id) features->suggest(*selected);
  };
  const std::vector<std::string> found =
      job_->phase() == AIJob::Phase::done ? AIFeatures::suggestions(job_->text()) : std::vector<std::string>();
  if (job_->phase() == AIJob::Phase::running) {
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(30, 6);
    controls_->addWidget(spinner);
    controls_->addWidget(textLabel("Thinking\u2026", this, 12, DSFontWeight::regular, DS::text3));
    auto* stop = aiPlainButton("Stop", 12, true, DS::teal, this);
    ax(stop, "ai-suggest-stop", "Stop");
    connect(stop, &QPushButton::clicked, this, [job] {
      if (job) job->cancel();
    }, Qt::QueuedConnection);
    controls_->addWidget(stop);
  } else if (!found.empty()) {
    auto* again = aiPlainButton("Refresh", 12, false, DS::text3, this);
    again->setObjectName("reader.aiSuggestions.refresh");
    connect(again, &QPushButton::clicked, this, ask, Qt::QueuedConnection);
    controls_->addWidget(again);
  } else if (job_->phase() != AIJob::Phase::failed) {
    auto* button = aiPlainButton("Suggest replies", 12, true, DS::teal, this);
    ax(button, "ai-suggest", "Suggest replies");
    button->setFixedHeight(26);
    button->setStyleSheet("QPushButton { color: " + css(DS::teal) + "; background: transparent; border: 1px solid " +
                          css(DS::tintBorder) + "; border-radius: 13px; padding: 0 10px; }");
    connect(button, &QPushButton::clicked, this, ask, Qt::QueuedConnection);
    controls_->addWidget(button);
  }
  for (const std::string& suggestion : found) {
    auto* chip = choice(suggestion, matches(suggestion, shownReply_), this);
    connect(chip, &QPushButton::clicked, this, [guard, suggestion] {
      if (guard) QuickReply::useSuggestion(*guard, suggestion);
    }, Qt::QueuedConnection);
    body_->addWidget(chip);
  }
  if (job_->phase() == AIJob::Phase::failed && job_->failure()) {
    body_->addWidget(new AIFailureRow(*job_->failure(), job_->retryAt(), job_->clock(), ask, [job] {
      if (job) job->reset();
    }, this));
  }
}

QWidget* AISuggestionRow::firstControl() const {
  for (QLayout* part : {static_cast<QLayout*>(controls_), static_cast<QLayout*>(body_)})
    for (int i = 0; i < part->count(); ++i) {
      QWidget* widget = part->itemAt(i)->widget();
      if (widget == nullptr || !widget->isVisible()) continue;
      if (widget->focusPolicy() & Qt::TabFocus) return widget;
      for (auto* inner : widget->findChildren<QWidget*>())
        if (inner->isVisible() && (inner->focusPolicy() & Qt::TabFocus)) return inner;
    }
  return nullptr;
}

} // namespace brisvane
