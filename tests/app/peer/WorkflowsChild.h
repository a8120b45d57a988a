#pragma once

// The app as a child process for the workflow peer tests: this test program run again with the
// child test (WorkflowsChild.cpp) selected and its orders in a file. The child runs the app's own
// engine bridge over a data folder (store, secret store, network with the system's trust, which
// the test points at its authority), the app state and the workflows model, as the app's launch
// builds them, and reports its progress line by line; the parent delivers mail to Dovecot, kills
// the child with SIGKILL or ends it with SIGTERM, starts it again on the same folder, and reads the
// server over IMAP.

#include "Auth/DefaultSASLResponseBuilder.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Support/Files/Files.h"
#include "Workflows/WorkflowCoding.h"
#include "support/EngineHarness.h"
#include "support/PrivateDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brisvane::workflowpeer {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zarodido;
using zarodido::testsupport::EngineServers;

inline constexpr const char* childVariable = "BRISVANE_WORKFLOWS_CHILD";
inline constexpr const char* killChildTest = "WorkflowsKillChild.DISABLED_TheAppOverItsDataFolder";
inline constexpr const char* linePrefix = "wfchild ";

/// One message of a mailbox on the server.
struct ServerMessage {
  std::string subject;
  MessageFlags flags;
};

/// A session of the user's on the test server, logged in, `mailbox` selected read-only.
inline std::shared_ptr<IMAPSession> serverSession(EngineServers& servers, const std::string& user,
                                                  const std::string& mailbox) {
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {servers.authorityPEM()};
  NetConnectionFactory connections(streams, std::make_shared<DefaultMIMEParser>(),
                                   std::make_shared<DefaultMessageBuilder>(),
                                   std::make_shared<DefaultSASLResponseBuilder>(), MIMELimits::standard(), "localhost",
                                   nullptr);
  std::shared_ptr<IMAPSession> session =
      connections.makeIMAPSession(servers.imapEndpoint(), ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
                                  ConnectionTimeouts{10, 20, 1500, 20, 40});
  session->connect();
  session->authenticate(user, Credentials::password(user + "-pw"));
  session->select(mailbox, true);
  return session;
}

/// The messages of one of the user's mailboxes, by Message-ID, read over IMAP.
inline std::map<std::string, ServerMessage> serverMailbox(EngineServers& servers, const std::string& user,
                                                          const std::string& mailbox = "INBOX") {
  const auto session = serverSession(servers, user, mailbox);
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

/// Another client of the user's: every message of `from` copied (or moved) to `to`, which it
/// creates first.
inline void copyAll(EngineServers& servers, const std::string& user, const std::string& from, const std::string& to,
                    bool move) {
  const auto session = serverSession(servers, user, from);
  session->createFolder(to);
  session->select(from, false);
  const std::vector<IMAPUID> uids = session->uidSearch(IMAPSearchCriteria::all());
  if (move)
    session->move(UIDSet::fromUIDs(uids), to);
  else
    session->copy(UIDSet::fromUIDs(uids), to);
  session->logout();
}

/// Every message of one of the user's mailboxes as the server holds it, parsed.
inline std::vector<ParsedMessage> serverMessages(EngineServers& servers, const std::string& user,
                                                 const std::string& mailbox) {
  const auto session = serverSession(servers, user, mailbox);
  std::vector<ParsedMessage> messages;
  for (const IMAPUID uid : session->uidSearch(IMAPSearchCriteria::all())) {
    const std::vector<uint8_t> raw = session->fetchMessage(uid, 16 << 20);
    messages.push_back(DefaultMIMEParser().parse(raw, MIMELimits::standard()));
  }
  session->logout();
  return messages;
}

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
  int stored = 0;   // messages the inbox holds in the store
  int storedAll = 0; // messages the store holds where new mail may arrive (every folder but the trash, junk, drafts, sent)
  bool takenIn = false; // the workflows have taken in every message the store holds
  double offset = 0;    // how far the model's clock runs ahead of the system's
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
    return "stored " + std::to_string(progress_.stored) + (progress_.takenIn ? " (taken in)" : "") + ", seen " +
           std::to_string(progress_.seen) + ", applied " + std::to_string(progress_.applied) + ", held " +
           std::to_string(progress_.held) + ", owed " + std::to_string(progress_.owed) + ", queued " +
           std::to_string(progress_.queued) + ", drafts " + std::to_string(progress_.drafts) + ", effects " +
           std::to_string(progress_.effects) + (progress_.busy ? ", busy" : ", idle");
  }
  const Progress& progress() const { return progress_; }
  /// What the user's Check Mail does: every folder synced now, not at the next poll (SIGUSR1).
  void checkMail() { ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1); }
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
  /// The workflow labels of the messages, by subject, as the child said at its quit.
  const std::map<std::string, std::vector<std::string>>& labels() const { return labels_; }
  std::string log() const { return log_; }

private:
  void read(const std::string& line) {
    log_ += line;
    if (line.rfind(linePrefix, 0) != 0) return;
    const json said = json::parse(line.substr(std::string(linePrefix).size()));
    if (said.contains("line")) lines_.insert(said.at("line").get<std::string>());
    if (said.contains("workflowDrafts")) workflowDrafts_ = said.at("workflowDrafts").get<std::vector<std::string>>();
    if (said.contains("labels")) labels_ = said.at("labels").get<std::map<std::string, std::vector<std::string>>>();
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
      progress_.stored = said.value("stored", 0);
      progress_.storedAll = said.value("storedAll", 0);
      progress_.takenIn = said.value("takenIn", false);
      progress_.offset = said.value("offset", 0.0);
    }
  }

  QProcess process_;
  Progress progress_;
  std::set<std::string> lines_;
  std::vector<std::string> workflowDrafts_;
  std::map<std::string, std::vector<std::string>> labels_;
  std::string log_;
};

/// One user's app folder (the child's home, configuration and data) and what it holds.
struct AppFolder {
  EngineServers& servers;
  std::string user;
  std::string marker = "m" + std::to_string(::getpid());
  QTemporaryDir folder;

  AppFolder(EngineServers& servers, std::string user) : servers(servers), user(std::move(user)) {
    for (const char* sub : {"home", "config", "share", "run"}) fs::create_directories(path() / sub);
    ::chmod((path() / "run").c_str(), 0700);
    files::writeFileAtomically(path() / "authority.pem", servers.authorityPEM());
  }
  fs::path path() const { return folder.path().toStdString(); }
  fs::path dataDir() const { return path() / "data"; }
  /// A failed test leaves the folder (the data, the workflows file, the child's log) for a look,
  /// out of the test program's own folder, which goes with the program.
  ~AppFolder() {
    if (!::testing::Test::HasFailure()) return;
    folder.setAutoRemove(false);
    std::fprintf(stderr, "The app's folder is kept: %s\n", zarodido::testsupport::PrivateDesktop::keep(path()).c_str());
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
};

} // namespace brisvane::workflowpeer
