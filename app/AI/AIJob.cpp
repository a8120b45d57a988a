#include "AI/AIJob.h"

#include "AI/AIOutput.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"

#include "Support/Text/Unicode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <deque>
#include <mutex>

namespace brisvane {
using namespace zarodido;

namespace {

/// Runs `work` on the main thread later, if the app still runs.
void onMain(std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

/// What the stream's reader gathered since the main thread last took it, in blocks of about a
/// frame's worth: a block the main thread has taken is given back at once, so a burst that runs
/// ahead of the window is held once, not once more in a buffer that only ever grew. `posted` is
/// true while a turn of the main thread is asked for, so the reader asks at most once per gathering.
struct AIJob::Inbox {
  std::mutex mutex;
  std::deque<std::string> pending;
  /// The bytes in `pending`.
  std::size_t bytes = 0;
  bool posted = false;

  void add(std::string&& piece) {
    bytes += piece.size();
    // A piece of a frame or more (what the stream joined while the reader was away) is a block as
    // it came: copied, it would be held twice until the copy is done.
    if (piece.size() >= bytesPerFrame) {
      pending.push_back(std::move(piece));
      return;
    }
    // A block is made at its full size once: grown a piece at a time it would be reallocated over
    // and over and end up twice the size of what it holds.
    if (pending.empty() || pending.back().size() + piece.size() > pending.back().capacity())
      pending.emplace_back().reserve(bytesPerFrame);
    pending.back() += piece;
  }
  /// At most `bytesPerFrame` bytes, cut before a UTF-8 continuation byte so that no character is
  /// split between frames.
  std::string take() {
    std::string out;
    while (!pending.empty() && out.size() < bytesPerFrame) {
      std::string& block = pending.front();
      const std::size_t room = bytesPerFrame - out.size();
      if (block.size() <= room) {
        if (out.empty()) out.swap(block);
        else out += block;
        pending.pop_front();
        continue;
      }
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(block[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0 && out.empty()) cut = room;  // not UTF-8 there: a frame still takes something
      out.append(block, 0, cut);
      block.erase(0, cut);
      break;
    }
    bytes -= out.size();
    return out;
  }
};

AIJob::AIJob(MainClock& clock, QObject* parent)
    : QObject(parent), clock_(clock), frame_(new QTimer(this)), lastActivity_(clock.now()) {
  frame_->setSingleShot(true);
  connect(frame_, &QTimer::timeout, this, &AIJob::drain);
}

AIJob::~AIJob() { cancelRun(); }

void AIJob::setNote(std::optional<std::string> note) {
  if (note_ == note) return;
  note_ = std::move(note);
  Q_EMIT changed();
}

void AIJob::cancelRun() {
  ++generation_;
  if (stop_) stop_->request_stop();
  stop_.reset();
  inbox_.reset();
  end_.reset();
  frame_->stop();
  if (watchdog_ != 0) clock_.cancel(watchdog_);
  if (canned_ != 0) clock_.cancel(canned_);
  watchdog_ = 0;
  canned_ = 0;
  onFinish_ = nullptr;
}

uint64_t AIJob::begin(std::optional<double> timeout, bool validate, OnFinish onFinish) {
  cancelRun();
  const uint64_t run = ++generation_;
  timeout_ = timeout.value_or(defaultTimeout);
  validate_ = validate;
  onFinish_ = std::move(onFinish);
  text_.clear();
  text_.shrink_to_fit();
  finishedByTrimming_ = false;
  retryAt_.reset();
  failure_.reset();
  phase_ = Phase::running;
  lastActivity_ = clock_.now();
  watchdog_ = clock_.schedule(watchdogTick, [this, run] { tick(run); });
  return run;
}

void AIJob::start(AITextStream stream, OnFinish onFinish, std::optional<double> timeout, bool validate) {
  const uint64_t run = begin(timeout, validate, std::move(onFinish));
  stop_ = std::make_shared<std::stop_source>();
  inbox_ = std::make_shared<Inbox>();
  QPointer<AIJob> self(this);
  auto stop = stop_;
  auto inbox = inbox_;
  (void)QtConcurrent::run(&enginePool(), [self, run, stream, stop, inbox] {
    StopTokenScope scope(stop->get_token());
    try {
      // Everything the stream holds is taken at once: a fast producer of one-word chunks must not
      // pile them up in the stream, where each costs many times its size.
      for (std::deque<std::string> pieces = stream->nextAll(); !pieces.empty(); pieces = stream->nextAll()) {
        bool ask = false;
        {
          std::lock_guard lock(inbox->mutex);
          for (std::string& piece : pieces) inbox->add(std::move(piece));
          ask = !std::exchange(inbox->posted, true);
        }
        if (ask)
          onMain([self, run] {
            if (self) self->arrived(run);
          });
      }
      onMain([self, run] {
        if (self) self->ended(run, nullptr);
      });
    } catch (...) {
      onMain([self, run, error = std::current_exception()] {
        if (self) self->ended(run, error);
      });
    }
  });
  Q_EMIT changed();
}

void AIJob::startCanned(const std::string& text, OnFinish onFinish) {
  auto pieces = std::make_shared<std::vector<std::string>>();
  std::size_t from = 0;
  for (std::size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', from)) {
    pieces->push_back(text.substr(from, space - from));
    from = space + 1;
  }
  pieces->push_back(text.substr(from));
  const uint64_t run = begin(std::nullopt, true, std::move(onFinish));
  canned_ = clock_.schedule(cannedStep, [this, run, pieces] { playCanned(run, pieces, 0); });
  Q_EMIT changed();
}

void AIJob::playCanned(uint64_t run, std::shared_ptr<std::vector<std::string>> pieces, std::size_t next) {
  canned_ = 0;
  if (run != generation_) return;
  received(run, (next == 0 ? "" : " ") + (*pieces)[next]);
  if (run != generation_) return;
  if (next + 1 < pieces->size()) {
    canned_ = clock_.schedule(cannedStep, [this, run, pieces, next] { playCanned(run, pieces, next + 1); });
  } else {
    ended(run, nullptr);
  }
}

void AIJob::received(uint64_t run, const std::string& piece) {
  if (run != generation_ || phase_ != Phase::running) return;
  text_ += piece;
  lastActivity_ = clock_.now();
  Q_EMIT changed();
}

void AIJob::arrived(uint64_t run) {
  if (run != generation_ || phase_ != Phase::running || frame_->isActive()) return;
  const qint64 since = sinceDrain_.isValid() ? sinceDrain_.elapsed() : frameMilliseconds;
  if (since >= frameMilliseconds) drain();
  else frame_->start(static_cast<int>(frameMilliseconds - since));
}

void AIJob::drain() {
  if (!inbox_ || phase_ != Phase::running) return;
  std::string gathered;
  bool more = false;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(inbox_->mutex);
    gathered = inbox_->take();
    more = !inbox_->pending.empty();
    waiting = inbox_->bytes;
    if (!more) inbox_->posted = false;
  }
  sinceDrain_.start();
  const uint64_t run = generation_;
  if (!gathered.empty()) {
    // Room for what is still waiting too: a text that must grow is copied while it is short, not
    // once more near its end beside its old copy (the string still grows at least twofold).
    if (text_.size() + gathered.size() > text_.capacity()) text_.reserve(text_.size() + gathered.size() + waiting);
    text_ += gathered;
    lastActivity_ = clock_.now();
    Q_EMIT changed();
  }
  if (run != generation_ || phase_ != Phase::running) return;
  if (more) frame_->start(frameMilliseconds);
  else if (end_) ended(run, *std::exchange(end_, std::nullopt));
}

void AIJob::ended(uint64_t run, std::exception_ptr error) {
  if (run != generation_ || phase_ != Phase::running) return;
  // What the reader gathered before the end belongs to the text first, a frame at a time.
  if (inbox_) {
    bool waiting = false;
    {
      std::lock_guard lock(inbox_->mutex);
      waiting = !inbox_->pending.empty();
    }
    if (waiting) {
      end_ = error;
      if (!frame_->isActive()) drain();
      return;
    }
  }
  frame_->stop();
  if (error) {
    fail(AIFailure::from(error));
    return;
  }
  finish();
}

void AIJob::tick(uint64_t run) {
  watchdog_ = 0;
  if (run != generation_ || phase_ != Phase::running) return;
  if (clock_.now() - lastActivity_ > timeout_) {
    fail(AIFailure::timedOut());
    return;
  }
  watchdog_ = clock_.schedule(watchdogTick, [this, run] { tick(run); });
}

void AIJob::finish() {
  if (watchdog_ != 0) clock_.cancel(watchdog_);
  watchdog_ = 0;
  stop_.reset();
  inbox_.reset();
  if (!cleanInPlace()) {
    std::string cleaned = AIOutput::clean(text_);
    if (validate_ && (text_.find('\0') != std::string::npos || (!cleaned.empty() && cleaned.front() == '{') ||
                      !AIOutput::isUsable(cleaned, AIOutput::Replacements::allowed))) {
      fail(AIFailure::unusable());
      return;
    }
    finishedByTrimming_ = cleaned == text::trimmingWhiteSpaceAndLineBreaks(text_);
    text_ = std::move(cleaned);
  } else if (validate_ && ((!text_.empty() && text_.front() == '{') || !AIOutput::isUsable(text_, AIOutput::Replacements::allowed))) {
    fail(AIFailure::unusable());
    return;
  }
  phase_ = Phase::done;
  OnFinish done = std::move(onFinish_);
  onFinish_ = nullptr;
  Q_EMIT changed();
  if (done) done(text_);
}

bool AIJob::cleanInPlace() {
  // Cleaning an answer that has no control characters but tab and line feed and is not fenced
  // only trims it: done here in place, a long answer is not copied twice more at its end.
  for (const char c : text_)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') return false;
  const std::string_view kept = text::trimmedView(text_, text::isWhiteSpaceOrLineBreak);
  if (kept.starts_with("```")) return false;
  const auto front = static_cast<std::size_t>(kept.data() - text_.data());
  text_.erase(front + kept.size());
  text_.erase(0, front);
  finishedByTrimming_ = true;
  return true;
}

void AIJob::fail(AIFailure failure) {
  cancelRun();
  text_.clear();
  text_.shrink_to_fit();
  retryAt_ = failure.retryAfter ? std::optional<double>(clock_.now() + *failure.retryAfter) : std::nullopt;
  failure_ = std::move(failure);
  phase_ = Phase::failed;
  Q_EMIT changed();
}

void AIJob::cancel() {
  if (phase_ != Phase::running) return;
  cancelRun();
  phase_ = text_.empty() ? Phase::idle : Phase::done;
  Q_EMIT changed();
}

void AIJob::reset() {
  cancelRun();
  text_.clear();
  text_.shrink_to_fit();
  retryAt_.reset();
  failure_.reset();
  phase_ = Phase::idle;
  Q_EMIT changed();
}

} // namespace brisvane
