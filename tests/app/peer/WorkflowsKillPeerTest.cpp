// Workflows finish what they start across a real process kill and a quit. The app runs in a child
// process (WorkflowsChild.h) over Dovecot; this process delivers mail, kills the child with
// SIGKILL or ends it with SIGTERM at the points the child reports, starts it again on the same
// folder, and in the end reads the server over IMAP: every matching message was acted on exactly
// once (one applied record each, its flag on the server) and none of the others.
//
// The kill points are where the child says it is (after a run's batch has settled, with its marks
// just handed to the engine), so each kill lands in the middle of a run, whatever the machine's
// speed. Held-back work waits for the hour on the model's clock: a later start moves it by an hour.

#include "app/peer/WorkflowsChild.h"
#include "app/support/AppTestSupport.h"

#include <algorithm>
#include <ctime>

namespace brisvane::workflowpeer {
namespace {

// ---- What the test delivers ------------------------------------------------------------------

/// One arrival: "pelican" in the text of every fourth, "heron" in the subject of every fifth.
struct Arrival {
  int index = 0;
  bool pelican = false;
  bool heron = false;
  std::string messageID(const std::string& marker) const {
    return "arrival-" + std::to_string(index) + "." + marker + "@example.test";
  }
  std::string subject(const std::string& marker) const {
    return "Arrival " + marker + " " + std::to_string(index) + (heron ? " heron" : "");
  }
};

Arrival arrival(int index, bool matching) {
  return Arrival{index, matching && index % 4 == 0, matching && index % 5 == 0};
}

void deliver(EngineServers& servers, const std::string& user, const std::string& marker,
             const Arrival& a, std::time_t dated) {
  const std::string body = a.pelican ? "Seen at the harbour today: a pelican, resting on the pier.\r\n"
                                     : "Nothing of note at the harbour today.\r\n";
  servers.deliver(user, "From: Bea <bea@example.test>\r\nTo: " + user + "@example.test\r\nSubject: " +
                            a.subject(marker) + "\r\nMessage-ID: <" + a.messageID(marker) + ">\r\nDate: " +
                            brisvane::testsupport::dateHeader(dated) + "\r\n\r\n" + body);
}

/// One user's app folder and the arrivals delivered to it.
struct Scenario : AppFolder {
  std::vector<Arrival> arrivals;

  using AppFolder::AppFolder;
  /// Delivers arrivals [first, first + count), each dated a second after the one delivered before
  /// (so that later arrivals are the newest in the list).
  void deliverArrivals(int first, int count, bool matching) {
    for (int i = first; i < first + count; ++i) deliverArrival(arrival(i, matching));
  }
  void deliverArrival(const Arrival& a) {
    dated = std::max(dated + 1, std::time(nullptr));
    arrivals.push_back(a);
    deliver(servers, user, marker, a, dated);
  }
  std::time_t dated = 0;
  /// Every arrival was acted on exactly as its workflows say: on the server (over IMAP) and in
  /// the run log (one applied record for each matching pair, none for the others).
  void expectActedOnExactlyOnce(bool stars) const {
    const auto inbox = serverMailbox(servers, user);
    const std::vector<WorkflowRunRecord> records = runs();
    const std::string reader = workflowID("Pelicans are read");
    const std::string starrer = workflowID("Herons are starred");
    std::size_t missing = 0;
    for (const Arrival& a : arrivals) {
      SCOPED_TRACE(a.subject(marker));
      const auto found = inbox.find(a.messageID(marker));
      if (found == inbox.end()) {
        ++missing;
        continue;
      }
      EXPECT_EQ(found->second.flags.isSeen(), a.pelican) << "read on the server";
      EXPECT_EQ(found->second.flags.isFlagged(), stars && a.heron) << "starred on the server";
      const auto applied = [&](const std::string& workflow) {
        return std::count_if(records.begin(), records.end(), [&](const WorkflowRunRecord& record) {
          return record.workflowID == workflow && record.subject == a.subject(marker) &&
                 record.outcome == WorkflowRunRecord::Outcome::applied;
        });
      };
      EXPECT_EQ(applied(reader), a.pelican ? 1 : 0) << "applied records of the read workflow";
      if (stars) {
        EXPECT_EQ(applied(starrer), a.heron ? 1 : 0) << "applied records of the star workflow";
      }
    }
    EXPECT_EQ(missing, 0u) << "every arrival is on the server";
  }
};

class WorkflowsKillPeer : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};
EngineServers* WorkflowsKillPeer::servers_ = nullptr;

json pelicanReader() {
  return {{"name", "Pelicans are read"},
          {"trigger", {{"type", "new_message"}}},
          {"conditions", {{{"type", "body"}, {"values", {"pelican"}}}}},
          {"actions", {{{"type", "mark_read"}}}}};
}
json heronStarrer() {
  return {{"name", "Herons are starred"},
          {"trigger", {{"type", "new_message"}}},
          {"conditions", {{{"type", "subject"}, {"values", {"heron"}}}}},
          {"actions", {{{"type", "star"}}}}};
}

// 200 arrivals, two workflows (50 to mark read, 40 to star). The app is killed twice in the middle
// of the run, at two points; between the kills 150 newer messages arrive while it is down, so that
// at the last start most rows still owed are outside the list the app loads.
TEST_F(WorkflowsKillPeer, AKilledRunFinishesAfterTheRestartsAndActsOnEachMessageOnce) {
  Scenario s(*servers_, "u1");
  s.deliverWelcome();
  // The 200 reach the server while the app's connections stall, so that it takes them in together
  // and the first kill comes early in the run, however fast the deliveries go beside it.
  zarodido::testsupport::StallingProxy proxy(servers_->imapEndpoint().port);

  json first = s.orders(0, proxy.port());
  first["setup"] = json{pelicanReader(), heronStarrer()};
  first["killAfterApplied"] = 20;
  first["killAfterSeen"] = 200;
  {
    Child child(s.path(), first);
    ASSERT_TRUE(child.waitForLine("ready")) << child.log();
    proxy.freeze(true);
    s.deliverArrivals(0, 200, true);
    proxy.freeze(false);
    ASSERT_TRUE(child.waitForKillPoint(200)) << child.describe() << "\n" << child.log();
    ASSERT_LT(child.progress().applied, 90) << "killed in the middle of the run";
    child.kill();
  }
  s.deliverArrivals(200, 150, false);

  json second = s.orders(0);
  second["killAfterApplied"] = 60;
  {
    Child child(s.path(), second);
    ASSERT_TRUE(child.waitForKillPoint()) << "the run stopped with work undone: " << child.describe() << "\n" << child.log();
    ASSERT_LT(child.progress().applied, 90) << "killed in the middle of the run";
    child.kill();
  }

  Child last(s.path(), s.orders(0));
  ASSERT_TRUE(last.waitFor([](const Progress& p) { return !p.busy && p.owed == 0 && p.queued == 0; })) << last.log();
  EXPECT_EQ(last.progress().applied, 90) << last.describe();
  ASSERT_TRUE(last.quit()) << last.log();
  s.expectActedOnExactlyOnce(true);
}

// 200 arrivals, 100 to mark read, 60 changes an hour: 60 run and 40 are held back. 150 newer
// messages follow, and the app quits with the 40 still owed (most of them now beyond the list it
// shows). An hour later on its clock it starts again and finishes them.
TEST_F(WorkflowsKillPeer, WorkHeldBackAtAQuitRunsAfterTheRestartOnceTheHourHasRoom) {
  Scenario s(*servers_, "u2");
  s.deliverWelcome();
  json first = s.orders(0);
  first["setup"] = json{pelicanReader()};
  {
    Child child(s.path(), first);
    ASSERT_TRUE(child.waitForLine("ready")) << child.log();
    // Every other arrival speaks of a pelican here.
    for (int i = 0; i < 200; ++i) s.deliverArrival(Arrival{i, i % 2 == 0, false});
    ASSERT_TRUE(child.waitFor([](const Progress& p) { return p.seen == 200 && !p.busy && p.held == 40 && p.queued == 0; }))
        << child.describe() << "\n" << child.log();
    EXPECT_EQ(child.progress().applied, 60);
    s.deliverArrivals(200, 150, false);
    ASSERT_TRUE(child.waitFor([](const Progress& p) { return p.seen == 350 && !p.busy && p.queued == 0; }))
        << child.describe() << "\n" << child.log();
    EXPECT_EQ(child.progress().owed, 40) << "held back, still owed";
    ASSERT_TRUE(child.quit()) << child.log();
  }

  Child later(s.path(), s.orders(3601));
  ASSERT_TRUE(later.waitFor([](const Progress& p) { return !p.busy && p.owed == 0 && p.queued == 0; })) << later.log();
  EXPECT_EQ(later.progress().applied, 100) << later.describe();
  ASSERT_TRUE(later.quit()) << later.log();
  s.expectActedOnExactlyOnce(false);
  std::size_t heldLines = 0;
  for (const auto& record : s.runs()) heldLines += record.outcome == WorkflowRunRecord::Outcome::rateLimited ? 1 : 0;
  EXPECT_EQ(heldLines, 40u) << "one held-back line each, not one per start";
}

// 280 arrivals reach the server while the app cannot hear of them (its connections to the server
// stall), so that one sync takes them all in and the inbox lists only the newest 200 of them: every
// matching message (one in five, so that all fit the hour's 60 changes) is acted on exactly once,
// listed or not, and none of the others.
TEST_F(WorkflowsKillPeer, MoreArrivalsAtOnceThanTheListShowsAreEachActedOnOnce) {
  Scenario s(*servers_, "u4");
  s.deliverWelcome();
  zarodido::testsupport::StallingProxy proxy(servers_->imapEndpoint().port);
  json orders = s.orders(0, proxy.port());
  orders["setup"] = json{pelicanReader()};
  constexpr int count = 280;
  const auto arriving = [](int i) { return Arrival{i, i % 5 == 0, false}; };
  orders["watchSubject"] = arriving(count - 1).subject(s.marker);
  Child child(s.path(), orders);
  ASSERT_TRUE(child.waitForLine("ready")) << child.log();
  proxy.freeze(true);
  for (int i = 0; i < count; ++i) s.deliverArrival(arriving(i));
  proxy.freeze(false);
  ASSERT_TRUE(child.waitFor([](const Progress& p) { return p.watched && !p.busy && p.owed == 0 && p.queued == 0; }))
      << child.describe() << "\n" << child.log();
  EXPECT_LE(child.progress().seen, 200 + 20) << "the list shows the newest of them only";
  EXPECT_EQ(child.progress().applied, count / 5) << child.describe();
  ASSERT_TRUE(child.quit()) << child.log();
  s.expectActedOnExactlyOnce(false);
}

json pelicanDrafter() {
  return {{"name", "Pelicans get a reply"},
          {"trigger", {{"type", "new_message"}}},
          {"conditions", {{{"type", "body"}, {"values", {"pelican"}}}}},
          {"actions", {{{"type", "draft_reply"}, {"template", "Thank you for the pelican news."}}}}};
}
json heronRecorder() {
  return {{"name", "Herons are recorded"},
          {"trigger", {{"type", "new_message"}}},
          {"conditions", {{{"type", "subject"}, {"values", {"heron"}}}}},
          {"actions", {{{"type", "extract"}, {"fields", {"subject", "from_email"}}, {"file", "Herons"}},
                       {{"type", "show_notice"}, {"title", "Heron: {{subject}}"}}}}};
}

// 100 arrivals, two workflows: a reply draft for each of the 10 pelicans, an export line and a
// notice for each of the 20 herons. The first start is killed as the last batch of heron records
// has settled (lines and notices just written, the last draft just handed to the engine); the
// second, an hour later on its clock, once the engine stores a draft the app has not seen stored;
// the third, an hour after that, finishes. Each draft is on the server once, each line in the
// file once, each notice on the board once.
TEST_F(WorkflowsKillPeer, DraftsExportLinesAndNoticesOfAKilledRunLandOnce) {
  Scenario s(*servers_, "u3");
  s.deliverWelcome();
  // The 100 reach the server while the app's connections stall, so that it takes them in together
  // and the kill comes while the run owes export lines, however slowly the deliveries go beside it
  // (delivered one by one on two busy cores, the run caught up with them and went idle before the
  // last arrived, its saved drafts already counted among the rows seen).
  zarodido::testsupport::StallingProxy proxy(servers_->imapEndpoint().port);
  json first = s.orders(0, proxy.port());
  first["setup"] = json{pelicanDrafter(), heronRecorder()};
  first["killAfterApplied"] = 3;
  first["killWorkflow"] = "Herons are recorded";
  // All seen by then (mail that reaches the server while the app is down is not new mail to it),
  // with export lines still owed: the last arrival is a heron.
  first["killAfterSeen"] = 100;
  first["killWhileOwing"] = "record";
  {
    Child child(s.path(), first);
    ASSERT_TRUE(child.waitForLine("ready")) << child.log();
    // A pelican in every tenth (all ten drafts fit one hour), a heron in every fifth; the kill
    // comes as export lines are written and drafts are under way.
    proxy.freeze(true);
    for (int i = 0; i < 100; ++i) s.deliverArrival(Arrival{i, i % 10 == 9, i % 5 == 4});
    proxy.freeze(false);
    ASSERT_TRUE(child.waitForKillPoint(100)) << child.describe() << "\n" << child.log();
    child.kill();
  }
  EXPECT_GT(s.owedEffects()["record"], 0) << "killed with export lines written down as owed";
  json second = s.orders(3601);
  second["killWhenOwedDraftStored"] = true;
  {
    // The drafts owed at the first kill may all be found stored at once (no kill point then).
    Child child(s.path(), second);
    if (child.waitForKillPoint()) {
      child.kill();
      EXPECT_GT(s.owedEffects()["draft"], 0) << "killed with drafts written down as owed";
    } else {
      ASSERT_TRUE(child.quit()) << child.describe() << "\n" << child.log();
    }
  }
  Child last(s.path(), s.orders(7202));
  ASSERT_TRUE(last.waitFor([](const Progress& p) { return !p.busy && p.owed == 0 && p.queued == 0 && p.effects == 0; }))
      << last.describe() << "\n" << last.log();
  ASSERT_TRUE(last.quit()) << last.log();

  const auto drafts = serverMailbox(s.servers, s.user, "Drafts");
  const auto& stored = last.workflowDrafts();
  const auto records = s.exportRecords("Herons");
  const auto notices = s.notices();
  for (const Arrival& a : s.arrivals) {
    SCOPED_TRACE(a.subject(s.marker));
    const std::string subject = a.subject(s.marker);
    const auto endsWithSubject = [&](const std::string& text) {
      return text.size() >= subject.size() && text.compare(text.size() - subject.size(), subject.size(), subject) == 0 &&
             (text.size() == subject.size() || text[text.size() - subject.size() - 1] == ' ');
    };
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), endsWithSubject), a.pelican ? 1 : 0)
        << "reply drafts the engine stores";
    EXPECT_EQ(std::count_if(drafts.begin(), drafts.end(), [&](const auto& entry) { return endsWithSubject(entry.second.subject); }),
              a.pelican ? 1 : 0)
        << "reply drafts on the server";
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const json& r) { return r.value("subject", "") == subject; }),
              a.heron ? 1 : 0)
        << "export lines";
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [&](const json& n) { return n.value("title", "") == "Heron: " + subject; }),
              a.heron ? 1 : 0)
        << "notices";
  }
}

} // namespace
} // namespace brisvane::workflowpeer
