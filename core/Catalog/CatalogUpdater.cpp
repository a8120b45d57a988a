/*
 * Downloads a signed catalog and has the store install it, once on demand or repeatedly from a
 * detached loop. A check passes the settings test, a capped GET, the status test and
 * CatalogStore::apply, and a failure in the last three becomes an Outcome instead of an exception.
 * The settings sit in a constant core shared by the updater and its loop, while lock_ guards only
 * the loop's handle. Starting loads the persisted envelope first, so the loop's first check
 * already compares against it if it was installed.
 */
#include "Catalog/CatalogUpdater.h"

#include "Catalog/CatalogURL.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <cmath>

namespace zarodido {

namespace {

double sanitisedInterval(double seconds) {
  // This test comes first because std::clamp would not catch a NaN. An infinite value gets the
  // default, not the one-year bound; -5 becomes 0 and 1e12 becomes 31,536,000.
  if (!std::isfinite(seconds))
    return CatalogTrust::checkInterval;
  return std::clamp(seconds, 0.0, 365.0 * 86'400);
}

// Rethrows the exception to pick the text by its type. The pointer must not be null, which holds
// for callers that pass std::current_exception() from inside a handler.
std::string describeFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const URLSessionCatalogTransport::TooLarge&) {
    return "TooLarge";
  } catch (const MailError& failure) {
    return failure.what();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace

// Held through a pointer to const and never changed after construction, so checkNow and the loop
// read it at the same time without a lock.
struct CatalogUpdater::Core {
  std::shared_ptr<CatalogStore> store;
  std::optional<std::string> url;
  SignedCatalog::TrustedKeys trustedKeys;
  std::optional<std::filesystem::path> persistURL;
  std::shared_ptr<const CatalogTransport> transport;
  double interval;
  std::shared_ptr<Sleeper> sleeper;

  Outcome check() const;
};

std::string_view toString(CatalogUpdater::Outcome::Case outcomeCase) {
  switch (outcomeCase) {
  case CatalogUpdater::Outcome::Case::updated:
    return "updated";
  case CatalogUpdater::Outcome::Case::rejected:
    return "rejected";
  case CatalogUpdater::Outcome::Case::unavailable:
    return "unavailable";
  case CatalogUpdater::Outcome::Case::disabled:
    return "disabled";
  case CatalogUpdater::Outcome::Case::upToDate:
    return "upToDate";
  }
  return "disabled";
}

std::ostream& operator<<(std::ostream& out, const CatalogUpdater::Outcome& outcome) {
  out << toString(outcome.outcomeCase());
  if (outcome.outcomeCase() == CatalogUpdater::Outcome::Case::updated)
    out << "(" << outcome.version() << ")";
  else if (!outcome.description().empty())
    out << "(" << outcome.description() << ")";
  return out;
}

CatalogUpdater::CatalogUpdater(std::shared_ptr<CatalogStore> store, std::optional<std::string> url,
                               SignedCatalog::TrustedKeys trustedKeys,
                               std::optional<std::filesystem::path> persistURL,
                               std::shared_ptr<const CatalogTransport> transport, double interval,
                               std::shared_ptr<Sleeper> sleeper)
    : core_(std::make_shared<const Core>(
          Core{std::move(store), std::move(url), std::move(trustedKeys), std::move(persistURL),
               std::move(transport), sanitisedInterval(interval), std::move(sleeper)})) {}

CatalogUpdater::~CatalogUpdater() {
  std::lock_guard guard(lock_);
  if (loop_)
    loop_->cancel();
}

http::Request CatalogUpdater::request(const std::string& url) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "provider-catalog-client/1"}};
  request.timeout = 20;
  return request;
}

bool CatalogUpdater::isAllowed(const std::string& url) {
  const auto parts = parseAbsoluteURL(url);
  if (!parts)
    return false;
  if (parts->scheme == "https")
    return true;
  // An address such as "http:x" parses without a host, so the host is tested before it is
  // dereferenced.
  return parts->scheme == "http" && parts->host && http::isLoopbackHost(*parts->host);
}

CatalogUpdater::Outcome CatalogUpdater::checkNow() {
  return core_->check();
}

CatalogUpdater::Outcome CatalogUpdater::Core::check() const {
  // Settles the matter before any request is made; the url must be known to be present before
  // isAllowed reads it.
  if (!url || trustedKeys.empty() || !isAllowed(*url) || !transport)
    return Outcome::disabled();
  CatalogResponse response;
  try {
    response = transport->get(request(*url), maxDownloadBytes);
  } catch (...) {
    return Outcome::unavailable(describeFailure(std::current_exception()));
  }
  // Any other status ends the check before the body is looked at, so a redirect gives "HTTP 301"
  // and is not followed.
  if (response.status != 200)
    return Outcome::unavailable("HTTP " + std::to_string(response.status));
  try {
    const ProviderCatalog catalog = store->apply(response.body, trustedKeys, persistURL);
    return Outcome::updated(catalog.version);
  } catch (const SignedCatalog::Failure& failure) {
    // The server offering the version already in force is the normal case between releases, so it
    // is kept apart from a rejected envelope.
    if (failure.kind() == SignedCatalog::Failure::Kind::notNewer)
      return Outcome::upToDate();
    return Outcome::rejected(failure.description());
  } catch (...) {
    return Outcome::rejected(describeFailure(std::current_exception()));
  }
}

void CatalogUpdater::start() {
  // Done before lock_ is taken, so that file access and store observers do not hold up stop or
  // isRunning. It runs on each call, even when a loop already exists.
  if (core_->persistURL)
    core_->store->loadPersisted(*core_->persistURL, core_->trustedKeys);
  std::lock_guard guard(lock_);
  if (loop_)
    return;
  loop_ = TaskHandle::spawnDetached([core = core_] { runLoop(core); });
}

void CatalogUpdater::stop() {
  std::lock_guard guard(lock_);
  if (loop_)
    loop_->cancel();
  // Forgetting the handle lets a later start spawn a new loop while the cancelled one may still be
  // finishing its check; the store serialises their apply calls.
  loop_.reset();
}

bool CatalogUpdater::isRunning() const {
  std::lock_guard guard(lock_);
  return loop_.has_value();
}

// The outcome of each check is dropped, so a failed check is tried again only after the full
// interval.
void CatalogUpdater::runLoop(const std::shared_ptr<const Core>& core) {
  // The loop holds the core, never the updater: the owner that lets go of the updater runs its
  // destructor, which cancels this loop, and the loop ends at the next turn.
  while (!isCancelled()) {
    (void)core->check();
    try {
      core->sleeper->sleep(core->interval);
    } catch (const CancellationError&) {
      // The loop ends at the next turn.
    }
  }
}

} // namespace zarodido
