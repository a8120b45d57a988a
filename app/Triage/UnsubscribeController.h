#pragma once

// Carrying out a message's unsubscribe method when the user clicks "Unsubscribe", and tracking how
// it went per sender and account (the phase key: account key, U+001F, sender key). Nothing is sent
// or fetched before that click. A one-click method is one HTTPS POST through the loopback CONNECT
// proxy (no redirect followed, no cookie, https and public hosts only: the mail library's service
// and client); a link is handed to the user's browser (http and https only); a mailto method
// becomes a draft that opens in a compose window, which the user sends through the normal send
// path or not. Only an accepted POST records the sender by itself; after a page the user confirms
// by hand, and a draft the app itself sent (from its compose window) counts as confirmed. The controller also owns the record of unsubscribed senders and moves
// the sender's other inbox mail on request. Main thread only; the POST runs on the engine pool.

#include "Contracts/Email.h"
#include "Desktop/UnsubscribeService.h"
#include "Shell/ComposeRequest.h"
#include "Triage/UnsubscribedSenderStore.h"

#include <QObject>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
class Defaults;

class UnsubscribeController final : public QObject {
  Q_OBJECT
public:
  /// The state of one sender's unsubscribe in one account.
  struct Phase {
    enum class Kind { working, done, draftOpened, browserOpened, failed };
    Kind kind = Kind::working;
    /// done: the sender's other messages a clean-up would move.
    int others = 0;
    /// draftOpened: the address; failed: the sentence shown to the user.
    std::string text;

    static Phase working() { return {Kind::working, 0, {}}; }
    static Phase done(int others) { return {Kind::done, others, {}}; }
    static Phase draftOpened(std::string to) { return {Kind::draftOpened, 0, std::move(to)}; }
    static Phase browserOpened() { return {Kind::browserOpened, 0, {}}; }
    static Phase failed(std::string sentence) { return {Kind::failed, 0, std::move(sentence)}; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  /// Makes the service that carries out one-click and link methods (the app's: the one-click
  /// client over the shared CONNECT proxy, no mail sender). Called on the main thread per request.
  using ServiceMaker = std::function<zarodido::UnsubscribeService()>;
  /// Opens a web page in the user's browser.
  using PageOpener = std::function<void(const std::string& url)>;

  UnsubscribeController(UnsubscribedSenderStore store, Defaults& defaults, ServiceMaker makeService = {},
                        PageOpener openPage = {}, QObject* parent = nullptr);
  ~UnsubscribeController() override;

  const UnsubscribedSenderStore& store() const { return store_; }
  const std::map<std::string, Phase>& phase() const { return phase_; }
  std::optional<Phase> phaseOf(const zarodido::Email& email) const;
  const std::optional<ComposeRequest>& draftToOpen() const { return draftToOpen_; }
  /// Hands over the published draft and clears it (each draft opens one window).
  std::optional<ComposeRequest> takeDraft();
  /// "Done" and "Dismiss": forgets the entry under the key.
  void removePhase(const std::string& key);

  /// The account key, U+001F and the sender key of the row's address.
  static std::string phaseKey(const zarodido::Email& email);
  /// Whether the sender is recorded as unsubscribed in the row's account.
  bool recorded(const zarodido::Email& email) const;

  /// The control's click: nothing for a row without a method or a recorded sender, else run.
  void request(const zarodido::Email& email, AppStore& model);
  /// Sets the entry to working and carries out the method (see the header comment); returns at
  /// once. The outcome lands in the entry: done (sender recorded, toast "Unsubscribed from "),
  /// browserOpened, draftOpened or failed with message()'s sentence.
  void run(const zarodido::Email& email, AppStore& model);
  /// The user says the page or the draft is done: records the sender; the entry becomes done
  /// (with a model) or is removed (without).
  void confirmFinishedOnPage(const zarodido::Email& email, AppStore* model);
  /// A compose window's message left (sent, its undo window over): when it is an unsubscribe
  /// draft this controller published (`request`, the request's id), the sender is unsubscribed as
  /// after "I sent it". Any other message changes nothing.
  void draftSent(const std::string& request, AppStore& model);
  /// Moves the sender's other inbox and snoozed rows to the box ("archive" or "trash"), through
  /// the engine when a real account's engine runs (no Undo), locally with Undo otherwise.
  void cleanUp(const zarodido::Email& email, const std::string& box, AppStore& model);
  /// The rows a clean-up would move: same account and sender, another id, in "inbox" or "snoozed".
  std::vector<zarodido::Email> others(const zarodido::Email& email, const AppStore& model) const;
  /// Gives a record kept in memory its file in the mail data folder, keeping what was recorded
  /// for the accounts (see UnsubscribedSenderStore::adoptFile); nothing when it has one.
  void adoptFile(const std::filesystem::path& file, const std::vector<std::string>& accounts);
  /// Moves the earlier per-installation list into the accounts (see UnsubscribedSenderStore).
  void migrateLegacy(const std::vector<std::string>& accounts);

  /// The sentence for a failed request.
  static std::string message(const std::exception_ptr& error);

  /// The app's one controller (set by the app's services; none in tests that build no app).
  static UnsubscribeController*& current();

Q_SIGNALS:
  /// store or phase changed.
  void changed();
  /// A mailto run published a draft (draftToOpen).
  void draftPublished();

private:
  void setPhase(const std::string& key, Phase phase);
  void record(const zarodido::Email& email);
  void apply(const zarodido::Email& email, AppStore* model, const std::string& key,
             const std::optional<zarodido::UnsubscribeOutcome>& outcome, const std::exception_ptr& error);

  UnsubscribedSenderStore store_;
  std::map<std::string, Phase> phase_;
  std::optional<ComposeRequest> draftToOpen_;
  /// The message of each unsubscribe draft published, by its request's id.
  std::map<std::string, zarodido::Email> drafts_;
  Defaults& defaults_;
  ServiceMaker makeService_;
  PageOpener openPage_;
};

} // namespace brisvane
