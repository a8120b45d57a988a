// Archive and undo of messages in the main window over a real engine and Dovecot, driven by real
// keys and clicks in the shapes a user makes: archive, undo, archive, undo in quick turns; undo
// before or after the server holds the move; a read or star toggle between; several messages
// picked; another client moving the archived copy; a move or a body fetch whose answer is lost
// (the server did it, the client heard a NO or a garbled line). At the end every message is held
// once by the server, listed once by the app where the server holds it, with the server's flags.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MessageListView.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace brisvane::moveundobreak {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

enum class Fault { none, moveAnsweredNo, moveAnswerGarbled, bodyFetchAnsweredNo };

struct BreakCase {
  const char* name;
  const char* user;
  /// The user's steps, one letter each:
  ///   c  click the first row (or, once messages were archived, the row of the first of them)
  ///   m  Ctrl+click the first three rows (picks them)
  ///   e  E (archive)          u  the toast's Undo
  ///   r  Shift+Ctrl+U (toggle read)   l  Shift+Ctrl+L (star)
  ///   s  wait until the server's Archive holds what was archived and nothing is queued
  ///   i  wait until the server's INBOX holds everything and nothing is queued
  ///   o  another client moves everything in Archive to Other
  ///   p  spin the event loop a few turns (the user's next key comes a moment later)
  ///   t  the list takes in what the engine reported so far (its pending turn runs)
  ///   w  wait until the move the fault meets has been written to the server (its answer is
  ///      under way): an undo before it withdraws the queued move and the server never sees it
  const char* steps;
  Fault fault;
  /// Where the server should hold the archived messages at the end ("" for anywhere, once).
  const char* endsIn;
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class MoveUndoBreakPeerTest : public ::testing::TestWithParam<BreakCase> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(21); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveUndoBreakPeerTest::servers_ = nullptr;

TEST_P(MoveUndoBreakPeerTest, EveryMessageEndsOnceWhereTheUserPutItWithTheServersFlags) {
  const BreakCase& c = GetParam();
  constexpr int total = 579;
  servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, "Archive"});
  servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, "Other"});
  brisvane::testsupport::importBigInbox(*servers_, c.user, total);
  const auto holds = [&](const std::string& mailbox) {
    return brisvane::testsupport::mailboxMessages(*servers_, c.user, mailbox);
  };
  // Where the server holds the message of a subject ("Bulk N", Message-ID <bulk-N@example.test>),
  // and its flags, one line a copy.
  const auto serverCopies = [&](const std::string& subject) {
    std::vector<std::string> copies;
    const std::string id = "<bulk-" + subject.substr(subject.find(' ') + 1) + "@example.test>";
    for (const char* mailbox : {"INBOX", "Archive", "Other"}) {
      const std::string flow = servers_->dovecot().doveadm(
          {"-f", "flow", "fetch", "-u", c.user, "flags", "mailbox", mailbox, "header", "Message-ID", id});
      std::istringstream lines(flow);
      for (std::string line; std::getline(lines, line);)
        if (line.find("flags=") != std::string::npos) copies.push_back(std::string(mailbox) + " " + line);
    }
    return copies;
  };
  ASSERT_EQ(holds("INBOX"), total);

  std::shared_ptr<FaultyAnswers> answers;
  EngineHarness::StreamWrapper wrap;
  if (c.fault != Fault::none) {
    const bool onMove = c.fault != Fault::bodyFetchAnsweredNo;
    answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
        [onMove](const std::string& command) {
          if (onMove) return command.find(" UID MOVE ") != std::string::npos;
          return command.find(" UID FETCH ") != std::string::npos && command.find("BODY.PEEK[]") != std::string::npos;
        },
        [](int n) { return n == 1; },
        c.fault == Fault::moveAnswerGarbled ? "$T ZZZ garbled beyond reading" : "$T NO [UNAVAILABLE] try later",
        c.fault == Fault::bodyFetchAnsweredNo});
    wrap = [answers](std::shared_ptr<const ByteStreamFactory> inner) { return faultyStreams(std::move(inner), answers); };
  }
  EngineHarness harness(*servers_, EngineTuning(), ConnectionTimeouts{10, 20, 1500, 20, 40}, true, false, wrap);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_->request(c.user)).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  const AccountID marker("move-undo-break-marker");
  int markersSeen = 0;
  fixture.environment.hooks.publishEvent = [&, previous = fixture.environment.hooks.publishEvent](
                                               const EngineEvent& event) {
    if (previous) previous(event);
    if (const auto* folders = event.as<EngineEvent::FoldersChanged>(); folders && folders->accountID == marker)
      ++markersSeen;
  };
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  const auto settleUntil = [&](const std::function<bool()>& done) { return fixture.settleUntil(*store, done); };
  const auto listedInbox = [&] {
    std::set<int64_t> ids;
    for (const auto& e : store->visible())
      if (e.folder == "inbox") ids.insert(e.id);
    return ids;
  };
  ASSERT_TRUE(settleUntil([&] { return listedInbox().size() == 200; })) << listedInbox().size() << " listed";

  auto* rows = window->findChild<MessageRowsView*>("list.rows");
  ASSERT_NE(rows, nullptr);
  rows->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return rows->hasFocus(); }));
  std::map<int64_t, std::string> moved; // the rows the user archived, by id
  std::vector<std::string> subjects;
  const auto rowCenter = [&](int64_t id) -> std::optional<QPoint> {
    const QModelIndex index = rows->indexOfIdentifier(QString("list.row.%1").arg(id));
    if (!index.isValid()) return std::nullopt;
    return rows->visualRect(index).center();
  };
  const auto clickRow = [&](int row, Qt::KeyboardModifiers mods) {
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, mods, rows->visualRect(rows->model()->index(row, 0)).center());
  };
  const auto quiet = [&] { return harness.store->items(account).empty() && store->driver().movesRunning() == 0; };
  const ListLoader& lists = store->driver().lists();
  for (const char* step = c.steps; *step; ++step) {
    SCOPED_TRACE(std::string("step ") + *step + " of " + c.steps);
    switch (*step) {
    case 'c': {
      if (subjects.empty()) {
        clickRow(0, {});
        ASSERT_TRUE(store->state().selId);
        for (const auto& e : store->visible())
          if (store->state().selId == std::optional<int64_t>(e.id)) moved.emplace(e.id, e.subject);
      } else {
        // The row of the first archived message, wherever the list shows it now.
        std::optional<QPoint> at;
        for (const auto& e : store->visible())
          if (e.subject == subjects.front()) at = rowCenter(e.id);
        ASSERT_TRUE(at) << subjects.front() << " not listed to click";
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, *at);
      }
      rows->setFocus(Qt::MouseFocusReason);
      break;
    }
    case 'm':
      if (moved.empty()) {
        for (int row = 0; row < 3; ++row) clickRow(row, Qt::ControlModifier);
        for (const auto& e : store->visible())
          if (store->state().picked.count(e.id) != 0) moved.emplace(e.id, e.subject);
      } else {
        // The same messages again, by their rows wherever the list shows them now.
        for (const auto& e : store->visible()) {
          if (!moved.count(e.id) || store->state().picked.count(e.id)) continue;
          const auto at = rowCenter(e.id);
          ASSERT_TRUE(at) << e.subject << " not shown to pick";
          QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ControlModifier, *at);
        }
        // A pick the list kept of another row (the one opened after the archive) is let go.
        for (const auto& e : store->visible()) {
          if (moved.count(e.id) || !store->state().picked.count(e.id)) continue;
          const auto at = rowCenter(e.id);
          ASSERT_TRUE(at);
          QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ControlModifier, *at);
        }
        ASSERT_EQ(store->state().picked.size(), moved.size()) << "picked again";
      }
      rows->setFocus(Qt::MouseFocusReason);
      ASSERT_EQ(moved.size(), 3u);
      break;
    case 'e':
      if (subjects.empty())
        for (const auto& [id, subject] : moved) subjects.push_back(subject);
      QTest::keyClick(rows, Qt::Key_E);
      ASSERT_FALSE(store->toast().empty());
      break;
    case 'u': {
      auto* undo = window->findChild<QPushButton*>("toast.undo");
      ASSERT_NE(undo, nullptr);
      ASSERT_TRUE(undo->isVisible()) << "toast " << store->toast();
      QTest::mouseClick(undo, Qt::LeftButton);
      break;
    }
    case 'r': QTest::keyClick(window.get(), Qt::Key_U, Qt::ShiftModifier | Qt::ControlModifier); break;
    case 'l': QTest::keyClick(window.get(), Qt::Key_L, Qt::ShiftModifier | Qt::ControlModifier); break;
    case 's':
      ASSERT_TRUE(spinUntil([&] { return holds("Archive") == static_cast<int>(subjects.size()) && quiet(); }))
          << holds("Archive") << " in Archive";
      break;
    case 'i':
      ASSERT_TRUE(spinUntil([&] { return holds("INBOX") == total && quiet(); })) << holds("INBOX") << " in INBOX";
      break;
    case 'o': servers_->dovecot().doveadm({"move", "-u", c.user, "Other", "mailbox", "Archive", "all"}); break;
    case 'p':
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      break;
    case 'w':
      ASSERT_TRUE(answers);
      ASSERT_TRUE(spinUntil([&] { return answers->matched() > 0; })) << "the move was never written";
      break;
    case 't':
      ASSERT_TRUE(settleUntil([&] {
        if (lists.turnScheduled()) fixture.clock.advance(0.13);
        return lists.idle();
      }));
      break;
    default: FAIL() << "unknown step " << *step;
    }
  }
  ASSERT_FALSE(subjects.empty());

  const auto engineTotal = [&] {
    int64_t sum = 0;
    for (const auto& folder : harness.engine->folders(std::nullopt)) sum += folder.totalCount;
    return sum;
  };
  const bool settled = spinUntil([&] {
    if (lists.turnScheduled()) fixture.clock.advance(0.13);
    // A fault leaves the engine waiting out a retry on its own clock: time passes for it too.
    if (c.fault != Fault::none && !quiet()) harness.clock->advance(0.5);
    return quiet() && lists.idle() && holds("INBOX") + holds("Archive") + holds("Other") == total;
  });
  EXPECT_TRUE(settled) << holds("INBOX") << " in INBOX, " << holds("Archive") << " in Archive, " << holds("Other")
                       << " in Other; " << harness.store->items(account).size() << " queued, "
                       << store->driver().movesRunning() << " moves running";
  // The engine reads every folder from the server again (as opening them would).
  for (const auto& folder : harness.engine->folders(std::nullopt))
    harness.engine->core().sync().syncAndWait(account, SyncScope::folder(folder.id));
  ASSERT_TRUE(spinUntil([&] { return quiet(); }));
  harness.engine->core().emit(EngineEvent::foldersChanged(marker));
  ASSERT_TRUE(settleUntil([&] { return markersSeen == 1; }));
  EXPECT_EQ(engineTotal(), total) << "messages the engine's folders count";
  const std::map<std::string, std::string> boxOf = {{"INBOX", "inbox"}, {"Archive", "archive"}, {"Other", "Other"}};
  for (const auto& subject : subjects) {
    SCOPED_TRACE(subject);
    const auto copies = serverCopies(subject);
    ASSERT_EQ(copies.size(), 1u) << "copies on the server: " << ::testing::PrintToString(copies);
    const std::string mailbox = copies.front().substr(0, copies.front().find(' '));
    if (*c.endsIn) {
      EXPECT_EQ(mailbox, c.endsIn) << "where the server holds it";
    }
    std::vector<const Email*> listed;
    for (const auto& e : store->state().emails)
      if (e.subject == subject) listed.push_back(&e);
    std::string folders;
    for (const Email* e : listed) folders += " " + e->folder + (e->unread ? " (unread)" : "");
    ASSERT_EQ(listed.size(), 1u) << "rows the app holds, in" << folders << "; the server's: " << copies.front();
    EXPECT_EQ(listed.front()->folder, boxOf.at(mailbox)) << "where the app lists it";
    const bool seen = copies.front().find("\\Seen") != std::string::npos;
    const bool flagged = copies.front().find("\\Flagged") != std::string::npos;
    EXPECT_EQ(listed.front()->unread, !seen) << "the app's read mark against the server's: " << copies.front();
    EXPECT_EQ(listed.front()->starred, flagged) << "the app's star against the server's: " << copies.front();
  }
  if (answers) {
    EXPECT_GT(answers->faulted(), 0) << "the fault never met its command (" << answers->matched() << " matched)";
  }
  window.reset();
  store.reset();
  harness.engine->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MoveUndoBreakPeerTest,
    ::testing::Values(
        BreakCase{"archiveUndoTwiceAtOnce", "u1", "ceuceu", Fault::none, "INBOX"},
        BreakCase{"archiveUndoTwiceAMomentApart", "u2", "cepupcepu", Fault::none, "INBOX"},
        BreakCase{"archiveUndoOnTheServerThenAgainAtOnce", "u3", "cesuiceu", Fault::none, "INBOX"},
        BreakCase{"archiveUndoneAfterTheServerHeldIt", "u4", "cesu", Fault::none, "INBOX"},
        BreakCase{"readToggledBetweenArchiveAndUndo", "u5", "cerup", Fault::none, "INBOX"},
        BreakCase{"readToggledRightAfterTheUndo", "u6", "ceur", Fault::none, "INBOX"},
        BreakCase{"starredThenArchivedThenUndone", "u7", "cleu", Fault::none, "INBOX"},
        BreakCase{"starredRightAfterTheUndoThenArchivedAgain", "u8", "ceulcepu", Fault::none, "INBOX"},
        BreakCase{"threePickedArchiveUndoTwice", "u9", "meumeu", Fault::none, "INBOX"},
        BreakCase{"threePickedUndoneAfterTheServerHeldThem", "u10", "mesu", Fault::none, "INBOX"},
        // The move back finds nothing to move: the row the undo listed in the inbox goes, and the
        // message is listed once, in Other, where the server holds it.
        BreakCase{"anotherClientMovedTheArchivedCopyBeforeTheUndo", "u11", "cesou", Fault::none, ""},
        // The server did the archive but the client heard a NO or a garbled line: the engine
        // finds the message in Archive by its Message-ID, and the undo moves it back from there.
        BreakCase{"moveAnsweredNoWhileUndone", "u12", "cewu", Fault::moveAnsweredNo, "INBOX"},
        BreakCase{"moveAnswerGarbledWhileUndone", "u13", "cewu", Fault::moveAnswerGarbled, "INBOX"},
        BreakCase{"moveAnsweredNoThenUndone", "u14", "cewpppu", Fault::moveAnsweredNo, "INBOX"},
        BreakCase{"bodyFetchAnsweredNoWhileArchivedAndUndone", "u15", "ceu", Fault::bodyFetchAnsweredNo, "INBOX"},
        BreakCase{"readToggledThenArchiveUndoTwice", "u16", "creuceu", Fault::none, "INBOX"},
        // The user's last act wins, whatever the engine and the server still have under way: an
        // archive after an undo whose move back still waits for the server, an undo of an archive
        // made while the list still names the folder the first archive put the message in.
        BreakCase{"archiveUndoArchiveAtOnce", "u17", "ceuce", Fault::none, "Archive"},
        BreakCase{"threePickedArchiveUndoArchive", "u18", "meume", Fault::none, "Archive"},
        BreakCase{"archiveListedThenUndoneArchivedAndUndoneAgain", "u19", "cestuceu", Fault::none, "INBOX"},
        BreakCase{"threePickedListedThenUndoneTwice", "u20", "mestumeu", Fault::none, "INBOX"},
        BreakCase{"archiveUndoListedThenArchived", "u21", "ceutce", Fault::none, "Archive"}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::moveundobreak
