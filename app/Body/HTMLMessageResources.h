#pragma once

// What one message page may load through the app's image schemes, "zarodido-cid://cid/<id>"
// (a part of the message by Content-ID) and "zarodido-remote://img/<n>" (remote image n of the
// render plan, only when the plan authorises it and, when the plan judges its held pictures, only
// once the view found it seen in the page: judged): the per-plan byte budget (40 MiB, a new one with
// every plan), 8 MiB per image, at most 6 downloads at once with later ones waiting oldest first,
// the disk cache before the network, and bytes that must sniff as an image. Main thread only; the
// reads and downloads themselves run off it and answer here. A request in flight holds what it
// needs (plan, budget, fetcher, slots): it is answered also when the resources go before it ends,
// as the page that asked waits for that answer.

#ifndef Q_MOC_RUN
#include "Body/InlineImageLoader.h"
#endif
#ifndef Q_MOC_RUN
#include "Body/RemoteImageFetcher.h"
#endif
#ifndef Q_MOC_RUN
#include "Rendering/RenderPlanner.h"
#endif

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

class RemoteImageCache;

class HTMLMessageResources final : public QObject {
  Q_OBJECT
public:
  static constexpr int64_t pageBudget = 41943040;
  static constexpr int maxFetches = 6;

  struct Payload {
    QByteArray data;
    QString mimeType;
  };
  using Done = std::function<void(std::optional<Payload>)>;

  explicit HTMLMessageResources(QObject* parent = nullptr);

  /// Takes the plan's remote images and authorised ids, starts a full budget, and replaces the
  /// fetcher when the direct-mode flag changes. A plan that judges its pictures releases none until
  /// judged, unless its document and its remote pictures are those configured before (its
  /// verdicts stay).
  void configure(const zarodido::RenderPlan& plan, bool allowLocal);
  /// The view's verdict on the held pictures of `document`, as its page shows them now: `seen`
  /// may load from now on (a picture once released stays so); `unseen` is what is held back now.
  /// Ignored unless `document` is the configured plan's and that plan judges its pictures (one
  /// that does not loads every one); ids the plan does not authorise are left out. onJudged then
  /// hears the pictures held back.
  void judged(const std::string& document, const std::set<int64_t>& seen, const std::set<int64_t>& unseen);
  /// Authorised pictures held back by the last verdict.
  const std::set<int64_t>& unseen() const;
  /// The configured plan loads only the held pictures the view finds seen.
  bool judges() const;
  /// Whether a request for remote image id would pass the plan and the verdict (tests).
  bool releases(int64_t id) const;
  std::function<void(const std::set<int64_t>& unseen)> onJudged;
  void setCidLoader(std::shared_ptr<InlineImageLoader> loader);
  const std::shared_ptr<InlineImageLoader>& cidLoader() const;
  /// The fetcher used from the next configure on (tests point it at their proxy).
  void setFetcherOptions(RemoteImageFetcher::Options options);
  void setCache(RemoteImageCache* cache);

  /// Resolves one URL of the two schemes and calls `done` on the main thread, exactly once, with
  /// the payload or none (see the file comment for every refusal), also when these resources go
  /// first. `cancelled`, when it turns true, stops a request still waiting for a download slot
  /// (done then gets none).
  void resolve(const QUrl& url, Done done, std::shared_ptr<bool> cancelled = {});

  int64_t budgetLeft() const;
  int activeFetches() const;
  std::size_t waiting() const;
  bool allowLocal() const;

  /// What the requests work with, shared with those in flight (defined with the code).
  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace brisvane
