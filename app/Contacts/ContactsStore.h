#pragma once

// The contacts screen's model: its search text, sort order, account filter and selected contact
// (view state of one screen, never stored), the visible list computed from a contact index, and
// the operations on people that the contacts screens and the reader share: open a contact's
// message in the mailbox, block or unblock the selected message's sender (moving it to Junk, with
// Undo that also unblocks), and a new message to one address. The VIP and blocked lists live in
// the settings ("settings.contacts.vip", "settings.contacts.blocked": lower-cased addresses, one a
// line, sorted, so device sync merges copies as the union of their lines). Main thread only.

#include "Contracts/Contact.h"
#include "Desktop/ContactIndex.h"
#include "Shell/ComposeRequest.h"

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

class AppStore;

enum class ContactSort { name, recent, count };

struct ContactSorts {
  static constexpr ContactSort allCases[] = {ContactSort::name, ContactSort::recent, ContactSort::count};
  /// "name", "recent", "count".
  static std::string toString(ContactSort sort);
  /// "Name", "Most recent", "Most emails".
  static std::string label(ContactSort sort);
};

struct ContactListRow {
  zarodido::Contact contact;
  /// The messages counted for the row (all of the contact's, or those of the filtered account).
  int64_t count = 0;
  std::optional<zarodido::Date> last;
  friend bool operator==(const ContactListRow&, const ContactListRow&) = default;
};

class ContactsStore final : public QObject {
  Q_OBJECT
public:
  std::string query;
  ContactSort sort = ContactSort::name;
  /// "all", or the key of one account.
  std::string accountFilter = "all";
  /// The selected contact's address, exactly as the contact holds it.
  std::optional<std::string> selected;

  /// Changes one property and announces it.
  void setQuery(std::string value);
  void setSort(ContactSort value);
  void setAccountFilter(std::string value);
  void setSelected(std::optional<std::string> value);

  /// The rows to show: the index's contacts filtered by account (count and date from that
  /// account's events) and by the search text (trimmed, lower-cased; a substring of "name address"
  /// lower-cased, canonically equivalent forms matching), stably sorted by `sort` (name:
  /// localized, case-insensitive; recent: latest first, undated last; count: most first, then
  /// name in code-point order). One pass over the index; nothing cached.
  std::vector<ContactListRow> list(const zarodido::ContactIndex& index) const;

  /// Leaves the contacts and tickets screens and opens the message in its own account and box,
  /// with the filter "all" and no search text; nothing when the message is not loaded.
  static void openFromContacts(AppStore& store, int64_t emailID);
  /// Blocks the selected message's sender (toast "Blocked <address> · moved to Junk", Undo
  /// unblocks and moves it back) or unblocks a blocked one ("Unblocked <address>"). Nothing with
  /// two or more picked messages, without a selection, or without a sender address.
  static void blockSender(AppStore& store);
  /// A new message to one address, from the given account (none: the default).
  static ComposeRequest composeRequest(const std::string& to, const std::optional<std::string>& fromAccount);

Q_SIGNALS:
  void changed();
};

} // namespace brisvane
