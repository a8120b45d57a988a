/*
 * A click enters through request and run, which sets the sender's phase to working and then splits
 * by method. A mailto method is finished on the calling thread as a published draft, while other
 * methods run on the engine pool and come back to the main thread through a queued call to apply.
 * Phases, drafts and the store are touched on the main thread, so they need no lock. Changes to
 * the phases or the record emit changed, which is how views learn to redraw. A later confirmation,
 * by hand or from a sent draft, takes the same path of recording the sender before marking the
 * phase done.
 */
#include "Triage/UnsubscribeController.h"

#include "Contracts/MailError.h"
#include "Desktop/URLSessionUnsubscribeClient.h"
#include "Desktop/UnsubscribeError.h"
#include "Net/PinnedConnectProxy.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Shell/AppControllers.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <set>

namespace brisvane {
namespace {

using zarodido::Email;
using zarodido::UnsubscribeError;
using zarodido::UnsubscribeOutcome;

zarodido::UnsubscribeService appService() {
  return zarodido::UnsubscribeService{
      std::make_shared<zarodido::URLSessionUnsubscribeClient>(zarodido::PinnedConnectProxy::shared())};
}

/// What a one-click request's failure to reach the sender's server was, in words: its network
/// error said as what happened, not as the error's own description.
std::string reachFailure(const zarodido::MailError& error) {
  using zarodido::NetworkFailureKind;
  // The unreachable and other kinds break out of the switch and share the general sentence below
  // it, which also covers a kind without a case.
  if (const auto* network = error.as<zarodido::MailError::Network>()) {
    switch (network->kind) {
    case NetworkFailureKind::dnsFailure: return "The sender's server could not be found";
    case NetworkFailureKind::connectionRefused: return "The sender's server refused the connection";
    case NetworkFailureKind::connectionLost: return "The connection to the sender's server was lost";
    case NetworkFailureKind::timeout: return "The sender's server did not answer in time";
    case NetworkFailureKind::outcomeUnknown: return "The connection was lost before the sender's server answered";
    case NetworkFailureKind::unreachable:
    case NetworkFailureKind::other: break;
    }
    return "The sender's server could not be reached";
  }
  if (error.as<zarodido::MailError::TLS>()) return "A secure connection to the sender's server could not be made";
  if (error.as<zarodido::MailError::Offline>()) return "You appear to be offline";
  return "The request failed";
}

/// The one-click client of a service, its network failures put in words (reachFailure).
class WordedFailures final : public zarodido::UnsubscribeHTTPClient {
public:
  explicit WordedFailures(std::shared_ptr<zarodido::UnsubscribeHTTPClient> inner) : inner_(std::move(inner)) {}
  // Runs on the pool thread inside performUnsubscribeRequest. Exceptions that are neither
  // UnsubscribeError nor MailError pass through unchanged, and message() then gives its general
  // sentence.
  int send(const zarodido::http::Request& request) override {
    try {
      return inner_->send(request);
    } catch (const UnsubscribeError&) {
      // Rethrown as it is, so that message() can still choose its sentence by kind, for example
      // the status number of a badStatus.
      throw;
    } catch (const zarodido::MailError& error) {
      // message() puts a prefix before this text, so an Offline error reaches the user as "Network
      // error: You appear to be offline".
      throw UnsubscribeError::transport(reachFailure(error));
    }
  }
  bool permitsLoopbackHosts() const override { return inner_->permitsLoopbackHosts(); }

private:
  std::shared_ptr<zarodido::UnsubscribeHTTPClient> inner_;
};

/// A page from a message opens only as a web page: anything but http and https (a local file, a
/// command scheme) never reaches the desktop's URL handler.
void openInBrowser(const std::string& url) {
  // StrictMode makes a malformed address invalid instead of letting Qt repair it into something
  // that opens.
  const QUrl page(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = page.scheme().toLower();
  if (page.isValid() && (scheme == "https" || scheme == "http")) QDesktopServices::openUrl(page);
}

} // namespace

// An empty makeService or openPage is replaced by the app's default, so both can be called later
// without a check.
UnsubscribeController::UnsubscribeController(UnsubscribedSenderStore store, Defaults& defaults, ServiceMaker makeService,
                                             PageOpener openPage, QObject* parent)
    : QObject(parent), store_(std::move(store)), defaults_(defaults),
      makeService_(makeService ? std::move(makeService) : ServiceMaker(appService)),
      openPage_(openPage ? std::move(openPage) : PageOpener(openInBrowser)) {}

UnsubscribeController::~UnsubscribeController() {
  // Another controller may have been registered since, so the pointer is cleared only when it
  // still refers to this one.
  if (current() == this) current() = nullptr;
}

// Returns a reference to the static pointer, so callers can assign through it as well as read it.
UnsubscribeController*& UnsubscribeController::current() {
  static UnsubscribeController* controller = nullptr;
  return controller;
}

// The separator keeps joined parts apart: without it, account "a" with sender "bc" and account
// "ab" with sender "c" would give the same key. others() compares rows by this key too, so a
// change here also changes which messages a clean-up moves.
std::string UnsubscribeController::phaseKey(const Email& email) {
  return email.acct + '\x1f' + zarodido::RemoteContentPolicy::senderKey(email.email);
}

bool UnsubscribeController::recorded(const Email& email) const { return store_.contains(email.acct, email.email); }

std::optional<UnsubscribeController::Phase> UnsubscribeController::phaseOf(const Email& email) const {
  const auto found = phase_.find(phaseKey(email));
  if (found == phase_.end()) return std::nullopt;
  return found->second;
}

// The exchange empties the slot in the same step, so a second call returns nothing until another
// draft is published.
std::optional<ComposeRequest> UnsubscribeController::takeDraft() { return std::exchange(draftToOpen_, std::nullopt); }

void UnsubscribeController::removePhase(const std::string& key) {
  if (phase_.erase(key) > 0) Q_EMIT changed();
}

void UnsubscribeController::setPhase(const std::string& key, Phase phase) {
  phase_[key] = std::move(phase);
  Q_EMIT changed();
}

// Works on a copy and assigns it back before changed is emitted, so listeners read the updated
// record. The result of insert is ignored because false also means that the sender was already
// there.
void UnsubscribeController::record(const Email& email) {
  UnsubscribedSenderStore copy = store_;
  // A failed save is logged by the store and keeps the sender recorded for this run.
  (void)copy.insert(email.acct, email.email);
  store_ = std::move(copy);
  Q_EMIT changed();
}

void UnsubscribeController::request(const Email& email, AppStore& model) {
  if (!email.unsubscribe || recorded(email)) return;
  run(email, model);
}

void UnsubscribeController::run(const Email& email, AppStore& model) {
  if (!email.unsubscribe) return;
  const std::string key = phaseKey(email);
  setPhase(key, Phase::working());
  if (const auto* mailto = email.unsubscribe->asMailto()) {
    // The mailto branch returns before a service is made, so this path makes no request from here.
    ComposeRequest draft;
    draft.kind = ComposeKind::new_;
    draft.to = {mailto->address};
    draft.subject = mailto->subject.value_or("unsubscribe");
    draft.prefilledText = mailto->body.value_or("");
    draft.fromAccount = email.acct;
    // Remembered under the draft's id before the draft is moved away and announced, because
    // draftSent finds the message again by that id.
    drafts_.insert_or_assign(draft.id.toString().toStdString(), email);
    draftToOpen_ = std::move(draft);
    Q_EMIT draftPublished();
    setPhase(key, Phase::draftOpened(mailto->address));
    return;
  }
  zarodido::UnsubscribeService service = makeService_();
  if (service.http) service.http = std::make_shared<WordedFailures>(std::move(service.http));
  const zarodido::UnsubscribeMethod method = *email.unsubscribe;
  // The controller or the store may be destroyed while the request runs. These guarded pointers
  // are carried through the pool thread but read only in the queued call on the main thread.
  QPointer<UnsubscribeController> self(this);
  QPointer<AppStore> app(&model);
  enginePool().start([self, app, email, key, service = std::move(service), method] {
    zarodido::StopTokenScope scope(appStopSource().get_token());
    std::optional<UnsubscribeOutcome> outcome;
    std::exception_ptr error;
    try {
      outcome = service.performUnsubscribeRequest(method);
    } catch (...) {
      // An exception can't cross to the main thread by itself, so it is kept here and rethrown in
      // message().
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, app, email, key, outcome, error] {
          // The application object is the context of the call, so it can still arrive after the
          // controller is gone; hence the check. A destroyed store arrives as a null model.
          if (self) self->apply(email, app.data(), key, outcome, error);
        },
        Qt::QueuedConnection);
  });
}

void UnsubscribeController::apply(const Email& email, AppStore* model, const std::string& key,
                                  const std::optional<UnsubscribeOutcome>& outcome, const std::exception_ptr& error) {
  // With neither an outcome nor an error, message() receives a null pointer and returns its
  // general sentence.
  if (error || !outcome) {
    setPhase(key, Phase::failed(message(error)));
    return;
  }
  if (outcome->isPosted()) {
    // Recorded before the phase turns to done, so a listener that sees done also finds the sender
    // recorded.
    record(email);
    // Without a model there are no rows to count, so the number is 0 and no toast follows.
    setPhase(key, Phase::done(model ? static_cast<int>(others(email, *model).size()) : 0));
    if (model) model->flash("Unsubscribed from " + email.from);
  } else if (const auto* page = outcome->asOpenInBrowser()) {
    openPage_(page->url);
    setPhase(key, Phase::browserOpened());
  } else {
    removePhase(key);
  }
}

void UnsubscribeController::confirmFinishedOnPage(const Email& email, AppStore* model) {
  record(email);
  const std::string key = phaseKey(email);
  if (model) setPhase(key, Phase::done(static_cast<int>(others(email, *model).size())));
  else removePhase(key);
}

void UnsubscribeController::draftSent(const std::string& request, AppStore& model) {
  const auto found = drafts_.find(request);
  if (found == drafts_.end()) return;
  // Copied because erasing the entry destroys the stored message. With the entry gone, a second
  // report of the same id does nothing.
  const Email email = found->second;
  drafts_.erase(found);
  confirmFinishedOnPage(email, &model);
}

std::vector<Email> UnsubscribeController::others(const Email& email, const AppStore& model) const {
  const std::string key = phaseKey(email);
  std::vector<Email> out;
  for (const Email& row : model.state().emails) {
    if (row.id != email.id && (row.folder == "inbox" || row.folder == "snoozed") && phaseKey(row) == key)
      out.push_back(row);
  }
  return out;
}

void UnsubscribeController::cleanUp(const Email& email, const std::string& box, AppStore& model) {
  std::set<int64_t> ids;
  for (const Email& row : others(email, model)) ids.insert(row.id);
  if (ids.empty()) return;
  // Taken before any row moves, since the Undo offered at the end needs the earlier state.
  const std::vector<Email> snapshot = model.state().emails;
  const bool engine = model.engineRuns();
  if (engine) {
    // Asks the engine once per row and drops the ids it turns down, so the local move and the
    // count cover accepted rows only. With five rows and two turned down, the toast says "Moved 3
    // to Trash".
    std::erase_if(ids, [&](int64_t id) { return !model.engineMove(id, box, nullptr); });
    if (ids.empty()) {
      model.flash("Not available for this account");
      return;
    }
  }
  model.mailbox().setFolder(ids, box);
  // Checked after the move, so a selected message that has just left is replaced by the first one
  // still visible, or by no selection when the list is empty.
  if (const auto selected = model.state().selId; selected && ids.contains(*selected)) {
    const auto& visible = model.visible();
    model.setSelId(visible.empty() ? std::nullopt : std::optional<int64_t>(visible.front().id));
  }
  const std::string count = std::to_string(ids.size());
  const std::string text = box == "trash" ? "Moved " + count + " to Trash" : "Archived " + count;
  if (engine) model.flash(text);
  else model.flash(text, snapshot, model.state().selId);
}

void UnsubscribeController::adoptFile(const std::filesystem::path& file, const std::vector<std::string>& accounts) {
  if (store_.fileURL) return;
  UnsubscribedSenderStore copy = store_;
  // A failed save is logged by the store; the record keeps its file and the senders in memory.
  (void)copy.adoptFile(file, accounts);
  store_ = std::move(copy);
  Q_EMIT changed();
}

void UnsubscribeController::migrateLegacy(const std::vector<std::string>& accounts) {
  UnsubscribedSenderStore copy = store_;
  // On false the copy is dropped, so the store in use stays as it was and no change is announced.
  if (!copy.migrateLegacy(defaults_, accounts)) return;
  store_ = std::move(copy);
  Q_EMIT changed();
}

std::string UnsubscribeController::message(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to get the type back out of an exception_ptr. A null pointer skips
    // this and falls to the last line, as do other exception types.
    if (error) std::rethrow_exception(error);
  } catch (const UnsubscribeError& failure) {
    switch (failure.kind()) {
    case UnsubscribeError::Case::badStatus:
      return "The sender's server answered " + std::to_string(failure.status()) + ". You are probably still subscribed.";
    case UnsubscribeError::Case::transport: return "Network error: " + failure.detail();
    case UnsubscribeError::Case::mailUnavailable: return "Couldn't send the unsubscribe email: " + failure.detail();
    case UnsubscribeError::Case::notHTTPS: return "Refused: the unsubscribe address is not HTTPS.";
    case UnsubscribeError::Case::blockedHost:
      return "Refused: the unsubscribe address points at this computer or a private network.";
    case UnsubscribeError::Case::notAutomatable: return "Unsubscribe failed.";
    }
  } catch (...) {
  }
  return "Unsubscribe failed.";
}

} // namespace brisvane
