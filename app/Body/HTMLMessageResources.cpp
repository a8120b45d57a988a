#include "Body/HTMLMessageResources.h"

#include "Body/OffMain.h"
#include "Body/RemoteImageCache.h"
#include "Rendering/ImageSniffer.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Support/Text/Percent.h"

namespace brisvane {
using namespace zarodido;

namespace {

std::optional<QString> sniff(const std::string& bytes) {
  auto type = ImageSniffer::mimeType(std::string_view(bytes));
  if (!type) return std::nullopt;
  return QString::fromLatin1(type->data(), static_cast<qsizetype>(type->size()));
}

} // namespace

HTMLMessageResources::HTMLMessageResources(QObject* parent)
    : QObject(parent), budget_(std::make_shared<ByteBudget>(pageBudget)), cache_(&RemoteImageCache::shared()) {
  fetcher_ = std::make_shared<RemoteImageFetcher>(fetcherOptions_);
}

void HTMLMessageResources::setFetcherOptions(RemoteImageFetcher::Options options) {
  fetcherOptions_ = std::move(options);
  fetcherOptions_.allowLocal = allowLocal_;
  fetcher_ = std::make_shared<RemoteImageFetcher>(fetcherOptions_);
}

void HTMLMessageResources::configure(const RenderPlan& plan, bool allowLocal) {
  plan_ = plan;
  authorized_ = plan.authorizedRemoteIDs;
  if (allowLocal != allowLocal_) {
    allowLocal_ = allowLocal;
    fetcherOptions_.allowLocal = allowLocal;
    fetcher_ = std::make_shared<RemoteImageFetcher>(fetcherOptions_);
  }
  budget_ = std::make_shared<ByteBudget>(pageBudget);
}

bool HTMLMessageResources::chargeAndWrap(const std::string& bytes, const Done& done) {
  if (!budget_->charge(static_cast<int64_t>(bytes.size()))) {
    done(std::nullopt);
    return false;
  }
  auto type = sniff(bytes);
  if (!type) {
    done(std::nullopt);
    return false;
  }
  done(Payload{QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), *type});
  return true;
}

void HTMLMessageResources::resolve(const QUrl& url, Done done, std::shared_ptr<bool> cancelled) {
  const QString scheme = url.scheme().toLower();
  if (scheme == "zarodido-cid") {
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    auto decoded = path.size() > 1 ? text::percentDecodedUTF8(std::string_view(path).substr(1)) : std::nullopt;
    if (!decoded || decoded->empty() || !cidLoader_) {
      done(std::nullopt);
      return;
    }
    auto loader = cidLoader_;
    const std::string contentID = *decoded;
    auto budget = budget_;
    offMain<std::optional<std::string>>(
        this, [loader, contentID] { return loader->load(contentID); },
        [done, budget](std::optional<std::string> bytes) {
          if (!bytes || static_cast<int64_t>(bytes->size()) > InlineImageLoader::maxBytes ||
              !budget->charge(static_cast<int64_t>(bytes->size()))) {
            done(std::nullopt);
            return;
          }
          auto type = sniff(*bytes);
          if (!type) {
            done(std::nullopt);
            return;
          }
          done(Payload{QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), *type});
        });
    return;
  }
  if (scheme != "zarodido-remote" || url.host() != "img") {
    done(std::nullopt);
    return;
  }
  const QString idText = url.path().mid(1);
  bool ok = false;
  const qlonglong id = idText.toLongLong(&ok);
  if (idText.isEmpty() || !ok || !authorized_.count(id) || !plan_) {
    done(std::nullopt);
    return;
  }
  auto address = plan_->remoteImageURL(id, allowLocal_);
  if (!address || !RemoteContentPolicy::isFetchable(*address, allowLocal_)) {
    done(std::nullopt);
    return;
  }
  if (!allowLocal_) {
    const QUrl parsed(QString::fromStdString(*address));
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        RemoteContentPolicy::isLocalHost(parsed.host().toLower().toStdString())) {
      done(std::nullopt);
      return;
    }
  }
  resolveRemote(*address, std::move(done), std::move(cancelled));
}

void HTMLMessageResources::resolveRemote(std::string url, Done done, std::shared_ptr<bool> cancelled) {
  auto* cache = cache_;
  auto afterCache = [this, url, done, cancelled](std::optional<std::string> cached) {
    if (cached && sniff(*cached)) {
      chargeAndWrap(*cached, done);
      return;
    }
    if (budget_->left() <= 0) {
      done(std::nullopt);
      return;
    }
    auto proceed = [this, url, done](bool granted) {
      if (!granted) {
        done(std::nullopt);
        return;
      }
      startFetch(url, done);
    };
    if (activeFetches_ < maxFetches) {
      ++activeFetches_;
      proceed(true);
      return;
    }
    if (cancelled && *cancelled) {
      done(std::nullopt);
      return;
    }
    waiters_.push_back({proceed, cancelled});
  };
  if (cache == nullptr) {
    afterCache(std::nullopt);
    return;
  }
  offMain<std::optional<std::string>>(this, [cache, url] { return cache->data(url); }, afterCache);
}

void HTMLMessageResources::startFetch(std::string url, Done done) {
  auto fetcher = fetcher_;
  auto budget = budget_;
  auto* cache = cache_;
  offMain<std::optional<std::string>>(
      this, [fetcher, budget, url] { return fetcher->fetch(url, *budget); },
      [this, done, cache, url](std::optional<std::string> bytes) {
        std::optional<QString> type;
        if (bytes) type = sniff(*bytes);
        if (bytes && type && cache != nullptr) {
          auto copy = *bytes;
          (void)QtConcurrent::run(&enginePool(), [cache, copy, url] { cache->store(copy, url); });
        }
        releaseSlot();
        if (!bytes || !type) {
          done(std::nullopt);
          return;
        }
        done(Payload{QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), *type});
      });
}

void HTMLMessageResources::releaseSlot() {
  while (!waiters_.empty()) {
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next.cancelled && *next.cancelled) {
      next.resume(false);
      continue;
    }
    next.resume(true);
    return;
  }
  --activeFetches_;
}

} // namespace brisvane
