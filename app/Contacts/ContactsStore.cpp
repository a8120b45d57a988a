/*
 * Keeps the contacts screen's view state, turns a contact index into the sorted rows to show, and
 * carries out a few mail actions for people. Each setter assigns its field and emits changed, on
 * which the view asks for the list again; the list is computed from the fields at that moment and
 * changes nothing. The static functions use none of this state: they work on the store passed in,
 * or only build a request.
 */
#include "Contacts/ContactsStore.h"

#include "Shell/AppControllers.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QPointer>

#include <algorithm>
#include <memory>

namespace brisvane {
using zarodido::Contact;
using zarodido::Date;
namespace text = zarodido::text;

namespace {
/// The user's locale for the name order; the POSIX locale (no language set) orders like the
/// root locale, not by code point.
std::string collationLocale() {
  std::string locale = zarodido::Calendar::current().locale();
  if (locale.empty() || locale.find("POSIX") != std::string::npos || locale == "C") return "root";
  return locale;
}
} // namespace

// These strings become part of the sort menu's object names, such as "contacts.sort.recent", while
// label gives the text the user reads.
std::string ContactSorts::toString(ContactSort sort) {
  switch (sort) {
  case ContactSort::name: return "name";
  case ContactSort::recent: return "recent";
  case ContactSort::count: return "count";
  }
  return {};
}

std::string ContactSorts::label(ContactSort sort) {
  switch (sort) {
  case ContactSort::name: return "Name";
  case ContactSort::recent: return "Most recent";
  case ContactSort::count: return "Most emails";
  }
  return {};
}

// The signal goes out even if the value is unchanged; assigning the public field directly sends
// none.
void ContactsStore::setQuery(std::string value) {
  query = std::move(value);
  Q_EMIT changed();
}
void ContactsStore::setSort(ContactSort value) {
  sort = value;
  Q_EMIT changed();
}
void ContactsStore::setAccountFilter(std::string value) {
  accountFilter = std::move(value);
  Q_EMIT changed();
}
void ContactsStore::setSelected(std::optional<std::string> value) {
  selected = std::move(value);
  Q_EMIT changed();
}

std::vector<ContactListRow> ContactsStore::list(const zarodido::ContactIndex& index) const {
  // Both sides are normalized and lower-cased the same way, so composed and decomposed accents
  // match. The contact's line joins name and address with a space, so for "Ann Lee" with an
  // address starting "lee@" the search "lee lee" matches across the two.
  const std::string needle = text::lowercased(text::nfc(text::trimmingWhiteSpaceAndLineBreaks(query)));
  std::vector<ContactListRow> rows;
  for (const Contact& contact : index.contacts()) {
    ContactListRow row{contact, 0, std::nullopt};
    if (accountFilter == "all") {
      row.count = contact.received + contact.sent;
      row.last = contact.lastInteraction;
    } else {
      // With one account chosen, count and date are rebuilt from its events alone: of five events,
      // two in this account give count 2 and the later of their two dates. A contact without any
      // is dropped.
      for (const auto& event : contact.events) {
        if (event.acct != accountFilter) continue;
        ++row.count;
        if (!row.last || event.date > *row.last) row.last = event.date;
      }
      if (row.count == 0) continue;
    }
    if (!needle.empty()) {
      const std::string line = text::lowercased(text::nfc(contact.name + " " + contact.address));
      if (line.find(needle) == std::string::npos) continue;
    }
    rows.push_back(std::move(row));
  }
  switch (sort) {
  case ContactSort::name: {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(collationLocale().c_str()), status));
    // If the collator cannot be made, the rows keep the index's order and are still returned.
    if (U_FAILURE(status) || !collator) break;
    // Secondary strength ignores case but not accents.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(rows.begin(), rows.end(), [&](const ContactListRow& a, const ContactListRow& b) {
      UErrorCode error = U_ZERO_ERROR;
      return collator->compareUTF8(a.contact.name, b.contact.name, error) == UCOL_LESS;
    });
    break;
  }
  case ContactSort::recent:
    std::stable_sort(rows.begin(), rows.end(), [](const ContactListRow& a, const ContactListRow& b) {
      return a.last.value_or(Date::distantPast()) > b.last.value_or(Date::distantPast());
    });
    break;
  case ContactSort::count:
    std::stable_sort(rows.begin(), rows.end(), [](const ContactListRow& a, const ContactListRow& b) {
      if (a.count != b.count) return a.count > b.count;
      return text::nfc(a.contact.name) < text::nfc(b.contact.name);
    });
    break;
  }
  return rows;
}

void ContactsStore::openFromContacts(AppStore& store, int64_t emailID) {
  std::optional<zarodido::Email> message;
  for (const auto& email : store.state().emails) {
    if (email.id != emailID) continue;
    message = email;
    break;
  }
  if (!message) return;
  store.screens().closeScreens();
  store.setAcct(message->acct);
  store.setBox(message->folder);
  store.setFilter("all");
  store.setQuery("");
  store.open(*message);
}

void ContactsStore::blockSender(AppStore& store) {
  if (store.state().picked.size() > 1) return;
  const auto message = store.selected();
  if (!message || message->email.empty()) return;
  const std::string sender = message->email;
  SettingsStore& settings = store.settings();
  // The set holds lower-cased addresses, so the lookup lowers the sender first; the sender is
  // passed on and shown as written.
  if (settings.blockedSet().count(text::lowercased(sender))) {
    settings.setBlocked(sender, false);
    store.flash("Unblocked " + sender);
    return;
  }
  settings.setBlocked(sender, true);
  // Undo can run much later, so it holds its own copy of the address and a weak pointer that turns
  // null if the settings object is destroyed.
  QPointer<SettingsStore> weak(&settings);
  store.move("junk", "Blocked " + sender + " \u00B7 moved to Junk", std::nullopt,
             [weak, sender] {
               if (weak) weak->setBlocked(sender, false);
             });
}

ComposeRequest ContactsStore::composeRequest(const std::string& to, const std::optional<std::string>& fromAccount) {
  ComposeRequest request;
  request.kind = ComposeKind::new_;
  request.to = {to};
  request.fromAccount = fromAccount;
  return request;
}

} // namespace brisvane
