// The contacts screen's model and views: the list (account filter, search, the three orders),
// the paging arithmetic of the contact tables, the date texts, blocking with Undo, opening a
// message from a contact, and the screen over the demo mailbox.

#include "Contacts/ContactDate.h"
#include "Contacts/ContactPage.h"
#include "Contacts/ContactTable.h"
#include "Contacts/ContactsStore.h"
#include "Contacts/ContactsView.h"
#include "Support/Text/Unicode.h"
#include "app/Bridge/DriverTestKit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::StoreFixture;
using zarodido::AccountDef;
using zarodido::Date;
using zarodido::Email;

// Checks how contacts are listed, paged, dated, blocked and opened, from plain functions up to the
// whole screen. For the list tests, mail() makes messages dated back from a fixed moment, a
// ContactIndex groups them into contacts, and ContactsStore::list filters and sorts those; names()
// then reduces the rows to their order. The paging, date and page row tests pass in plain values
// and need no store. Blocking runs on a store from DriverKit, and the last two tests use the demo
// mailbox of StoreFixture.
Email mail(int64_t id, const std::string& from, const std::string& address, const std::string& acct, double daysAgo,
           const std::string& folder = "inbox") {
  Email e(id, from, address, acct, "", "", false, false, folder, "Subject " + std::to_string(id), {}, {}, {}, {}, std::nullopt, 0, false);
  // The base is the same second as contactsNow and must change together with it. A daysAgo of 2
  // gives a date 172800 seconds earlier, so a larger number means an older message.
  e.date = Date::fromUnixSeconds(1'800'000'000 - daysAgo * 86400);
  return e;
}

// A fixed "now" keeps the index independent of the day the tests run.
const Date contactsNow = Date::fromUnixSeconds(1'800'000'000);
const std::vector<AccountDef> accounts = {{"work", "Work", "me@work.test"}, {"home", "Home", "me@home.test"}};

std::vector<std::string> names(const std::vector<ContactListRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.contact.name);
  return out;
}

TEST(ContactsStore, AccountFilterCountsThatAccountsMessagesOnly) {
  const zarodido::ContactIndex index({mail(1, "Ann", "ann@x.test", "work", 1), mail(2, "Ann", "ann@x.test", "home", 3),
                                      mail(3, "Ann", "ann@x.test", "home", 2), mail(4, "Bob", "bob@x.test", "work", 5)},
                                     accounts, contactsNow);
  ContactsStore cs;
  cs.accountFilter = "home";
  // For "home" only Ann's messages from 3 and 2 days ago count, so the count is 2 and the last
  // date is 2 days ago. Her newer "work" message must not leak in, and Bob, who has no "home"
  // mail, drops out.
  const auto rows = cs.list(index);
  ASSERT_EQ(names(rows), std::vector<std::string>{"Ann"});
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].last, contactsNow.addingTimeInterval(-2 * 86400));
  // An account id that is not in the accounts gives an empty list; it does not fall back to
  // showing everyone.
  cs.accountFilter = "removed";
  EXPECT_TRUE(cs.list(index).empty());
  cs.accountFilter = "all";
  EXPECT_EQ(cs.list(index)[0].count, 3);
}

TEST(ContactsStore, SearchMatchesNameAndAddressAsOneLine) {
  const zarodido::ContactIndex index({mail(1, "Zoë Ray", "zoe@x.test", "work", 1), mail(2, "Bob", "bob@x.test", "work", 1)},
                                     accounts, contactsNow);
  ContactsStore cs;
  struct Row {
    std::string query;
    std::vector<std::string> found;
  } rows[] = {{" \n ", {"Bob", "Zoë Ray"}},
              {"  RAY ZOE@ ", {"Zoë Ray"}},
              {"zoe ray", {}},                      // the plain letter does not find the accented one
              {"Zo\u00EB", {"Zoë Ray"}},
              {"Zoe\u0308", {"Zoë Ray"}},           // a combining accent finds the precomposed letter
              {"bob@x.test", {"Bob"}}};
  for (const Row& row : rows) {
    cs.query = row.query;
    EXPECT_EQ(names(cs.list(index)), row.found) << row.query;
  }
}

TEST(ContactsStore, Orders) {
  // Five messages make four contacts: the two from Cy share an address, while "Al" and "al" have
  // different ones and stay apart.
  const zarodido::ContactIndex index({mail(1, "bea", "bea@x.test", "work", 1), mail(2, "Al", "al@x.test", "work", 9),
                                      mail(3, "Cy", "cy@x.test", "work", 3), mail(4, "Cy", "cy@x.test", "work", 4),
                                      mail(5, "al", "al2@x.test", "work", 2)},
                                     accounts, contactsNow);
  ContactsStore cs;
  // Name order ignores case. Plain code point order would put "Cy" ahead of "al" and "bea".
  EXPECT_EQ(names(cs.list(index)), (std::vector<std::string>{"Al", "al", "bea", "Cy"}));
  cs.sort = ContactSort::recent;
  // The newest message of a contact decides: bea 1 day, al 2, Cy 3 (not 4), Al 9.
  EXPECT_EQ(names(cs.list(index)), (std::vector<std::string>{"bea", "al", "Cy", "Al"}));
  cs.sort = ContactSort::count;
  // Equal counts: capitals before small letters (code point order).
  EXPECT_EQ(names(cs.list(index)), (std::vector<std::string>{"Cy", "Al", "al", "bea"}));
}

TEST(ContactTablePage, PagesOfTwenty) {
  // Pages count from zero and end is one past the last row. An empty table still has one page.
  // With 45 rows there are three pages, so asking for page 5 shows page 2, rows 40 to 45, and
  // asking for -3 shows page 0.
  struct Row {
    int64_t count, page, shown, pages, first, end;
  } rows[] = {{0, 0, 0, 1, 0, 0}, {20, 0, 0, 1, 0, 20}, {21, 0, 0, 2, 0, 20}, {21, 1, 1, 2, 20, 21},
              {45, 5, 2, 3, 40, 45}, {45, -3, 0, 3, 0, 20}};
  for (const Row& r : rows) {
    const ContactTablePage page{r.count, r.page};
    EXPECT_EQ(page.shownPage(), r.shown) << r.count << "/" << r.page;
    EXPECT_EQ(page.pageCount(), r.pages) << r.count;
    EXPECT_EQ(page.range(), std::make_pair(r.first, r.end)) << r.count << "/" << r.page;
  }
}

TEST(ContactDate, ShortAndLongTexts) {
  // UTC and en_US are fixed so the expected texts do not follow the machine's settings.
  const zarodido::Calendar c(zarodido::TimeZone::utc(), "en_US");
  const Date today = *c.date(2026, 12, 16, 15, 30);
  EXPECT_EQ(ContactDate::shortText(std::nullopt, today, c), "\u2014");
  // Only the first four characters are compared, which leaves whatever follows the time open.
  EXPECT_EQ(ContactDate::shortText(*c.date(2026, 12, 16, 9, 5), today, c).substr(0, 4), "9:05");
  // This is only 16.5 hours before today's 15:30, so "Yesterday" goes by calendar day and not by
  // elapsed hours.
  EXPECT_EQ(ContactDate::shortText(*c.date(2026, 12, 15, 23, 0), today, c), "Yesterday");
  EXPECT_EQ(ContactDate::shortText(*c.date(2026, 3, 2, 8, 0), today, c), "Mar 2");
  EXPECT_EQ(ContactDate::shortText(*c.date(2025, 3, 2, 8, 0), today, c), "Mar 2, 2025");
  EXPECT_EQ(ContactDate::longText(*c.date(2026, 12, 16, 8, 0), c), "Dec 16, 2026");
  EXPECT_EQ(ContactDate::longText(std::nullopt, c), "\u2014");
}

TEST(ContactPage, RowsFollowTheFilters) {
  zarodido::Contact contact;
  contact.address = "ann@x.test";
  contact.emailIDs = {1, 2, 3, 9};
  auto event = [](int64_t id, zarodido::ContactEvent::Direction d, std::string acct, bool attachment) {
    zarodido::ContactEvent e;
    e.emailID = id;
    e.acct = std::move(acct);
    e.direction = d;
    if (attachment) e.attachments.push_back(zarodido::Attachment("a.pdf", "1 KB", "PDF"));
    return e;
  };
  using D = zarodido::ContactEvent::Direction;
  // Message 3 has both a received and a sent event, and message 9 has an event but is not among
  // the loaded messages.
  contact.events = {event(1, D::received, "work", true), event(2, D::sent, "home", false), event(3, D::received, "home", false),
                    event(3, D::sent, "home", false), event(9, D::received, "work", false)};
  const std::vector<Email> loaded = {mail(1, "Ann", "ann@x.test", "work", 1), mail(2, "Me", "me@home.test", "home", 1),
                                     mail(3, "Ann", "ann@x.test", "home", 1)};  // 9 is not loaded
  auto ids = [&](EmailFilter f, std::optional<std::string> acct) {
    std::vector<int64_t> out;
    for (const auto& row : ContactPage::rows(contact, loaded, f, acct)) out.push_back(row.email.id);
    return out;
  };
  // Message 3 gives one row despite its two events, and 9 gives none because there is no loaded
  // message to show.
  EXPECT_EQ(ids(EmailFilter::all, std::nullopt), (std::vector<int64_t>{1, 2, 3}));
  // Direction is matched against the events, so message 3 appears under received and under sent.
  EXPECT_EQ(ids(EmailFilter::received, std::nullopt), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(ids(EmailFilter::sent, std::nullopt), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ids(EmailFilter::attach, std::nullopt), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids(EmailFilter::all, "home"), (std::vector<int64_t>{2, 3}));
}

TEST(ContactsStore, BlockMovesToJunkAndUndoUnblocks) {
  testsupport::DriverKit kit(3);
  AppStore& store = kit.start();
  store.setSelId(2);
  // Copied before blocking, because the call changes the message's folder and the checks below
  // need the address as it was.
  const Email two = *kit.email(2);
  ContactsStore::blockSender(store);
  // The blocked set holds the address in lower case, while the toast shows it as the message has
  // it.
  EXPECT_EQ(kit.fixture.settings->blockedSet(), std::set<std::string>{zarodido::text::lowercased(two.email)});
  EXPECT_EQ(store.toast(), "Blocked " + two.email + " \u00B7 moved to Junk");
  EXPECT_EQ(kit.email(2)->folder, "junk");
  store.undo();
  EXPECT_TRUE(kit.fixture.settings->blockedSet().empty());
  // Two picked messages: nothing, even with a selection.
  store.setSelId(1);
  store.list().setPicked({1, 3});
  ContactsStore::blockSender(store);
  EXPECT_TRUE(kit.fixture.settings->blockedSet().empty());
  // Unblocking names the address as this message shows it.
  store.list().clearPicked();
  // With the picks cleared, the selected message 1 counts again. Its sender is already blocked, so
  // the same blockSender call now unblocks.
  kit.fixture.settings->setBlocked(kit.email(1)->email, true);
  ContactsStore::blockSender(store);
  EXPECT_EQ(store.toast(), "Unblocked " + kit.email(1)->email);
  EXPECT_TRUE(kit.fixture.settings->blockedSet().empty());
}

TEST(ContactsStore, OpenFromContactsLeavesTheScreenAndOpensTheMessage) {
  StoreFixture fixture;
  auto store = fixture.make();
  const Email target = store->state().emails.back();
  store->screens().showContacts();
  // Leaves a search that would hide the target, so opening it has to clear the query and switch to
  // the target's folder as well as select it.
  store->setQuery("nothing matches this");
  ContactsStore::openFromContacts(*store, target.id);
  EXPECT_FALSE(store->state().showContacts);
  EXPECT_EQ(store->state().query, "");
  EXPECT_EQ(store->state().box, target.folder);
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(target.id));
  EXPECT_EQ(ContactsStore::composeRequest("ann@x.test", std::nullopt).to, std::vector<std::string>{"ann@x.test"});
}

TEST(ContactsView, ListsTheDemoContactsAndOpensAPage) {
  StoreFixture fixture;
  auto store = fixture.make();
  ContactsView view(*store, *fixture.settings);
  view.resize(1100, 700);
  view.show();
  auto* count = view.findChild<QLabel*>("contacts.count");
  ASSERT_NE(count, nullptr);
  EXPECT_GT(count->text().toInt(), 0);
  EXPECT_NE(view.findChild<QWidget*>("contacts.placeholder"), nullptr);
  // The anchored pattern with escaped dots finds only widgets whose names begin with
  // "contacts.row.", so the number found can be compared with the count label.
  const auto rows = view.findChildren<QAbstractButton*>(QRegularExpression("^contacts\\.row\\."));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(static_cast<int>(rows.size()), count->text().toInt());
  rows.front()->click();
  QCoreApplication::processEvents();
  auto* page = view.findChild<ContactPage*>();
  ASSERT_NE(page, nullptr);
  // A row's object name ends in its contact's address, which ties the page to the clicked row.
  // This is read before the query changes, since the list may then replace its buttons.
  EXPECT_EQ("contacts.row." + page->contact().address, rows.front()->objectName().toStdString());
  ASSERT_NE(view.findChild<QLabel*>("contacts.emails.title"), nullptr);
  view.contactsStore().setQuery("no such contact anywhere");
  // No events are processed in between, so the label must be updated within setQuery itself.
  EXPECT_EQ(count->text(), "0");
  EXPECT_NE(view.findChild<QLabel*>("contacts.empty"), nullptr);
  EXPECT_NE(view.findChild<ContactPage*>(), nullptr);  // the selected contact's page stays
}

} // namespace
} // namespace brisvane
