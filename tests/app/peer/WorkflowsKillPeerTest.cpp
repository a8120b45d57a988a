// Workflows finish what they start across a real process kill and a quit. The app runs in a child
// process (this test program run again with WorkflowsKillChild selected and its orders in a file):
// the app's own engine bridge over a data folder (store, secret store, network with the system's
// trust, which the test points at its authority), the app state and the workflows model, as the
// app's launch builds them, over Dovecot. This process delivers mail to Dovecot, kills the child
// with SIGKILL or ends it with SIGTERM at the points the child reports, starts it again on the same
// folder, and in the end reads the server over IMAP: every matching message was acted on exactly
// once (one applied record each, its flag on the server) and none of the others.
//
// The kill points are where the child says it is (after a run's batch has settled, with its marks
// just handed to the engine), so each kill lands in the middle of a run, whatever the machine's
// speed. Held-back work waits for the hour on the model's clock: a later start moves it by an hour.

#include "Auth/DefaultSASLResponseBuilder.h"
#include "Auth/KeychainCredentialStore.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/LaunchOptions.h"
#include "MCPKit/MCPTools.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Platform/Secrets/SecretStoreSelection.h"
#include "RichText/OutgoingOutbox.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/JSONFileDefaults.h"
#include "Shell/MainClock.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"
#include "Support/Files/Files.h"
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowsModel.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zarodido;
using zarodido::testsupport::EngineServers;

constexpr const char* childVariable = "BRISVANE_WORKFLOWS_CHILD";
constexpr const char* killChildTest = "WorkflowsKillChild.DISABLED_TheAppOverItsDataFolder";
constexpr const char* linePrefix = "wfchild ";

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
                            testsupport::dateHeader(dated) + "\r\n\r\n" + body);
}

/// One message of a mailbox on the server.
struct ServerMessage {
  std::string subject;
  MessageFlags flags;
};

/// The messages of one of the user's mailboxes, by Message-ID, read over IMAP.
std::map<std::string, ServerMessage> serverMailbox(EngineServers& servers, const std::string& user,
                                                   const std::string& mailbox = "INBOX") {
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {servers.authorityPEM()};
  NetConnectionFactory connections(streams, std::make_shared<DefaultMIMEParser>(),
                                   std::make_shared<DefaultMessageBuilder>(),
                                   std::make_shared<DefaultSASLResponseBuilder>(), MIMELimits::standard(), "localhost",
                                   nullptr);
  auto session = connections.makeIMAPSession(servers.imapEndpoint(), ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
                                             ConnectionTimeouts{10, 20, 1500, 20, 40});
  session->connect();
  session->authenticate(user, Credentials::password(user + "-pw"));
  session->select(mailbox, true);
  const std::vector<IMAPUID> uids = session->uidSearch(IMAPSearchCriteria::all());
  std::map<std::string, ServerMessage> messages;
  if (!uids.empty()) {
    const auto summaries = session->fetchSummaries(UIDSet::fromUIDs(uids),
                                                   SummaryFetchOptions(SummaryFetchOptions::flags.rawValue |
                                                                       SummaryFetchOptions::headers.rawValue));
    for (const auto& summary : summaries)
      if (summary.headers && summary.headers->messageID && summary.flags)
        messages[summary.headers->messageID->value()] =
            ServerMessage{summary.headers->subject, *summary.flags};
  }
  session->logout();
  return messages;
}

// ---- The child's side of the conversation ----------------------------------------------------

/// What the child reports, line by line.
struct Progress {
  int seen = 0;     // marker rows ever listed
  int applied = 0;  // applied records of marker rows in the run log
  int held = 0;     // held-back records of marker rows
  int owed = 0;     // rows owed a run
  int queued = 0;   // outbox items and owed marks still to go to the server
  int drafts = 0;   // drafts the engine stores for marker rows
  int effects = 0;  // drafts, export lines, notices and digests owed
  bool watched = false; // the row of the subject the orders name is listed
  bool busy = true;
};

/// The child: this program with the child test selected, on the orders given.
class Child {
public:
  Child(const fs::path& folder, const json& orders) {
    const fs::path file = folder / "orders.json";
    files::writeFileAtomically(file, orders.dump());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, QString::fromStdString(file.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The app's own trust: the system store, which this points at the test authority.
    environment.insert("SSL_CERT_FILE", QString::fromStdString((folder / "authority.pem").string()));
    environment.insert("HOME", QString::fromStdString((folder / "home").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "share").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder / "run").string()));
    // No desktop keyring: the secrets go to the sealed file store beside the data.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // What the child writes beside its reports stays with the folder (kept when a test fails).
    process_.setStandardErrorFile(QString::fromStdString((folder / "child.log").string()), QIODevice::Append);
    process_.start(QCoreApplication::applicationFilePath(),
                   {QString("--gtest_filter=") + killChildTest, "--gtest_also_run_disabled_tests"});
    process_.waitForStarted();
  }
  ~Child() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

  /// Reads the child's lines until `done` holds for the latest progress (or a named line came).
  /// False when the child ended first, or after `minutes` (a hang guard, not a deadline the work
  /// must beat).
  bool waitFor(const std::function<bool(const Progress&)>& done, int minutes = 15) {
    QElapsedTimer timer;
    timer.start();
    while (!done(progress_)) {
      if (process_.state() == QProcess::NotRunning && !process_.canReadLine()) return false;
      if (timer.elapsed() > minutes * 60'000) return false;
      if (!process_.canReadLine()) process_.waitForReadyRead(200);
      while (process_.canReadLine()) read(process_.readLine().toStdString());
    }
    return true;
  }
  bool waitForLine(const std::string& name) {
    return waitFor([&](const Progress&) { return said(name); });
  }
  bool said(const std::string& name) const { return lines_.contains(name); }
  /// The child reaches the kill point, or, with at least `seen` rows seen, stops with nothing left
  /// to do (a run that dropped what it owed); true at the kill point.
  bool waitForKillPoint(int seen = 0) {
    waitFor([&](const Progress& p) {
      return said("kill-point") || (p.seen >= seen && !p.busy && p.owed == 0 && p.queued == 0 && p.effects == 0);
    });
    return said("kill-point");
  }
  std::string describe() const {
    return "seen " + std::to_string(progress_.seen) + ", applied " + std::to_string(progress_.applied) + ", held " +
           std::to_string(progress_.held) + ", owed " + std::to_string(progress_.owed) + ", queued " +
           std::to_string(progress_.queued) + ", drafts " + std::to_string(progress_.drafts) + ", effects " +
           std::to_string(progress_.effects) + (progress_.busy ? ", busy" : ", idle");
  }
  const Progress& progress() const { return progress_; }
  /// kill -9.
  void kill() {
    process_.kill();
    process_.waitForFinished(-1);
  }
  /// The quit of a SIGTERM; true when the child ended by itself with status 0.
  bool quit() {
    process_.terminate();
    if (!process_.waitForFinished(10 * 60'000)) return false;
    while (process_.canReadLine()) read(process_.readLine().toStdString());
    log_ += process_.readAll().toStdString();
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  /// The subjects of the drafts workflows saved that the engine stores, as the child said at its
  /// quit.
  const std::vector<std::string>& workflowDrafts() const { return workflowDrafts_; }
  std::string log() const { return log_; }

private:
  void read(const std::string& line) {
    log_ += line;
    if (line.rfind(linePrefix, 0) != 0) return;
    const json said = json::parse(line.substr(std::string(linePrefix).size()));
    if (said.contains("line")) lines_.insert(said.at("line").get<std::string>());
    if (said.contains("workflowDrafts")) workflowDrafts_ = said.at("workflowDrafts").get<std::vector<std::string>>();
    if (said.contains("seen")) {
      progress_.seen = said.at("seen");
      progress_.applied = said.at("applied");
      progress_.held = said.at("held");
      progress_.owed = said.at("owed");
      progress_.queued = said.at("queued");
      progress_.drafts = said.at("drafts");
      progress_.effects = said.at("effects");
      progress_.watched = said.at("watched");
      progress_.busy = said.at("busy");
    }
  }

  QProcess process_;
  Progress progress_;
  std::set<std::string> lines_;
  std::vector<std::string> workflowDrafts_;
  std::string log_;
};

/// One user's app folder and what the test knows about its mail.
struct Scenario {
  EngineServers& servers;
  std::string user;
  std::string marker = "m" + std::to_string(::getpid());
  QTemporaryDir folder;
  std::vector<Arrival> arrivals;

  Scenario(EngineServers& servers, std::string user) : servers(servers), user(std::move(user)) {
    for (const char* sub : {"home", "config", "share", "run"}) fs::create_directories(path() / sub);
    ::chmod((path() / "run").c_str(), 0700);
    files::writeFileAtomically(path() / "authority.pem", servers.authorityPEM());
  }
  fs::path path() const { return folder.path().toStdString(); }
  fs::path dataDir() const { return path() / "data"; }
  /// A failed test leaves the folder (the data, the workflows file, the child's log) for a look.
  ~Scenario() {
    if (!::testing::Test::HasFailure()) return;
    folder.setAutoRemove(false);
    std::fprintf(stderr, "The app's folder is kept: %s\n", path().c_str());
  }

  /// The child's orders; its account reaches the IMAP server at imapPort (the server's own
  /// without one).
  json orders(double offset, std::optional<uint16_t> imapPort = std::nullopt) const {
    return json{{"dataDir", dataDir().string()},
                {"user", user},
                {"imapPort", imapPort.value_or(servers.imapEndpoint().port)},
                {"smtpPort", servers.smtpEndpoint().port},
                {"marker", marker},
                {"offset", offset}};
  }
  /// The message the first start lists before any arrival.
  void deliverWelcome() {
    servers.deliver(user, "From: Ann <ann@example.test>\r\nSubject: Welcome\r\nMessage-ID: <welcome." + user +
                              "@example.test>\r\n\r\nHi\r\n");
  }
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
  /// The run log of the workflows file.
  std::vector<WorkflowRunRecord> runs() const {
    std::vector<WorkflowRunRecord> records;
    const json saved = WorkflowCoding::parse(files::readFile(dataDir() / "Mail" / "workflows.json"));
    for (const auto& record : saved.at("runs")) records.push_back(WorkflowCoding::decodeRunRecord(record));
    return records;
  }
  std::string workflowID(const std::string& name) const {
    const json saved = WorkflowCoding::parse(files::readFile(dataDir() / "Mail" / "workflows.json"));
    for (const auto& workflow : WorkflowCoding::decodeRegistry(saved.at("registry")).workflows)
      if (workflow.spec.name == name) return workflow.id;
    return {};
  }

  /// How many effects of each kind ("draft", "record", "notice", "digest") the workflows file owes.
  std::map<std::string, int> owedEffects() const {
    std::map<std::string, int> kinds;
    const json saved = WorkflowCoding::parse(files::readFile(dataDir() / "Mail" / "workflows.json"));
    for (const auto& effect : saved.value("owedEffects", json::array())) ++kinds[effect.at("kind").get<std::string>()];
    return kinds;
  }
  /// The export file's records (one JSON object per line).
  std::vector<json> exportRecords(const std::string& file) const {
    std::vector<json> records;
    const fs::path path = dataDir() / "Mail" / "Workflow exports" / (file + ".jsonl");
    if (!fs::exists(path)) return records;
    const std::string text = files::readFile(path);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      records.push_back(json::parse(text.substr(start, end - start)));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return records;
  }
  /// The notices on the board the app keeps in its defaults.
  std::vector<json> notices() const {
    const json defaults = json::parse(files::readFile(path() / "config" / "ZuzeDiz" / "defaults.json"));
    if (!defaults.contains("notices.board")) return {};
    return json::parse(defaults.at("notices.board").get<std::string>()).at("notices").get<std::vector<json>>();
  }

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
  json first = s.orders(0);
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
    // A pelican in every tenth (all ten drafts fit one hour), a heron in every fifth; the last
    // arrival has both, so the kill comes as its lines are written and its draft is under way.
    for (int i = 0; i < 100; ++i) s.deliverArrival(Arrival{i, i % 10 == 9, i % 5 == 4});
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

// ---- The child: the app over its data folder -------------------------------------------------

int quitPipe[2] = {-1, -1};
void requestQuit(int) {
  const char byte = 1;
  (void)::write(quitPipe[1], &byte, 1);
}

void say(const json& what) {
  std::printf("%s%s\n", linePrefix, what.dump().c_str());
  std::fflush(stdout);
}

TEST(WorkflowsKillChild, DISABLED_TheAppOverItsDataFolder) {
  const char* file = std::getenv(childVariable);
  ASSERT_NE(file, nullptr) << "runs only as the child of WorkflowsKillPeer";
  const json orders = json::parse(files::readFile(file));
  const std::string dataDir = orders.at("dataDir");
  const std::string marker = orders.at("marker");
  const double offset = orders.at("offset");

  // SIGTERM ends the event loop, as it does in the app.
  ASSERT_EQ(::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK), 0);
  std::signal(SIGTERM, requestQuit);
  QSocketNotifier quitting(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitting, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

  // The launch as the app's: its options from a command line with the data folder, the defaults
  // and settings, the real bridge (store, secrets, network) and the app state.
  std::string program = "Brisvane";
  std::string flag = "--data-dir";
  std::string folder = dataDir;
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
  LaunchOptions::setProcessArguments(3, argv);
  const LaunchOptions& options = LaunchOptions::current();
  ASSERT_TRUE(options.isolated);
  JSONFileDefaults defaults(JSONFileDefaults::defaultPath());
  SettingsStore settings(defaults, [options]() -> std::shared_ptr<CredentialStore> {
    fs::create_directories(options.secretKeyFile().parent_path());
    ::chmod(options.secretKeyFile().parent_path().c_str(), 0700);
    auto secrets = openSecretStore({options.dataDir, options.secretKeyFile()});
    return std::make_shared<KeychainCredentialStore>(secrets, options.vaultService());
  });
  QtMainClock clock;
  Perf perf;
  AppEnvironment environment;
  environment.defaults = &defaults;
  environment.settings = &settings;
  environment.clock = &clock;
  environment.perf = &perf;
  environment.options = options;
  environment.makeBridge = [](const LaunchOptions& launch) { return EngineBridge::build(launch, "send"); };
  auto store = std::make_unique<AppStore>(environment);
  ASSERT_NE(store->bridge(), nullptr) << store->state().storageProblem.value_or("no bridge");

  const bool setup = orders.contains("setup");
  if (setup) {
    AddAccountRequest request;
    const std::string user = orders.at("user");
    request.displayName = "Test " + user;
    request.email = user + "@example.test";
    request.providerKey = "custom";
    request.username = user;
    request.imap = ServerEndpoint{"127.0.0.1", orders.at("imapPort").get<uint16_t>(), TransportSecurity::implicitTLS};
    request.smtp = ServerEndpoint{"127.0.0.1", orders.at("smtpPort").get<uint16_t>(), TransportSecurity::startTLS};
    request.syncWindow = SyncWindow::everything;
    request.credentials = Credentials::password(user + "-pw");
    auto engine = store->bridge()->engine();
    auto adding = runOnEnginePool([engine, request] { engine->addAccount(request); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return adding.isFinished(); }));
    if (const auto error = adding.result().error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& failure) {
        FAIL() << "the account could not be added: " << failure.what();
      }
    }
  }

  // The workflows model as the app makes it, on a clock `offset` seconds ahead of the system's.
  WorkflowsModel::Environment workflowsEnvironment;
  workflowsEnvironment.mailFolder = options.appSupport() / "Mail";
  workflowsEnvironment.clock = &clock;
  workflowsEnvironment.now = [offset] { return Date::now().addingTimeInterval(offset); };
  auto model = std::make_unique<WorkflowsModel>(workflowsEnvironment);
  model->attach(*store);
  // Agent access on for the workflows' author, every permission granted.
  const auto& permissions = mcpkit::MCPTools::permissionIDs();
  model->syncAccess({WorkflowsModel::exampleAuthor().harnessID}, std::set<std::string>(permissions.begin(), permissions.end()));

  // The first list from the engine (at the first start, with the welcome message).
  ASSERT_TRUE(testsupport::spinUntil([&] {
    if (!store->state().loadedFromEngine || store->state().isDemo) return false;
    for (const auto& email : store->state().emails)
      if (email.subject == "Welcome" || !setup) return true;
    return false;
  })) << "the inbox is listed";

  if (setup) {
    for (const auto& spec : orders.at("setup")) {
      const auto created = model->handleAgentTool("create_workflow", json{{"spec", spec}}.dump(),
                                                  WorkflowsModel::exampleAuthor());
      ASSERT_FALSE(created.isError) << created.json;
      const zarodido::Workflow proposed = model->pending().back();
      model->approve(proposed.id, proposed.spec, {});
      ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto* now = model->registry().workflow(proposed.id);
        return now && now->status == WorkflowStatus::active && !model->busy();
      }));
    }
    say({{"line", "ready"}});
  }

  // What the parent watches: the marker rows seen, the run log, the owed rows, the outbox, the
  // drafts the engine stores, whether the row of the subject it names is listed.
  std::set<int64_t> seen;
  const std::string watchSubject = orders.value("watchSubject", "");
  const auto storedDrafts = [&] {
    int64_t stored = 0;
    try {
      for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt))
        stored += draft.message.subject.find(marker) != std::string::npos ? 1 : 0;
    } catch (...) {
      stored = -1;
    }
    return stored;
  };
  const auto count = [&](WorkflowRunRecord::Outcome outcome) {
    return std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& record) {
      return record.outcome == outcome && record.subject && record.subject->find(marker) != std::string::npos;
    });
  };
  const auto progress = [&] {
    for (const auto& email : store->state().emails)
      if (email.subject.find(marker) != std::string::npos) seen.insert(email.id);
    int64_t queued = 0;
    try {
      for (const auto& item : store->bridge()->engine()->outbox(std::nullopt))
        queued += item.state == OutboxState::queued || item.state == OutboxState::inFlight ? 1 : 0;
    } catch (...) {
      queued = -1;
    }
    // A mark the model planned is on its way to the server too until the engine has taken it
    // (and queued it, in the same write).
    if (queued >= 0) queued += static_cast<int64_t>(model->owedMarks().size());
    const bool watched = !watchSubject.empty() && std::any_of(store->state().emails.begin(), store->state().emails.end(),
                                                              [&](const Email& email) { return email.subject == watchSubject; });
    return json{{"seen", seen.size()},         {"applied", count(WorkflowRunRecord::Outcome::applied)},
                {"held", count(WorkflowRunRecord::Outcome::rateLimited)},
                {"owed", model->pendingRows().size()}, {"queued", queued},
                {"drafts", storedDrafts()},            {"effects", model->owedEffects().size()},
                {"watched", watched},                  {"busy", model->busy()}};
  };
  // The kill point: a batch has just settled (the file written, its marks just handed to the
  // engine); the main thread stops here and the parent kills the process.
  const int killAfter = orders.value("killAfterApplied", -1);
  const std::size_t killAfterSeen = orders.value("killAfterSeen", 0);
  // Applied records of this workflow alone count for the kill point (of all without one).
  const std::string killWorkflow = orders.value("killWorkflow", "");
  // And only while an effect of this kind is owed (any time without one).
  const std::string killWhileOwing = orders.value("killWhileOwing", "");
  const auto owing = [&] {
    if (killWhileOwing.empty()) return true;
    const auto kind = killWhileOwing == "record" ? WorkflowsModel::OwedEffect::Kind::record
                                                 : WorkflowsModel::OwedEffect::Kind::draft;
    return std::any_of(model->owedEffects().begin(), model->owedEffects().end(),
                       [&](const WorkflowsModel::OwedEffect& effect) { return effect.kind == kind; });
  };
  const auto appliedOf = [&] {
    if (killWorkflow.empty()) return static_cast<int64_t>(count(WorkflowRunRecord::Outcome::applied));
    return static_cast<int64_t>(std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& record) {
      const auto* workflow = model->registry().workflow(record.workflowID);
      return workflow && workflow->spec.name == killWorkflow && record.outcome == WorkflowRunRecord::Outcome::applied &&
             record.subject && record.subject->find(marker) != std::string::npos;
    }));
  };
  if (killAfter >= 0)
    QObject::connect(model.get(), &WorkflowsModel::changed, model.get(), [&] {
      for (const auto& email : store->state().emails)
        if (email.subject.find(marker) != std::string::npos) seen.insert(email.id);
      if (appliedOf() < killAfter || seen.size() < killAfterSeen || !owing()) return;
      say(progress());
      say({{"line", "kill-point"}});
      for (;;) ::pause();
    });
  // The other kill point: the engine stores a draft the model still owes (saved, not yet found).
  const bool killWhenOwedDraftStored = orders.value("killWhenOwedDraftStored", false);
  const auto owedDraftStored = [&] {
    std::set<std::string> stored;
    try {
      for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt)) stored.insert(draft.message.messageID.value());
    } catch (...) {
    }
    return std::any_of(model->owedEffects().begin(), model->owedEffects().end(), [&](const WorkflowsModel::OwedEffect& effect) {
      const auto id = InternetMessageID::normalizing(effect.messageID);
      return effect.kind == WorkflowsModel::OwedEffect::Kind::draft && id && stored.contains(id->value());
    });
  };
  std::string last;
  QTimer reporter;
  QObject::connect(&reporter, &QTimer::timeout, [&] {
    if (killWhenOwedDraftStored && owedDraftStored()) {
      say(progress());
      say({{"line", "kill-point"}});
      for (;;) ::pause();
    }
    const std::string now = progress().dump();
    if (now == last) return;
    last = now;
    say(json::parse(now));
  });
  reporter.start(100);

  QCoreApplication::exec();

  // The drafts workflows saved (their Message-IDs are the app's own) that the engine stores.
  std::vector<std::string> workflowDrafts;
  for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt)) {
    const std::string id = draft.message.messageID.value();
    if (id.ends_with("@" + std::string(OutgoingOutbox::messageIDDomain))) workflowDrafts.push_back(draft.message.subject);
  }
  say({{"workflowDrafts", workflowDrafts}});

  // The app's quit: blocked engine calls end, the engine stops, the engine pool drains.
  reporter.stop();
  appStopSource().request_stop();
  auto bridge = store->sharedBridge();
  store->driver().stop();
  if (bridge) bridge->engine()->stop();
  enginePool().waitForDone();
  model.reset();
  store.reset();
  defaults.flush();
}

} // namespace
} // namespace brisvane
