// Carrying out what the workflow engine planned: labels, read and star changes, notices, digests,
// saved drafts, collections and lines of export files, then the run log and one toast (drafts,
// export lines, notices and digests are owed first and carried out in WorkflowsOwedEffects.cpp).
// Every change of the app state goes through the controllers' actions; nothing here sends,
// deletes or moves mail on the server.

#include "Workflows/WorkflowsModel.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/MailboxController.h"
#include "Shell/NoticeController.h"

#include <algorithm>
#include <variant>

namespace brisvane {

using namespace zarodido;

namespace {

// In seconds, as addingTimeInterval() takes them: 3 × 86,400, so a notice expires after three
// days.
constexpr double noticeLifetime = 259'200;
constexpr const char* noticeIcon = "gearshape.2";

// Joins several lambdas into one callable for std::visit, which picks the one that takes the
// effect's type. There is no catch-all among the lambdas in apply(), so a new kind of effect does
// not compile until it is given a handler.
template <class... F> struct Visit : F... {
  using F::operator()...;
};
template <class... F> Visit(F...) -> Visit<F...>;

// The index holds only for the very list passed in, and only until that list is changed.
std::optional<std::size_t> rowIndex(const std::vector<Email>& emails, int64_t id) {
  for (std::size_t i = 0; i < emails.size(); ++i)
    if (emails[i].id == id)
      return i;
  return std::nullopt;
}

// Both parts are required because apply() dereferences both when it builds the digest.
bool isDigest(const WorkflowDraft& draft) { return draft.digestTitle && draft.digestCount; }

} // namespace

// The row id is the first non-empty piece between dots: "42.7" and ".42.x" both give 42, while
// "abc.1" and a text of dots alone give none.
std::optional<int64_t> WorkflowsModel::emailID(const std::string& messageID) {
  std::size_t start = messageID.find_first_not_of('.');
  if (start == std::string::npos)
    return std::nullopt;
  const std::size_t end = messageID.find('.', start);
  const std::string first = messageID.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Eighteen digits always fit in an int64_t, whose largest value has nineteen, so stoll cannot
  // throw. Signs and spaces fail the digit test.
  if (first.empty() || first.size() > 18 || !std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(first);
}

// Accepts 1 to 60 bytes that begin with an ASCII letter or digit. Dots and slashes are refused, so
// a name can carry neither a path nor an extension: "Receipts 2025" passes, "a.csv" does not.
bool WorkflowsModel::isExportName(const std::string& name) {
  if (name.empty() || name.size() > 60)
    return false;
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name[0]))
    return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return alnum(c) || c == ' ' || c == '_' || c == '-'; });
}

// Carries out a report in four steps: visit the effects in their order, put the records in the
// log, save, then hand the owed work on. Labels, collections and list changes take effect during
// the visit, while notices, digests and export lines are only queued there. A report with neither
// effects nor records returns early and saves nothing.
void WorkflowsModel::apply(const WorkflowRunReport& report, bool announce) {
  if (!store_)
    return;
  if (report.effects.empty() && report.records.empty())
    return;
  const Date now = env_.now();
  std::vector<std::string> lines;
  AppStore& store = *store_;
  // Read once, so that all effects of a report take the same path.
  const bool engineRuns = store.engineRuns();

  for (const auto& planned : report.effects) {
    std::visit(
        Visit{
            [&](const WorkflowEffect::ApplyLabel& effect) {
              if (auto id = emailID(effect.messageID))
                addLabel(effect.label, *id);
            },
            [&](const WorkflowEffect::MarkRead& effect) {
              auto id = emailID(effect.messageID);
              if (!id)
                return;
              store.mailbox().setUnread({*id}, false);
              // The list shows the message as read right away; the owed mark brings the same
              // change to the engine later. Without a running engine the list change is all there
              // is to do.
              if (engineRuns)
                owe(OwedMark{*id, OwedMark::Kind::read});
            },
            [&](const WorkflowEffect::Star& effect) {
              auto id = emailID(effect.messageID);
              if (!id)
                return;
              store.mailbox().setStarred({*id}, true);
              if (engineRuns)
                owe(OwedMark{*id, OwedMark::Kind::star});
            },
            [&](const WorkflowEffect::Notify& effect) { lines.push_back(effect.text); },
            [&](const WorkflowEffect::ShowNotice& effect) {
              const auto id = effect.messageID ? emailID(*effect.messageID) : std::nullopt;
              const auto& emails = store.state().emails;
              const auto index = id ? rowIndex(emails, *id) : std::nullopt;
              Notice notice;
              // Built from the workflow and the message, so the same pair gives the same id each
              // time: "w1" and "42.7" give "workflow.w1.42.7".
              notice.id = "workflow." + planned.workflowID + "." + (effect.messageID ? *effect.messageID : "none");
              notice.kind = Notice::Kind::workflow;
              notice.icon = noticeIcon;
              notice.title = effect.title;
              notice.body = effect.body;
              if (id)
                notice.actions = {Notice::Action{"open:" + std::to_string(*id), "Open"}};
              notice.dismissible = true;
              notice.expires = now.addingTimeInterval(noticeLifetime);
              notice.critical = false;
              // Spreads the posting times of one pass by list position: row 0 is posted now and
              // row 250 a quarter of a second earlier. A message that is not listed counts as
              // position 100,000, which is 100 seconds earlier.
              const double position = index ? std::min<double>(static_cast<double>(*index), 100'000) : 100'000;
              notice.posted = now.addingTimeInterval(-position / 1000.0);
              OwedEffect owed;
              owed.kind = OwedEffect::Kind::notice;
              owed.notice = std::move(notice);
              owe(std::move(owed));
            },
            [&](const WorkflowEffect::Resurface& effect) {
              auto id = emailID(effect.messageID);
              if (!id)
                return;
              // Works on a copy of the list, since replaceEmails() takes a whole new one. The row
              // is copied out before it is erased and then goes to the front as unread.
              auto emails = store.state().emails;
              auto index = rowIndex(emails, *id);
              if (!index)
                return;
              Email row = emails[*index];
              emails.erase(emails.begin() + static_cast<std::ptrdiff_t>(*index));
              row.unread = true;
              if (row.folder == "sent")
                row.folder = "inbox";
              // Must come before the row is moved into the list, which takes its subject along.
              lines.push_back("Follow up: " + row.subject);
              emails.insert(emails.begin(), std::move(row));
              store.mailbox().replaceEmails(std::move(emails));
            },
            [&](const WorkflowEffect::AddToCollection& effect) {
              auto id = emailID(effect.messageID);
              if (!id)
                return;
              // The first use of a name creates the collection. A message already in it is not
              // added twice and causes no change signal.
              auto& ids = collections_[effect.collection];
              if (std::find(ids.begin(), ids.end(), *id) == ids.end()) {
                ids.push_back(*id);
                Q_EMIT changed();
              }
            },
            [&](const WorkflowEffect::CreateDraft& effect) {
              const WorkflowDraft& draft = effect.draft;
              if (isDigest(draft)) {
                WorkflowDigest digest;
                digest.workflowID = planned.workflowID;
                digest.id = "workflow." + digest.workflowID + ".digest." + draft.subject;
                digest.title = *draft.digestTitle;
                digest.subject = draft.subject;
                digest.body = draft.body;
                digest.count = *draft.digestCount;
                digest.account = draft.account;
                digest.posted = now;
                OwedEffect owed;
                owed.kind = OwedEffect::Kind::digest;
                owed.digest = std::move(digest);
                owe(std::move(owed));
                lines.push_back("Your " + *draft.digestTitle + " digest is ready");
                return;
              }
              // The workflow may have been removed since the pass was planned; the draft is kept
              // under a general label then.
              const Workflow* workflow = registry_.workflow(draft.workflowID);
              const std::string label = workflow ? workflow->spec.name : std::string("Workflow");
              // With the engine running the draft joins the owed work; otherwise it goes straight
              // into the list.
              if (engineRuns)
                oweDraft(draft, label);
              else
                saveDraft(draft, label);
            },
            [&](const WorkflowEffect::AppendRecord& effect) { oweRecord(effect.record, effect.file); },
        },
        planned.effect.value);
    // The handlers change the mailbox and emit signals, so the store is tested after each one:
    // `store` is a plain reference and would dangle if the store were gone.
    if (!store_)
      return;
  }

  // Inserted in reverse so that the log stays newest first: records A, B before a log of C give B,
  // A, C. The cut then drops the oldest from the end.
  runs_.insert(runs_.begin(), report.records.rbegin(), report.records.rend());
  if (runs_.size() > maxRuns)
    runs_.resize(maxRuns);
  // The marks, drafts, export lines, notices and digests are written down as owed before any is
  // carried out (with the run state that says the messages were handled), so a stop before they
  // landed leaves them owed.
  record(DurableStep::passSettled);
  sendMarks();
  carryOut();
  Q_EMIT changed();

  if (!announce)
    return;
  // Digests arrive as drafts too but already have their own line, so they are not counted here.
  const auto drafts = std::count_if(report.effects.begin(), report.effects.end(), [](const WorkflowPlannedEffect& planned) {
    const auto* draft = std::get_if<WorkflowEffect::CreateDraft>(&planned.effect.value);
    return draft && !draft->draft.digestTitle;
  });
  if (drafts == 1)
    lines.push_back("A workflow saved a draft for you");
  else if (drafts > 1)
    lines.push_back("Workflows saved " + std::to_string(drafts) + " drafts for you");
  if (lines.empty())
    return;
  // The toast quotes the first line and counts the others: three lines give the first " and 2
  // more". The line about drafts is added last, so it leads only when no effect had a line of its
  // own.
  std::string text = lines.front();
  if (lines.size() > 1)
    text += " and " + std::to_string(lines.size() - 1) + " more";
  store.flash(text);
  store.announce(text);
}

// A mark is queued once. Read and star for the same row are separate marks.
void WorkflowsModel::owe(const OwedMark& mark) {
  if (std::find(marks_.begin(), marks_.end(), mark) == marks_.end())
    marks_.push_back(mark);
}

void WorkflowsModel::sendMarks() {
  // If a condition fails, the marks simply stay in marks_ for a later call.
  if (!store_ || !store_->engineRuns() || !baselined_)
    return;
  std::vector<OwedMark> marks;
  // marksSent_ holds the marks on their way to the engine. insert() reports whether the mark is
  // new there, so calling this again during a hand-over does not send a mark twice.
  for (const auto& mark : marks_)
    if (marksSent_.insert(mark).second)
      marks.push_back(mark);
  if (!marks.empty())
    markOnEngine(this, store_, std::move(marks));
}

// The arguments are taken by value because the coroutine outlives the call that started it. Model
// and store are guarded pointers, since either can be destroyed while it waits.
QCoro::Task<> WorkflowsModel::markOnEngine(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                           std::vector<OwedMark> marks) {
  const std::shared_ptr<EngineBridge> bridge = store ? store->sharedBridge() : nullptr;
  bool taken = false;
  if (bridge) {
    std::vector<MessageID> reads;
    std::vector<MessageID> stars;
    for (const auto& mark : marks)
      (mark.kind == OwedMark::Kind::read ? reads : stars).push_back(bridge->adapter().messageID(mark.row));
    // The engine changes the stored flags and queues their way to the server in one
    // transaction; once it returns the mark survives any stop. A message that has the flag
    // already, or that the store no longer holds, is left alone.
    try {
      auto marked = onEngine([engine = bridge->engine(), reads, stars] {
        if (!reads.empty())
          engine->markRead(reads, true);
        if (!stars.empty())
          engine->setStarred(stars, true);
      });
      co_await marked;
      // Reached only when the engine call has returned without throwing; this alone lets the marks
      // be taken off below.
      taken = true;
      if (model)
        model->reached(DurableStep::marksTaken);
    } catch (...) {
      // Still owed: handed to the engine again at the minute's tick.
    }
  }
  if (!model)
    co_return;
  // Done after success and failure alike: a failed mark left in marksSent_ would never be sent
  // again.
  for (const auto& mark : marks)
    model->marksSent_.erase(mark);
  if (!taken)
    co_return;
  const std::set<OwedMark> done(marks.begin(), marks.end());
  // Removes exactly the marks handed over. More may have been added to marks_ during the wait, and
  // those must stay.
  std::erase_if(model->marks_, [&](const OwedMark& mark) { return done.contains(mark); });
  model->record(DurableStep::effectsTakenOff);
  model->updateTimer();
}

// An empty string stands for an unknown account key as well as for a missing store.
std::string WorkflowsModel::senderAddress(const std::string& accountKey) const {
  if (store_)
    for (const auto& account : store_->state().accounts)
      if (account.key == accountKey)
        return account.email;
  return {};
}

// The path without a running engine: the draft becomes an ordinary row in the list. The store must
// exist, which apply() has checked.
void WorkflowsModel::saveDraft(const WorkflowDraft& draft, const std::string& label) {
  AppStore& store = *store_;
  const std::string sender = senderAddress(draft.account);
  std::vector<std::string> paragraphs = SeedText::paras(draft.body);
  // A body that yields no paragraphs is kept whole as a single one.
  if (paragraphs.empty())
    paragraphs = {draft.body};
  ThreadMsg message(true, std::string(Seed::me), sender, "Just now", paragraphs, {}, {}, {}, {}, std::nullopt,
                    false, {}, std::nullopt);
  auto emails = store.state().emails;
  // One more than the highest id in the list: ids 3 and 7 give 8, and an empty list gives 1.
  int64_t id = 1;
  for (const auto& email : emails)
    id = std::max(id, email.id + 1);
  // Entered before replaceEmails() publishes the row, so code that consults seenIDs_ on that
  // change already finds the id.
  seenIDs_.insert(id);
  std::string to;
  for (const auto& address : draft.to)
    to += (to.empty() ? "" : ", ") + address;
  Email row(id, to.empty() ? "(no recipient)" : to, draft.to.empty() ? "" : draft.to.front(), draft.account,
            "Just now", "Just now", false, false, "drafts", draft.subject, paragraphs, {}, {}, {message},
            std::nullopt, 0, false);
  emails.insert(emails.begin(), std::move(row));
  store.mailbox().replaceEmails(std::move(emails));
  addLabel(label, id);
}

} // namespace brisvane
