#include "Catalog/CatalogUpdater.h"

#include "Contracts/MailError.h"
#include "DiscoveryFakes.h"
#include "SignedCatalogFixtures.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Files/Files.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using catalog_test::catalogDocument;
using catalog_test::FakeTransport;
using catalog_test::TestSigner;
using Outcome = CatalogUpdater::Outcome;

const std::string updateURL = "https://catalog.example.com/envelope.json";

/// A sleeper that counts its pauses and blocks each until cancelled, so the loop makes exactly
/// one check per turn that the test lets through. It reports when it is destroyed, which is when
/// the last loop that used it has ended.
class CountingSleeper final : public Sleeper {
public:
  ~CountingSleeper() override { gone_.set_value(); }

  void sleep(double seconds) override {
    // Made before the lock is taken and so destroyed after it is released: the callback takes the
    // lock, runs at once when the token has already fired, and is waited for by the destructor.
    std::stop_callback wake(currentStopToken(), [this] {
      std::lock_guard guard(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ++pauses_;
    lastSeconds_ = seconds;
    changed_.notify_all();
    changed_.wait(lock, [] { return isCancelled(); });
    throw CancellationError();
  }
  /// Waits until `count` pauses have begun.
  void awaitPauses(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pauses_ >= count; });
  }
  int pauses() {
    std::lock_guard guard(mutex_);
    return pauses_;
  }
  double lastSeconds() {
    std::lock_guard guard(mutex_);
    return lastSeconds_;
  }

  /// Ready once the sleeper is destroyed; call once.
  std::future<void> whenGone() { return gone_.get_future(); }

private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int pauses_ = 0;
  double lastSeconds_ = 0;
  std::promise<void> gone_;
};

/// A transport whose downloads wait, while it is closed, until the test opens it or the checking
/// task is cancelled (then they fail); an open one answers 404 at once.
class GateTransport final : public CatalogTransport {
public:
  explicit GateTransport(bool open) : open_(open) {}

  CatalogResponse get(const http::Request&, std::size_t) const override {
    std::stop_callback wake(currentStopToken(), [this] {
      std::lock_guard guard(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ++downloads_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || isCancelled(); });
    if (!open_)
      throw CancellationError();
    return {"", 404};
  }
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  /// Waits until `count` downloads have begun.
  void awaitDownloads(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return downloads_ >= count; });
  }
  int downloads() const {
    std::lock_guard guard(mutex_);
    return downloads_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable int downloads_ = 0;
  bool open_;
};

class CatalogUpdaterTest : public testing::Test {
protected:
  CatalogUpdaterTest() {
    std::string pattern = (fs::temp_directory_path() / "catalog-updater-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~CatalogUpdaterTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::shared_ptr<CatalogUpdater> updater(std::optional<std::string> url,
                                          SignedCatalog::TrustedKeys keys,
                                          std::shared_ptr<Sleeper> sleeper = nullptr) {
    return std::make_shared<CatalogUpdater>(
        store_, std::move(url), std::move(keys), persistFile(), transport_, 86'400,
        sleeper ? sleeper : std::make_shared<CountingSleeper>());
  }
  fs::path persistFile() const { return folder_ / std::string(CatalogStore::persistedFileName); }

  fs::path folder_;
  TestSigner signer_;
  std::shared_ptr<CatalogStore> store_ =
      std::make_shared<CatalogStore>(ProviderCatalog::decode(catalogDocument(10)));
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
};

TEST(CatalogTrustDefaults, NothingIsBuiltIn) {
  EXPECT_EQ(CatalogTrust::updateURL(), std::nullopt);
  EXPECT_TRUE(CatalogTrust::pinnedKeys().empty());
  EXPECT_EQ(CatalogTrust::checkInterval, 86'400);
}

TEST(CatalogUpdaterAllowed, HTTPSOrLoopbackHTTPOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c :
       {Case{"https://catalog.example.com/x", true}, Case{"http://127.0.0.1:8080/x", true},
        Case{"http://localhost/x", true}, Case{"http://[::1]:99/x", true},
        Case{"http://example.com/x", false}, Case{"http://LOCALHOST/x", false},
        Case{"HTTPS://example.com/x", false}, Case{"ftp://127.0.0.1/x", false},
        Case{"catalog.example.com", false}, Case{"http:///x", false}, Case{"", false}})
    EXPECT_EQ(CatalogUpdater::isAllowed(c.url), c.allowed) << c.url;
}

// Plain http that the updater refuses, the shipped transport refuses too, at its scheme check
// before any lookup or connection (unsupported URL, not a failed lookup or connection).
TEST(CatalogTransportShipped, RefusesPlainHTTPToEveryHostButLoopback) {
  const URLSessionCatalogTransport shipped;
  for (const char* url : {"http://example.com/x", "http://127.0.0.2/x", "http://LOCALHOST/x",
                          "http://localhost.example.com/x", "http://[::2]/x"}) {
    ASSERT_FALSE(CatalogUpdater::isAllowed(url)) << url;
    try {
      (void)shipped.get(CatalogUpdater::request(url), CatalogUpdater::maxDownloadBytes);
      ADD_FAILURE() << url << " was fetched";
    } catch (const MailError& error) {
      EXPECT_EQ(error, MailError::wrapping(URLError(URLError::unsupportedURL))) << url;
    }
  }
}

TEST(CatalogUpdaterRequest, AsksForJSONAndIsNeverCached) {
  const http::Request request = CatalogUpdater::request(updateURL);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, updateURL);
  EXPECT_EQ(request.timeout, 20);
  EXPECT_EQ(request.headers,
            (std::vector<http::Header>{{"Accept", "application/json"},
                                       {"User-Agent", "provider-catalog-client/1"}}));
}

TEST_F(CatalogUpdaterTest, DisabledChecksSendNothing) {
  for (const auto& [url, keys] :
       std::vector<std::pair<std::optional<std::string>, SignedCatalog::TrustedKeys>>{
           {std::nullopt, signer_.trusted()},
           {updateURL, {}},
           {"ftp://catalog.example.com/x", signer_.trusted()},
           {"http://catalog.example.com/x", signer_.trusted()}})
    EXPECT_EQ(updater(url, keys)->checkNow(), Outcome::disabled()) << url.value_or("none");
  EXPECT_TRUE(transport_->urls().empty());
}

TEST_F(CatalogUpdaterTest, OutcomesOfOneCheck) {
  auto subject = updater(updateURL, signer_.trusted());
  TestSigner stranger;
  struct Case {
    const char* name;
    CatalogResponse response;
    Outcome::Case expected;
  };
  const std::vector<Case> cases = {
      {"not found", {"", 404}, Outcome::Case::unavailable},
      {"same version", {signer_.sealVersion(10), 200}, Outcome::Case::upToDate},
      {"unknown key", {stranger.sealVersion(12), 200}, Outcome::Case::rejected},
      {"not an envelope", {"{}", 200}, Outcome::Case::rejected},
  };
  for (const Case& c : cases) {
    transport_->answers[updateURL] = c.response;
    EXPECT_EQ(subject->checkNow().outcomeCase(), c.expected) << c.name;
  }
  transport_->answers[updateURL] = {"", 404};
  EXPECT_EQ(subject->checkNow(), Outcome::unavailable("HTTP 404"));
  transport_->answers[updateURL] = {"", 0};
  EXPECT_EQ(subject->checkNow(), Outcome::unavailable("HTTP 0"));
  transport_->failing.insert(updateURL);
  EXPECT_EQ(subject->checkNow().outcomeCase(), Outcome::Case::unavailable);
  EXPECT_EQ(transport_->caps().back(), 1'000'000u);
  EXPECT_FALSE(fs::exists(persistFile()));
}

TEST_F(CatalogUpdaterTest, NewerCatalogIsInstalledAndKept) {
  std::atomic<int> notifications{0};
  store_->addObserver([&](CatalogStore&) { ++notifications; });
  const std::string envelope = signer_.sealVersion(12);
  transport_->answers[updateURL] = {envelope, 200};
  EXPECT_EQ(updater(updateURL, signer_.trusted())->checkNow(), Outcome::updated(12));
  EXPECT_EQ(store_->version(), 12);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(files::readFile(persistFile()), envelope);
}

TEST_F(CatalogUpdaterTest, StartLoadsThePersistedEnvelopeAndRunsOneLoop) {
  std::ofstream(persistFile(), std::ios::binary) << signer_.sealVersion(11);
  transport_->answers[updateURL] = {"", 404};
  auto sleeper = std::make_shared<CountingSleeper>();
  auto subject = updater(updateURL, signer_.trusted(), sleeper);
  subject->start();
  EXPECT_EQ(store_->version(), 11);
  subject->start(); // reloads the file, starts nothing more
  sleeper->awaitPauses(1);
  EXPECT_TRUE(subject->isRunning());
  EXPECT_EQ(sleeper->lastSeconds(), 86'400);
  EXPECT_EQ(transport_->urls().size(), 1u); // the first check ran at once, and only once

  subject->stop();
  EXPECT_FALSE(subject->isRunning());
  subject->start();
  sleeper->awaitPauses(2);
  EXPECT_EQ(transport_->urls().size(), 2u);
  subject->stop();
}

TEST_F(CatalogUpdaterTest, StartWithoutTrustedKeysDeletesThePersistedEnvelope) {
  std::ofstream(persistFile(), std::ios::binary) << signer_.sealVersion(11);
  auto subject = updater(std::nullopt, {});
  subject->start();
  subject->stop();
  EXPECT_FALSE(fs::exists(persistFile()));
  EXPECT_EQ(store_->version(), 10);
}

TEST_F(CatalogUpdaterTest, ReleasedWhileItsLoopRunsItIsDestroyedByItsOwner) {
  struct Row {
    const char* name;
    bool downloadsWait; // released during a check, or else during the pause after it
  };
  for (const Row& row : {Row{"during a check", true}, Row{"during the pause", false}}) {
    auto transport = std::make_shared<GateTransport>(!row.downloadsWait);
    auto sleeper = std::make_shared<CountingSleeper>();
    std::future<void> loopEnded = sleeper->whenGone(); // the loop alone keeps it after this
    CountingSleeper* const pausing = sleeper.get();    // alive until loopEnded
    std::promise<std::thread::id> destroyer;
    std::future<std::thread::id> destroyedOn = destroyer.get_future();
    std::shared_ptr<CatalogUpdater> subject(new CatalogUpdater(store_, updateURL, signer_.trusted(),
                                                               persistFile(), transport, 86'400,
                                                               std::exchange(sleeper, nullptr)),
                                            [&destroyer](CatalogUpdater* updater) {
                                              destroyer.set_value(std::this_thread::get_id());
                                              delete updater;
                                            });
    subject->start();
    if (row.downloadsWait)
      transport->awaitDownloads(1);
    else
      pausing->awaitPauses(1);

    subject.reset();
    // The owner's release ran the destructor, on the owner's thread: the loop never holds the
    // updater, so it can never be left to destroy it.
    const bool destroyed =
        destroyedOn.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_TRUE(destroyed) << row.name;
    if (destroyed) {
      EXPECT_EQ(destroyedOn.get(), std::this_thread::get_id()) << row.name;
    }

    // The loop ends without another check. (The bound only keeps a broken build from hanging.)
    transport->open();
    ASSERT_EQ(loopEnded.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name;
    EXPECT_EQ(transport->downloads(), 1) << row.name;
  }
}

} // namespace
} // namespace zarodido
