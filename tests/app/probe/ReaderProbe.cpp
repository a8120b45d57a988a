// Test-only probe (not a test): how long the reader takes from opening a message to its body on
// screen, and what it holds after many. Prints one line per figure; asserts nothing about speed.
//
//   brisvane_reader_probe            (offscreen; QTWEBENGINE_DISABLE_SANDBOX=1 when run as root)
//
// Figures: body shown for bodies of 50 KB, 1 MB and 5 MB, uncached (the engine read, planning,
// the page load and its first measurement) and cached (the same message shown again: render
// cache and parked view); a 50-card thread built with every card open; resident memory after
// opening 200 messages one after another.

#include "app/support/AppStateTestAccess.h"
#include "Body/HTMLMessageModel.h"
#include "Body/HTMLRenderCache.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"
#include "Reader/ReaderView.h"
#include "Shell/ThreadLayout.h"
#include "app/Body/BodyTestEngine.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>

#include <fstream>
#include <iostream>

using namespace brisvane;
using namespace zarodido;

namespace {

std::string newsletter(std::size_t bytes) {
  std::string html = "<div style=\"font-family:sans-serif\"><h1>Weekly</h1>";
  int i = 0;
  while (html.size() < bytes) {
    const std::string n = std::to_string(i++);
    html += "<p>Item " + n + ": fresh produce, opening hours and a <a href=\"https://market.example.com/s" + n +
            "\">link</a> to the stall, with a table <table><tr><td>a</td><td>b</td></tr></table></p>";
  }
  return html + "</div>";
}

double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

/// Opens one message in a section and returns the milliseconds until its page is revealed.
double openBody(AppStore& store, const Email& email, const ThreadMsg& msg) {
  QElapsedTimer timer;
  timer.start();
  MessageBodySection section(store, email, msg, 0, false);
  section.resize(700, 800);
  section.show();
  testsupport::spinUntil([&] {
    return section.model().revealed() || section.showing() == "plain" || section.showing() == "failed";
  });
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  // Outside a running event loop, dropped views are deleted only when asked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  MessageWebModule::prepareApplication(BRISVANE_MODULE_DIR);
  QApplication app(argc, argv);
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  auto engine = testsupport::attachEngine(*store);
  const Email email = store->state().emails.front();
  auto message = [](int64_t id) {
    return ThreadMsg(false, "Ann", "ann@example.org", "Today", {"Plain text"}, {}, {}, {}, {}, id, true, {}, std::nullopt);
  };
  // Warm the engine (its first page starts the renderer process).
  engine->stored[1] = {"<p>warm</p>", "warm", "ann@example.org", {}, {}};
  openBody(*store, email, message(1));

  int64_t id = 10;
  for (std::size_t size : {std::size_t(50 * 1024), std::size_t(1024 * 1024), std::size_t(5 * 1024 * 1024)}) {
    engine->stored[id] = {newsletter(size), "text", "ann@example.org", {}, {}};
    const double uncached = openBody(*store, email, message(id));
    const double cached = openBody(*store, email, message(id));
    std::cerr << "body " << size / 1024 << " KB: uncached " << uncached << " ms, cached " << cached << " ms\n";
    ++id;
  }

  {
    auto list = store->state().emails;
    Email& thread = list.front();
    thread.thread.clear();
    for (int i = 0; i < 50; ++i)
      thread.thread.push_back(ThreadMsg(i % 3 == 0, "Person " + std::to_string(i), "p@example.org", "Mon",
                                        {"Paragraph one of message " + std::to_string(i), "Paragraph two."}, {}, {}, {}, {},
                                        std::nullopt, true, {}, std::nullopt));
    for (int i = 0; i < 50; ++i) store->reader().setExpansion(CardThreadLayout::cardKey(thread.id, i), thread.id, true);
    // Plain bodies: the cost of the cards themselves.
    AppStateTestAccess::edit(*store, [](AppState& s) { s.isDemo = true; }, AppStore::Demo);
    store->setEmails(list);
    QElapsedTimer timer;
    timer.start();
    ReaderView reader(*store);
    reader.resize(900, 900);
    reader.show();
    QApplication::processEvents();
    std::cerr << "thread of 50 open cards: " << static_cast<double>(timer.nsecsElapsed()) / 1e6 << " ms\n";
    AppStateTestAccess::edit(*store, [](AppState& s) { s.isDemo = false; }, AppStore::Demo);
  }

  const double before = residentMB();
  for (int i = 0; i < 200; ++i) {
    engine->stored[1000 + i] = {newsletter(50 * 1024), "text", "ann@example.org", {}, {}};
    const double ms = openBody(*store, email, message(1000 + i));
    if (i % 50 == 49) std::cerr << "opened " << i + 1 << " (last " << ms << " ms, " << residentMB() << " MB)\n";
  }
  std::cerr << "resident memory after 200 messages: " << residentMB() << " MB (before: " << before
            << " MB); render cache " << HTMLRenderCache::size() << " bodies, pool " << MessageWebViewPool::shared().size()
            << " views\n";
  return 0;
}
