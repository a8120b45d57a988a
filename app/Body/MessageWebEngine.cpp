/*
 * Starts the web module's backend and answers its callbacks by finding the view that a request
 * belongs to. Views enrol under a token that becomes the first label of their document host, and
 * view() turns such a host back into the view. hasProfile() and refused() only read started_, so
 * asking them loads nothing, while backend(), profile() and setRequestObserver() may load and
 * start the module.
 */
#include "Body/MessageWebEngine.h"

#include "Body/HTMLMessageResources.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebBackend.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"

#include <QCoreApplication>

namespace brisvane {

MessageWebEngine& MessageWebEngine::shared() {
  // Never destroyed: pages parked in the pool may outlive every window until the process ends.
  static auto* engine = new MessageWebEngine();
  return *engine;
}

MessageWebEngine::MessageWebEngine() {
  // The quit step is connected only if the application object exists when shared() is first
  // called.
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, &MessageWebEngine::release);
}

MessageWebBackend* MessageWebEngine::backend() {
  MessageWebBackend* engine = MessageWebModule::current().backend();
  // A backend is started once, before anyone receives it. If a replacement module yields a
  // different backend, that one is started in turn.
  if (engine != nullptr && engine != started_) {
    engine->start(host());
    started_ = engine;
  }
  return engine;
}

void MessageWebEngine::preload() { shared().backend(); }

MessageWebHost MessageWebEngine::host() {
  MessageWebHost host;
  host.document = [this](const QUrl& url) -> std::optional<QByteArray> {
    MessageWebView* view = this->view(url.host());
    // The path must match too: a request for any other path under the view's host gets no
    // document.
    if (view == nullptr || url.path() != view->documentPath()) return std::nullopt;
    return QByteArray::fromStdString(view->requestedDocument());
  };
  host.resolve = [this](const QUrl& initiator, const QUrl& url,
                        std::function<void(std::optional<MessageWebPayload>)> reply, std::shared_ptr<bool> cancelled) {
    MessageWebView* view = initiator.scheme() == "zarodido-doc" ? this->view(initiator.host()) : nullptr;
    HTMLMessageResources* resources = view != nullptr ? view->resources() : nullptr;
    if (resources == nullptr) return false;
    resources->resolve(
        url,
        [reply = std::move(reply)](std::optional<HTMLMessageResources::Payload> payload) {
          // The payload is repacked because the module knows only the types of
          // MessageWebBackend.h.
          if (!payload) reply(std::nullopt);
          else reply(MessageWebPayload{payload->data, payload->mimeType});
        },
        std::move(cancelled));
    return true;
  };
  // A rule list that does not compile lets nothing through.
  host.permits = [](const QUrl& url) {
    // Runs on the engine's I/O thread, so it captures nothing of this object; load() does its own
    // locking.
    auto list = MessageRuleList::load();
    return list != nullptr && list->permits(url);
  };
  return host;
}

QObject* MessageWebEngine::profile() {
  MessageWebBackend* engine = backend();
  return engine != nullptr ? engine->profile() : nullptr;
}

bool MessageWebEngine::hasProfile() const { return started_ != nullptr && started_->hasProfile(); }

int64_t MessageWebEngine::refused() const { return started_ != nullptr ? started_->refused() : 0; }

void MessageWebEngine::setRequestObserver(std::function<void(const QUrl&, bool)> observer) {
  if (MessageWebBackend* engine = backend()) engine->setRequestObserver(std::move(observer));
}

QString MessageWebEngine::enrol(MessageWebView* view) {
  // The counter only rises, so a withdrawn token is not given out again. The first view gets "v1"
  // and the host "v1.message.zarodido". The prefix is lower case because view() lowers the host
  // before its lookup.
  const QString token = "v" + QString::number(next_++);
  views_[token] = view;
  return token;
}

void MessageWebEngine::withdraw(const QString& token) { views_.erase(token); }

QString MessageWebEngine::documentHost(const QString& token) { return token + "." + documentSite; }

MessageWebView* MessageWebEngine::view(const QString& host) const {
  const QString suffix = QString(".") + documentSite;
  const QString lower = host.toLower();
  // The suffix includes the dot, so "message.zarodido" alone names no view.
  if (!lower.endsWith(suffix)) return nullptr;
  auto found = views_.find(lower.left(lower.size() - suffix.size()));
  return found == views_.end() ? nullptr : found->second.data();
}

void MessageWebEngine::release() {
  // Set first, so that views dropped from now on are deleted instead of parked; the parked ones go
  // before the backend is told to release its profile.
  releasing_ = true;
  MessageWebViewPool::shared().clear();
  if (started_ != nullptr) started_->release();
}

} // namespace brisvane
