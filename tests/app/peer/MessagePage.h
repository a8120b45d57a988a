#pragma once

// What the peer tests of the message view share: a red picture to serve, the proxy that reaches
// the test's picture server, the count of its requests for a path, a gate that holds downloads
// back, a document shown with the page's readiness awaited, and a script run in the view's page
// (its isolated world; page script stays off) with its answer awaited. Header-only.

#include "Body/MessageWebView.h"
#include "Net/PinnedConnectProxy.h"
#include "app/support/AppTestSupport.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brisvane::testsupport {

/// A PNG of width by height red pixels.
inline QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

/// A proxy like the shared one, except that images.example.com is this machine and the test's
/// server on `port` may be reached there.
inline zarodido::PinnedConnectProxy pictureServerProxy(uint16_t port) {
  using zarodido::PinnedConnectProxy;
  return PinnedConnectProxy(
      [](const std::string& host) -> std::vector<PinnedConnectProxy::Address> {
        if (host == "images.example.com") return {{127, 0, 0, 1}};
        return {};
      },
      [](const PinnedConnectProxy::Address& address) { return address == PinnedConnectProxy::Address{127, 0, 0, 1}; },
      std::set<uint16_t>{port});
}

/// The requests the server had for a path.
inline int requestsFor(const zarodido::testsupport::HTTPSServer& server, const std::string& path) {
  const auto lines = server.requests();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(" " + path); }));
}

/// Downloads wait here (off the main thread, where the fetcher starts its proxy) while it is
/// shut. It opens when it goes and waits until no download is still passing it: it must go before
/// the proxy that the downloads start.
class DownloadGate {
public:
  DownloadGate() = default;
  DownloadGate(const DownloadGate&) = delete;
  DownloadGate& operator=(const DownloadGate&) = delete;
  ~DownloadGate() {
    set(true);
    while (passing_.load() > 0) std::this_thread::yield();
  }
  /// Starts a download (`start`, the proxy's start) once the gate is open.
  std::optional<uint16_t> pass(const std::function<std::optional<uint16_t>()>& start) {
    ++passing_;
    {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    }
    const auto port = start();
    --passing_;
    return port;
  }
  void set(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    opened_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<int> passing_{0};
};

/// Shows `document` in the view and waits until its page reports that it is ready; the view's
/// onReady and onFailure are the wait's own meanwhile and cleared after it. A test asserts it, so
/// that a page that fails or never answers ends the test at once, saying which, rather than every
/// later wait on the page running into its guard.
inline ::testing::AssertionResult showsDocument(MessageWebView& view, const std::string& document) {
  bool ready = false;
  bool failed = false;
  view.onReady = [&] { ready = true; };
  view.onFailure = [&] { failed = true; };
  view.showDocument(document);
  spinUntil([&] { return ready || failed; });
  view.onReady = nullptr;
  view.onFailure = nullptr;
  if (ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (failed ? "the page failed to load" : "the page never said it was ready");
}

/// Runs a script in the view's page and waits for its answer.
inline QVariant evaluate(MessageWebView& view, const QString& script) {
  QVariant result;
  bool done = false;
  view.runScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done; }));
  return result;
}

} // namespace brisvane::testsupport
