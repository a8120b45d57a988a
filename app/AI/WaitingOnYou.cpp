/*
 * Finds inbox messages that still wait for the user's answer. candidates() filters and orders
 * them, shown() cuts them down to the cards, and check() loads message details one at a time.
 * While the engine runs, shown() lets through only ids in the state's waitingChecked, which
 * check() fills; otherwise the candidates are shown directly. Both cut the candidates to the same
 * checkedCount first, so the messages being loaded are those that can become cards.
 */
#include "AI/WaitingOnYou.h"

#include "Bridge/EngineCache.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"
#include "Shell/PromptController.h"
#include "Support/Text/Unicode.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace brisvane {
using namespace zarodido;

// Only the letters and digits before the "@" are compared, in lower case, so "No-Reply" becomes
// "noreply" and matches. A word counts at the start or the end: "team.news" matches through
// "news", "renewsal" doesn't. The size test comes first because the subtraction would wrap around
// for a shorter name.
bool WaitingOnYou::isAutomatedSender(const std::string& address) {
  static const std::array<std::string, 14> words = {"noreply", "donotreply", "notification", "notifications",
                                                    "newsletter", "mailerdaemon", "postmaster", "bounce",
                                                    "bounces", "digest", "alerts", "marketing", "updates", "news"};
  const QStringList pieces = QString::fromStdString(text::lowercased(address)).split('@', Qt::SkipEmptyParts);
  QString local;
  for (const QChar c : pieces.isEmpty() ? QString() : pieces.front())
    if (c.isLetterOrNumber()) local += c;
  const std::string reduced = local.toStdString();
  if (reduced.empty()) return false;
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return reduced.size() >= word.size() && (reduced.compare(0, word.size(), word) == 0 ||
                                             reduced.compare(reduced.size() - word.size(), word.size(), word) == 0);
  });
}

std::vector<Email> WaitingOnYou::candidates(const AppStore& store, Date now) {
  const AppState& s = store.state();
  std::unordered_set<std::string> own;
  for (const AccountDef& account : s.accounts) own.insert(text::lowercased(account.email));
  const bool live = store.engineRuns();
  const Date cutoff = now.addingTimeInterval(-window);
  const auto& rows = store.engineCache().rows;

  // The latest sent reply of each thread: a message answered from elsewhere is not waiting.
  std::unordered_map<ThreadID, Date> latestSent;
  if (live) {
    for (const Email& email : s.emails) {
      if (email.folder != "sent") continue;
      const auto row = rows.find(email.id);
      if (row == rows.end()) continue;
      auto [slot, added] = latestSent.try_emplace(row->second.threadID, row->second.date);
      if (!added && slot->second < row->second.date) slot->second = row->second.date;
    }
  }

  // The pointers refer into the state's list, which stays untouched until the copies are made at
  // the end.
  std::vector<std::pair<Date, const Email*>> kept;
  std::unordered_set<ThreadID> takenThreads;
  std::unordered_set<std::string> takenSubjects;
  for (std::size_t position = 0; position < s.emails.size(); ++position) {
    const Email& email = s.emails[position];
    const std::string sender = text::lowercased(email.email);
    if (email.folder != "inbox" || (s.acct != "all" && email.acct != s.acct) || sender.empty() ||
        own.count(sender) != 0 || email.unsubscribe || isAutomatedSender(sender) ||
        (!email.thread.empty() && email.thread.back().me))
      continue;
    if (!live) {
      if (!takenSubjects.insert(email.subject).second) continue;
      // The list's order stands in for dates: earlier in the list is newer.
      kept.emplace_back(Date::fromUnixSeconds(-static_cast<double>(position)), &email);
      continue;
    }
    const auto row = rows.find(email.id);
    if (row == rows.end()) continue;
    const MessageListRow& r = row->second;
    if (r.date < cutoff || r.flags.isAnswered()) continue;
    const auto sent = latestSent.find(r.threadID);
    // A reply sent at 10:00 settles a message from 9:00 in its thread, but not one from 11:00.
    // Equal times count as answered, and a thread without a sent reply always passes.
    if (!((sent == latestSent.end() ? Date::distantPast() : sent->second) < r.date)) continue;
    // Tested last, so a message dropped by an earlier test doesn't use up its thread's one place.
    if (!takenThreads.insert(r.threadID).second) continue;
    kept.emplace_back(r.date, &email);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
  std::vector<Email> out;
  out.reserve(kept.size());
  for (const auto& [date, email] : kept) out.push_back(*email);
  return out;
}

namespace {
/// Keeps the first `count` emails (an email has no empty form to resize into).
void keepFirst(std::vector<Email>& emails, std::size_t count) {
  if (emails.size() > count) emails.erase(emails.begin() + static_cast<std::ptrdiff_t>(count), emails.end());
}
} // namespace

std::vector<Email> WaitingOnYou::shown(const AppStore& store, Date now) {
  std::vector<Email> list = candidates(store, now);
  if (store.engineRuns()) {
    // Cut before the unchecked ones are removed, so later candidates don't move up into the places
    // of those still loading.
    keepFirst(list, checkedCount);
    const auto& checked = store.state().waitingChecked;
    std::erase_if(list, [&](const Email& email) { return checked.count(email.id) == 0; });
  }
  keepFirst(list, shownCount);
  return list;
}

QCoro::Task<> WaitingOnYou::check(QPointer<AppStore> store, std::function<bool()> wanted) {
  if (!store || !store->engineRuns()) co_return;
  std::vector<Email> first = candidates(*store);
  keepFirst(first, checkedCount);
  for (const Email& email : first) {
    // Asked again for each message, since the store or the pane may have gone during the wait for
    // the last one.
    if (!store || (wanted && !wanted())) co_return;
    if (store->state().waitingChecked.count(email.id) != 0) continue;
    auto loaded = store->driver().detailPatch(email.id, BodyFetchPolicy::ifMissing, true);
    auto patch = co_await loaded;
    if (!store) co_return;
    if (patch) store->driver().applyDetails({{email.id, *patch}});
    // Without details in the cache the id stays unmarked, so a later check tries this message
    // again.
    if (store->engineCache().details.count(email.id) == 0) continue;
    // Read after the wait, so ids added in the meantime are kept.
    std::set<int64_t> checked = store->state().waitingChecked;
    if (checked.insert(email.id).second) store->prompt().setWaitingChecked(std::move(checked));
  }
}

} // namespace brisvane
