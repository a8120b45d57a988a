// Workflows keep their word across a crash at any moment, checked as SQLite checks its journal: the
// app (WorkflowsChild.h) is killed with SIGKILL at each durable step of the workflow path in turn
// (WorkflowsModel::durableSteps(), the table of the writes between the store taking a message in
// and the last effect of its workflows). A burst of arrivals reaches the server at once, four
// workflows act on three in four of them (a read mark, a star, a label with an export line, a reply
// draft for one in ten), and the kill comes at the step's first write once the store holds the
// whole burst. After the restart every match has been acted on exactly once, each reply draft
// answers its message (threaded and quoted), and nothing else is touched. A new durable step is a
// new row of that table, and so a new kill point here; a step the burst never reaches fails.
//
// `make test` runs every point with 80 arrivals; with BRISVANE_CRASH_POINTS_FULL=1 in the
// environment (README) each point takes 400 (300 matches, 40 reply drafts, 20 of them to messages
// beyond the list the app loads, 100 left alone), whose held-back work waits for the hour on the
// model's clock.
//
// Also: a fresh data folder, and a start on an empty inbox, run their first arrivals; a message the
// store holds in two rows (a copy in another folder, or moved there by another client) is acted on
// once, in the inbox for a copy, also with a kill at each durable step.

#include "Workflows/WorkflowsModel.h"
#include "app/peer/WorkflowsChild.h"
#include "app/support/AppTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace brisvane::workflowpeer {
namespace {

// ---- The burst -------------------------------------------------------------------------------

/// One arrival, by its index: one in four each speaks of a pelican in its text (read), has a heron
/// in its subject (starred), an egret in its subject (labelled and recorded) or none of them (left
/// alone); one in ten, among the pelicans and egrets, asks a question (answered with a draft).
struct Burst {
  int index = 0;
  bool pelican() const { return index % 4 == 0; }
  bool heron() const { return index % 4 == 1; }
  bool egret() const { return index % 4 == 2; }
  bool question() const { return index % 10 == 0; }
  bool matches() const { return pelican() || heron() || egret(); }
  std::string messageID(const std::string& marker) const {
    return "burst-" + std::to_string(index) + "." + marker + "@example.test";
  }
  std::string subject(const std::string& marker) const {
    return "Arrival " + marker + " " + std::to_string(index) + (heron() ? " heron" : "") + (egret() ? " egret" : "") +
           (question() ? " question" : "");
  }
  /// A line of the text no other arrival has: the reply's quote holds it.
  std::string ownLine() const { return "Line " + std::to_string(index) + " of the harbour log."; }
};

json workflowsOfTheBurst() {
  return json{
      {{"name", "Pelicans are read"},
       {"trigger", {{"type", "new_message"}}},
       {"conditions", {{{"type", "body"}, {"values", {"pelican"}}}}},
       {"actions", {{{"type", "mark_read"}}}}},
      {{"name", "Herons are starred"},
       {"trigger", {{"type", "new_message"}}},
       {"conditions", {{{"type", "subject"}, {"values", {"heron"}}}}},
       {"actions", {{{"type", "star"}}}}},
      {{"name", "Egrets are labelled"},
       {"trigger", {{"type", "new_message"}}},
       {"conditions", {{{"type", "subject"}, {"values", {"egret"}}}}},
       {"actions",
        {{{"type", "apply_label"}, {"label", "Egrets"}}, {{"type", "extract"}, {"fields", {"subject"}}, {"file", "Egrets"}}}}},
      {{"name", "Questions get a reply"},
       {"trigger", {{"type", "new_message"}}},
       {"conditions", {{{"type", "subject"}, {"values", {"question"}}}}},
       {"actions", {{{"type", "draft_reply"}, {"template", "Thank you, I will look into it."}}}}},
  };
}

/// One user's app folder, the burst delivered to it, and what the checks read back.
struct BurstFolder : AppFolder {
  std::vector<Burst> burst;
  std::time_t dated = 0;
  /// Where the checks read the messages' flags.
  std::string mailbox = "INBOX";

  using AppFolder::AppFolder;

  fs::path recordsLog() const { return path() / "records.jsonl"; }
  /// The welcome message delivered, and the first start's orders, which set up the burst's
  /// workflows.
  json firstOrders(std::optional<uint16_t> imapPort = std::nullopt) {
    deliverWelcome();
    json orders = childOrders(0, imapPort);
    orders["setup"] = workflowsOfTheBurst();
    return orders;
  }
  /// The child's orders with the folder's run log and the hour's moves.
  json childOrders(double offset, std::optional<uint16_t> imapPort = std::nullopt) const {
    json orders = AppFolder::orders(offset, imapPort);
    orders["recordsLog"] = recordsLog().string();
    orders["hours"] = true;
    return orders;
  }
  void deliver(const Burst& b) {
    dated = std::max(dated + 1, std::time(nullptr));
    burst.push_back(b);
    const std::string text = std::string(b.pelican() ? "Seen at the harbour today: a pelican, resting on the pier.\r\n"
                                                     : "Nothing of note at the harbour today.\r\n") +
                             "\r\n" + b.ownLine() + "\r\n";
    servers.deliver(user, "From: Bea <bea@example.test>\r\nTo: " + user + "@example.test\r\nSubject: " + b.subject(marker) +
                              "\r\nMessage-ID: <" + b.messageID(marker) + ">\r\nDate: " + testsupport::dateHeader(dated) +
                              "\r\n\r\n" + text);
  }

  /// The applied records each workflow has for each subject, over every run of the app.
  std::map<std::pair<std::string, std::string>, int> appliedRecords() const {
    std::map<std::pair<std::string, std::string>, int> applied;
    if (!fs::exists(recordsLog())) return applied;
    const std::string text = files::readFile(recordsLog());
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const json record = json::parse(text.substr(start, end - start));
      if (record.at("outcome") == "applied") ++applied[{record.at("workflow"), record.at("subject")}];
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return applied;
  }

  /// Every arrival was acted on exactly as its workflows say, once, and nothing else touched: on
  /// the server (flags, reply drafts threaded and quoted), in the labels and the export file, and
  /// in the run log over every run of the app.
  void expectEachMatchActedOnOnce(const Child& last) const {
    const auto inbox = serverMailbox(servers, user, mailbox);
    const auto drafts = serverMessages(servers, user, "Drafts");
    const auto records = exportRecords("Egrets");
    const auto applied = appliedRecords();
    int matched = 0;
    int answered = 0;
    int untouched = 0;
    for (const Burst& b : burst) {
      const std::string subject = b.subject(marker);
      SCOPED_TRACE(subject);
      const auto found = inbox.find(b.messageID(marker));
      ASSERT_NE(found, inbox.end()) << "on the server";
      EXPECT_EQ(found->second.flags.isSeen(), b.pelican()) << "read on the server";
      EXPECT_EQ(found->second.flags.isFlagged(), b.heron()) << "starred on the server";
      const auto labels = last.labels().find(subject);
      EXPECT_EQ(labels == last.labels().end() ? std::vector<std::string>{} : labels->second,
                b.egret() ? std::vector<std::string>{"Egrets"} : std::vector<std::string>{})
          << "labels";
      EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const json& r) { return r.value("subject", "") == subject; }),
                b.egret() ? 1 : 0)
          << "export lines";
      // The drafts that answer this message: its Message-ID as In-Reply-To and among the References.
      std::vector<const ParsedMessage*> replies;
      for (const ParsedMessage& draft : drafts) {
        const auto& inReplyTo = draft.headers.inReplyTo;
        if (std::any_of(inReplyTo.begin(), inReplyTo.end(), [&](const InternetMessageID& id) { return id.value() == b.messageID(marker); }))
          replies.push_back(&draft);
      }
      EXPECT_EQ(replies.size(), b.question() ? 1u : 0u) << "reply drafts on the server";
      for (const ParsedMessage* reply : replies) {
        const auto& references = reply->headers.references;
        EXPECT_TRUE(std::any_of(references.begin(), references.end(),
                                [&](const InternetMessageID& id) { return id.value() == b.messageID(marker); }))
            << "the reply's References";
        EXPECT_NE(reply->textBody.value_or("").find("> " + b.ownLine()), std::string::npos)
            << "the reply quotes the message: " << reply->textBody.value_or("(no text)");
      }
      const auto count = [&](const char* workflow) {
        const auto entry = applied.find({workflow, subject});
        return entry == applied.end() ? 0 : entry->second;
      };
      EXPECT_EQ(count("Pelicans are read"), b.pelican() ? 1 : 0) << "applied records of the read workflow";
      EXPECT_EQ(count("Herons are starred"), b.heron() ? 1 : 0) << "applied records of the star workflow";
      EXPECT_EQ(count("Egrets are labelled"), b.egret() ? 1 : 0) << "applied records of the label workflow";
      EXPECT_EQ(count("Questions get a reply"), b.question() ? 1 : 0) << "applied records of the reply workflow";
      const bool actedOnce = found->second.flags.isSeen() == b.pelican() && found->second.flags.isFlagged() == b.heron() &&
                             replies.size() == (b.question() ? 1u : 0u) && count("Pelicans are read") == (b.pelican() ? 1 : 0) &&
                             count("Herons are starred") == (b.heron() ? 1 : 0) && count("Egrets are labelled") == (b.egret() ? 1 : 0) &&
                             count("Questions get a reply") == (b.question() ? 1 : 0);
      if (b.matches()) matched += actedOnce ? 1 : 0;
      if (b.question()) answered += replies.size() == 1 ? 1 : 0;
      if (!b.matches()) untouched += actedOnce && labels == last.labels().end() ? 1 : 0;
    }
    const auto count = [&](const std::function<bool(const Burst&)>& test) {
      return static_cast<int>(std::count_if(burst.begin(), burst.end(), test));
    };
    std::fprintf(stderr, "%d of %d matches acted on once, %d of %d reply drafts threaded and quoted, %d of %d others untouched\n",
                 matched, count([](const Burst& b) { return b.matches(); }), answered,
                 count([](const Burst& b) { return b.question(); }), untouched,
                 count([](const Burst& b) { return !b.matches(); }));
  }
};

class WorkflowsCrashPoints : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(24); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};
EngineServers* WorkflowsCrashPoints::servers_ = nullptr;

/// The workflows have taken in every message and have nothing left to do.
bool idle(const Progress& p) { return p.takenIn && !p.busy && p.owed == 0 && p.queued == 0 && p.effects == 0; }

/// The store holds `stored` messages in the inbox, and the workflows are idle.
bool finished(const Progress& p, int stored) { return p.stored >= stored && idle(p); }

/// The store holds exactly `inInbox` messages in the inbox and `inAll` in every folder, and the
/// workflows are idle.
bool settled(const Progress& p, int inInbox, int inAll) {
  return p.stored == inInbox && p.storedAll == inAll && idle(p);
}

int burstSize() {
  const char* full = std::getenv("BRISVANE_CRASH_POINTS_FULL");
  return full != nullptr && std::string(full) == "1" ? 400 : 80;
}

// Every durable step in turn: the burst arrives, the app is killed at the step, started again, and
// left to finish.
TEST_F(WorkflowsCrashPoints, AKillAtEveryDurableStepLeavesEachMatchActedOnOnceAndNothingElseTouched) {
  const int size = burstSize();
  const auto& steps = WorkflowsModel::durableSteps();
  ASSERT_LE(steps.size(), 11u) << "one user of the servers for each step";
  for (std::size_t point = 0; point < steps.size(); ++point) {
    const std::string step = steps[point].name;
    SCOPED_TRACE("killed at " + step);
    BurstFolder s(*servers_, "u" + std::to_string(point + 1));
    // The burst reaches the server while the app's connections stall, so that the app takes it
    // in at once, however fast the deliveries go beside it.
    zarodido::testsupport::StallingProxy proxy(servers_->imapEndpoint().port);
    json first = s.firstOrders(proxy.port());
    first["killAtStep"] = step;
    first["killWhenStored"] = size + 1;
    double offset = 0;
    {
      Child child(s.path(), first);
      ASSERT_TRUE(child.waitForLine("ready")) << child.log();
      proxy.freeze(true);
      for (int i = 0; i < size; ++i) s.deliver(Burst{i});
      proxy.freeze(false);
      // The kill point, or the whole burst done without it (the step is never reached: a failure).
      child.waitFor([&](const Progress& p) { return child.said("kill-point") || finished(p, size + 1); });
      ASSERT_TRUE(child.said("kill-point")) << "the burst never reached " << step << ": " << child.describe() << "\n"
                                            << child.log();
      EXPECT_EQ(child.progress().stored, size + 1) << "killed with the whole burst stored";
      offset = child.progress().offset;
      child.kill();
    }
    Child last(s.path(), s.childOrders(offset));
    ASSERT_TRUE(last.waitFor([&](const Progress& p) { return finished(p, size + 1); })) << last.describe() << "\n" << last.log();
    ASSERT_TRUE(last.quit()) << last.log();
    ASSERT_NO_FATAL_FAILURE(s.expectEachMatchActedOnOnce(last));
    if (HasFailure()) return;
  }
}

/// A message the store holds in two rows: the app sets the workflows up and stops; while it is
/// down the burst arrives and another client copies it to another folder, or (`move`) the app
/// acts on the burst first and another client then moves it there. The app starts again, is
/// killed at `killAt` (a durable step, when one is named) once the store holds the burst, and is
/// started again; every message is acted on once, in the inbox for a copy (where the message
/// arrived, and the row the user sees come in).
void expectHeldTwiceActedOnOnce(EngineServers& servers, int user, bool move, const std::string& killAt) {
  const int size = 20;
  BurstFolder s(servers, "u" + std::to_string(user));
  json first = s.firstOrders();
  double offset = 0;
  {
    Child child(s.path(), first);
    ASSERT_TRUE(child.waitForLine("ready")) << child.log();
    if (move) {
      for (int i = 0; i < size; ++i) s.deliver(Burst{i});
      ASSERT_TRUE(child.waitFor([&](const Progress& p) { return finished(p, size + 1); }))
          << child.describe() << "\n" << child.log();
    }
    offset = child.progress().offset;
    ASSERT_TRUE(child.quit()) << child.log();
  }
  if (!move)
    for (int i = 0; i < size; ++i) s.deliver(Burst{i});
  copyAll(servers, s.user, "INBOX", "Archive", move);
  const int inInbox = move ? 0 : size + 1;
  const int inAll = move ? size + 1 : 2 * (size + 1);
  const auto done = [&](const Progress& p) { return settled(p, inInbox, inAll); };
  if (!killAt.empty()) {
    json killed = s.childOrders(offset);
    killed["killAtStep"] = killAt;
    killed["killWhenStored"] = inInbox;
    Child child(s.path(), killed);
    child.waitFor([&](const Progress& p) { return child.said("kill-point") || done(p); });
    ASSERT_TRUE(child.said("kill-point")) << "never reached " << killAt << ": " << child.describe() << "\n" << child.log();
    offset = child.progress().offset;
    child.kill();
  }
  Child last(s.path(), s.childOrders(offset));
  ASSERT_TRUE(last.waitFor(done)) << last.describe() << "\n" << last.log();
  ASSERT_TRUE(last.quit()) << last.log();
  s.mailbox = move ? "Archive" : "INBOX";
  ASSERT_NO_FATAL_FAILURE(s.expectEachMatchActedOnOnce(last));
}

// A message is acted on once however many rows the store holds of it: a copy in another folder
// taken in beside the inbox's (as a server's folder of all mail holds one of each), or the message
// moved to another folder by another client after its workflows acted, which the store takes in
// as a new row there.
TEST_F(WorkflowsCrashPoints, AMessageTheStoreHoldsTwiceIsActedOnOnce) {
  struct Case {
    const char* name;
    bool move; // moved after the workflows acted; else copied before they saw it
  };
  int user = 10;
  for (const Case c : {Case{"a copy in another folder", false}, Case{"moved by another client", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expectHeldTwiceActedOnOnce(*servers_, user--, c.move, ""));
    if (HasFailure()) return;
  }
}

// The copy in another folder with a kill at every durable step in turn: whichever of the two rows
// the store takes in first, and wherever the stop comes, the message is acted on once, in the inbox.
TEST_F(WorkflowsCrashPoints, AMessageTheStoreHoldsTwiceIsActedOnOnceWhereverAKillComes) {
  const auto& steps = WorkflowsModel::durableSteps();
  ASSERT_LE(steps.size(), 8u) << "one user of the servers for each step";
  for (std::size_t point = 0; point < steps.size(); ++point) {
    SCOPED_TRACE(std::string("killed at ") + steps[point].name);
    ASSERT_NO_FATAL_FAILURE(expectHeldTwiceActedOnOnce(*servers_, 13 + static_cast<int>(point), false, steps[point].name));
    if (HasFailure()) return;
  }
}

// A message held elsewhere than the inbox in the shapes a server and other clients make, the app
// running or down: the burst acted on in the inbox and a copy put in the archive afterwards (the
// copy must not be acted on again); the burst filed in the archive alone while the app was down
// (acted on there once, not never); the burst moved to the archive by another client the moment it
// arrived, the app running (acted on once, wherever the message is when the app acts).
TEST_F(WorkflowsCrashPoints, AMessageHeldOutsideTheInboxIsActedOnOnceInEveryShape) {
  enum class Shape { copiedAfterTheRun, filedAloneWhileDown, movedAsItArrived };
  struct Case {
    const char* name;
    Shape shape;
    int user;
  };
  const int size = 20;
  for (const Case c : {Case{"copied to the archive after the run", Shape::copiedAfterTheRun, 21},
                       Case{"filed in the archive alone while the app was down", Shape::filedAloneWhileDown, 22},
                       Case{"moved to the archive as it arrived", Shape::movedAsItArrived, 23}}) {
    SCOPED_TRACE(c.name);
    BurstFolder s(*servers_, "u" + std::to_string(c.user));
    json first = s.firstOrders();
    std::optional<Child> child;
    child.emplace(s.path(), first);
    ASSERT_TRUE(child->waitForLine("ready")) << child->log();
    int inInbox = size + 1;
    int inAll = size + 1;
    switch (c.shape) {
    case Shape::copiedAfterTheRun:
      for (int i = 0; i < size; ++i) s.deliver(Burst{i});
      ASSERT_TRUE(child->waitFor([&](const Progress& p) { return finished(p, size + 1); })) << child->log();
      copyAll(*servers_, s.user, "INBOX", "Archive", false);
      child->checkMail();
      inAll = 2 * (size + 1);
      break;
    case Shape::filedAloneWhileDown: {
      const double offset = child->progress().offset;
      ASSERT_TRUE(child->quit()) << child->log();
      for (int i = 0; i < size; ++i) s.deliver(Burst{i});
      copyAll(*servers_, s.user, "INBOX", "Archive", true);
      child.emplace(s.path(), s.childOrders(offset));
      inInbox = 0;
      break;
    }
    case Shape::movedAsItArrived:
      for (int i = 0; i < size; ++i) s.deliver(Burst{i});
      copyAll(*servers_, s.user, "INBOX", "Archive", true);
      child->checkMail();
      inInbox = 0;
      break;
    }
    const auto done = [&](const Progress& p) { return settled(p, inInbox, inAll); };
    ASSERT_TRUE(child->waitFor(done)) << child->describe() << "\n" << child->log();
    ASSERT_TRUE(child->quit()) << child->log();
    s.mailbox = inInbox == 0 ? "Archive" : "INBOX";
    ASSERT_NO_FATAL_FAILURE(s.expectEachMatchActedOnOnce(*child));
    if (HasFailure()) return;
  }
}

// A kill the moment the store holds both rows of every message (the inbox's and a copy in the
// archive, taken in at one start), while rows outside the inbox may still wait for the inboxes to
// catch up: after the next start each message is acted on once, in the inbox.
TEST_F(WorkflowsCrashPoints, AKillWhileTheCopiesWaitForTheInboxesActsOnEachOnceInTheInbox) {
  const int size = 20;
  BurstFolder s(*servers_, "u24");
  json first = s.firstOrders();
  double offset = 0;
  {
    Child child(s.path(), first);
    ASSERT_TRUE(child.waitForLine("ready")) << child.log();
    offset = child.progress().offset;
    ASSERT_TRUE(child.quit()) << child.log();
  }
  for (int i = 0; i < size; ++i) s.deliver(Burst{i});
  copyAll(*servers_, s.user, "INBOX", "Archive", false);
  const int inAll = 2 * (size + 1);
  const auto done = [&](const Progress& p) { return settled(p, size + 1, inAll); };
  {
    Child child(s.path(), s.childOrders(offset));
    ASSERT_TRUE(child.waitFor([&](const Progress& p) { return p.storedAll >= inAll || done(p); })) << child.log();
    std::fprintf(stderr, "killed with %s\n", child.describe().c_str());
    offset = child.progress().offset;
    child.kill();
  }
  Child last(s.path(), s.childOrders(offset));
  ASSERT_TRUE(last.waitFor(done)) << last.describe() << "\n" << last.log();
  ASSERT_TRUE(last.quit()) << last.log();
  ASSERT_NO_FATAL_FAILURE(s.expectEachMatchActedOnOnce(last));
}

// The first arrivals into an inbox that was empty at the start run like any others: on a fresh
// data folder whose workflows were approved before the account was added, and at a later start on
// an inbox still empty.
TEST_F(WorkflowsCrashPoints, TheFirstArrivalsIntoAnEmptyInboxRun) {
  struct Case {
    const char* name;
    bool restart; // the workflows were set up by an earlier run of the app
  };
  int user = 12;
  for (const Case c : {Case{"a fresh data folder", false}, Case{"a start on an empty inbox", true}}) {
    SCOPED_TRACE(c.name);
    BurstFolder s(*servers_, "u" + std::to_string(user--));
    json first = s.childOrders(0);
    first["setup"] = workflowsOfTheBurst();
    first["welcome"] = false;
    first["attachFirst"] = true;
    first["approveFirst"] = !c.restart;
    std::optional<Child> child;
    child.emplace(s.path(), first);
    ASSERT_TRUE(child->waitForLine("ready")) << child->log();
    if (c.restart) {
      ASSERT_TRUE(child->quit()) << child->log();
      json later = s.childOrders(0);
      later["welcome"] = false;
      child.emplace(s.path(), later);
      ASSERT_TRUE(child->waitFor([](const Progress& p) { return !p.busy; })) << child->log();
    }
    // A pelican with a question, a heron, an egret and another pelican: five runs.
    for (int i : {0, 1, 2, 4}) s.deliver(Burst{i});
    ASSERT_TRUE(child->waitFor([](const Progress& p) { return finished(p, 4) && p.applied == 5; }))
        << child->describe() << "\n" << child->log();
    ASSERT_TRUE(child->quit()) << child->log();
    ASSERT_NO_FATAL_FAILURE(s.expectEachMatchActedOnOnce(*child));
  }
}

} // namespace
} // namespace brisvane::workflowpeer
