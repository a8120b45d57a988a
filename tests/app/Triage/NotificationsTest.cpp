// New-mail notifications: the engine event hub, the notifier's plan and requests, the actions on
// a notification, and the D-Bus client against a private session bus. The notification service on
// that bus is a small stand-in server run by the test (it records the calls and invokes actions as
// a user's click would): no desktop notification daemon runs on the test machines.

#include "Reader/OTPClipboard.h"
#include "Triage/DesktopNotifications.h"
#include "Triage/EngineEventHub.h"
#include "Triage/NewMailNotifier.h"
#include "app/Bridge/DriverTestKit.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace brisvane {
namespace {
using testsupport::DriverKit;
using testsupport::spinUntil;
using zarodido::EngineEvent;
using zarodido::FolderRole;
using zarodido::MessageID;

// ---- the hub -----------------------------------------------------------------------------------

struct Listener final : EngineEventObserver {
  // Shared by the listeners of a test, so the entries show the order across listeners and not just
  // within one.
  std::vector<std::string>* log;
  std::string name;
  // Runs inside the delivery, which lets a test change the hub while it is publishing.
  std::function<void()> during;
  Listener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void engineDidEmit(const EngineEvent& event) override {
    // An entry is the listener's name and the number of the event's case, such as "first:3" for
    // foldersChanged and "first:7" for outboxChanged. Reordering the cases of the event type
    // changes these numbers.
    log->push_back(name + ":" + std::to_string(static_cast<int>(event.kind())));
    if (during) during();
  }
};

TEST(EngineEventHub, DeliversEveryCaseInRegistrationOrderAndForgetsTheReleased) {
  EngineEventHub hub;
  std::vector<std::string> log;
  // Nobody is registered yet. The event must be dropped, not kept: the first log below holds
  // nothing of it.
  hub.publish(EngineEvent::outboxChanged(zarodido::AccountID("a")));
  auto first = std::make_shared<Listener>(&log, "first");
  auto second = std::make_shared<Listener>(&log, "second");
  auto late = std::make_shared<Listener>(&log, "late");
  hub.add(first);
  hub.add(second);
  // Adding the same listener again must not register it twice; the log has a single "first:3" for
  // the next event.
  hub.add(first);
  first->during = [&] { hub.add(late); };  // registered during delivery: only later events
  hub.publish(EngineEvent::foldersChanged(zarodido::AccountID("a")));
  EXPECT_EQ(log, (std::vector<std::string>{"first:3", "second:3"}));
  log.clear();
  first->during = nullptr;
  // The test held the only other reference, so this ends the listener. It works only because the
  // hub does not keep its observers alive.
  second.reset();
  hub.publish(EngineEvent::outboxChanged(zarodido::AccountID("a")));
  EXPECT_EQ(log, (std::vector<std::string>{"first:7", "late:7"}));
  // The two are first and late; the entry of the released listener is gone from the list.
  EXPECT_EQ(hub.listed(), 2u);
}

// ---- the notifier over a recording service -----------------------------------------------------

struct RecordedNotices final : DesktopNotifications {
  // Each post is appended, also one with an identifier seen before, so the size counts calls and
  // not notifications on screen.
  std::vector<DesktopNotification> posted;
  bool available() override { return true; }
  void post(const DesktopNotification& n) override { posted.push_back(n); }
  // Answers as a service would after a click: the action's key together with the user info that
  // was posted. From there it takes the same path as a real reply.
  void click(const DesktopNotification& n, const std::string& action) { respond(action, n.userInfo); }
};

// The number of rows and the total are separate, because an event can list messages and still
// report another count of new ones. Ids and subjects count from 1, so the first row is message 1
// with "Subject 1".
zarodido::NewMailEvent newMail(int rows, int64_t total, const std::string& snippet = "Hello") {
  zarodido::NewMailEvent event;
  event.accountID = zarodido::AccountID(DriverKit::account);
  event.folderID = DriverKit::folder(FolderRole::inbox);
  for (int i = 1; i <= rows; ++i) {
    zarodido::MessageListRow row;
    row.id = MessageID(i);
    row.subject = "Subject " + std::to_string(i);
    row.snippet = snippet;
    row.from = zarodido::MailAddress("Ann", "ann@example.test");
    event.messages.push_back(row);
  }
  event.totalNew = total;
  return event;
}

// The notifier is built on the recording service and must be declared after it. Destruction runs
// the other way, so the notifier's handle goes before the service it refers to, and the store in
// the kit goes last.
struct NotifierKit {
  DriverKit kit{5};
  RecordedNotices center;
  std::shared_ptr<NewMailNotifier> notifier = std::make_shared<NewMailNotifier>(center);
  AppStore& start() {
    AppStore& store = kit.start();
    notifier->start(store);
    return store;
  }
};

// Up to five messages are announced one by one, and the rest share a single summary. These tests
// hand events straight to the notifier, so no hub is involved.
TEST(NewMailNotifier, PlansIndividualsThenASummary) {
  NotifierKit n;
  n.start();
  // With 8 messages, 5 are posted singly and one summary says "3 more", 6 posts in all. With 6 it
  // is again 5 and a summary, now in the singular. A total of 0 posts nothing, even though two
  // rows are listed.
  struct Row {
    int rows;
    int64_t total;
    std::size_t posted;
    std::string summary;
  } rows[] = {{3, 3, 3, ""}, {8, 8, 6, "3 more new messages"}, {6, 6, 6, "1 more new message"}, {2, 0, 0, ""}};
  for (const Row& row : rows) {
    n.center.posted.clear();
    n.notifier->engineDidEmit(EngineEvent::newMail(newMail(row.rows, row.total)));
    // Stops the test on a wrong count, since taking the last element of an empty list below would
    // be undefined.
    ASSERT_EQ(n.center.posted.size(), row.posted) << row.rows;
    if (row.summary.empty()) continue;
    const auto& summary = n.center.posted.back();
    EXPECT_EQ(summary.subtitle, row.summary);
    // A summary stands for no single message, so it offers no actions and carries no message id;
    // there is nothing that archiving could act on.
    EXPECT_TRUE(summary.actions.empty());
    EXPECT_EQ(summary.userInfo.count("message"), 0u);
  }
  n.center.posted.clear();
  n.notifier->engineDidEmit(EngineEvent::newMail(newMail(1, 1)));
  const auto& one = n.center.posted.at(0);
  // The identifier is built from the message id. Posting it again therefore replaces the
  // notification of the same message and leaves the others alone.
  EXPECT_EQ(one.identifier, "mail.1");
  EXPECT_EQ(one.title, "Ann");
  EXPECT_EQ(one.subtitle, "Subject 1");
  EXPECT_EQ(one.body, "");  // previews are off unless set
  EXPECT_EQ(one.userInfo, (std::map<std::string, std::string>{{"account", DriverKit::account}, {"message", "1"}}));
  EXPECT_EQ(one.actions, (std::vector<std::pair<std::string, std::string>>{{"mail.action.markRead", "Mark as Read"},
                                                                           {"mail.action.archive", "Archive"}}));
}

// One store goes through the settings in turn, each read when an event arrives. Every step after
// the first clears the recorded posts or expects them to be empty already.
TEST(NewMailNotifier, CodesPreviewsMutesAndTheSwitch) {
  NotifierKit n;
  AppStore& store = n.start();
  n.notifier->engineDidEmit(EngineEvent::newMail(newMail(1, 1, "Your verification code is 482913")));
  // Refers into the recorded list, so the checks on it have to come before the list is cleared.
  const auto& coded = n.center.posted.at(0);
  EXPECT_EQ(coded.userInfo.at("code"), "482913");
  // Copying the code comes before the usual actions. The code travels in the user info, so the
  // action can work without loading the message, while the body stays empty because previews are
  // still off.
  EXPECT_EQ(coded.actions.front().first, "mail.action.copyCode");
  EXPECT_EQ(coded.body, "");

  store.defaults().set("settings.notifications.preview", true);
  n.center.posted.clear();
  n.notifier->engineDidEmit(EngineEvent::newMail(newMail(1, 1)));
  EXPECT_EQ(n.center.posted.at(0).body, "Hello");

  // Muted by the app's account key, then by the engine's account id.
  const std::string key = store.bridge()->adapter().accountKey(zarodido::AccountID(DriverKit::account));
  for (const std::string& muted : {key, std::string(DriverKit::account)}) {
    // The setting is a comma-separated list. The account is put second, so a comparison with the
    // whole text or with only the first entry would not find it.
    store.defaults().set("settings.notifications.muted", "other," + muted);
    n.center.posted.clear();
    n.notifier->engineDidEmit(EngineEvent::newMail(newMail(2, 2)));
    EXPECT_TRUE(n.center.posted.empty()) << muted;
  }
  // Unmutes the account first, so the silence that follows can only come from the notifications
  // switch.
  store.defaults().set("settings.notifications.muted", "");
  store.settings().setNotifications(false);
  n.notifier->engineDidEmit(EngineEvent::newMail(newMail(2, 2)));
  EXPECT_TRUE(n.center.posted.empty());
}

// Calls the handler directly with the action key and user info a notification would send back.
// Changes show in the app's state at once and reach the engine later.
TEST(NewMailNotifier, ActionsActOnTheMessage) {
  NotifierKit n;
  AppStore& store = n.start();
  // A notification carries the engine's message id as text, so the app's id 2 is translated first.
  const std::string two = std::to_string(store.bridge()->adapter().messageID(2).rawValue());
  n.notifier->handle("mail.action.archive", {{"message", two}});
  EXPECT_EQ(n.kit.email(2)->folder, "archive");
  n.notifier->handle("mail.action.markRead", {{"message", "1"}});
  EXPECT_FALSE(n.kit.email(1)->unread);
  n.notifier->handle("mail.action.markRead", {{"message", "one"}});  // not a number: nothing
  n.notifier->handle("mail.action.copyCode", {{"message", "1"}});      // no code: nothing
  n.notifier->handle("mail.action.copyCode", {{"code", "482913"}});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "482913");
  // Starts from another selection, so that the move to message 4 is a visible change.
  store.setSelId(1);
  n.notifier->handle("default", {{"message", "4"}});
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(4));
  n.notifier->handle("default", {});  // a snooze notice: only the window
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(4));
  // The state checks above needed no wait, but the engine's copy does: the archive has reached it
  // only after settling.
  ASSERT_TRUE(n.kit.settle());
  EXPECT_EQ(n.kit.engine->message(MessageID(2), zarodido::BodyFetchPolicy::cachedOnly).folderID,
            DriverKit::folder(FolderRole::archive));
  // The clipboard is shared by the whole process; the code copied above is not left for later
  // tests.
  OTPClipboard::clearIfStillCopied();
}

// Three one-time-code mails from one sender arrive as one conversation, each with its own
// notification: Archive and Mark as Read on one of them act on that message alone, whichever it is
// (the newest, which stands for the conversation in the list, or an older one).
TEST(NewMailNotifier, ANotificationsActionsActOnItsMessageOnly) {
  for (int64_t chosen : {23, 21}) {
    SCOPED_TRACE(chosen);
    DriverKit kit(DriverKit::mailbox(2));
    RecordedNotices center;
    auto notifier = std::make_shared<NewMailNotifier>(center);
    // Passes what the engine emits on to the shared hub, which is how the notifier hears of the
    // delivery. The hook is set before the kit starts.
    kit.fixture.environment.hooks.publishEvent = [](const EngineEvent& e) { EngineEventHub::shared().publish(e); };
    AppStore& store = kit.start();
    notifier->start(store);
    std::vector<InMemoryMailEngine::Message> codes;
    for (int64_t id = 21; id <= 23; ++id) {
      // The codes run from 482921 to 482923, so the three notifications differ although the sender
      // is the same.
      auto m = DriverKit::message(id, "Your sign-in code is " + std::to_string(482900 + id), FolderRole::inbox,
                                  static_cast<double>(24 - id) / 10.0);
      // The shared thread id turns the three mails into one conversation. Without it the test
      // could not tell an action on the message from one on the whole thread.
      m.detail.threadID = zarodido::ThreadID(200);
      m.detail.from = {zarodido::MailAddress("Bank", "codes@bank.example")};
      codes.push_back(m);
    }
    kit.engine->deliver(codes);
    ASSERT_TRUE(spinUntil([&] { return center.posted.size() >= 3; }));
    // Lets the app finish taking in the new mail before any action is clicked.
    ASSERT_TRUE(kit.settle());
    // Looks a notification up by its identifier, so the order of posting does not matter. If none
    // matches, the failure is recorded and the first is returned only to have something to return;
    // the wait above made sure that the list is not empty.
    const auto notice = [&](int64_t id) -> const DesktopNotification& {
      for (const auto& n : center.posted)
        if (n.identifier == "mail." + std::to_string(id)) return n;
      ADD_FAILURE() << "no notification for " << id;
      return center.posted.front();
    };
    // Asks the engine and not the app's list, where the conversation is shown as one entry. This
    // is where each message really ended up.
    const auto folderOf = [&](int64_t id) {
      return kit.engine->message(MessageID(id), zarodido::BodyFetchPolicy::cachedOnly).folderID;
    };
    const auto seen = [&](int64_t id) {
      return kit.engine->message(MessageID(id), zarodido::BodyFetchPolicy::cachedOnly).flags.isSeen();
    };
    // Never the chosen message: 22 when 23 is archived, and 23 when 21 is archived. Over the two
    // rounds message 23 thus receives each of the two actions once.
    const int64_t other = chosen == 23 ? 22 : 23;
    center.click(notice(other), "mail.action.markRead");
    // The first action is finished before the second is clicked, so the result of each can be told
    // apart.
    ASSERT_TRUE(kit.settle());
    center.click(notice(chosen), "mail.action.archive");
    ASSERT_TRUE(kit.settle());
    ASSERT_TRUE(spinUntil([&] { return folderOf(chosen) == DriverKit::folder(FolderRole::archive); }));
    for (int64_t id = 21; id <= 23; ++id) {
      if (id != chosen) {
        EXPECT_EQ(folderOf(id), DriverKit::folder(FolderRole::inbox)) << id << " stays in the inbox";
      }
      // Only the message marked as read is seen. The archived one stays unread, since archiving
      // does not mark it.
      EXPECT_EQ(seen(id), id == other) << id;
    }
  }
}

// ---- D-Bus against a private session bus and a stand-in notification server -------------------

class StandInServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  // Keeps the arguments of a Notify call that the tests look at, along with the id given in reply.
  struct Call {
    uint id;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Call> calls;
  uint next = 1;

public Q_SLOTS:
  // With "body-markup" announced, the body is read as markup, so the client has to escape mail
  // text placed in it.
  QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
  // The order and types of the parameters form the D-Bus signature susssasa{sv}i of the desktop
  // notification standard. The unused ones stay unnamed but cannot be left out, or the client's
  // call would no longer match.
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    // A replaced notification keeps its id, and 0 asks for a new one. That is why the ids start at
    // 1.
    const uint id = replaces != 0 ? replaces : next++;
    calls.push_back({id, replaces, summary, body, actions, hints});
    return id;
  }
  // Reason 3 is the standard's value for a notification closed by this very call.
  void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }
  void invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }

Q_SIGNALS:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

/// A dbus-daemon of our own on a socket in a temporary folder, and the stand-in server on its own
/// connection (the client's calls do not block, so both live on the main thread). The bus reads no
/// service folder of the machine: a notification daemon installed there (one that the standard
/// session configuration would start on demand) never answers for the stand-in.
struct PrivateBus {
  QTemporaryDir dir;
  QProcess daemon;
  QString address;
  std::unique_ptr<StandInServer> server;
  // Connection names in Qt are shared by the whole process, and connecting under a name already in
  // use returns the old connection. Counting up gives every bus its own pair, such as
  // triage-client-1 and triage-server-1.
  static inline int serial = 0;
  // This initializer raises the counter and the next one only reads it, so the order of the two
  // members matters.
  QString clientName = "triage-client-" + QString::number(++serial);
  QString serverName = "triage-server-" + QString::number(serial);

  // Gives up with false at the first step that fails. Without the server there is still a working
  // bus and a client connection, but nobody owns the notification name.
  bool start(bool withServer) {
    const QString config = dir.filePath("bus.conf");
    {
      QFile file(config);
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                  dir.path().toHtmlEscaped() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n")
                     .toUtf8());
    }
    testsupport::endsWithTest(daemon);
    // Without forking, the daemon stays the child that QProcess started, so terminating it later
    // reaches the right process. The address goes to standard output, descriptor 1.
    daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(10000)) return false;
    if (!spinUntil([&] { return daemon.canReadLine(); })) return false;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    // Qt keeps the connection under this name until it is disconnected; the tests pass the same
    // name to the client under test, which then uses this bus instead of the user's.
    if (!QDBusConnection::connectToBus(address, clientName).isConnected()) return false;
    if (!withServer) return true;
    server = std::make_unique<StandInServer>();
    QDBusConnection bus = QDBusConnection::connectToBus(address, serverName);
    // The object is registered before the name is claimed, so whoever sees the service on the bus
    // also finds its object.
    return bus.registerObject("/org/freedesktop/Notifications", server.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.registerService("org.freedesktop.Notifications");
  }
  // Needs a bus started with the server; without one there is no object to ask.
  std::size_t callCount() { return server->calls.size(); }
  // Returns a copy, which stays valid when a later call makes the list grow.
  StandInServer::Call call(std::size_t i) { return server->calls.at(i); }
  void invoke(uint id, const QString& action) { server->invoke(id, action); }
  // Both connections are closed while the daemon still runs, and only then is it stopped and
  // waited for. The server object lives on until after this body.
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus(clientName);
    QDBusConnection::disconnectFromBus(serverName);
    daemon.terminate();
    daemon.waitForFinished(10000);
  }
};

TEST(DBusDesktopNotifications, PostsReplacesAndHearsActions) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(true)) << "dbus-daemon must be installed (scripts/install-deps)";
  // Declared after the bus, so it is destroyed first, before the connection it works on is closed.
  DBusDesktopNotifications center(bus.clientName);
  ASSERT_TRUE(center.available());
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> heard;
  center.setResponder([&](const std::string& action, const std::map<std::string, std::string>& info) { heard.emplace_back(action, info); });
  DesktopNotification n;
  n.identifier = "mail.1";
  n.title = "Ann <ann@example.test>";
  n.subtitle = "Tea & <b>cake</b>";
  n.body = "";
  n.actions = {{"mail.action.archive", "Archive"}};
  n.userInfo = {{"message", "1"}};
  center.post(n);
  ASSERT_TRUE(spinUntil([&] { return bus.callCount() == 1; }));
  const auto first = bus.call(0);
  EXPECT_EQ(first.summary, "Ann <ann@example.test>");
  // Only the body is escaped, because only there can a server read markup; the summary above keeps
  // its angle brackets. With an empty body text the subtitle is all that is left to show.
  EXPECT_EQ(first.body, "Tea &amp; &lt;b&gt;cake&lt;/b&gt;");
  // The list alternates keys and labels. The "default" pair, for a click on the notification
  // itself, comes first with an empty label.
  EXPECT_EQ(first.actions, (QStringList{"default", "", "mail.action.archive", "Archive"}));
  EXPECT_EQ(first.hints.value("category").toString(), "email.arrived");
  // Its id is known once the reply is in; then the same identifier replaces it.
  ASSERT_TRUE(spinUntil([&] { return center.serverID("mail.1").has_value(); }));
  n.body = "second";
  center.post(n);
  ASSERT_TRUE(spinUntil([&] { return bus.callCount() == 2; }));
  // The client must send the id from the first reply. The server then keeps that id, so the clicks
  // below still use it after the replacement.
  EXPECT_EQ(bus.call(1).replaces, first.id);
  bus.invoke(first.id, "mail.action.archive");
  ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(heard[0].first, "mail.action.archive");
  EXPECT_EQ(heard[0].second.at("message"), "1");
  bus.invoke(999, "default");  // not ours: nothing
  bus.invoke(first.id, "default");
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[1].first, "default");
}

// Text from mail as the sender wrote it: bidirectional controls taken out of every line (a name
// reads in its own order), and a hostile 10,000-character subject cut with an ellipsis.
TEST(DBusDesktopNotifications, MailTextIsOneLineInItsOwnOrderAndCut) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(true));
  DBusDesktopNotifications center(bus.clientName);
  DesktopNotification n;
  n.identifier = "mail.2";
  // The controls are removed and nothing is put in their place, so the words close up with their
  // own spaces only: "Billing team x".
  n.title = "Billing \u202Bteam\u202C \u2067x\u2069";
  n.subtitle = std::string(10000, 's');
  // The line break in the body is kept, which makes three lines together with the subtitle. The
  // last one holds 150 + 1 + 100 = 251 characters as a reader counts them, since the letter and
  // its combining accent are one.
  n.body = "Invoice \u202Efdp.exe\n" + std::string(150, 'b') + "\u00E9\u0301" + std::string(100, 'c');
  center.post(n);
  ASSERT_TRUE(spinUntil([&] { return bus.callCount() == 1; }));
  const auto call = bus.call(0);
  EXPECT_EQ(call.summary, "Billing team x");
  const QStringList lines = call.body.split('\n');
  ASSERT_EQ(lines.size(), 3);
  // The ellipsis counts towards the limit: 199 + 1 = 200.
  EXPECT_EQ(lines[0], QString(199, 's') + QChar(0x2026));
  EXPECT_EQ(lines[1], "Invoice fdp.exe");
  // 200 characters at most: an accent stays with its letter.
  EXPECT_EQ(lines[2], QString(150, 'b') + QString::fromUtf8("\u00E9\u0301") + QString(48, 'c') + QChar(0x2026));
}

// A running bus is not enough: with no owner of the notification name the client reports itself
// unavailable, and the notifier takes that over when it starts.
TEST(DBusDesktopNotifications, WithoutAServiceNothingIsAvailable) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(false));
  DBusDesktopNotifications center(bus.clientName);
  EXPECT_FALSE(center.available());
  auto notifier = std::make_shared<NewMailNotifier>(center);
  DriverKit kit(2);
  notifier->start(kit.start());
  EXPECT_EQ(notifier->auth(), NotificationAuth::unavailable);
}

// Goes the whole way round: the engine's delivery passes through the hub and the notifier to the
// D-Bus server, and the click comes back as a signal that moves the message in the engine.
TEST(DBusDesktopNotifications, NewMailPostsOneAndArchiveMovesIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(true));
  DBusDesktopNotifications center(bus.clientName);
  auto notifier = std::make_shared<NewMailNotifier>(center);
  DriverKit kit(2);
  kit.fixture.environment.hooks.publishEvent = [](const EngineEvent& e) { EngineEventHub::shared().publish(e); };
  AppStore& store = kit.start();
  notifier->start(store);
  EXPECT_EQ(notifier->auth(), NotificationAuth::allowed);
  kit.engine->deliver({DriverKit::message(50, "Fresh", FolderRole::inbox, 0)});
  ASSERT_TRUE(spinUntil([&] { return bus.callCount() == 1; }));
  ASSERT_TRUE(kit.settle());
  const auto posted = bus.call(0);
  EXPECT_EQ(posted.summary, "Sender 50");
  // The subject alone, as previews are off unless set.
  EXPECT_EQ(posted.body, "Fresh");
  // The client learns the server's id only from the reply. A click sent before that would carry an
  // id it does not know yet and would be ignored.
  ASSERT_TRUE(spinUntil([&] { return center.serverID("mail.50").has_value(); }));
  bus.invoke(posted.id, "mail.action.archive");
  // The signal and the engine's work both need turns of the event loop, so the folder is polled
  // instead of being checked once.
  ASSERT_TRUE(spinUntil([&] {
    return kit.engine->message(MessageID(50), zarodido::BodyFetchPolicy::cachedOnly).folderID ==
           DriverKit::folder(FolderRole::archive);
  }));
}

} // namespace
} // namespace brisvane

#include "NotificationsTest.moc"
