// The snooze book, its stored form and the wake timer on the virtual clock (the wall clock of
// these tests is a base date plus the virtual clock's time, with a hand to set it forward).

#include "Shell/Defaults.h"
#include "Shell/MainClock.h"
#include "Triage/SnoozeStore.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::Date;
using zarodido::MessageID;

// Runs the snooze book and its store on time that the tests move by hand. Advancing the manual
// clock moves timers and wall time together, while jump moves the wall time alone, as when the
// system clock is changed. Entries are put straight into the book: save() writes them as JSON to
// the defaults, from which a later store loads them, and reschedule() wakes what is due and sets
// the timer for the rest.
struct Wall {
  ManualMainClock clock;
  Date base = Date::fromUnixSeconds(1'800'000'000);
  double jump = 0;
  // The returned function captures this, so a Wall must stay in place for as long as a store uses
  // it. It reads clock and jump at each call, so a changed jump counts from the next reading.
  std::function<Date()> now() {
    return [this] { return base.addingTimeInterval(clock.now() - 1000.0 + jump); };
  }
  Date in(double seconds) { return now()().addingTimeInterval(seconds); }
};

TEST(SnoozeBook, DueIsEveryEntryAtOrBeforeNowEarliestFirst) {
  SnoozeBook book;
  const Date now(1000);
  book.entries = {{"1", {Date(1000), "equal"}}, {"2", {Date(999), "before"}}, {"3", {Date(1001), "after"}}};
  const auto due = book.due(now);
  ASSERT_EQ(due.size(), 2u);
  // The order is by time, not by key: entry 2 at 999 comes before entry 1 at 1000.
  EXPECT_EQ(due[0].first, "2");
  EXPECT_EQ(due[1].first, "1");
  // due() only reports; entries leave the book through remove().
  EXPECT_EQ(book.entries.size(), 3u);
  EXPECT_EQ(book.remove("3"), (SnoozeBook::Entry{Date(1001), "after"}));
  EXPECT_FALSE(book.remove("3"));
}

TEST(SnoozeBook, StoredForm) {
  SnoozeBook book;
  book.entries["-7"] = {Date(789.25), "Flight \"BA\" / gate"};
  const std::string text = book.encoded();
  // The whole text is compared, so the order of the keys and the escaped slash are part of the
  // stored form.
  EXPECT_EQ(text, R"({"entries":{"-7":{"subject":"Flight \"BA\" \/ gate","until":789.25}}})");
  EXPECT_EQ(SnoozeBook::decoded(text), book);
  // Unknown keys are ignored at both levels, and an empty subject is valid as long as the key is
  // there.
  EXPECT_EQ(SnoozeBook::decoded(R"({"entries":{"1":{"until":5,"subject":"","extra":1}},"more":true})")->entries.at("1").until,
            Date(5));
  // A missing or wrongly typed field in one entry makes the whole book unreadable; no partial book
  // is returned.
  for (const char* bad : {R"({"entries":{"1":{"until":5}}})", R"({"entries":{"1":{"subject":"x"}}})", R"({})",
                          R"({"entries":[]})", R"({"entries":{"1":{"until":"5","subject":""}}})", "not json"})
    EXPECT_FALSE(SnoozeBook::decoded(bad)) << bad;
}

TEST(SnoozeStore, UnreadableBookLoadsEmptyAndStaysUntilTheNextSave) {
  MemoryDefaults defaults;
  Wall wall;
  defaults.set(SnoozeStore::defaultsKey, R"({"entries":{"1":{"until":5}}})");
  SnoozeStore store(defaults, wall.clock, wall.now());
  EXPECT_TRUE(store.book.entries.empty());
  EXPECT_EQ(defaults.string(SnoozeStore::defaultsKey), R"({"entries":{"1":{"until":5}}})");
  // With nothing to remove, unsnooze returns false and does not save, so the unreadable text is
  // still in the defaults afterwards.
  EXPECT_FALSE(store.unsnooze(MessageID(1)));
  EXPECT_EQ(defaults.string(SnoozeStore::defaultsKey), R"({"entries":{"1":{"until":5}}})");
  store.save();
  EXPECT_EQ(defaults.string(SnoozeStore::defaultsKey), R"({"entries":{}})");
}

TEST(SnoozeStore, WakesInStepsOfAMinuteAndOnceTheTimeHasCome) {
  MemoryDefaults defaults;
  Wall wall;
  SnoozeStore store(defaults, wall.clock, wall.now());
  std::vector<SnoozeBook::Due> woken;
  store.onWake = [&](const SnoozeBook::Due& due) { woken.push_back(due); };
  store.book.entries["4"] = {wall.in(1800), "half an hour"};
  store.book.entries["5"] = {wall.in(1800), "same time"};
  store.save();
  store.reschedule();
  // The wait is capped at a minute although 1800 seconds remain; each step then reads the wall
  // clock again.
  EXPECT_EQ(wall.clock.nextDelay(), 60.0);
  wall.clock.advance(1799);
  EXPECT_TRUE(woken.empty());
  EXPECT_TRUE(store.timerRunning());
  wall.clock.advance(1);
  // Entries due together arrive in one onWake call, not one call each.
  ASSERT_EQ(woken.size(), 1u);
  EXPECT_EQ(woken[0].size(), 2u);
  EXPECT_FALSE(store.timerRunning());
  EXPECT_TRUE(store.book.entries.empty());
  // The wake also saves the emptied book, so a restart would not wake the same entries again.
  EXPECT_EQ(defaults.string(SnoozeStore::defaultsKey), R"({"entries":{}})");
}

TEST(SnoozeStore, ShortestWaitIsOneSecondAndAClockSetForwardIsNoticedWithinAStep) {
  MemoryDefaults defaults;
  Wall wall;
  SnoozeStore store(defaults, wall.clock, wall.now());
  int wakes = 0;
  store.onWake = [&](const SnoozeBook::Due&) { ++wakes; };
  store.book.entries["1"] = {wall.in(0.2), ""};
  store.reschedule();
  // The 0.2 seconds left are raised to the one-second minimum, so this entry wakes 0.8 seconds
  // late.
  EXPECT_EQ(wall.clock.nextDelay(), 1.0);
  wall.clock.advance(1);
  EXPECT_EQ(wakes, 1);

  store.book.entries["2"] = {wall.in(3 * 3600), ""};
  store.reschedule();
  wall.clock.advance(10);
  wall.jump = 4 * 3600;  // the system clock is set forward past the wake time
  // This makes 59 seconds since the reschedule. The wall clock is already past the wake time, but
  // no timer has fired to notice it; the next second completes the step.
  wall.clock.advance(49);
  EXPECT_EQ(wakes, 1);
  wall.clock.advance(1);
  EXPECT_EQ(wakes, 2);
}

TEST(SnoozeStore, EntriesDueWhileClosedWakeOnTheFirstRescheduleAfterARestart) {
  MemoryDefaults defaults;
  Wall wall;
  {
    SnoozeStore store(defaults, wall.clock, wall.now());
    store.book.entries["9"] = {wall.in(600), "later"};
    store.book.entries["8"] = {wall.in(7200), "much later"};
    store.save();
    store.reschedule();
  }
  // Destroying the store cancels its timer, so no callback is left to reach a dead object.
  EXPECT_EQ(wall.clock.pendingCount(), 0u);
  // An hour on, entry 9, due after 600 seconds, is overdue, while entry 8, due after 7200, has
  // 3600 left.
  wall.jump = 3600;  // the app was closed for an hour
  SnoozeStore store(defaults, wall.clock, wall.now());
  SnoozeBook::Due woken;
  store.onWake = [&](const SnoozeBook::Due& due) { woken = due; };
  // Construction loads the book but starts no timer, which leaves room to set onWake before the
  // first reschedule().
  EXPECT_FALSE(store.timerRunning());
  // Overdue entries are woken inside this call, without the clock moving, and the timer is then
  // set for entry 8.
  store.reschedule();
  ASSERT_EQ(woken.size(), 1u);
  EXPECT_EQ(woken[0].first, "9");
  EXPECT_TRUE(store.timerRunning());
  EXPECT_EQ(store.book.entries.count("8"), 1u);
}

TEST(SnoozeStore, UnsnoozeRemovesSavesAndAimsAtTheNextEntry) {
  MemoryDefaults defaults;
  Wall wall;
  SnoozeStore store(defaults, wall.clock, wall.now());
  store.book.entries[SnoozeStore::key(MessageID(-3))] = {wall.in(30), ""};
  store.book.entries["4"] = {wall.in(90), ""};
  store.reschedule();
  EXPECT_TRUE(store.unsnooze(MessageID(-3)));
  EXPECT_EQ(SnoozeBook::decoded(*defaults.string(SnoozeStore::defaultsKey))->entries.count("-3"), 0u);
  // One pending callback shows that the old timer was replaced by one for entry 4, not joined by a
  // second.
  EXPECT_EQ(wall.clock.pendingCount(), 1u);
  EXPECT_TRUE(store.unsnooze(MessageID(4)));
  // With the last entry gone there is nothing to wait for, so no timer stays pending.
  EXPECT_EQ(wall.clock.pendingCount(), 0u);
}

} // namespace
} // namespace brisvane
