#pragma once

// The whole state of one account setup run and every rule over it: the steps and the moves between
// them, the values derived from what the user typed (the detected provider, the discovered servers
// of the address's domain, the password checks, whether browser sign-in is offered), the start of
// a run, the way back to the address, entering the sign-in step, the servers a provider uses, the
// hosts that discovery proposed but could not vouch for, the account record handed on, the
// connection check (browser sign-in, then the app's connector), the check lines and their failure
// title, naming the account and starting over for another one.
//
// The screens (OnboardingView and its steps) only draw this state and call its actions; tests drive
// it directly. Every pause runs on the app's MainClock; the only work off the main thread is the
// server look-up and what the connector and the browser sign-in do. A check is one "task" at a
// time: starting another, cancelling, going back or leaving cancels the running one, and a
// cancelled task writes nothing to the check state afterwards (an account the connector already
// added still joins `accounts`). Main thread only.

#include "Bridge/AddAccountFailure.h"
#include "Bridge/OAuthSignIn.h"
#include "Catalog/ProviderDiscovery.h"
#include "Contracts/ProviderDef.h"
#include "Contracts/ServerSettings.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brisvane {

class DeviceSyncPort;

class OnboardingFlow final : public QObject {
  Q_OBJECT
public:
  enum class Step { welcome, device, email, signin, checking, done };
  enum class Mode { fullPage, dialog };
  enum class Field { none, email, password, name, doneName };
  using ConnectedAccount = AppStore::ConnectedAccount;
  /// Adds the account (history: "30 days", "1 year" or "Everything") and answers on the main
  /// thread: none when added, else the sentence to show and whether the outgoing server's check
  /// failed.
  using Connector = std::function<void(const ConnectedAccount&, const std::string& history,
                                       std::function<void(std::optional<AddAccountFailure>)> done)>;
  /// The app's connector: adds the account through the store's engine bridge; none without one.
  static std::optional<Connector> engineConnector(AppStore& store);

  /// The browser sign-in as the flow uses it: whether a provider key has a client configuration,
  /// and one sign-in answering on the main thread.
  struct OAuth {
    std::function<bool(const std::string& providerKey)> isAvailable;
    std::function<void(const std::string& providerKey, const std::string& expectedEmail,
                       std::function<void(OAuthSignInOutcome)> done)>
        signIn;
  };
  /// The browser sign-in over the app's OAuthSignIn (none for a null pointer).
  static std::optional<OAuth> oauthOver(std::shared_ptr<OAuthSignIn> signIn);

  /// Looks an address's servers up (off the main thread; may block for the queries' time-outs).
  /// The stop token fires when the look-up is no longer wanted.
  using Discovery = std::function<std::optional<zarodido::ProviderDiscoveryResult>(const std::string& email)>;
  /// The real look-up: the catalog in force, the system resolver with 5 s per query, HTTPS.
  static Discovery systemDiscovery();

  struct Inputs {
    std::string startStep = "welcome";
    std::function<void()> onDone;
    std::function<void()> onAddAccount;
    Mode mode = Mode::fullPage;
    std::function<void(const std::vector<ConnectedAccount>&)> onFinish;
    std::optional<Connector> connector;
    std::optional<OAuth> oauth;
    DeviceSyncPort* deviceSync = nullptr;
  };

  /// `clock` times the pauses; `discovery` defaults to systemDiscovery().
  OnboardingFlow(Inputs inputs, MainClock& clock, Discovery discovery = {}, QObject* parent = nullptr);
  ~OnboardingFlow() override;

  // ---- inputs ----
  const Inputs& inputs() const { return in_; }
  Mode mode() const { return in_.mode; }
  /// The host's start step changed (the next applyStart uses it).
  void setStartStep(const std::string& startStep) { in_.startStep = startStep; }
  /// Asks before a password goes to servers nothing vouches for: the hosts and the domain; true
  /// only for "Continue". The view installs its alert; without one the answer is false.
  std::function<bool(const std::vector<std::string>& hosts, const std::string& domain)> confirmUnverified;
  /// Opens a web page in the user's browser (help pages); absent: nothing opens.
  std::function<void(const std::string& url)> openURL;

  // ---- state (written through the setters and actions below) ----
  Step step = Step::welcome;
  bool showHelp = false;
  std::optional<std::string> pick;
  std::string email;
  std::optional<std::string> provider;
  std::string pw;
  bool showPw = false;
  std::string name;
  zarodido::ServerSettings srv;
  bool showServers = false;
  int checkIdx = 0;
  bool failed = false;
  std::optional<std::string> failDetail;
  std::optional<std::string> failTitle;
  bool usePassword = false;
  std::string history = "1 year";
  std::vector<ConnectedAccount> accounts;
  std::optional<zarodido::ProviderDiscoveryResult> found;
  std::string foundFor;
  Field focus = Field::none;

  // ---- derived values ----
  std::optional<zarodido::ProviderDiscoveryResult> discovered() const;
  std::optional<std::string> autoKey() const;
  std::string lookupDomain() const;
  /// pick when set, else autoKey.
  std::optional<std::string> key() const;
  std::optional<zarodido::ProviderDef> detDef() const;
  std::string pwClean() const;
  bool pwOk() const;
  bool canConnect() const;
  bool oauthMode() const;
  /// Whether browser sign-in is possible for a definition (oauthMode without the password switch).
  bool oauthPossible(const zarodido::ProviderDef& def) const;
  std::string oauthName() const;
  static int stage(Step step);
  static std::string caseName(Step step);

  // ---- the e-mail step ----
  void setEmail(const std::string& text);
  /// A tile: picks its key, or returns to the detection when it is already picked.
  void toggleTile(const std::string& key);
  bool emailReady() const;
  std::string continueLabel() const;
  std::string detectedMessage(const zarodido::ProviderDef& def) const;
  /// The note under the banner and its identifier ("" when it has none); none when no note.
  struct Note {
    std::string text;
    std::string axID;
    std::string axLabel;
  };
  std::optional<Note> emailNote() const;
  void continueEmail();
  /// True while a look-up for the current domain is pending or running.
  bool lookingUp() const { return lookupPending_; }
  /// How many look-ups have finished (tests wait on it).
  int lookupsFinished() const { return lookupsFinished_; }

  // ---- moves ----
  void applyStart();
  void toEmail();
  void toDevice();
  void backToWelcome();
  void goSignin(const std::string& key, const std::optional<std::string>& address = std::nullopt);
  zarodido::ServerSettings serversFor(const std::string& key, const std::string& address) const;
  std::vector<std::string> unverifiedHosts() const;
  ConnectedAccount makeConnectedAccount();
  void connect();
  void finishConnect();
  /// "Cancel" while checking: back to the sign-in step, the running check cancelled.
  void cancelCheck();
  void editDetails();
  void commitName();
  void addAnother();
  /// The done step's main button: commitName, onFinish, then onDone on the page.
  void finish();
  /// The page or dialog went away: cancels the running check and look-up.
  void disappear();

  // ---- sign-in step setters ----
  void setUsePassword(bool on);
  void setHistory(const std::string& label);
  void setPassword(const std::string& text);
  void setName(const std::string& text);
  void setShowPw(bool on);
  void setShowServers(bool on);
  void setServer(const zarodido::ServerSettings& settings);
  /// Digits only, at most five, ASCII (the port fields' filter).
  static std::string portFilter(const std::string& typed);
  std::string serverSummary() const;
  std::string pwHint(const zarodido::ProviderDef& def) const;
  bool pwInvalid(const zarodido::ProviderDef& def) const;
  std::string signinSub(const zarodido::ProviderDef& def) const;
  static std::string historyHelp(const std::string& label);
  static std::string historyPhrase(const std::string& label);

  // ---- checking ----
  std::vector<std::string> checkLabels() const;
  enum class LineState { done, running, failed, pending };
  LineState lineState(int index) const;
  std::string errTitle() const;
  bool checkRunning() const { return checkLive_; }

  /// Opens the provider's help page (nothing when it has none).
  void openHelp(const std::string& providerKey);

  /// The brand of Microsoft's consumer mail service, as the texts name it.
  static constexpr const char* microsoftMailBrand = "Outlook.com";

Q_SIGNALS:
  /// Any state changed; the screens redraw.
  void changed();
  /// The step changed (the screens swap their content).
  void stepChanged();

private:
  void emitChanged() { Q_EMIT changed(); }
  void setStep(Step next);
  void cancelTask();
  void restartLookup();
  void runLookup(uint64_t epoch, std::string domain);
  void runCheck(uint64_t epoch, ConnectedAccount account);
  void afterConnector(uint64_t epoch, ConnectedAccount account, std::optional<AddAccountFailure> reply);
  bool live(uint64_t epoch) const { return checkLive_ && epoch == checkEpoch_; }
  void pause(uint64_t epoch, double seconds, std::function<void()> then);

  Inputs in_;
  MainClock& clock_;
  Discovery discovery_;
  uint64_t checkEpoch_ = 0;
  bool checkLive_ = false;
  std::optional<MainClock::TimerID> checkTimer_;
  uint64_t lookupEpoch_ = 0;
  std::string lookupKey_;
  bool lookupPending_ = false;
  int lookupsFinished_ = 0;
  std::optional<MainClock::TimerID> lookupTimer_;
  std::shared_ptr<std::stop_source> lookupStop_;
};

} // namespace brisvane
