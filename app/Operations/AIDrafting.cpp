// A new message written from the prompt pane's sentence: by the AI service of the engine, or, in
// canned mode (the demo), from fixed drafts after a short pause.

#include "Operations/Operations.h"

#include "AI/AIFailure.h"
#include "AI/AIFeatures.h"
#include "AI/AIOutput.h"
#include "AI/AIRuntime.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/LaunchOptions.h"
#include "Operations/MainAwait.h"
#include "Shell/AppStore.h"
#include "Shell/PromptController.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QStringList>

namespace brisvane {
using namespace zarodido;

namespace {

// Makes a subject from the first 60 characters of the prompt. The size of the first character is
// counted in bytes, so the cut falls right after it even when it takes several bytes in UTF-8.
std::string firstCharacterUpper(const std::string& prompt) {
  const std::string first(text::prefixCharacters(prompt, 1));
  const std::string rest(text::prefixCharacters(prompt.substr(first.size()), 59));
  return text::uppercased(first) + rest;
}

/// The user's name for drafts: the first line of the signature, 1 to 40 characters.
std::optional<std::string> senderName(const std::string& signature) {
  // The first line that is not empty decides: if it holds only blanks or is longer than 40
  // characters there is no name, and later lines are not tried.
  for (const QString& line : QString::fromStdString(signature).split('\n', Qt::SkipEmptyParts)) {
    const std::string trimmed = text::trimmingWhiteSpace(line.toStdString());
    const std::size_t length = text::characterCount(trimmed);
    if (length >= 1 && length <= 40) return trimmed;
    return std::nullopt;
  }
  return std::nullopt;
}

ComposeRequest draftRequest(const std::string& subject, const std::string& body, std::vector<std::string> to,
                            const std::string& fromAccount) {
  ComposeRequest request;
  request.kind = brisvane::ComposeKind::new_;
  request.prefilledText = body;
  request.subject = subject;
  request.to = std::move(to);
  request.fromAccount = fromAccount;
  return request;
}

// The parameters are taken by value because they must live in the coroutine across the pause,
// after the caller has returned.
QCoro::Task<> cannedTask(QPointer<AppStore> store, int64_t token, std::string prompt,
                         std::function<void(ComposeRequest)> open) {
  if (!store) co_return;
  {
    ClockPause pause{store->clock(), Operations::cannedDraftDelay};
    co_await pause;
  }
  // During the pause the store may have been destroyed or the token may have stopped being
  // current; either way nothing is opened and the pane is left alone.
  if (!store || !store->prompt().isCurrent(token)) co_return;
  const auto draft = store->operations().writeDraft(prompt);
  const AppState& s = store->state();
  std::vector<std::string> to;
  // A recipient set in the pane wins over the one the canned draft brings; with neither, the
  // message opens without a recipient.
  if (s.promptTo) to = {*s.promptTo};
  else if (!draft.to.empty()) to = {draft.to};
  const std::string account = s.promptFrom.value_or(store->composeAccountKey());
  store->prompt().draftWritten();
  if (open) open(draftRequest(draft.subject, draft.body, to, account));
}

QCoro::Task<> aiDraftTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, int64_t token,
                          std::string prompt, std::string instruction, DraftContext context,
                          std::shared_ptr<std::stop_source> stop, std::function<void(ComposeRequest)> open) {
  std::string answer;
  std::exception_ptr error;
  try {
    // The stream is gathered into one string because the answer is checked and parsed as a whole.
    // The lambda holds the engine by shared pointer, so the engine lasts as long as the stream is
    // read.
    auto draftAnswer = onEngine(
        [engine, instruction, context] {
          auto stream = engine->ai()->draft(instruction, context);
          std::string collected;
          while (auto piece = stream->next()) collected += *piece;
          return collected;
        },
        stop->get_token());
    answer = co_await draftAnswer;
  } catch (...) {
    // Only kept here, so that a failure passes the same checks as an answer: a store that is gone,
    // an outdated token or a requested stop ends the task without showing the error.
    error = std::current_exception();
  }
  if (!store || !store->prompt().isCurrent(token)) co_return;
  const AppState& s = store->state();
  // cancelDraft() has already set the phase to idle by now, and a late error or answer must not
  // overwrite it.
  if (stop->stop_requested()) co_return;
  auto& operations = store->operations();
  if (error) {
    operations.finishDraft(Operations::DraftPhase::failed, Operations::aiFailure(error).message);
    store->prompt().draftEnded();
    co_return;
  }
  const std::string cleaned = AIOutput::clean(answer);
  // Refuses an answer as a whole when it contains a NUL byte, when the cleaned text begins with a
  // brace, as a JSON object would, or when AIOutput finds it unusable. The pane then shows a
  // failure and no message is opened.
  if (answer.find('\0') != std::string::npos || (!cleaned.empty() && cleaned.front() == '{') ||
      !AIOutput::isUsable(cleaned, AIOutput::Replacements::allowed)) {
    operations.finishDraft(Operations::DraftPhase::failed,
                           "The model returned an answer that could not be used. Try again.");
    store->prompt().draftEnded();
    co_return;
  }
  operations.finishDraft(Operations::DraftPhase::done, "");
  const auto [subject, body] = Operations::parseDraft(cleaned, prompt);
  std::vector<std::string> to;
  // Read after the answer has arrived, so a recipient or sending account changed while the model
  // was writing is the one used.
  if (s.promptTo) to = {*s.promptTo};
  const std::string account = s.promptFrom.value_or(store->composeAccountKey());
  store->prompt().draftWritten();
  if (open) open(draftRequest(subject, body, to, account));
}

} // namespace

Operations::AIFailureText Operations::aiFailure(const std::exception_ptr& error) {
  // The one classification of AI errors: the same error gets the same sentence wherever it came
  // from (before the stream or inside it) and whichever feature asked.
  const AIFailure failure = AIFailure::from(error);
  return {failure.message, failure.retryable};
}

std::string Operations::promptInstruction(const std::string& prompt) const {
  std::string tone = store_.settings().aiDraftTone();
  const auto& tones = SettingsStore::draftTones();
  // A stored tone that is not among the current ones is mapped: "Concise" becomes "Brief",
  // "Casual" becomes "Friendly" and anything else "Professional". With "Brief", the prompt is
  // followed by a blank line and "Write it in a brief tone."
  if (std::find(tones.begin(), tones.end(), tone) == tones.end()) {
    tone = tone == "Concise" ? "Brief" : tone == "Casual" ? "Friendly" : "Professional";
  }
  std::string instruction = prompt + "\n\nWrite it in a " + text::lowercased(tone) + " tone.";
  if (store_.state().promptTo) instruction += "\nIt is addressed to " + *store_.state().promptTo + ".";
  return instruction;
}

Operations::WrittenDraft Operations::writeDraft(const std::string& prompt) const {
  const std::string name = store_.myName(store_.composeAccountKey());
  // The line break belongs to the name, so without a name the draft ends at its closing phrase and
  // not with an empty line.
  const std::string nameLine = name.empty() ? "" : "\n" + name;
  std::string first;
  // A name without a space is used whole, since find then returns npos and substr takes
  // everything.
  if (auto space = name.find(' '); !name.empty()) first = name.substr(0, space);
  const std::string firstLine = first.empty() ? "" : "\n" + first;
  const std::string lowered = text::lowercased(prompt);
  // The words are looked for anywhere in the lowered prompt and the order decides: "Decline the
  // invoice" gets the invoice draft, because this test comes first.
  if (lowered.find("invoice") != std::string::npos) {
    return {"finance@meridel.example", "Invoice 2041",
            "Hello,\n\nI am following up on invoice 2041, sent on September 18, which is now past its due date. Could "
            "you confirm when payment is scheduled, or let me know if anything is needed from our side?\n\nThank you," +
                nameLine};
  }
  if (lowered.find("decline") != std::string::npos || lowered.find("meeting") != std::string::npos) {
    return {"rufus.penhale@meridel.example", "Re: Thursday meeting",
            "Hi Rufus,\n\nThank you for the invitation. I am unable to attend on Thursday. I will share a written update "
            "beforehand, and I am available early next week if a follow up would help.\n\nBest regards," +
                firstLine};
  }
  // The empty recipient tells cannedTask that the draft suggests none.
  return {"", firstCharacterUpper(prompt),
          "Hello,\n\nI am writing regarding " + prompt +
              ". Please let me know a convenient time to discuss, or reply here with any questions.\n\nBest regards," +
              nameLine};
}

// Splits an answer into subject and body. "Subject: Lunch", a blank line and "Hi" give the subject
// "Lunch" and the body "Hi"; without a subject line at the very top the whole answer is the body.
std::pair<std::string, std::string> Operations::parseDraft(const std::string& answer, const std::string& prompt) {
  QStringList lines = QString::fromStdString(answer).split('\n');
  std::string subject;
  if (!lines.isEmpty() && lines.front().toLower().startsWith("subject:")) {
    // 8 is the length of "subject:", which the test above matched in any case.
    subject = text::trimmingWhiteSpace(lines.front().mid(8).toStdString());
    lines.removeFirst();
    while (!lines.isEmpty() && text::trimmingWhiteSpace(lines.front().toStdString()).empty()) lines.removeFirst();
  }
  // Covers both a missing subject line and one with nothing after the colon; the latter has
  // already been taken out of the body.
  if (subject.empty()) subject = firstCharacterUpper(prompt);
  const std::string body = text::trimmingWhiteSpaceAndLineBreaks(lines.join('\n').toStdString());
  return {subject, body};
}

void Operations::finishDraft(DraftPhase phase, std::string failure) {
  draftPhase_ = phase;
  draftFailure_ = std::move(failure);
  // Drops only this object's share. A task still running holds its own pointer to the stop source
  // and can still see a requested stop.
  draftStop_.reset();
}

void Operations::cancelDraft() {
  if (draftPhase_ != DraftPhase::running) return;
  // Must come before finishDraft(), which lets go of the stop source.
  if (draftStop_) draftStop_->request_stop();
  finishDraft(DraftPhase::idle, "");
  store_.prompt().cancelDraft();
}

// Takes the first route that applies: the canned draft, the shared draft job when AIFeatures
// exists, or the engine behind the bridge. All three carry the token from beginDraft() and check
// it before they touch the pane, so a late result cannot disturb a newer draft.
void Operations::generate(std::function<void(ComposeRequest)> open) {
  const AppState& s = store_.state();
  const std::string prompt = text::trimmingWhiteSpaceAndLineBreaks(s.prompt);
  if (prompt.empty() || s.writing) return;
  const int64_t token = store_.prompt().beginDraft();
  if (AIRuntime::isCanned()) {
    // The returned task is not kept: a QCoro task starts at once and runs on after its handle is
    // destroyed.
    cannedTask(QPointer<AppStore>(&store_), token, prompt, std::move(open));
    return;
  }
  if (AIFeatures* features = AIFeatures::current()) {
    // The shared draft job writes it from the app's AI settings. Recipient and sending account are
    // read when the draft arrives; a job that ends without one gives the pane back its prompt.
    QPointer<AppStore> guard(&store_);
    AIJob& job = features->draftJob();
    // The handler must disconnect itself, but its connection exists only once connect() has
    // returned; the shared pointer lets it read the value stored afterwards.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = QObject::connect(&job, &AIJob::changed, &store_, [guard, token, watch, &job] {
      if (job.phase() == AIJob::Phase::running) return;
      QObject::disconnect(*watch);
      // A job that ends as done is left to the callback below, which calls draftWritten(); any
      // other end gives the pane back here.
      if (guard && guard->prompt().isCurrent(token) && job.phase() != AIJob::Phase::done) guard->prompt().draftEnded();
    });
    // Called after the connection is made, so a job that ends quickly is still noticed.
    features->draft(prompt, promptInstruction(prompt), [guard, token, open](AIFeatures::ParsedDraft draft) {
      if (!guard || !guard->prompt().isCurrent(token)) return;
      const AppState& s = guard->state();
      std::vector<std::string> to;
      if (s.promptTo) to = {*s.promptTo};
      const std::string account = s.promptFrom.value_or(guard->composeAccountKey());
      guard->prompt().draftWritten();
      if (open) open(brisvane::draftRequest(draft.subject, draft.body, to, account));
    });
    return;
  }
  if (!store_.bridge()) {
    finishDraft(DraftPhase::failed, "AI is turned off. Turn it on in Settings > AI.");
    store_.prompt().draftEnded();
    return;
  }
  DraftContext context;
  context.senderName = senderName(store_.settings().signature());
  draftStop_ = std::make_shared<std::stop_source>();
  // Phase and failure are set before the task is started, because it runs at once up to its first
  // suspension and sets both itself when it ends.
  draftPhase_ = DraftPhase::running;
  draftFailure_.clear();
  aiDraftTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), token, prompt, promptInstruction(prompt), context,
              draftStop_, std::move(open));
}

} // namespace brisvane
