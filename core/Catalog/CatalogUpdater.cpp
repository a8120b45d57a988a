#include "Catalog/CatalogUpdater.h"

#include "Catalog/CatalogURL.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <cmath>

namespace zarodido {

namespace {

double sanitisedInterval(double seconds) {
  if (!std::isfinite(seconds))
    return CatalogTrust::checkInterval;
  return std::clamp(seconds, 0.0, 365.0 * 86'400);
}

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
    : store_(std::move(store)), url_(std::move(url)), trustedKeys_(std::move(trustedKeys)),
      persistURL_(std::move(persistURL)), transport_(std::move(transport)),
      interval_(sanitisedInterval(interval)), sleeper_(std::move(sleeper)) {}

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
  return parts->scheme == "http" && parts->host && http::isLoopbackHost(*parts->host);
}

CatalogUpdater::Outcome CatalogUpdater::checkNow() {
  if (!url_ || trustedKeys_.empty() || !isAllowed(*url_) || !transport_)
    return Outcome::disabled();
  CatalogResponse response;
  try {
    response = transport_->get(request(*url_), maxDownloadBytes);
  } catch (...) {
    return Outcome::unavailable(describeFailure(std::current_exception()));
  }
  if (response.status != 200)
    return Outcome::unavailable("HTTP " + std::to_string(response.status));
  try {
    const ProviderCatalog catalog = store_->apply(response.body, trustedKeys_, persistURL_);
    return Outcome::updated(catalog.version);
  } catch (const SignedCatalog::Failure& failure) {
    if (failure.kind() == SignedCatalog::Failure::Kind::notNewer)
      return Outcome::upToDate();
    return Outcome::rejected(failure.description());
  } catch (...) {
    return Outcome::rejected(describeFailure(std::current_exception()));
  }
}

void CatalogUpdater::start() {
  if (persistURL_)
    store_->loadPersisted(*persistURL_, trustedKeys_);
  std::lock_guard guard(lock_);
  if (loop_)
    return;
  std::weak_ptr<CatalogUpdater> weak = weak_from_this();
  loop_ = TaskHandle::spawnDetached([weak] { runLoop(weak); });
}

void CatalogUpdater::stop() {
  std::lock_guard guard(lock_);
  if (loop_)
    loop_->cancel();
  loop_.reset();
}

bool CatalogUpdater::isRunning() const {
  std::lock_guard guard(lock_);
  return loop_.has_value();
}

void CatalogUpdater::runLoop(std::weak_ptr<CatalogUpdater> weak) {
  while (!isCancelled()) {
    std::shared_ptr<CatalogUpdater> self = weak.lock();
    if (!self)
      return;
    (void)self->checkNow();
    // The pause holds no strong reference: an owner that lets go of the updater ends the loop
    // through the destructor's cancellation, and the loop thread never runs that destructor
    // while its owner might.
    const std::shared_ptr<Sleeper> sleeper = self->sleeper_;
    const double interval = self->interval_;
    self.reset();
    try {
      sleeper->sleep(interval);
    } catch (const CancellationError&) {
      // The loop ends at the next turn.
    }
  }
}

} // namespace zarodido
