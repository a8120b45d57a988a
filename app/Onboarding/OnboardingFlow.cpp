#include "Onboarding/OnboardingFlow.h"

#include "Auth/OAuthProviderTable.h"
#include "Bridge/AccountCheck.h"
#include "Catalog/CatalogStore.h"
#include "Catalog/CatalogTransport.h"
#include "Catalog/Providers.h"
#include "Catalog/SystemDNSResolver.h"
#include "Shell/EngineCall.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <QCoroTask>
#include <QFutureWatcher>

#include <algorithm>

namespace brisvane {
using zarodido::ProviderAuth;
using zarodido::ProviderDef;
using zarodido::ProviderDiscoveryResult;
using zarodido::Providers;
using zarodido::ServerSettings;
namespace text = zarodido::text;

namespace {

const std::string googleKey(zarodido::OAuthProviderTable::googleKey);
const std::string microsoftKey(zarodido::OAuthProviderTable::microsoftKey);

std::string trimmed(const std::string& value) { return text::trimmingWhiteSpaceAndLineBreaks(value); }

std::string securityLabel(zarodido::TransportSecurity security) {
  return security == zarodido::TransportSecurity::startTLS ? "STARTTLS" : "SSL/TLS";
}

QCoro::Task<> oauthTask(std::shared_ptr<OAuthSignIn> signIn, std::string key, std::string address,
                        std::function<void(OAuthSignInOutcome)> done) {
  auto signInOutcome = signIn->signIn(std::move(key), std::move(address));
  OAuthSignInOutcome outcome = co_await signInOutcome;
  done(std::move(outcome));
}

QCoro::Task<> connectTask(QPointer<AppStore> store, EngineBridge::ConnectedAccount account, std::string history,
                          std::function<void(std::optional<AddAccountFailure>)> done) {
  if (!store || !store->bridge()) {
    done(AddAccountFailure("Could not add the account."));
    co_return;
  }
  auto adding = addAccountChecked(store->bridge()->engine(), std::move(account), std::move(history),
                                  store->bridge()->credentialStore());
  const std::optional<AddAccountFailure> failure = co_await adding;
  done(failure);
}

} // namespace

std::optional<OnboardingFlow::Connector> OnboardingFlow::engineConnector(AppStore& store) {
  if (!store.bridge()) return std::nullopt;
  QPointer<AppStore> weak(&store);
  return Connector([weak](const ConnectedAccount& account, const std::string& history,
                          std::function<void(std::optional<AddAccountFailure>)> done) {
    EngineBridge::ConnectedAccount request{account.email,   account.key,      account.name,
                                           account.servers, account.password, account.oauth};
    connectTask(weak, std::move(request), history, std::move(done));
  });
}

std::optional<OnboardingFlow::OAuth> OnboardingFlow::oauthOver(std::shared_ptr<OAuthSignIn> signIn) {
  if (!signIn) return std::nullopt;
  OAuth oauth;
  oauth.isAvailable = [signIn](const std::string& key) { return signIn->isAvailable(key); };
  oauth.signIn = [signIn](const std::string& key, const std::string& address,
                          std::function<void(OAuthSignInOutcome)> done) {
    oauthTask(signIn, key, address, std::move(done));
  };
  return oauth;
}

OnboardingFlow::Discovery OnboardingFlow::systemDiscovery() {
  return [](const std::string& address) {
    const zarodido::ProviderDiscovery discovery(
        [] { return zarodido::CatalogStore::shared()->current(); },
        std::make_shared<zarodido::SystemDNSResolver>(5.0),
        std::make_shared<zarodido::URLSessionCatalogTransport>());
    return discovery.discover(address);
  };
}

OnboardingFlow::OnboardingFlow(Inputs inputs, MainClock& clock, Discovery discovery, QObject* parent)
    : QObject(parent), in_(std::move(inputs)), clock_(clock),
      discovery_(discovery ? std::move(discovery) : systemDiscovery()) {}

OnboardingFlow::~OnboardingFlow() { disappear(); }

// ---------------------------------------------------------------- derived values

std::optional<ProviderDiscoveryResult> OnboardingFlow::discovered() const {
  if (found && Providers::domainOf(email) == foundFor) return found;
  return std::nullopt;
}

std::optional<std::string> OnboardingFlow::autoKey() const {
  auto detected = Providers::detect(email);
  if (detected && *detected == Providers::customKey) {
    if (auto result = discovered(); result && result->providerKey) return result->providerKey;
  }
  return detected;
}

std::string OnboardingFlow::lookupDomain() const {
  if (!Providers::isValid(email)) return "";
  auto detected = Providers::detect(email);
  return detected && *detected == Providers::customKey ? Providers::domainOf(email) : "";
}

std::optional<std::string> OnboardingFlow::key() const { return pick ? pick : autoKey(); }

std::optional<ProviderDef> OnboardingFlow::detDef() const {
  auto k = key();
  if (!k || *k == Providers::customKey) return std::nullopt;
  return Providers::def(*k);
}

std::string OnboardingFlow::pwClean() const {
  std::string out;
  for (std::size_t i = 0; i < pw.size();) {
    const auto decoded = zarodido::text::decodeScalar(pw, i);
    if (!text::isWhiteSpaceOrLineBreak(decoded.scalar)) out.append(pw, i, decoded.length);
    i += decoded.length;
  }
  return out;
}

bool OnboardingFlow::pwOk() const {
  if (!provider) return false;
  auto d = Providers::def(*provider);
  if (!d) return false;
  if (d->pwLen < 1) return !pwClean().empty();
  return zarodido::passwordCount(*d, pw) == d->pwLen;
}

bool OnboardingFlow::canConnect() const {
  if (!provider || !Providers::def(*provider)) return false;
  if (!Providers::isValid(email) || !pwOk()) return false;
  if (*provider == "other") return !srv.imapHost.empty() && !srv.smtpHost.empty();
  return true;
}

bool OnboardingFlow::oauthPossible(const ProviderDef& def) const {
  if (in_.oauth) return in_.oauth->isAvailable && in_.oauth->isAvailable(def.key);
  return def.auth == ProviderAuth::oauth && !in_.connector;
}

bool OnboardingFlow::oauthMode() const {
  if (!provider || usePassword) return false;
  auto d = Providers::def(*provider);
  return d && oauthPossible(*d);
}

std::string OnboardingFlow::oauthName() const {
  if (provider) {
    if (auto d = Providers::def(*provider); d && d->key == googleKey) return "Google";
  }
  return "Microsoft";
}

int OnboardingFlow::stage(Step s) {
  switch (s) {
  case Step::welcome:
  case Step::device: return 0;
  case Step::email: return 1;
  case Step::signin:
  case Step::checking: return 2;
  case Step::done: return 3;
  }
  return 0;
}

std::string OnboardingFlow::caseName(Step s) {
  switch (s) {
  case Step::welcome: return "welcome";
  case Step::device: return "device";
  case Step::email: return "email";
  case Step::signin: return "signin";
  case Step::checking: return "checking";
  case Step::done: return "done";
  }
  return "";
}

// ---------------------------------------------------------------- the e-mail step

void OnboardingFlow::setEmail(const std::string& value) {
  if (email == value) return;
  email = value;
  restartLookup();
  emitChanged();
}

void OnboardingFlow::toggleTile(const std::string& tileKey) {
  if (pick == std::optional<std::string>(tileKey)) pick.reset();
  else pick = tileKey;
  emitChanged();
}

bool OnboardingFlow::emailReady() const {
  if (!Providers::isValid(email)) return false;
  auto k = key();
  return !k || !Providers::unsupportedReason(*k);
}

std::string OnboardingFlow::continueLabel() const {
  auto d = detDef();
  if (d && d->key != "other") return "Continue with " + d->name;
  return "Continue";
}

std::string OnboardingFlow::detectedMessage(const ProviderDef& def) const {
  std::string subject;
  if (pick) {
    subject = def.name + " selected.";
  } else {
    std::string name = def.name;
    auto detected = Providers::detect(email);
    auto result = discovered();
    if (detected && *detected == Providers::customKey && result && result->displayName) name = *result->displayName;
    subject = name + " account detected.";
  }
  if (oauthPossible(def))
    return subject + (def.key == googleKey ? " You will sign in with Google." : " You will sign in with Microsoft.");
  if (def.key == "other") return subject + " You will enter server settings next.";
  return subject + " Server settings are filled in for you.";
}

std::optional<OnboardingFlow::Note> OnboardingFlow::emailNote() const {
  auto k = key();
  if (k) {
    if (auto reason = Providers::unsupportedReason(*k))
      return Note{*reason, "onboarding.unsupported", *reason};
  }
  if (!(k && *k == Providers::customKey && !pick)) return std::nullopt;
  const std::string domain = Providers::domainOf(email);
  auto result = discovered();
  if (result && result->imap && result->smtp) {
    if (!result->verified) {
      std::string hosts = result->imap->host;
      if (result->smtp->host != result->imap->host) hosts += ", " + result->smtp->host;
      return Note{"Found server settings for " + domain + " (" + hosts +
                      "), but Brisvane couldn't confirm they belong to it. Check them on the next step.",
                  "onboarding.discovered.unverified", "Server settings found but not confirmed"};
    }
    return Note{"Found the server settings " +
                    (result->displayName ? "for " + *result->displayName : "published by " + domain) +
                    ". You can check them on the next step.",
                "onboarding.discovered", "Server settings found"};
  }
  return Note{"We will try standard settings for " + domain +
                  ". If your company uses Google Workspace or Microsoft 365, choose Gmail or Outlook below instead.",
              "", ""};
}

void OnboardingFlow::continueEmail() {
  if (!Providers::isValid(email)) return;
  auto k = key();
  if (k && Providers::unsupportedReason(*k)) return;
  if (!k) return;
  goSignin(*k == Providers::customKey ? "other" : *k);
}

void OnboardingFlow::restartLookup() {
  const std::string domain = lookupDomain();
  if (domain == lookupKey_) return;
  lookupKey_ = domain;
  ++lookupEpoch_;
  if (lookupTimer_) clock_.cancel(*lookupTimer_);
  lookupTimer_.reset();
  if (lookupStop_) lookupStop_->request_stop();
  lookupStop_.reset();
  lookupPending_ = false;
  if (domain.empty() || step != Step::email) return;
  lookupPending_ = true;
  const uint64_t epoch = lookupEpoch_;
  QPointer<OnboardingFlow> self(this);
  // A domain that stays unchanged for 0.4 s is looked up; typing on restarts the pause.
  lookupTimer_ = clock_.schedule(0.4, [self, epoch, domain] {
    if (!self || epoch != self->lookupEpoch_) return;
    self->lookupTimer_.reset();
    self->runLookup(epoch, domain);
  });
}

void OnboardingFlow::runLookup(uint64_t epoch, std::string domain) {
  auto stop = std::make_shared<std::stop_source>();
  lookupStop_ = stop;
  auto discovery = discovery_;
  QPointer<OnboardingFlow> self(this);
  auto* watcher = new QFutureWatcher<std::optional<ProviderDiscoveryResult>>(this);
  QObject::connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher, epoch, domain] {
    watcher->deleteLater();
    if (!self) return;
    ++self->lookupsFinished_;
    if (epoch != self->lookupEpoch_) return;
    self->lookupPending_ = false;
    self->lookupStop_.reset();
    self->found = watcher->result();
    self->foundFor = domain;
    self->emitChanged();
  });
  watcher->setFuture(QtConcurrent::run(&enginePool(), [discovery, domain, stop]() -> std::optional<ProviderDiscoveryResult> {
    zarodido::StopTokenScope scope(stop->get_token());
    try {
      return discovery("x@" + domain);
    } catch (...) {
      return std::nullopt;
    }
  }));
}

// ---------------------------------------------------------------- moves

void OnboardingFlow::setStep(Step next) {
  const bool differs = next != step;
  step = next;
  if (next != Step::email) {
    if (lookupTimer_) clock_.cancel(*lookupTimer_);
    lookupTimer_.reset();
    if (lookupStop_) lookupStop_->request_stop();
    lookupStop_.reset();
    lookupPending_ = false;
    lookupKey_.clear();
    ++lookupEpoch_;
  } else {
    restartLookup();
  }
  if (differs) Q_EMIT stepChanged();
  emitChanged();
}

void OnboardingFlow::cancelTask() {
  if (!checkLive_) return;
  checkLive_ = false;
  ++checkEpoch_;
  if (checkTimer_) clock_.cancel(*checkTimer_);
  checkTimer_.reset();
}

void OnboardingFlow::applyStart() {
  cancelTask();
  if (in_.startStep == "email") setStep(Step::email);
  else if (in_.startStep == "welcome") setStep(Step::welcome);
}

void OnboardingFlow::toEmail() {
  cancelTask();
  const Step s = step;
  failed = false;
  auto a = autoKey();
  std::optional<std::string> k = a && *a == Providers::customKey ? std::optional<std::string>("other") : a;
  if (s == Step::signin && provider != k) pick = provider;
  setStep(Step::email);
}

void OnboardingFlow::toDevice() { setStep(Step::device); }
void OnboardingFlow::backToWelcome() { setStep(Step::welcome); }

void OnboardingFlow::goSignin(const std::string& providerKey, const std::optional<std::string>& address) {
  const std::string a = address.value_or(email);
  email = a;
  provider = providerKey;
  pw.clear();
  showPw = false;
  failed = false;
  usePassword = false;
  srv = serversFor(providerKey, a);
  showServers = providerKey == "other";
  setStep(Step::signin);
}

ServerSettings OnboardingFlow::serversFor(const std::string& providerKey, const std::string& address) const {
  auto d = Providers::def(providerKey, address);
  if (!d) return ServerSettings{};
  ServerSettings s;
  auto triple = [](const std::vector<std::string>& entry, std::string& host, std::string& port, std::string& sec) {
    if (entry.size() > 0) host = entry[0];
    if (entry.size() > 1) port = entry[1];
    if (entry.size() > 2) sec = entry[2];
  };
  triple(d->imap, s.imapHost, s.imapPort, s.imapSec);
  triple(d->smtp, s.smtpHost, s.smtpPort, s.smtpSec);
  const std::string plain = text::trimmingWhiteSpaceAndLineBreaks(address);
  s.user = Providers::username(providerKey, address);
  if (s.user == plain) s.user.clear();
  const std::string domain = Providers::domainOf(address);
  if (providerKey == "other" && !domain.empty()) {
    auto result = discovered();
    if (result && Providers::domainOf(address) != foundFor) result.reset();
    if (result && result->imap && result->smtp) {
      s.imapHost = result->imap->host;
      s.imapPort = std::to_string(result->imap->port);
      s.imapSec = securityLabel(result->imap->security);
      s.smtpHost = result->smtp->host;
      s.smtpPort = std::to_string(result->smtp->port);
      s.smtpSec = securityLabel(result->smtp->security);
      std::optional<std::string> templ = result->usernameTemplate ? result->usernameTemplate : result->username;
      if (templ) {
        const std::string expanded = zarodido::ProviderDiscovery::expand(*templ, address);
        if (expanded != plain) s.user = expanded;
      }
    } else {
      s.imapHost = "imap." + domain;
      s.smtpHost = "smtp." + domain;
    }
  }
  return s;
}

std::vector<std::string> OnboardingFlow::unverifiedHosts() const {
  std::vector<std::string> hosts;
  if (provider != std::optional<std::string>("other")) return hosts;
  auto result = discovered();
  if (!result || result->verified) return hosts;
  auto consider = [&](const std::optional<zarodido::ServerEndpoint>& endpoint, const std::string& typed) {
    if (!endpoint || !text::equalsIgnoringCase(trimmed(typed), endpoint->host)) return;
    for (const auto& h : hosts) {
      if (text::equalsIgnoringCase(h, endpoint->host)) return;
    }
    hosts.push_back(endpoint->host);
  };
  consider(result->imap, srv.imapHost);
  consider(result->smtp, srv.smtpHost);
  return hosts;
}

OnboardingFlow::ConnectedAccount OnboardingFlow::makeConnectedAccount() {
  ConnectedAccount account;
  account.email = email;
  account.key = provider.value_or("other");
  // No name typed leaves the account without one: it then shows and sends as its address, never
  // as the provider's label ("Other (IMAP)" for every such account alike).
  account.name = name;
  AccountEdits edits;
  // The account name is the account's label ("Personal, Work"), not the person's: the setup asks
  // for no name for messages, so none goes before the address on sent mail until the user gives
  // one in the account's settings.
  edits.name = "";
  edits.email = email;
  edits.imapHost = srv.imapHost;
  edits.imapPort = srv.imapPort;
  edits.imapSec = srv.imapSec;
  edits.smtpHost = srv.smtpHost;
  edits.smtpPort = srv.smtpPort;
  edits.smtpSec = srv.smtpSec;
  edits.user = trimmed(srv.user);
  if (edits.user.empty()) edits.user = email;
  account.servers = edits;
  account.password = pwClean();
  return account;
}

void OnboardingFlow::connect() {
  if (!oauthMode()) {
    const auto hosts = unverifiedHosts();
    if (!hosts.empty() && !(confirmUnverified && confirmUnverified(hosts, Providers::domainOf(email)))) return;
  }
  cancelTask();
  checkIdx = 0;
  failed = false;
  failDetail.reset();
  failTitle.reset();
  checkLive_ = true;
  const uint64_t epoch = ++checkEpoch_;
  if (!in_.connector) {
    setStep(Step::checking);
    pause(epoch, 0.9, [this, epoch] {
      checkIdx = 1;
      emitChanged();
      pause(epoch, 1.0, [this, epoch] {
        checkIdx = 2;
        emitChanged();
        pause(epoch, 0.9, [this, epoch] {
          checkIdx = 3;
          emitChanged();
          pause(epoch, 0.5, [this] {
            checkLive_ = false;
            finishConnect();
          });
        });
      });
    });
    return;
  }
  const std::string typed = text::lowercased(email);
  for (const auto& a : accounts) {
    if (text::lowercased(a.email) == typed) {
      checkLive_ = false;
      setStep(Step::done);
      return;
    }
  }
  setStep(Step::checking);
  runCheck(epoch, makeConnectedAccount());
}

void OnboardingFlow::pause(uint64_t epoch, double seconds, std::function<void()> then) {
  QPointer<OnboardingFlow> self(this);
  checkTimer_ = clock_.schedule(seconds, [self, epoch, then = std::move(then)] {
    if (!self || !self->live(epoch)) return;
    self->checkTimer_.reset();
    then();
  });
}

void OnboardingFlow::runCheck(uint64_t epoch, ConnectedAccount account) {
  QPointer<OnboardingFlow> self(this);
  if (oauthMode() && in_.oauth && in_.oauth->signIn) {
    const std::string providerName = oauthName();
    in_.oauth->signIn(provider.value_or(""), account.email,
                      [self, epoch, account, providerName](OAuthSignInOutcome outcome) mutable {
                        if (!self) return;
                        if (auto* failure = std::get_if<OAuthSignInFailure>(&outcome)) {
                          if (!self->live(epoch)) return;
                          self->failTitle = failure->title(providerName);
                          self->failDetail = failure->message(providerName, account.email);
                          self->failed = true;
                          self->checkLive_ = false;
                          self->emitChanged();
                          return;
                        }
                        account.oauth = std::get<OAuthSignInResult>(outcome).tokens;
                        if (!self->live(epoch)) return;
                        self->checkIdx = 1;
                        self->emitChanged();
                        const std::string history = self->history;
                        (*self->in_.connector)(account, history, [self, epoch, account](std::optional<AddAccountFailure> reply) {
                          if (self) self->afterConnector(epoch, account, std::move(reply));
                        });
                      });
    return;
  }
  pause(epoch, 0.3, [this, epoch, account] {
    checkIdx = 1;
    emitChanged();
    QPointer<OnboardingFlow> guard(this);
    (*in_.connector)(account, history, [guard, epoch, account](std::optional<AddAccountFailure> reply) {
      if (guard) guard->afterConnector(epoch, account, std::move(reply));
    });
  });
}

void OnboardingFlow::afterConnector(uint64_t epoch, ConnectedAccount account, std::optional<AddAccountFailure> reply) {
  if (reply) {
    if (!live(epoch)) return;
    failDetail = reply->sentence;
    // "Signing in" fails, or the outgoing server's line when the incoming one took the sign-in;
    // the title then names the outgoing server, so a stall there never reads as the incoming
    // server being out of reach.
    if (reply->atOutgoingServer) {
      checkIdx = 2;
      const std::string host = srv.smtpHost.empty() ? std::string() : " " + srv.smtpHost;
      failTitle = reply->outgoingAnswered ? "Couldn\u2019t sign in to the outgoing server" + host
                                          : "Couldn\u2019t reach the outgoing server" + host;
    }
    failed = true;
    checkLive_ = false;
    emitChanged();
    return;
  }
  // The account exists in the engine now: it joins the list even when the check was cancelled.
  const std::string address = text::lowercased(account.email);
  const bool known = std::any_of(accounts.begin(), accounts.end(),
                                 [&](const ConnectedAccount& a) { return text::lowercased(a.email) == address; });
  if (!known) accounts.push_back(account);
  if (!live(epoch)) {
    emitChanged();
    return;
  }
  checkIdx = 3;
  emitChanged();
  pause(epoch, 0.4, [this] {
    checkLive_ = false;
    setStep(Step::done);
  });
}

void OnboardingFlow::finishConnect() {
  accounts.push_back(makeConnectedAccount());
  setStep(Step::done);
}

void OnboardingFlow::cancelCheck() {
  cancelTask();
  failed = false;
  setStep(Step::signin);
}

void OnboardingFlow::editDetails() {
  failed = false;
  setStep(Step::signin);
}

void OnboardingFlow::commitName() {
  const std::string value = trimmed(name);
  if (!value.empty() && !accounts.empty()) accounts.back().name = value;
}

void OnboardingFlow::addAnother() {
  commitName();
  email.clear();
  pw.clear();
  name.clear();
  provider.reset();
  pick.reset();
  setStep(Step::email);
}

void OnboardingFlow::finish() {
  commitName();
  const auto connected = accounts;
  if (in_.onFinish) in_.onFinish(connected);
  if (in_.mode == Mode::fullPage && in_.onDone) in_.onDone();
}

void OnboardingFlow::disappear() {
  cancelTask();
  if (lookupTimer_) clock_.cancel(*lookupTimer_);
  lookupTimer_.reset();
  if (lookupStop_) lookupStop_->request_stop();
  lookupStop_.reset();
  lookupPending_ = false;
  lookupKey_.clear();
  ++lookupEpoch_;
}

// ---------------------------------------------------------------- sign-in step

void OnboardingFlow::setUsePassword(bool on) {
  usePassword = on;
  emitChanged();
}
void OnboardingFlow::setHistory(const std::string& label) {
  history = label;
  emitChanged();
}
void OnboardingFlow::setPassword(const std::string& value) {
  pw = value;
  emitChanged();
}
void OnboardingFlow::setName(const std::string& value) {
  name = value;
  emitChanged();
}
void OnboardingFlow::setShowPw(bool on) {
  showPw = on;
  emitChanged();
}
void OnboardingFlow::setShowServers(bool on) {
  showServers = on;
  emitChanged();
}
void OnboardingFlow::setServer(const ServerSettings& settings) {
  srv = settings;
  emitChanged();
}

std::string OnboardingFlow::portFilter(const std::string& typed) {
  std::string out;
  for (char c : typed) {
    if (c >= '0' && c <= '9' && out.size() < 5) out += c;
  }
  return out;
}

std::string OnboardingFlow::serverSummary() const {
  if (provider == std::optional<std::string>("other") && srv.imapHost.empty())
    return "Enter your incoming and outgoing servers";
  return srv.imapHost + " and " + srv.smtpHost;
}

std::string OnboardingFlow::pwHint(const ProviderDef& def) const {
  if (def.pwLen <= 0 || pwClean().empty()) return "";
  if (pwOk()) return "Looks right";
  return std::to_string(zarodido::passwordCount(def, pw)) + " of " + std::to_string(def.pwLen) + " characters";
}

bool OnboardingFlow::pwInvalid(const ProviderDef& def) const {
  return def.pwLen > 0 && zarodido::passwordCount(def, pw) > def.pwLen;
}

std::string OnboardingFlow::signinSub(const ProviderDef& def) const {
  if (oauthMode()) {
    if (def.key == googleKey) return "Sign in with Google in your browser. We never see your Google password.";
    return std::string(microsoftMailBrand) + ", Hotmail, Live and Microsoft 365 sign in with Microsoft.";
  }
  switch (def.auth) {
  case ProviderAuth::oauth: return "Enter your Microsoft account password and check the server settings.";
  case ProviderAuth::app: return def.name + " needs an app password, not your " + def.pwName + ".";
  case ProviderAuth::password: return "Enter your account details and mail server settings.";
  }
  return "";
}

std::string OnboardingFlow::historyHelp(const std::string& label) {
  if (label == "Everything") return "Large mailboxes can take a while. You can start reading right away.";
  return "Older mail stays on the server and shows up when you search.";
}

std::string OnboardingFlow::historyPhrase(const std::string& label) {
  if (label == "Everything") return "all your mail";
  if (label == "1 year") return "the last year";
  return "the last " + label;
}

// ---------------------------------------------------------------- checking

std::vector<std::string> OnboardingFlow::checkLabels() const {
  if (oauthMode()) return {"Waiting for " + oauthName() + " sign in", "Confirming access", "Checking mail access"};
  return {"Reaching " + (srv.imapHost.empty() ? std::string("mail server") : srv.imapHost), "Signing in",
          "Checking " + (srv.smtpHost.empty() ? std::string("outgoing server") : srv.smtpHost)};
}

OnboardingFlow::LineState OnboardingFlow::lineState(int index) const {
  if (failed && index == checkIdx) return LineState::failed;
  if (index < checkIdx) return LineState::done;
  if (!failed && index == checkIdx) return LineState::running;
  return LineState::pending;
}

std::string OnboardingFlow::errTitle() const {
  if (failTitle) return *failTitle;
  if (oauthMode()) return oauthName() + " didn\u2019t allow access";
  std::optional<ProviderDef> d = provider ? Providers::def(*provider) : std::nullopt;
  if (failDetail && *failDetail != "The server did not accept that password.")
    return "Couldn\u2019t sign in to " + (d ? d->name : std::string("the server"));
  return (d ? d->name : std::string("The server")) + " didn\u2019t accept that password";
}

void OnboardingFlow::openHelp(const std::string& providerKey) {
  if (auto url = Providers::helpURL(providerKey); url && openURL) openURL(*url);
}

} // namespace brisvane
