#include "Triage/TicketsModel.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/MailEngine.h"
#include "Desktop/TicketExtractor.h"
#include "Shell/AppControllers.h"
#include "Shell/Defaults.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/JSON.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace brisvane {
namespace {

using zarodido::Date;
using zarodido::Email;
using zarodido::ListedTicket;
using zarodido::Ticket;
using zarodido::TicketExtractor;

/// One message handed to a scan, copied from its row on the main thread.
struct Job {
  int64_t id = 0;
  std::optional<zarodido::MessageID> message;
  std::string subject;
  std::vector<std::string> body;
  std::string snippet;
  Date date;
  std::string from;
  std::vector<std::string> attachments;
  bool force = false;
};

const std::set<std::string>& readFrom() {
  static const std::set<std::string> boxes = {"inbox", "archive", "snoozed"};
  return boxes;
}

/// The stored body's lines that hold more than spaces and tabs (kept with their own spaces).
std::vector<std::string> nonBlankLines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

/// Reads one message: its list text, else a body already on the device, else its snippet; its
/// HTML and DMARC verdict when the engine has them. Engine failures count as nothing found.
TicketsModel::Entry scanOne(const Job& job, zarodido::MailEngine* engine) {
  std::vector<std::string> text = job.body;
  const bool canAsk = engine != nullptr && job.message.has_value();
  if (text.empty() && canAsk &&
      (job.force || TicketExtractor::worthReading(job.subject, job.from, job.snippet, job.attachments))) {
    try {
      const auto detail = engine->message(*job.message, zarodido::BodyFetchPolicy::cachedOnly);
      if (detail.body) text = nonBlankLines(detail.body->plainText);
    } catch (...) {
    }
  }
  if (text.empty() && !job.snippet.empty()) text = {job.snippet};
  std::optional<std::string> html;
  if (canAsk) {
    try {
      html = engine->rawHTMLBody(*job.message);
    } catch (...) {
      html.reset();
    }
  }
  std::optional<bool> verdict;
  if (html && !html->empty() && canAsk) {
    try {
      verdict = engine->dmarcPassed({*job.message}).contains(*job.message);
    } catch (...) {
      verdict = false;
    }
  }
  std::vector<Ticket> found =
      TicketExtractor::extract(job.subject, text, html, job.date, job.from, job.attachments, false, verdict);
  const bool detected = !found.empty();
  if (!detected && job.force)
    found = TicketExtractor::extract(job.subject, text, html, job.date, job.from, job.attachments, true, verdict);
  return {job.subject, !job.body.empty(), job.force, detected, std::move(found), job.date};
}

std::string idText(int64_t id) { return std::to_string(id); }

} // namespace

TicketsModel::TicketsModel(Defaults& defaults, std::function<Date()> now, QObject* parent)
    : QObject(parent), defaults_(defaults), now_(std::move(now)) {
  const auto stored = defaults_.string(marksKey);
  if (!stored) return;
  try {
    const nlohmann::json root = zarodido::json::parse(*stored);
    if (!root.is_object()) return;
    std::map<std::string, std::string> marks;
    for (const auto& [key, value] : root.items()) {
      if (!value.is_string()) return;
      marks[key] = value.get<std::string>();
    }
    marks_ = std::move(marks);
  } catch (const zarodido::json::DecodeError&) {
  }
}

TicketsModel::~TicketsModel() {
  if (current() == this) current() = nullptr;
}

TicketsModel*& TicketsModel::current() {
  static TicketsModel* model = nullptr;
  return model;
}

std::optional<TicketsModel::Mark> TicketsModel::mark(int64_t emailID) const {
  const auto found = marks_.find(idText(emailID));
  if (found == marks_.end()) return std::nullopt;
  if (found->second == "add") return Mark::add;
  if (found->second == "remove") return Mark::remove;
  return std::nullopt;
}

bool TicketsModel::isListed(int64_t emailID) const {
  if (mark(emailID) == Mark::remove) return false;
  const auto entry = entries_.find(emailID);
  return entry != entries_.end() && !entry->second.tickets.empty();
}

void TicketsModel::setMark(int64_t emailID, std::optional<Mark> mark) {
  if (!mark) marks_.erase(idText(emailID));
  else marks_[idText(emailID)] = *mark == Mark::add ? "add" : "remove";
}

void TicketsModel::saveMarks() {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [key, value] : marks_) root[key] = value;
  defaults_.set(marksKey, zarodido::json::write(root));
}

void TicketsModel::toggle(const Email& email, AppStore& store) {
  const bool listed = isListed(email.id);
  const auto entry = entries_.find(email.id);
  if (entry == entries_.end()) {
    setMark(email.id, listed ? std::nullopt : std::optional(Mark::add));
  } else if (listed) {
    setMark(email.id, entry->second.detected ? std::optional(Mark::remove) : std::nullopt);
  } else {
    setMark(email.id, entry->second.detected ? std::nullopt : std::optional(Mark::add));
  }
  saveMarks();
  store.flash(listed ? "Removed from Tickets" : "Added to Tickets");
  publish();
  refresh(store);
}

void TicketsModel::hide(const ListedTicket& listing, AppStore& store) {
  const Ticket& shown = listing.ticket;
  auto matches = [&shown](const Ticket& ticket) {
    if (shown.reference) return ticket.reference == shown.reference;
    return ticket.title == shown.title && ticket.start == shown.start;
  };
  for (const auto& [id, entry] : entries_) {
    const bool carries = id == listing.messageID || std::any_of(entry.tickets.begin(), entry.tickets.end(), matches);
    if (!carries || mark(id) == Mark::remove) continue;
    setMark(id, entry.detected ? std::optional(Mark::remove) : std::nullopt);
  }
  saveMarks();
  store.flash("Removed from Tickets");
  publish();
}

void TicketsModel::publish() {
  std::vector<ListedTicket> flat;
  for (const auto& [id, entry] : entries_) {
    if (mark(id) == Mark::remove) continue;
    for (const Ticket& ticket : entry.tickets) flat.push_back(ListedTicket{ticket, id, entry.received});
  }
  // Older messages first, the smaller id first on equal dates; one message's tickets keep their
  // order, so the result does not depend on how the entries are held.
  std::stable_sort(flat.begin(), flat.end(), [](const ListedTicket& a, const ListedTicket& b) {
    if (a.received.timeIntervalSinceReferenceDate != b.received.timeIntervalSinceReferenceDate)
      return a.received.timeIntervalSinceReferenceDate < b.received.timeIntervalSinceReferenceDate;
    return a.messageID < b.messageID;
  });
  items_ = TicketExtractor::merge(flat);
  Q_EMIT changed();
}

void TicketsModel::refresh(AppStore& store) {
  if (scanning_) {
    pending_ = true;
    return;
  }
  const Date now = now_();
  std::vector<const Email*> candidates;
  std::set<int64_t> ids;
  for (const Email& email : store.state().emails) {
    const bool added = mark(email.id) == Mark::add;
    const bool recent = !email.date || now.timeIntervalSinceReferenceDate - email.date->timeIntervalSinceReferenceDate < maxAge;
    if (added || (readFrom().contains(email.folder) && recent)) {
      candidates.push_back(&email);
      ids.insert(email.id);
    }
  }
  std::erase_if(entries_, [&ids](const auto& item) { return !ids.contains(item.first); });

  EngineBridge* bridge = store.bridge();
  std::vector<Job> jobs;
  for (const Email* email : candidates) {
    const bool force = mark(email->id) == Mark::add;
    const auto entry = entries_.find(email->id);
    const bool stale = entry == entries_.end() || entry->second.subject != email->subject || entry->second.forced != force ||
                       (!entry->second.hadText && !email->body.empty());
    if (!stale) continue;
    Job job;
    job.id = email->id;
    if (bridge) job.message = bridge->adapter().messageID(email->id);
    job.subject = email->subject;
    job.body = email->body;
    job.snippet = email->snippet;
    job.date = email->date.value_or(now);
    job.from = email->email;
    for (const auto& attachment : email->attach) job.attachments.push_back(attachment.name);
    job.force = force;
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    publish();
    return;
  }
  scanning_ = true;
  const QUuid token = QUuid::createUuid();
  scanToken_ = token;
  Q_EMIT changed();
  std::shared_ptr<zarodido::MailEngine> engine = bridge ? bridge->engine() : nullptr;
  QPointer<TicketsModel> self(this);
  auto hand = [self, token](Batch batch, bool last) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, token, last, batch = std::move(batch)] {
          if (!self) return;
          if (last) self->finish(batch, token);
          else self->absorb(batch);
        },
        Qt::QueuedConnection);
  };
  enginePool().start([jobs = std::move(jobs), engine = std::move(engine), hand = std::move(hand)] {
    zarodido::StopTokenScope scope(appStopSource().get_token());
    Batch batch;
    for (const Job& job : jobs) {
      if (appStopSource().stop_requested()) break;
      batch.emplace_back(job.id, scanOne(job, engine.get()));
      if (batch.size() == batchSize) hand(std::exchange(batch, {}), false);
    }
    hand(std::move(batch), true);
  });
}

void TicketsModel::absorb(const Batch& batch) {
  for (const auto& [id, entry] : batch) entries_[id] = entry;
  Q_EMIT delivered(static_cast<int>(batch.size()), false);
  publish();
}

void TicketsModel::finish(const Batch& batch, const QUuid& token) {
  for (const auto& [id, entry] : batch) entries_[id] = entry;
  Q_EMIT delivered(static_cast<int>(batch.size()), true);
  if (scanToken_ == token) {
    scanToken_.reset();
    scanning_ = false;
  }
  publish();
}

void TicketsModel::openFromTickets(AppStore& store, int64_t emailID) {
  const auto& emails = store.state().emails;
  const auto found = std::find_if(emails.begin(), emails.end(), [emailID](const Email& e) { return e.id == emailID; });
  if (found == emails.end()) return;
  const Email email = *found;
  store.screens().closeScreens();
  store.setAcct(email.acct);
  store.setBox(email.folder);
  store.setFilter("all");
  store.setQuery("");
  store.open(email);
}

} // namespace brisvane
