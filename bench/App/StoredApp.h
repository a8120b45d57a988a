#pragma once

// What the app benchmarks share: a store filled with a number of messages as a previous run's
// sync would have left them (index rows, optionally with HTML bodies), a real engine over such a
// store (the engine tests' fixture with its scripted IMAP server, started without push), and the
// app's main view shown over that engine with its first list painted.

#include "Bridge/EngineBridge.h"
#include "MainWindow/MailView.h"
#include "MainWindow/MessageListView.h"
#include "Shell/AppStore.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineFakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvane::appbench {

/// Stores `messages` index rows spread round-robin over `accounts` (every tenth in the account's
/// second folder when it has one, the rest in its first), subjects and senders numbered, dated ten
/// minutes apart up to now; written in batches of 2,000. Returns the rows' ids in order. Throws
/// what the store throws (an account without folders throws std::out_of_range).
inline std::vector<zarodido::MessageID> storeMessages(zarodido::SQLiteMailStore& store,
                                                      const std::vector<zarodido::AccountConfig>& accounts,
                                                      int messages) {
  using namespace zarodido;
  const Date base = Date::now();
  std::vector<std::vector<FolderRecord>> folders;
  for (const auto& account : accounts) folders.push_back(store.folders(account.id));
  std::vector<MessageID> ids;
  ids.reserve(static_cast<std::size_t>(messages));
  std::vector<MessageIndexFields> batch;
  auto flush = [&] {
    for (const auto& result : store.upsertMessages(batch)) ids.push_back(result.id);
    batch.clear();
  };
  for (int i = 0; i < messages; ++i) {
    const std::size_t a = static_cast<std::size_t>(i) % accounts.size();
    MessageIndexFields fields;
    fields.accountID = accounts[a].id;
    fields.folderID = folders[a].at(i % 10 == 0 && folders[a].size() > 1 ? 1 : 0).id;
    fields.uid = IMAPUID(static_cast<uint32_t>(i + 1));
    fields.subject = "Message " + std::to_string(i) + (i % 7 == 0 ? " (weekly report)" : "");
    fields.from = {MailAddress("Sender " + std::to_string(i % 400), "sender" + std::to_string(i % 400) + "@example.test")};
    fields.date = Date(base.timeIntervalSinceReferenceDate - static_cast<double>(messages - i) * 600);
    fields.snippet = "A short preview of message " + std::to_string(i);
    batch.push_back(std::move(fields));
    if (batch.size() == 2000) flush();
  }
  if (!batch.empty()) flush();
  return ids;
}

/// A newsletter of about `bytes` of HTML: headings, paragraphs with links, small tables.
inline std::string newsletterHTML(int serial, std::size_t bytes) {
  std::string html = "<html><body><div style=\"font-family:sans-serif\"><h1>Weekly " + std::to_string(serial) + "</h1>";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<p>Item " + n + ": fresh produce, opening hours and a <a href=\"https://market.example.test/s" + n +
            "\">link</a> to the stall, with a table <table><tr><td>a</td><td>b</td></tr></table></p>";
  }
  return html + "</div></body></html>";
}

/// Stores a 50 KB HTML body (with its text) for each of `ids`, as fetched now.
inline void storeHTMLBodies(zarodido::SQLiteMailStore& store, const std::vector<zarodido::MessageID>& ids) {
  int serial = 0;
  for (const auto& id : ids) {
    zarodido::StoredBody body;
    body.messageID = id;
    body.html = newsletterHTML(serial, 50 * 1024);
    body.text = "Weekly " + std::to_string(serial++) + ": fresh produce and opening hours.";
    body.fetchedAt = zarodido::Date::now();
    store.saveBody(body);
  }
}

/// A real engine over a store that already holds `messages` messages in `accounts` accounts; the
/// newest `htmlBodies` messages of the first account's first folder have HTML bodies stored.
struct StoredEngine {
  StoredEngine(int accounts, int messages, int htmlBodies = 0) {
    using namespace zarodido;
    fixture.imap->addMailbox("Archive");
    std::vector<AccountConfig> configs;
    for (int a = 0; a < accounts; ++a) configs.push_back(fixture.storedAccount("user" + std::to_string(a)));
    ids = storeMessages(*fixture.store, configs, messages);
    std::vector<MessageID> withBodies;
    // Message i is in the first account's first folder when i % accounts == 0 and i % 10 != 0.
    for (int i = messages - 1; i >= 0 && static_cast<int>(withBodies.size()) < htmlBodies; --i)
      if (i % accounts == 0 && i % 10 != 0) withBodies.push_back(ids[static_cast<std::size_t>(i)]);
    storeHTMLBodies(*fixture.store, withBodies);
    fixture.startWithoutPush();
    bridge = brisvane::testsupport::bridgeOver(fixture, fixture.folder);
    first = configs.front();
  }
  zarodido::testsupport::EngineFixture fixture;
  std::shared_ptr<EngineBridge> bridge;
  zarodido::AccountConfig first;
  /// The stored messages' ids, oldest first.
  std::vector<zarodido::MessageID> ids;
};

/// Runs the event loop until `done` holds (a hang guard of 120 s).
inline void spin(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/// Runs the event loop for `ms` milliseconds.
inline void settle(int ms) {
  QElapsedTimer quiet;
  quiet.start();
  while (quiet.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The app's event loop deletes what was handed to deleteLater; turning the events by hand
    // outside any loop does not, and the figures would hold every retired widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

/// An app over the stored engine with its window shown and the first list painted.
struct ShownApp {
  explicit ShownApp(StoredEngine& engine) : fixture(engine.bridge) {
    fixture.environment.clock = &clock;
    store = fixture.make();
    auto* layout = new QVBoxLayout(&window);
    view = new MailView(*store, *fixture.settings, &window);
    layout->addWidget(view);
    window.resize(1280, 800);
    window.show();
    spin([&] { return !store->state().isDemo && !store->visible().empty(); });
    // Let the launch's own syncs and reloads finish.
    settle(1500);
    view->list()->rows()->viewport()->repaint();
  }
  ~ShownApp() {
    window.hide();
    store.reset();
  }
  bool shows(const std::string& subject) {
    for (const auto& e : store->visible())
      if (e.subject == subject) return true;
    return false;
  }
  brisvane::testsupport::EngineStoreFixture fixture;
  QtMainClock clock;
  std::unique_ptr<AppStore> store;
  QWidget window;
  MailView* view = nullptr;
};

} // namespace brisvane::appbench
