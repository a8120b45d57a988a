/*
 * Starts AI requests and hands their streams to AIJob objects, which views watch. The main thread
 * reads the settings, the budget and the service, and worker code gets them as copies, so it never
 * touches the store. Preparing a thread is slow and happens inside the stream, or in a pool task
 * for suggestions. Results come back as the job's text, and the static functions at the end turn
 * that text into suggestion lines or a subject and body. Summaries and suggestions have one job
 * per email, while both kinds of draft share a single one.
 */
#include "AI/AIFeatures.h"

#include "AI/AIRuntime.h"
#include "AI/AIStreams.h"
#include "AI/DefaultMailAIService.h"
#include "Body/ActivityLog.h"
#include "Contracts/Demo/Seed.h"
#include "Operations/Operations.h"
#include "Shell/AppHooks.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Text/Unicode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrent>

#include <atomic>

namespace brisvane {
using namespace zarodido;

namespace {

/// A stream over an email's thread as AI input, made off the main thread: `input` sanitizes every
/// body (a large message takes seconds), then `open` opens the stream over it, whose text is
/// handed on. Ends when that stream ends, with its error; stops it when the consumer stops.
AITextStream overThread(std::function<AIThreadInput()> input, std::function<AITextStream(const AIThreadInput&)> open) {
  return AIStreams::make([input = std::move(input), open = std::move(open)](const AIStreams::Emit& emit) {
    // The thread is a temporary that is gone after this line, so `open` must copy whatever its
    // stream needs later.
    const AITextStream answer = open(input());
    while (auto piece = answer->next()) emit(std::move(*piece));
  });
}

} // namespace

AIFeatures::AIFeatures(AppStore& store, QObject* parent)
    : QObject(parent), store_(store), draftJob_(std::make_unique<AIJob>(store.clock())) {}

AIFeatures::~AIFeatures() {
  // Cleared only when it points here, so destroying one object does not unhook another that has
  // taken its place.
  if (current() == this) current() = nullptr;
}

AIFeatures*& AIFeatures::current() {
  static AIFeatures* shared = nullptr;
  return shared;
}

void AIFeatures::installHooks(AppHooks& hooks) {
  // Each call looks up current() anew instead of capturing an object, so the hooks do nothing once
  // the features are gone.
  hooks.summarize = [](const Email& email, bool force) {
    if (AIFeatures* features = current()) features->summarize(email, force);
  };
  hooks.cancelSummary = [](int64_t emailID) {
    if (AIFeatures* features = current()) features->cancelSummary(emailID);
  };
}

AIJob& AIFeatures::jobIn(Jobs& jobs, int64_t emailID) {
  // The map holds pointers, so a job keeps its address, and references to it stay valid, as other
  // emails are added.
  auto& slot = jobs.byID[emailID];
  if (!slot) slot = std::make_unique<AIJob>(store_.clock());
  return *slot;
}

AIJob& AIFeatures::summaryJob(int64_t emailID) { return jobIn(summaries_, emailID); }
AIJob& AIFeatures::suggestionJob(int64_t emailID) { return jobIn(suggestions_, emailID); }

void AIFeatures::record(const std::string& text) {
  if (ActivityLog* log = ActivityLog::current()) log->record("AI", text);
}

void AIFeatures::summarize(const Email& email, bool force) {
  AIJob& job = summaryJob(email.id);
  int64_t characters = 0;
  for (const std::string& paragraph : email.body) characters += static_cast<int64_t>(text::characterCount(paragraph));
  // Marks the state of the conversation: 3 messages in the thread and 450 characters in this
  // email's body give 3450. A new message or a longer body changes the number and lets the summary
  // run again.
  const int64_t signature = static_cast<int64_t>(email.thread.size()) * 1000 + characters;
  const auto known = summarySignature_.find(email.id);
  // A failed or idle job always runs again. A run cancelled with some text counts as done, so only
  // `force` or a changed signature repeats it.
  if (!force && (job.phase() == AIJob::Phase::done || job.phase() == AIJob::Phase::running) &&
      known != summarySignature_.end() && known->second == signature)
    return;
  // Stored before the run starts, so a second call while it is running finds it and returns.
  summarySignature_[email.id] = signature;
  if (AIRuntime::isCanned()) {
    const auto& seeded = Seed::summaries();
    std::string text;
    if (auto found = seeded.find(email.id); found != seeded.end()) text = found->second;
    else if (email.body.size() >= 2) text = email.body[1];
    else if (email.body.size() == 1) text = email.body[0];
    else text = email.subject;
    job.startCanned(text);
    return;
  }
  const int64_t budget = AIRuntime::messageBudget(email, store_.settings());
  record("Summarized a conversation (" + std::to_string(AIRuntime::messageCount(email)) + " messages)");
  auto service = AIRuntime::service(store_.settings());
  // The note of the previous summary goes at once; the new one is known only after the thread has
  // been prepared.
  job.setNote(std::nullopt);
  QPointer<AIJob> guard(&job);
  // The run's generation, known once the job has started (before the main thread next runs).
  auto run = std::make_shared<std::atomic<uint64_t>>(0);
  job.start(overThread([email, budget] { return AIRuntime::thread(email, budget); },
                       [service, guard, run](const AIThreadInput& thread) {
                         AITextStream answer = service->summarize(thread);
                         // Measured here because the prepared thread exists only inside this call.
                         // This is not the main thread, where the job must be used, so the note is
                         // posted there.
                         const std::optional<std::string> note = summaryNote(service->contextReport(thread));
                         if (QCoreApplication* app = QCoreApplication::instance())
                           QMetaObject::invokeMethod(app, [guard, run, note] {
                             // A note belongs to the run it was measured for.
                             if (guard && guard->generation() == run->load()) guard->setNote(note);
                           }, Qt::QueuedConnection);
                         return answer;
                       }));
  // Starting raises the job's generation. A note queued by an earlier run holds an older number
  // and is dropped when it is compared.
  run->store(job.generation());
}

void AIFeatures::cancelSummary(int64_t emailID) {
  // Looks the job up without making one, so cancelling an email that was never summarized leaves
  // no empty job behind.
  if (auto found = summaries_.byID.find(emailID); found != summaries_.byID.end()) found->second->cancel();
}

// Runs anew on each call, with no check for an earlier answer. The replies travel through the job
// as one text with a line for each, which `suggestions` splits again; the canned path builds the
// same form.
void AIFeatures::suggest(const Email& email) {
  AIJob& job = suggestionJob(email.id);
  if (AIRuntime::isCanned()) {
    std::string joined;
    for (std::size_t i = 0; i < email.suggest.size(); ++i) joined += (i == 0 ? "" : "\n") + email.suggest[i];
    job.startCanned(joined);
    return;
  }
  const int64_t budget = AIRuntime::messageBudget(email, store_.settings());
  auto service = AIRuntime::service(store_.settings());
  record("Asked for reply suggestions");
  // The answer comes as one chunk: the job's reader, on its own thread, waits for it.
  auto stream = Channel<std::string>::make();
  // The worker holds the channel only weakly. A strong pointer would keep an abandoned channel
  // alive until the service answers; this way lock() gives null and the late answer is dropped.
  std::weak_ptr<Channel<std::string>> producer = stream;
  auto pending = std::make_shared<std::stop_source>();
  // The stop source is shared by this handler and the worker, so it outlives whichever ends first,
  // and the end of the channel reaches the work as a stop request.
  stream->onTermination([pending](ChannelTermination) { pending->request_stop(); });
  (void)QtConcurrent::run(&enginePool(), [service, email, budget, producer, pending] {
    StopTokenScope scope(pending->get_token());
    try {
      const AIThreadInput thread = AIRuntime::thread(email, budget);
      const std::vector<std::string> found = service->suggestReplies(AIRuntime::replyTarget(thread), thread, 4);
      std::string joined;
      for (std::size_t i = 0; i < found.size(); ++i) joined += (i == 0 ? "" : "\n") + found[i];
      if (auto channel = producer.lock()) {
        channel->yield(joined);
        channel->finish();
      }
    } catch (...) {
      // Passes the error to the job's reader, which makes a failure of it. Left in the discarded
      // task result it would be lost, and the job would wait until its silence limit.
      if (auto channel = producer.lock()) channel->finish(std::current_exception());
    }
  });
  job.start(stream);
}

// Takes the shared draft job, so it abandons a draft or reply still being written. The completion
// runs only when the answer finishes and passes the job's check, not after a failure or a cancel.
void AIFeatures::draft(const std::string& prompt, const std::optional<std::string>& instruction,
                       std::function<void(ParsedDraft)> completion) {
  DraftContext context;
  context.senderName = AIRuntime::senderName(store_.settings());
  record("Drafted a new email from a prompt");
  auto service = AIRuntime::service(store_.settings());
  // The instruction, when there is one, is sent in place of the prompt, but the answer is still
  // parsed against the user's own prompt.
  draftJob_->start(service->draft(instruction.value_or(prompt), context),
                   [prompt, completion = std::move(completion)](const std::string& text) {
                     if (completion) completion(parseDraft(text, prompt));
                   });
}

void AIFeatures::draftReply(const Email& email, const std::string& instruction,
                            std::function<void(std::string)> completion) {
  const int64_t budget = AIRuntime::messageBudget(email, store_.settings());
  DraftContext context;
  context.senderName = AIRuntime::senderName(store_.settings());
  record("Drafted a reply");
  auto service = AIRuntime::service(store_.settings());
  const std::string subject = email.subject;
  draftJob_->start(overThread([email, budget] { return AIRuntime::thread(email, budget); },
                              [service, instruction, context](const AIThreadInput& thread) {
                                // What the lambda captured is const, so the target and the thread
                                // are added to a copy.
                                DraftContext replying = context;
                                replying.replyingTo = AIRuntime::replyTarget(thread);
                                replying.thread = thread;
                                return service->draft(instruction, replying);
                              }),
                   [subject, completion = std::move(completion)](const std::string& text) {
                     // The email's subject stands where a new mail passes its prompt; the parsed
                     // subject is dropped.
                     if (completion) completion(parseDraft(text, subject).body);
                   });
}

std::vector<std::string> AIFeatures::suggestions(const std::string& text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
  std::vector<std::string> out;
  for (const QString& line : QString::fromStdString(text).split(breaks, Qt::SkipEmptyParts)) {
    // Skipping empty parts does not catch lines of spaces, so each line is trimmed and tested
    // again: "Yes\r\n  \r\n No " gives "Yes" and "No".
    std::string trimmed = text::trimmingWhiteSpace(line.toStdString());
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

std::optional<std::string> AIFeatures::summaryNote(const AIContextReport& report) {
  // Returns no note rather than an empty one, which the job would hold as a note without text.
  if (report.omittedMessages <= 0 && report.shortenedBodies <= 0 && !report.alreadyTruncated) return std::nullopt;
  std::vector<std::string> sentences;
  // With 12 messages and 4 left out it reads "Based on the newest 8 of 12 messages."; the lower
  // bound of 0 keeps the count from going negative.
  if (report.omittedMessages > 0)
    sentences.push_back("Based on the newest " + std::to_string(std::max<int64_t>(0, report.totalMessages - report.omittedMessages)) +
                        " of " + std::to_string(report.totalMessages) + " messages.");
  if (report.shortenedBodies > 0 || report.alreadyTruncated) sentences.push_back("Long messages were shortened.");
  std::string joined;
  for (const std::string& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
  return joined;
}

AIFeatures::ParsedDraft AIFeatures::parseDraft(const std::string& answer, const std::string& prompt) {
  auto [subject, body] = Operations::parseDraft(answer, prompt);
  return {std::move(subject), std::move(body)};
}

} // namespace brisvane
