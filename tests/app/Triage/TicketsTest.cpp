// The Tickets feature: how a row tells a booking's start (day and time in the user's locale), the
// booking-reference copy, the model's listing, pruning, marks and batches, and the screen's
// sections, rows, menu and empty state.

#include "Shell/AppControllers.h"
#include "Support/Time/ISO8601.h"
#include "Triage/TicketWhen.h"
#include "Triage/TicketsModel.h"
#include "Triage/TicketsView.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using zarodido::Calendar;
using zarodido::Date;
using zarodido::Email;
using zarodido::ListedTicket;
using zarodido::Ticket;
using zarodido::TimeZone;

Date at(const char* iso) { return *zarodido::parseISO8601(iso); }

TEST(TicketWhen, DayAndTimeTable) {
  const Calendar berlin(*TimeZone::named("Europe/Berlin"), "en_US");
  struct Row {
    const char* date;
    const char* now;
    const char* locale;
    std::string day;
    std::optional<std::string> time;
  };
  // Times are UTC; Berlin is UTC+1 in winter.
  const std::vector<Row> rows = {
      // Across midnight in the calendar's zone, not in UTC.
      {"2026-03-04T23:30:00Z", "2026-03-04T22:50:00Z", "en_US", "Tomorrow", "12:30\u202fAM"},
      {"2026-03-04T22:30:00Z", "2026-03-04T23:10:00Z", "en_US", "Yesterday", "11:30\u202fPM"},
      {"2026-03-05T11:00:00Z", "2026-03-05T08:00:00Z", "en_US", "Today", "12:00\u202fPM"},
      // Two days on in the same year: weekday, day and month, no year.
      {"2026-03-07T13:05:00Z", "2026-03-05T08:00:00Z", "en_US", "Sat, Mar 7", "2:05\u202fPM"},
      // Another year: with the year; but 1 January seen on 31 December is tomorrow.
      {"2027-01-15T09:00:00Z", "2026-12-10T09:00:00Z", "en_US", "Fri, Jan 15, 2027", "10:00\u202fAM"},
      {"2027-01-01T09:00:00Z", "2026-12-31T09:00:00Z", "en_US", "Tomorrow", "10:00\u202fAM"},
      // Midnight has no time, also with seconds; a minute past midnight has one.
      {"2026-03-09T23:00:00Z", "2026-03-05T08:00:00Z", "en_US", "Tue, Mar 10", std::nullopt},
      {"2026-03-09T23:00:30Z", "2026-03-05T08:00:00Z", "en_US", "Tue, Mar 10", std::nullopt},
      {"2026-03-09T23:01:00Z", "2026-03-05T08:00:00Z", "en_US", "Tue, Mar 10", "12:01\u202fAM"},
      // A 24-hour locale, its own order of the fields.
      {"2026-03-07T13:05:00Z", "2026-03-05T08:00:00Z", "de_DE", "Sa., 7. März", "14:05"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.date) + " " + row.locale);
    const auto parts = TicketWhen::parts(at(row.date), at(row.now), berlin, row.locale);
    EXPECT_EQ(parts.day, row.day);
    EXPECT_EQ(parts.time, row.time);
  }
}

Email mail(int64_t id, const std::string& subject, const std::string& folder, std::optional<Date> date,
           std::vector<std::string> body = {}) {
  Email e(id, "Sender " + std::to_string(id), "sender" + std::to_string(id) + "@example.test", "acct-1", "", "", false,
          false, folder, subject, std::move(body), {}, {}, {}, std::nullopt, 0, false);
  e.date = date;
  return e;
}

/// A message the text heuristics take for a booking without being forced.
Email booking(int64_t id, const std::string& folder, Date date, const std::string& reference = "AB12CD") {
  return mail(id, "Your e-ticket for Summer Jazz Night", folder, date,
              {"Booking reference: " + reference, "Seat 12A", "Departs 3 March 2026 14:05", "Passenger: Ama",
               "Show this e-ticket at the gate"});
}

struct TicketsKit {
  testsupport::StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  Date now = at("2026-03-01T12:00:00Z");
  std::unique_ptr<TicketsModel> model;
  std::vector<std::pair<int, bool>> batches;

  TicketsKit() {
    store = fixture.make();
    model = std::make_unique<TicketsModel>(fixture.defaults, [this] { return now; });
    QObject::connect(model.get(), &TicketsModel::delivered, [this](int count, bool last) { batches.emplace_back(count, last); });
  }
  void setEmails(std::vector<Email> emails) {
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.emails = std::move(emails); }, AppFields::Emails);
  }
  void refreshAndWait() {
    model->refresh(*store);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !model->scanning(); }));
  }
  std::vector<int64_t> listedIDs() const {
    std::vector<int64_t> ids;
    for (const auto& item : model->items()) ids.push_back(item.messageID);
    return ids;
  }
};

TEST(TicketClipboard, CopiesTheReferenceUnchangedAndOneToastStays) {
  TicketsKit k;
  TicketClipboard::copy("ab 12 cd", *k.store);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ab 12 cd");
  EXPECT_EQ(k.store->toast(), "Copied booking reference ab 12 cd");
  TicketClipboard::copy("XY99", *k.store);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "XY99");
  ASSERT_EQ(k.store->state().toastQueue.entries.size(), 1u);
  EXPECT_EQ(k.store->toast(), "Copied booking reference XY99");
}

TEST(TicketsModel, ReadsOnlyRecentMessagesOfTheScannedBoxes) {
  TicketsKit k;
  const Date day = at("2026-02-20T10:00:00Z");
  k.setEmails({booking(1, "inbox", day), booking(2, "sent", day, "SENT01"),
               booking(3, "archive", k.now.addingTimeInterval(-401 * 86400.0), "OLD001"),
               booking(4, "snoozed", day, "SNZ001"), booking(5, "inbox", day, "NODATE")});
  AppStateTestAccess::edit(*k.store, [](AppState& s) { s.emails[4].date.reset(); }, AppFields::Emails);
  k.refreshAndWait();
  EXPECT_EQ(k.model->entries().size(), 3u);
  EXPECT_TRUE(k.model->isListed(1));
  EXPECT_FALSE(k.model->isListed(2));
  EXPECT_FALSE(k.model->isListed(3));
  EXPECT_TRUE(k.model->isListed(4));
  // A message without a date is read, and dated by the scan.
  ASSERT_TRUE(k.model->entries().contains(5));
  EXPECT_EQ(k.model->entries().at(5).received, k.now);

  // An add mark reads the sent message with force and lists it.
  k.model->toggle(k.store->state().emails[1], *k.store);
  EXPECT_EQ(k.store->toast(), "Added to Tickets");
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
  EXPECT_TRUE(k.model->isListed(2));
  EXPECT_EQ(k.model->mark(2), TicketsModel::Mark::add);
  EXPECT_TRUE(k.model->entries().at(2).forced);
}

TEST(TicketsModel, ListingOrderRemoveMarksAndPruning) {
  TicketsKit k;
  const Date same = at("2026-02-20T10:00:00Z");
  // Two messages with the same date: the smaller id first; the older message before both.
  k.setEmails({booking(9, "inbox", same, "REF009"), booking(4, "inbox", same, "REF004"),
               booking(7, "inbox", at("2026-02-10T10:00:00Z"), "REF007")});
  k.refreshAndWait();
  EXPECT_EQ(k.listedIDs(), (std::vector<int64_t>{7, 4, 9}));

  // A remove mark hides it while its entry stays; toggling again lists it again.
  k.model->toggle(k.store->state().emails[1], *k.store);
  EXPECT_EQ(k.store->toast(), "Removed from Tickets");
  EXPECT_EQ(k.model->mark(4), TicketsModel::Mark::remove);
  EXPECT_TRUE(k.model->entries().contains(4));
  EXPECT_EQ(k.listedIDs(), (std::vector<int64_t>{7, 9}));
  k.refreshAndWait();
  EXPECT_FALSE(k.model->isListed(4));
  k.model->toggle(k.store->state().emails[1], *k.store);
  EXPECT_EQ(k.model->mark(4), std::nullopt);
  EXPECT_EQ(k.listedIDs(), (std::vector<int64_t>{7, 4, 9}));

  // A message moved out of the scanned boxes leaves the entries and the list at the next refresh.
  AppStateTestAccess::edit(*k.store, [](AppState& s) { s.emails[0].folder = "trash"; }, AppFields::Emails);
  k.refreshAndWait();
  EXPECT_FALSE(k.model->entries().contains(9));
  EXPECT_EQ(k.listedIDs(), (std::vector<int64_t>{7, 4}));
}

TEST(TicketsModel, MarksPersistAndABrokenRecordIsIgnored) {
  TicketsKit k;
  k.setEmails({mail(3, "Lunch on Friday?", "inbox", at("2026-02-20T10:00:00Z"), {"See you there"})});
  k.refreshAndWait();
  EXPECT_FALSE(k.model->isListed(3));
  k.model->toggle(k.store->state().emails[0], *k.store);
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
  EXPECT_TRUE(k.model->isListed(3));
  EXPECT_FALSE(k.model->entries().at(3).detected);
  TicketsModel again(k.fixture.defaults);
  EXPECT_EQ(again.mark(3), TicketsModel::Mark::add);

  // Listed only by its add mark: toggling removes the mark, and the message disappears.
  k.model->toggle(k.store->state().emails[0], *k.store);
  EXPECT_EQ(k.store->toast(), "Removed from Tickets");
  EXPECT_EQ(k.model->mark(3), std::nullopt);
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
  EXPECT_FALSE(k.model->isListed(3));

  k.fixture.defaults.set(TicketsModel::marksKey, R"({"3":"add","4":5})");
  EXPECT_TRUE(TicketsModel(k.fixture.defaults).marks().empty());
}

TEST(TicketsModel, HideDropsTheBookingFromEveryMessageThatCarriesIt) {
  TicketsKit k;
  k.setEmails({booking(1, "inbox", at("2026-02-10T10:00:00Z"), "SAME01"), booking(2, "inbox", at("2026-02-11T10:00:00Z"), "SAME01"),
               booking(3, "inbox", at("2026-02-12T10:00:00Z"), "OTHER1")});
  k.refreshAndWait();
  k.model->toggle(k.store->state().emails[1], *k.store);  // already removed: left as it is
  ListedTicket listing = k.model->items().front();
  ASSERT_EQ(listing.ticket.reference, std::optional<std::string>("SAME01"));
  k.model->hide(listing, *k.store);
  EXPECT_EQ(k.store->toast(), "Removed from Tickets");
  EXPECT_EQ(k.model->mark(1), TicketsModel::Mark::remove);
  EXPECT_EQ(k.model->mark(2), TicketsModel::Mark::remove);
  EXPECT_EQ(k.model->mark(3), std::nullopt);
  EXPECT_EQ(k.listedIDs(), (std::vector<int64_t>{3}));
  EXPECT_FALSE(k.model->scanning());
}

TEST(TicketsModel, RescansOnlyWhatChangedAndHandsResultsOverInHundreds) {
  for (const auto& [count, expected] : std::vector<std::pair<int, std::vector<std::pair<int, bool>>>>{
           {250, {{100, false}, {100, false}, {50, true}}}, {100, {{100, false}, {0, true}}}}) {
    SCOPED_TRACE(count);
    TicketsKit k;
    std::vector<Email> emails;
    for (int i = 1; i <= count; ++i) emails.push_back(mail(i, "Note " + std::to_string(i), "inbox", at("2026-02-20T10:00:00Z")));
    k.setEmails(emails);
    k.refreshAndWait();
    EXPECT_EQ(k.batches, expected);
    // A refresh during a scan only sets pending.
    k.batches.clear();
    AppStateTestAccess::edit(*k.store, [](AppState& s) { s.emails[0].subject = "Changed"; }, AppFields::Emails);
    k.model->refresh(*k.store);
    EXPECT_TRUE(k.model->scanning());
    k.model->refresh(*k.store);
    EXPECT_TRUE(k.model->pending());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
    EXPECT_EQ(k.batches, (std::vector<std::pair<int, bool>>{{1, true}}));
    // Body text that arrives after a scan without it is read again; nothing else.
    k.batches.clear();
    AppStateTestAccess::edit(*k.store, [](AppState& s) { s.emails[1].body = {"Now with text"}; }, AppFields::Emails);
    k.refreshAndWait();
    EXPECT_EQ(k.batches, (std::vector<std::pair<int, bool>>{{1, true}}));
  }
}

TEST(TicketsModel, OpeningResetsTheFilterAndSearch) {
  TicketsKit k;
  k.setEmails({booking(5, "archive", at("2026-02-20T10:00:00Z")), booking(6, "inbox", at("2026-02-20T10:00:00Z"))});
  k.store->screens().showTickets();
  k.store->setFilter("unread");
  k.store->setQuery("jazz");
  TicketsModel::openFromTickets(*k.store, 404);
  EXPECT_TRUE(k.store->state().showTickets);
  TicketsModel::openFromTickets(*k.store, 5);
  const auto& s = k.store->state();
  EXPECT_FALSE(s.showTickets);
  EXPECT_EQ(s.acct, "acct-1");
  EXPECT_EQ(s.box, "archive");
  EXPECT_EQ(s.filter, "all");
  EXPECT_EQ(s.query, "");
  EXPECT_EQ(s.selId, std::optional<int64_t>(5));
}

template <class W> std::vector<W*> named(QWidget& root, const QString& prefix) {
  std::vector<W*> out;
  for (W* w : root.findChildren<W*>())
    if (w->objectName().startsWith(prefix)) out.push_back(w);
  return out;
}

TEST(TicketsView, SectionsRowsChipAndEmptyStates) {
  TicketsKit k;
  Ticket cancelled{zarodido::TicketKind::flight, "LHR → JFK", "BA 117", at("2026-03-02T09:00:00Z"), std::nullopt, "QRST", "12A",
                   "Ama", true, false};
  k.setEmails({});
  TicketsView view(*k.store, *k.model, nullptr, [&] { return k.now; });
  view.resize(800, 600);
  view.show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
  QCoreApplication::processEvents();
  auto* empty = view.findChild<QLabel*>("tickets.empty.title");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "No tickets yet");

  k.setEmails({booking(1, "inbox", at("2026-02-20T10:00:00Z")), mail(2, "Flight", "inbox", at("2026-02-21T10:00:00Z"))});
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning() && !k.model->items().empty(); }));
  QCoreApplication::processEvents();
  // The found booking starts 3 March: upcoming.
  ASSERT_EQ(named<TicketRow>(view, "tickets.row.").size(), 1u);
  EXPECT_EQ(named<QWidget>(view, "tickets.section.comingUp").size(), 1u);
  auto chips = named<ReferenceChip>(view, "tickets.reference.AB12CD");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0]->accessibleName(), "Copy booking reference A B 1 2 C D");
  chips[0]->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "AB12CD");

  // The row's sentence and menu; a booking without a reference has no copy item.
  EXPECT_EQ(TicketRow::spokenLabel(cancelled, "Today, 10:00\u202fAM"),
            QString::fromUtf8("Flight, cancelled. LHR → JFK. Today, 10:00\u202fAM. BA 117 · Seat 12A · Ama"));
  TicketRow row(*k.store, *k.model, ListedTicket{cancelled, 1, k.now}, k.now);
  EXPECT_EQ(row.findChild<QLabel*>("tickets.day")->text(), "Cancelled");
  EXPECT_TRUE(row.findChild<QLabel*>("tickets.title")->font().strikeOut());
  EXPECT_EQ(row.menuTitles(), (QStringList{"Open Message", "Copy Booking Reference", "", "Not a Ticket"}));
  cancelled.reference.reset();
  EXPECT_EQ(TicketRow(*k.store, *k.model, ListedTicket{cancelled, 1, k.now}, k.now).menuTitles(),
            (QStringList{"Open Message", "", "Not a Ticket"}));
  // The notches and the corners take no clicks.
  const QPainterPath shape = TicketRow::outline(QRectF(0, 0, 600, 80), TicketRow::tear);
  EXPECT_TRUE(shape.contains(QPointF(300, 40)));
  EXPECT_FALSE(shape.contains(QPointF(128, 3)));
  EXPECT_FALSE(shape.contains(QPointF(128, 78)));
  EXPECT_FALSE(shape.contains(QPointF(0.5, 0.5)));

  // "Not a Ticket" from the menu empties the screen.
  named<TicketRow>(view, "tickets.row.")[0]->runMenu("Not a Ticket");
  EXPECT_TRUE(named<TicketRow>(view, "tickets.row.").empty());
  EXPECT_NE(view.findChild<QLabel*>("tickets.empty.title"), nullptr);
  EXPECT_EQ(k.store->toast(), "Removed from Tickets");
}

TEST(TicketsView, PastKeepsTheLatestThirty) {
  TicketsKit k;
  std::vector<Email> emails;
  // 45 bookings, one a day, each read from its own message date.
  for (int i = 1; i <= 45; ++i) {
    Email e = booking(i, "inbox", at("2026-01-01T10:00:00Z").addingTimeInterval(i * 86400.0), "R" + std::to_string(100 + i));
    std::vector<std::string> body = e.body;
    body[2] = "Departs " + std::to_string(i <= 31 ? i : i - 31) + (i <= 31 ? " January" : " February") + " 2026 14:05";
    e.body = std::move(body);
    emails.push_back(e);
  }
  k.setEmails(emails);
  k.now = at("2026-03-01T12:00:00Z");
  TicketsView view(*k.store, *k.model, nullptr, [&] { return k.now; });
  view.show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return !k.model->scanning(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(k.model->items().size(), 45u);
  auto* past = view.findChild<QWidget*>("tickets.section.past");
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(past->findChildren<TicketRow*>().size(), 30u);
}

} // namespace
} // namespace brisvane
