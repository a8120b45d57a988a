/*
 * Answers a message page's image requests from message parts, the disk cache or the network.
 * configure and judged settle which remote ids may load, and resolve checks each URL against that.
 * A part goes to the inline loader; a remote picture goes through the cache, then a download slot
 * or the queue, then the fetcher. Blocking work runs elsewhere on captured copies and shared
 * pointers, while slots, queue and answers are handled on the main thread and so need no lock.
 */
#include "Body/HTMLMessageResources.h"

#include "Body/OffMain.h"
#include "Body/RemoteImageCache.h"
#include "Rendering/ImageSniffer.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Support/Text/Percent.h"

#include <QCoreApplication>

#include <deque>
#include <set>

namespace brisvane {
using namespace zarodido;

/// Everything a request works with. The resources hold it, and so does every request still in
/// flight: the answer to a page's request comes also when the resources went first.
struct HTMLMessageResources::State {
  std::optional<RenderPlan> plan;
  // An id must be both here and in released to load. released can outlive a configure, so this set
  // is what withdraws a picture the new plan no longer authorises.
  std::set<int64_t> authorized;
  /// Authorised pictures that may load: all of them, or, for a plan that holds its pictures, those
  /// the view found seen; and those its last verdict held back.
  std::set<int64_t> released;
  std::set<int64_t> unseen;
  bool allowLocal = false;
  std::shared_ptr<InlineImageLoader> cidLoader;
  // configure swaps in a new object and does not refill this one, so a download already started
  // goes on charging the budget it began with.
  std::shared_ptr<ByteBudget> budget = std::make_shared<ByteBudget>(pageBudget);
  RemoteImageFetcher::Options fetcherOptions;
  std::shared_ptr<RemoteImageFetcher> fetcher;
  // Null means no disk cache: requests go straight on to the download step and nothing is stored.
  RemoteImageCache* cache = &RemoteImageCache::shared();
  // Slots taken, at most maxFetches. A slot handed to a waiter stays counted.
  int activeFetches = 0;
  struct Waiter {
    // Called once: with true when the waiter now owns a slot, with false when it must answer with
    // none.
    std::function<void(bool)> resume;
    std::shared_ptr<bool> cancelled;
  };
  std::deque<Waiter> waiters;
};

namespace {

using Shared = std::shared_ptr<HTMLMessageResources::State>;

// The type comes from the bytes alone, so what a server or a message part claims to be does not
// count.
std::optional<QString> sniff(const std::string& bytes) {
  auto type = ImageSniffer::mimeType(std::string_view(bytes));
  if (!type) return std::nullopt;
  return QString::fromLatin1(type->data(), static_cast<qsizetype>(type->size()));
}

/// Runs the work off the main thread and its answer on it, whatever became of the resources
/// meanwhile (only the application's end drops it).
template <class T> void offMainAlways(std::function<T()> work, std::function<void(T)> done) {
  offMain<T>(QCoreApplication::instance(), std::move(work), std::move(done));
}

/// Charges the bytes to the budget and answers them when they sniff as an image; none otherwise.
void chargeAndAnswer(ByteBudget& budget, const std::string& bytes, const HTMLMessageResources::Done& done) {
  // The charge comes before the sniffing, so bytes that prove to be no image use up budget too.
  if (!budget.charge(static_cast<int64_t>(bytes.size()))) {
    done(std::nullopt);
    return;
  }
  auto type = sniff(bytes);
  if (!type) {
    done(std::nullopt);
    return;
  }
  done(HTMLMessageResources::Payload{QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), *type});
}

// Hands a finished download's slot to the oldest waiter not cancelled. With 6 active and two
// waiting, the first of them cancelled, the first is refused, the second starts and the count
// stays 6. With nobody left to take the slot it drops to 5.
void releaseSlot(const Shared& state) {
  while (!state->waiters.empty()) {
    auto next = std::move(state->waiters.front());
    // Removed before it is resumed, because its answer may run page code that asks for another
    // picture and changes the queue.
    state->waiters.pop_front();
    if (next.cancelled && *next.cancelled) {
      next.resume(false);
      continue;
    }
    next.resume(true);
    return;
  }
  --state->activeFetches;
}

// The caller must already have counted a slot for this download; the answer gives it back on every
// path. The fetcher is handed the budget itself, so the bytes do not go through chargeAndAnswer.
void startFetch(const Shared& state, std::string url, HTMLMessageResources::Done done) {
  auto fetcher = state->fetcher;
  auto budget = state->budget;
  auto* cache = state->cache;
  offMainAlways<std::optional<std::string>>(
      [fetcher, budget, url] { return fetcher->fetch(url, *budget); },
      [state, done, cache, url](std::optional<std::string> bytes) {
        std::optional<QString> type;
        if (bytes) type = sniff(*bytes);
        if (bytes && type && cache != nullptr) {
          // The cache write gets its own copy, since the answer below still reads the bytes while
          // the write runs on another thread. Only bytes that sniffed as an image are stored.
          auto copy = *bytes;
          (void)QtConcurrent::run(&enginePool(), [cache, copy, url] { cache->store(copy, url); });
        }
        // Comes before the checks so that a failed download also frees its slot; otherwise six
        // failures would block all later ones.
        releaseSlot(state);
        if (!bytes || !type) {
          done(std::nullopt);
          return;
        }
        done(HTMLMessageResources::Payload{QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), *type});
      });
}

void resolveRemote(const Shared& state, std::string url, HTMLMessageResources::Done done, std::shared_ptr<bool> cancelled) {
  auto afterCache = [state, url, done, cancelled](std::optional<std::string> cached) {
    // A cached picture takes no slot but is charged to the budget. Cached bytes that do not sniff
    // as an image count as a miss and are downloaded again.
    if (cached && sniff(*cached)) {
      chargeAndAnswer(*state->budget, *cached, done);
      return;
    }
    // With the budget spent, a request is refused at once and does not wait for a slot it could
    // not use.
    if (state->budget->left() <= 0) {
      done(std::nullopt);
      return;
    }
    // Used directly when a slot is free and as the waiter's resume when none is, so both ways
    // start the download alike.
    auto proceed = [state, url, done](bool granted) {
      if (!granted) {
        done(std::nullopt);
        return;
      }
      startFetch(state, url, done);
    };
    if (state->activeFetches < HTMLMessageResources::maxFetches) {
      ++state->activeFetches;
      proceed(true);
      return;
    }
    if (cancelled && *cancelled) {
      done(std::nullopt);
      return;
    }
    // A request waits only while all slots are taken, and a slot is given up only when the queue
    // is empty, so some running download will always reach each waiter.
    state->waiters.push_back({proceed, cancelled});
  };
  auto* cache = state->cache;
  if (cache == nullptr) {
    afterCache(std::nullopt);
    return;
  }
  offMainAlways<std::optional<std::string>>([cache, url] { return cache->data(url); }, afterCache);
}

} // namespace

HTMLMessageResources::HTMLMessageResources(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
  state_->fetcher = std::make_shared<RemoteImageFetcher>(state_->fetcherOptions);
}

void HTMLMessageResources::setCidLoader(std::shared_ptr<InlineImageLoader> loader) { state_->cidLoader = std::move(loader); }

const std::shared_ptr<InlineImageLoader>& HTMLMessageResources::cidLoader() const { return state_->cidLoader; }

void HTMLMessageResources::setCache(RemoteImageCache* cache) { state_->cache = cache; }

int64_t HTMLMessageResources::budgetLeft() const { return state_->budget->left(); }

int HTMLMessageResources::activeFetches() const { return state_->activeFetches; }

std::size_t HTMLMessageResources::waiting() const { return state_->waiters.size(); }

bool HTMLMessageResources::allowLocal() const { return state_->allowLocal; }

void HTMLMessageResources::setFetcherOptions(RemoteImageFetcher::Options options) {
  state_->fetcherOptions = std::move(options);
  // The flag in the given options is overwritten, as the one set by configure rules both the
  // address checks and the fetcher.
  state_->fetcherOptions.allowLocal = state_->allowLocal;
  state_->fetcher = std::make_shared<RemoteImageFetcher>(state_->fetcherOptions);
}

void HTMLMessageResources::configure(const RenderPlan& plan, bool allowLocal) {
  State& s = *state_;
  // The verdicts stay for the same document of the same pictures: a verdict also hangs on what
  // the pictures that loaded came as (one that waited for another's download was judged where
  // that left it), and another message laid out alike may name other pictures.
  const bool judgedBefore = s.plan && s.plan->judgesRemotePictures() && plan.judgesRemotePictures() &&
                            s.plan->document == plan.document && s.plan->rendered && plan.rendered &&
                            s.plan->rendered->remoteImages == plan.rendered->remoteImages;
  // Replaced only now, because judgedBefore compares the new plan with the old one.
  s.plan = plan;
  s.authorized = plan.authorizedRemoteIDs;
  if (!judgedBefore) {
    // A plan that judges its pictures starts with none released; any other plan releases all it
    // authorises.
    s.released = plan.judgesRemotePictures() ? std::set<int64_t>{} : plan.authorizedRemoteIDs;
    s.unseen.clear();
  }
  if (allowLocal != s.allowLocal) {
    s.allowLocal = allowLocal;
    s.fetcherOptions.allowLocal = allowLocal;
    s.fetcher = std::make_shared<RemoteImageFetcher>(s.fetcherOptions);
  }
  // Every configure starts a full budget, even when the verdicts were kept.
  s.budget = std::make_shared<ByteBudget>(pageBudget);
}

void HTMLMessageResources::judged(const std::string& document, const std::set<int64_t>& seen,
                                  const std::set<int64_t>& unseen) {
  State& s = *state_;
  if (!s.plan || !s.plan->judgesRemotePictures() || s.plan->document != document) return;
  // Released ids only grow here. With 1, 2 and 3 authorised, seen {1} and unseen {1, 2, 9},
  // picture 1 is released and only 2 is held: 1 is already released and 9 is not authorised.
  for (int64_t id : seen)
    if (s.authorized.count(id)) s.released.insert(id);
  std::set<int64_t> held;
  for (int64_t id : unseen)
    if (s.authorized.count(id) && !s.released.count(id)) held.insert(id);
  s.unseen = std::move(held);
  // Comes last, so that a listener asking the resources finds the new verdict in place.
  if (onJudged) onJudged(s.unseen);
}

const std::set<int64_t>& HTMLMessageResources::unseen() const { return state_->unseen; }

bool HTMLMessageResources::judges() const { return state_->plan && state_->plan->judgesRemotePictures(); }

bool HTMLMessageResources::releases(int64_t id) const {
  return state_->plan && state_->authorized.count(id) && state_->released.count(id);
}

void HTMLMessageResources::resolve(const QUrl& url, Done done, std::shared_ptr<bool> cancelled) {
  const State& s = *state_;
  const QString scheme = url.scheme().toLower();
  if (scheme == "zarodido-cid") {
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    // Drops the leading slash and decodes once: "/a%40b" gives "a@b". Asking for the fully encoded
    // path keeps Qt from decoding part of it first. A bare "/" has no id and is refused.
    auto decoded = path.size() > 1 ? text::percentDecodedUTF8(std::string_view(path).substr(1)) : std::nullopt;
    if (!decoded || decoded->empty() || !s.cidLoader) {
      done(std::nullopt);
      return;
    }
    auto loader = s.cidLoader;
    const std::string contentID = *decoded;
    // Taken now, so a part asked for under one plan is not charged to the budget of the next.
    auto budget = s.budget;
    offMainAlways<std::optional<std::string>>(
        [loader, contentID] { return loader->load(contentID); },
        [done, budget](std::optional<std::string> bytes) {
          // An oversized part is refused before the charge and costs the page nothing.
          if (!bytes || static_cast<int64_t>(bytes->size()) > InlineImageLoader::maxBytes) {
            done(std::nullopt);
            return;
          }
          chargeAndAnswer(*budget, *bytes, done);
        });
    return;
  }
  if (scheme != "zarodido-remote" || url.host() != "img") {
    done(std::nullopt);
    return;
  }
  const QString idText = url.path().mid(1);
  bool ok = false;
  // The whole rest of the path must be a number: "/12" gives 12, while "/12x" fails the conversion
  // and is refused below.
  const qlonglong id = idText.toLongLong(&ok);
  // A held picture loads only once the view found it seen.
  if (idText.isEmpty() || !ok || !s.authorized.count(id) || !s.released.count(id) || !s.plan) {
    done(std::nullopt);
    return;
  }
  // The page names only a number and the address comes from the plan, so a page cannot ask for an
  // address of its own.
  auto address = s.plan->remoteImageURL(id, s.allowLocal);
  if (!address || !RemoteContentPolicy::isFetchable(*address, s.allowLocal)) {
    done(std::nullopt);
    return;
  }
  if (!s.allowLocal) {
    const QUrl parsed(QString::fromStdString(*address));
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        RemoteContentPolicy::isLocalHost(parsed.host().toLower().toStdString())) {
      done(std::nullopt);
      return;
    }
  }
  resolveRemote(state_, *address, std::move(done), std::move(cancelled));
}

} // namespace brisvane
