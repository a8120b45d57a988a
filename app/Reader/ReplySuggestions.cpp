#include "Reader/ReplySuggestions.h"
#include "Bridge/EngineCache.h"

#include "Body/ActivityLog.h"
#include "Body/OffMain.h"
#include "Body/ViewText.h"
#include "Bridge/EngineBridge.h"
#include "Kit/AX.h"
#include "Kit/FlowLayout.h"
#include "Operations/Operations.h"
#include "Reader/QuickReplyCard.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Concurrency/Cancellation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <list>
#include <map>

namespace brisvane {
using namespace zarodido;

namespace {

struct Jobs {
  std::map<int64_t, std::unique_ptr<ReplySuggestionJob>> byID;
  /// Conversation ids, least recently used first.
  std::list<int64_t> order;
};

Jobs& jobs() {
  static Jobs all;
  return all;
}

} // namespace

ReplySuggestionJob& ReplySuggestionJob::of(int64_t emailID) {
  Jobs& all = jobs();
  all.order.remove(emailID);
  all.order.push_back(emailID);
  auto& slot = all.byID[emailID];
  if (!slot) slot = std::make_unique<ReplySuggestionJob>();
  // Idle jobs past the bound go, oldest first; a running one (or one on screen) stays.
  for (auto it = all.order.begin(); all.byID.size() > capacity && it != all.order.end();) {
    auto job = all.byID.find(*it);
    if (*it != emailID && job != all.byID.end() && job->second->phase_ != Phase::running) {
      job->second.release()->deleteLater();
      all.byID.erase(job);
      it = all.order.erase(it);
    } else {
      ++it;
    }
  }
  return *slot;
}

std::size_t ReplySuggestionJob::kept() { return jobs().byID.size(); }

void ReplySuggestionJob::resetForTests() {
  jobs().byID.clear();
  jobs().order.clear();
}

void ReplySuggestionJob::start(AppStore& store, const Email& email) {
  if (phase_ == Phase::running) return;
  if (ActivityLog* log = ActivityLog::current()) log->record("AI", "Asked for reply suggestions");
  suggestions_.clear();
  error_.clear();
  // The message the reply answers: the newest not written by the user, else the newest.
  std::optional<int64_t> target;
  for (auto it = email.thread.rbegin(); it != email.thread.rend() && !target; ++it)
    if (!it->me && it->emailID) target = it->emailID;
  if (!target && !email.thread.empty()) target = email.thread.back().emailID;
  auto bridge = store.sharedBridge();
  auto row = store.engineCache().rows.find(email.id);
  if (!store.engineRuns() || !bridge || !target || row == store.engineCache().rows.end()) {
    phase_ = Phase::failed;
    error_ = "Suggestions aren't available for this conversation.";
    Q_EMIT changed();
    return;
  }
  auto engine = bridge->engine();
  const MessageID messageID = bridge->adapter().messageID(*target);
  const ThreadID threadID = row->second.threadID;
  phase_ = Phase::running;
  stop_ = std::make_shared<std::stop_source>();
  const uint64_t token = ++token_;
  Q_EMIT changed();
  using Outcome = std::pair<std::vector<std::string>, std::string>;
  auto stop = stop_;
  offMain<Outcome>(
      this,
      [engine, messageID, threadID, stop]() -> Outcome {
        StopTokenScope scope(stop->get_token());
        try {
          auto ai = engine->ai();
          if (!ai || !ai->isAvailable()) return {{}, "The AI assistant isn't set up."};
          return {ai->suggestReplies(engine->aiInput(messageID), engine->aiInput(threadID), count), ""};
        } catch (...) {
          return {{}, Operations::aiFailure(std::current_exception()).message};
        }
      },
      [this, token](Outcome outcome) {
        if (token != token_ || phase_ != Phase::running) return;
        if (outcome.second.empty() && !outcome.first.empty()) {
          phase_ = Phase::done;
          suggestions_ = std::move(outcome.first);
        } else {
          phase_ = Phase::failed;
          error_ = outcome.second.empty() ? "Couldn't get suggestions." : outcome.second;
        }
        Q_EMIT changed();
      });
}

void ReplySuggestionJob::stop() {
  if (phase_ != Phase::running) return;
  if (stop_) stop_->request_stop();
  ++token_;
  phase_ = Phase::idle;
  Q_EMIT changed();
}

bool AISuggestionRow::wanted(AppStore& store) {
  return !store.state().isDemo && store.settings().aiSuggestions() && store.settings().aiEnabled();
}

AISuggestionRow::AISuggestionRow(AppStore& store, const Email& email, QWidget* send, QWidget* parent)
    : QWidget(parent), store_(store), email_(email), job_(&ReplySuggestionJob::of(email.id)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QWidget(this);
  top->setMinimumHeight(26);
  auto* line = new QHBoxLayout(top);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* label = textLabel("AI suggestions", top, 12, DSFontWeight::medium, DS::teal);
  label->setObjectName("reader.aiSuggestionsLabel");
  line->addWidget(label);
  controls_ = new QHBoxLayout();
  controls_->setSpacing(6);
  line->addLayout(controls_);
  line->addStretch(1);
  send->setParent(top);
  line->addWidget(send);
  column->addWidget(top);
  body_ = new QWidget(this);
  new QVBoxLayout(body_);
  body_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_);
  connect(job_, &ReplySuggestionJob::changed, this, &AISuggestionRow::refresh);
  refresh();
}

void AISuggestionRow::refresh() {
  auto clear = [](QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
      }
      delete item;
    }
  };
  clear(controls_);
  clear(body_->layout());
  auto button = [this](const QString& title, const QString& id) {
    auto* b = new QPushButton(title, this);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("QPushButton { color: " + css(DS::teal) + "; border: none; background: transparent; }");
    ax(b, id, title);
    controls_->addWidget(b);
    return b;
  };
  if (!job_) return;
  QPointer<AppStore> guard(&store_);
  const Email email = email_;
  QPointer<ReplySuggestionJob> job = job_;
  if (job_->phase() == ReplySuggestionJob::Phase::running) {
    controls_->addWidget(textLabel("Asking\u2026", this, 12, DSFontWeight::regular, DS::text3));
    connect(button("Stop", "reader.aiSuggestions.stop"), &QPushButton::clicked, this, [job] {
      if (job) job->stop();
    },
            Qt::QueuedConnection);
    return;
  }
  const bool shown = job_->phase() == ReplySuggestionJob::Phase::done;
  connect(button(shown ? "Refresh" : "Suggest replies", "reader.aiSuggestions.ask"), &QPushButton::clicked, this,
          [guard, email, job] {
            if (guard && job) job->start(*guard, email);
          },
          Qt::QueuedConnection);
  if (shown) {
    auto* chips = new QWidget(body_);
    auto* flow = new FlowLayout(6, 6, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const auto& suggestion : job_->suggestions())
      flow->addWidget(new AIChip(QString::fromStdString(suggestion), [guard, suggestion] {
        if (guard) QuickReply::useSuggestion(*guard, suggestion);
      }, chips));
    body_->layout()->addWidget(chips);
  } else if (job_->phase() == ReplySuggestionJob::Phase::failed) {
    auto* failure = textLabel(QString::fromStdString(job_->error()), body_, 12, DSFontWeight::regular, DS::error, true);
    failure->setObjectName("reader.aiSuggestions.failure");
    body_->layout()->addWidget(failure);
  }
}

} // namespace brisvane
