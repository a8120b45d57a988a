// The message the app reopens after a restart, over Dovecot: one run of the app opens a message
// with a body and an attachment and quits; the next run (a new engine and new app objects over the
// same data folder and settings) selects that message again, and the reader must show it whole:
// its sender, its body and its attachment, not only its subject and the quick reply.

#include "AI/AnswerText.h"
#include "Body/HTMLMessageModel.h"
#include "Body/MessageBodySection.h"
#include "Body/PlainBodyText.h"
#include "Reader/ReaderView.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::folderFree;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

std::string messageWithAttachment() {
  return "From: Ann Example <ann@example.test>\r\n"
         "To: u1@example.test\r\n"
         "Subject: Agenda for Friday\r\n"
         "Message-ID: <agenda-1@example.test>\r\n"
         "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"cut\"\r\n"
         "\r\n"
         "--cut\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Here is the agenda for our meeting on Friday.\r\n"
         "--cut\r\n"
         "Content-Type: text/plain; name=\"agenda.txt\"\r\n"
         "Content-Disposition: attachment; filename=\"agenda.txt\"\r\n"
         "\r\n"
         "1. Welcome\r\n2. Budget\r\n"
         "--cut--\r\n";
}

/// Runs the event loop (and the app's clock while a list turn waits) until `done` holds.
bool settle(StoreFixture& fixture, AppStore& store, const std::function<bool()>& done) {
  return spinUntil([&] {
    if (store.driver().lists().turnScheduled()) fixture.clock.advance(0.13);
    return done();
  });
}

/// The body section on screen. A card is made anew when its message's record changes (an
/// attachment's, a flag): the section before it goes, hidden and then deleted, while the new one
/// shows. So it is looked up afresh at each turn of the event loop, never held across one.
MessageBodySection* shownSection(ReaderView& reader) {
  return brisvane::testsupport::shownChild<MessageBodySection>(reader, QString());
}

std::optional<Email> withSubject(AppStore& store, const std::string& subject) {
  for (const auto& e : store.state().emails)
    if (e.subject == subject) return e;
  return std::nullopt;
}

TEST(RestoredMessagePeerTest, TheMessageReopenedAfterARestartShowsItsSenderBodyAndAttachment) {
  EngineServers servers(1);
  servers.deliver("u1", messageWithAttachment());
  // Not an isolated data folder: the app keeps and restores its last view there.
  LaunchOptions options;
  options.dataDir = "/unused";
  options.isolated = false;
  StoreFixture fixture(options);

  EngineHarness harness(servers);
  harness.engine->start();
  (void)harness.engine->addAccount(servers.request("u1"));
  int64_t opened = 0;
  {
    auto bridge = bridgeOver(harness);
    fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    auto store = fixture.make();
    ASSERT_TRUE(settle(fixture, *store, [&] { return withSubject(*store, "Agenda for Friday").has_value(); }));
    const Email row = *withSubject(*store, "Agenda for Friday");
    opened = row.id;
    store->open(row);
    ASSERT_TRUE(settle(fixture, *store, [&] {
      auto selected = store->selected();
      return selected && !selected->thread.empty() && !selected->thread.front().attach.empty();
    })) << "the first run loads the message";
    EXPECT_EQ(fixture.defaults.integer("mail.lastOpen"), std::optional<int64_t>(opened));
    // Quit: the app goes, then its engine.
    store.reset();
  }
  fixture.environment.makeBridge = nullptr;
  // The next run: a new engine over the same data folder, new app objects, the same settings.
  // The engine calls the app left running end (their results hold the first engine): its store is
  // closed before the next run opens the data folder. The last of them may let it go on a worker,
  // where it is still closing (its folder locked) when it no longer counts as held.
  const std::weak_ptr<SQLiteMailStore> firstStore = harness.store;
  bool closed = false;
  harness.restart([&] {
    closed = spinUntil([&] { return firstStore.expired() && folderFree(harness.dataFolder / "mail.sqlite"); });
  });
  ASSERT_TRUE(closed) << "the first run's store was still open";
  harness.engine->start();
  auto bridge = bridgeOver(harness);
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  auto store = fixture.make();
  auto view = std::make_unique<ReaderView>(*store);
  ReaderView& reader = *view;
  reader.resize(900, 800);
  reader.show();
  ASSERT_TRUE(settle(fixture, *store, [&] { return store->state().selId == std::optional<int64_t>(opened); }))
      << "the last opened message is selected again";

  // Whole: the conversation with its sender, the body and the attachment, in the state and on
  // screen.
  ASSERT_TRUE(settle(fixture, *store, [&] {
    auto selected = store->selected();
    return selected && !selected->thread.empty() && !selected->thread.front().attach.empty() &&
           shownSection(reader) != nullptr && shownSection(reader)->showing() != "loading";
  })) << "the restored message loads";
  const ThreadMsg message = store->selected()->thread.front();
  EXPECT_EQ(message.from, "Ann Example");
  ASSERT_FALSE(message.body.empty());
  EXPECT_NE(message.body.front().find("agenda for our meeting"), std::string::npos);
  ASSERT_EQ(message.attach.size(), 1u);
  EXPECT_EQ(message.attach.front().name, "agenda.txt");

  auto* sender = brisvane::testsupport::shownChild(reader, "reader.message.0.sender");
  ASSERT_NE(sender, nullptr) << "the sender's line";
  EXPECT_TRUE(sender->accessibleName().contains("Ann Example")) << sender->accessibleName().toStdString();
  // A plain body is drawn by its text view; another one by its page.
  EXPECT_TRUE(spinUntil([&] {
    MessageBodySection* section = shownSection(reader);
    if (section == nullptr) return false;
    if (section->showing() != "plain") return section->model().revealed();
    for (const auto* body : section->findChildren<PlainBodyText*>())
      if (body->isVisibleTo(&reader) && body->text() && body->text()->text().contains("agenda for our meeting"))
        return true;
    return false;
  })) << "the body's text is on screen";
  bool attachmentShown = false;
  for (const auto* widget : reader.findChildren<QWidget*>())
    attachmentShown = attachmentShown || (widget->isVisibleTo(&reader) && widget->objectName().startsWith("reader.attachment.") &&
                                          widget->accessibleName().contains("agenda.txt"));
  EXPECT_TRUE(attachmentShown) << "the attachment's card";

  // The reader goes before the app state it shows.
  view.reset();
  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
