#include "AI/AISummaryViews.h"

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIStatusViews.h"
#include "AI/AIViewParts.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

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
    if (++digits > 2) return std::nullopt;
  }
  if (digits == 0 || digits + 1 >= text.size()) return std::nullopt;
  if (text[digits] != '.' && text[digits] != ')') return std::nullopt;
  if (text[digits + 1] != ' ') return std::nullopt;
  std::string rest = text::trimmingWhiteSpace(text.mid(digits + 2).toStdString());
  if (rest.empty()) return std::nullopt;
  return rest;
}

QLabel* answerLabel(const std::string& text, QWidget* parent, double size, const DSColor& color) {
  // A model's answer: plain text that may be selected and copied, but never opens a link.
  QLabel* label = textLabel(q(text), parent, size, DSFontWeight::regular, color, true);
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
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
  if (bullets <= 1 || 2 * bullets < lines.size()) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(bodies[i] ? *bodies[i] : lines[i]);
  return out;
}

AISummaryText::AISummaryText(const std::string& text, QWidget* parent) : QWidget(parent) {
  ax(this, "ai-summary-text", q(text));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (auto points = AISummaryFormat::points(text)) {
    column->setSpacing(9);
    for (const std::string& point : *points) {
      auto* row = new QHBoxLayout();
      row->setSpacing(8);
      row->addWidget(textLabel("\u2022", this, 13, DSFontWeight::regular, DS::teal), 0, Qt::AlignTop);
      row->addWidget(answerLabel(point, this, 13.5, DS::text), 1);
      column->addLayout(row);
    }
  } else {
    column->addWidget(answerLabel(text, this, 13.5, DS::text));
  }
}

AISummaryCard::AISummaryCard(AIJob& job, Email email, std::function<void()> rerun, QWidget* parent)
    : QWidget(parent), job_(&job), email_(std::move(email)), rerun_(std::move(rerun)) {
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
  trailing_ = new QHBoxLayout();
  trailing_->setSpacing(6);
  header->addLayout(trailing_);
  column->addLayout(header);
  body_ = new QVBoxLayout();
  body_->setSpacing(6);
  column->addLayout(body_);
  connect(&job, &AIJob::changed, this, &AISummaryCard::refresh);
  refresh();
}

void AISummaryCard::refresh() {
  clearLayout(trailing_);
  clearLayout(body_);
  if (!job_) {
    body_->addWidget(textLabel("Summary stopped.", this, 13.5, DSFontWeight::regular, DS::text3));
    return;
  }
  AIJob& job = *job_;
  QPointer<AIJob> guard = job_;
  if (job.phase() == AIJob::Phase::running) {
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 6);
    spinner->setObjectName("ai-spinner");
    trailing_->addWidget(spinner);
    auto* stop = aiPlainButton("Stop", 12, true, DS::teal, this);
    ax(stop, "ai-stop", "Stop");
    connect(stop, &QPushButton::clicked, this, [guard] {
      if (guard) guard->cancel();
    }, Qt::QueuedConnection);
    trailing_->addWidget(stop);
  } else if (job.phase() == AIJob::Phase::done) {
    auto* again = aiPlainButton("Regenerate", 12, true, DS::teal, this);
    ax(again, "ai-regenerate", "Regenerate");
    connect(again, &QPushButton::clicked, this, [this] {
      if (rerun_) rerun_();
    }, Qt::QueuedConnection);
    trailing_->addWidget(again);
  }
  if (job.phase() == AIJob::Phase::failed && job.failure()) {
    body_->addWidget(new AIFailureRow(*job.failure(), job.retryAt(), job.clock(), [this] {
      if (rerun_) rerun_();
    }, {}, this));
  } else if (job.text().empty() && job.phase() == AIJob::Phase::running) {
    body_->addWidget(textLabel("Summarizing\u2026", this, 13.5, DSFontWeight::regular, DS::text3));
  } else if (!job.text().empty()) {
    body_->addWidget(new AISummaryText(job.text(), this));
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
  if (features == nullptr || store.state().summaryFor != std::optional<int64_t>(email.id)) return nullptr;
  QPointer<AIFeatures> guard(features);
  const Email shown = email;
  return new AISummaryCard(features->summaryJob(email.id), email, [guard, shown] {
    if (guard) guard->summarize(shown, true);
  }, parent);
}

} // namespace brisvane
