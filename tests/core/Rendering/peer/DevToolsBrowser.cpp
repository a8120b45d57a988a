#include "DevToolsBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace zarodido::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Guards every wait against a browser that hangs; a healthy one answers in well under a second.
constexpr auto answerDeadline = std::chrono::seconds(300);

// Where the browser's own services would go: a port the browser refuses to open (9, on its list of
// unsafe ports), so such a request fails before it leaves; were one sent, the proxy would see it.
constexpr const char* nowhere = "http://127.0.0.1:9/";

// Every switch of the browser that turns off traffic of its own: background networking, component
// and extension updates, sync, sign-in, the first-run experience, default apps, domain
// reliability, metrics and crash uploads, field trials and their seed, safe browsing and its
// updates, phishing detection, network time, optimization hints, translation, media routing,
// autofill queries, certificate transparency updates; and the addresses of its services pointed
// nowhere.
std::vector<std::string> quietSwitches() {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-component-extensions-with-background-pages",
          "--disable-extensions",
          "--disable-sync",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-default-apps",
          "--disable-domain-reliability",
          "--metrics-recording-only",
          "--disable-breakpad",
          "--disable-field-trial-config",
          "--no-pings",
          "--disable-client-side-phishing-detection",
          "--safebrowsing-disable-auto-update",
          "--disable-search-engine-choice-screen",
          "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,"
          "OptimizationHintsFetching,OptimizationGuideModelDownloading,Translate,MediaRouter,"
          "DialMediaRouteProvider,AutofillServerCommunication,"
          "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions",
          std::string("--component-updater=url-source=") + nowhere,
          std::string("--gaia-url=") + nowhere,
          std::string("--google-apis-url=") + nowhere,
          std::string("--google-base-url=") + nowhere,
          std::string("--lso-url=") + nowhere,
          std::string("--sync-url=") + nowhere,
          std::string("--variations-server-url=") + nowhere,
          std::string("--variations-insecure-server-url=") + nowhere};
}

// The managed policies that turn off the browser's own traffic (none of them changes what a page
// may load).
nlohmann::json quietPolicies() {
  return {{"BackgroundModeEnabled", false},
          {"BrowserSignin", 0},
          {"SyncDisabled", true},
          {"MetricsReportingEnabled", false},
          {"ComponentUpdatesEnabled", false},
          {"ChromeVariations", 2},
          {"SafeBrowsingProtectionLevel", 0},
          {"SafeBrowsingExtendedReportingEnabled", false},
          {"SafeBrowsingDeepScanningEnabled", false},
          {"PasswordManagerEnabled", false},
          {"PasswordLeakDetectionEnabled", false},
          {"AutofillAddressEnabled", false},
          {"AutofillCreditCardEnabled", false},
          {"SearchSuggestEnabled", false},
          {"DefaultSearchProviderEnabled", false},
          {"AlternateErrorPagesEnabled", false},
          {"TranslateEnabled", false},
          {"SpellcheckEnabled", false},
          {"SpellCheckServiceEnabled", false},
          {"UrlKeyedAnonymizedDataCollectionEnabled", false},
          {"PromotionalTabsEnabled", false},
          {"DnsOverHttpsMode", "off"},
          {"EnableMediaRouter", false},
          {"FeedbackSurveysEnabled", false},
          {"ShoppingListEnabled", false},
          {"MediaRecommendationsEnabled", false},
          {"WebRtcEventLogCollectionAllowed", false},
          {"BlockExternalExtensions", true},
          {"ExtensionInstallBlocklist", {"*"}},
          {"NetworkPredictionOptions", 2}};
}

// Whether a private mount namespace can be made here (as root, or through a user namespace).
bool canUnshare(bool mapRoot) {
  std::string command =
      std::string("unshare --mount ") + (mapRoot ? "--map-root-user " : "") + "true 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// The events this client acts on (handleEvent and the waits of open); the browser sends several
// others for every frame and request, which nothing reads.
constexpr std::string_view readEvents[] = {"Target.attachedToTarget", "Target.detachedFromTarget",
                                           "Network.requestWillBeSent", "Page.loadEventFired",
                                           "Emulation.virtualTimeBudgetExpired"};

// Whether text is an event that nothing reads: told by its first member, as the browser writes
// it. Anything else, answers included, is parsed.
bool isUnreadEvent(std::string_view text) {
  constexpr std::string_view head = "{\"method\":\"";
  if (!text.starts_with(head)) {
    return false;
  }
  const std::string_view rest = text.substr(head.size());
  const std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) {
    return false;
  }
  for (std::string_view read : readEvents) {
    if (rest.substr(0, quote) == read) {
      return false;
    }
  }
  return true;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

} // namespace

DevToolsBrowser::DevToolsBrowser(const std::string& proxyAuthority, Options options)
    : options_(options) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string scratch = (fs::temp_directory_path() / "zarodido-browser-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    throw std::runtime_error("browser: no scratch folder");
  }
  scratch_ = scratch;
  try {
    launch(proxyAuthority, fs::is_directory("/etc/chromium"));
  } catch (const std::exception&) {
    // No mount namespace to hand the policies over in: the switches alone.
    stop();
    launch(proxyAuthority, false);
  }
}

DevToolsBrowser::~DevToolsBrowser() {
  stop();
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

void DevToolsBrowser::launch(const std::string& proxyAuthority, bool withPolicies) {
  bool mapRoot = ::geteuid() != 0;
  if (withPolicies && !canUnshare(mapRoot)) {
    throw std::runtime_error("browser: no mount namespace");
  }
  fs::path profile = scratch_ / (withPolicies ? "profile" : "profile-plain");
  fs::create_directories(profile);

  std::vector<std::string> args;
  if (withPolicies) {
    fs::path etc = scratch_ / "etc-chromium";
    fs::create_directories(etc / "policies" / "managed");
    std::error_code ignored;
    fs::copy("/etc/chromium", etc, fs::copy_options::recursive | fs::copy_options::skip_existing,
             ignored);
    std::ofstream(etc / "policies" / "managed" / "zarodido-test.json") << quietPolicies().dump(2);
    args = {"/usr/bin/unshare", "--mount"};
    if (mapRoot) {
      args.push_back("--map-root-user");
    }
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "mount --bind \"$1\" /etc/chromium && shift && exec \"$@\"", "sh",
                             etc.string()});
  }
  args.push_back(program);
  for (std::string& flag : quietSwitches()) {
    args.push_back(std::move(flag));
  }
  args.push_back("--proxy-server=http://" + proxyAuthority);
  // Loopback goes through the proxy too, and no host name resolves but the proxy's address.
  args.push_back("--proxy-bypass-list=<-loopback>");
  args.push_back("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1");
  args.push_back("--user-data-dir=" + profile.string());
  args.push_back("--remote-debugging-pipe");
  if (!options_.isolateSites) {
    args.push_back("--disable-site-isolation-trials");
  }
  args.push_back("about:blank");

  // Without API keys the browser's Google services stay off.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("GOOGLE_API_KEY=") && !text.starts_with("GOOGLE_DEFAULT_CLIENT_")) {
      env.emplace_back(text);
    }
  }
  env.insert(env.end(), {"GOOGLE_API_KEY=no", "GOOGLE_DEFAULT_CLIENT_ID=no",
                         "GOOGLE_DEFAULT_CLIENT_SECRET=no"});

  int toBrowser[2];
  int fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    throw std::runtime_error("browser: no pipes");
  }
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    ::dup2(toBrowser[0], 3);
    ::dup2(fromBrowser[1], 4);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  ::close(devNull);
  toBrowser_ = toBrowser[1];
  fromBrowser_ = fromBrowser[0];
  if (pid_ < 0) {
    throw std::runtime_error("browser: fork failed");
  }
  call("Browser.getVersion");
  policiesApplied_ = withPolicies;
}

void DevToolsBrowser::stop() {
  if (pid_ > 0) {
    if (toBrowser_ >= 0) {
      try {
        send({{"id", nextID_++}, {"method", "Browser.close"}});
      } catch (const std::exception&) {
      }
    }
    // The browser ends on its own once told to close or once its pipe is gone; a kill is the last
    // resort for one that hangs.
    if (toBrowser_ >= 0) {
      ::close(toBrowser_);
      toBrowser_ = -1;
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::poll(nullptr, 0, 20);
    }
    pid_ = -1;
  }
  if (toBrowser_ >= 0) {
    ::close(toBrowser_);
    toBrowser_ = -1;
  }
  if (fromBrowser_ >= 0) {
    ::close(fromBrowser_);
    fromBrowser_ = -1;
  }
  buffer_.clear();
  read_ = scanned_ = 0;
  sessions_.clear();
}

void DevToolsBrowser::send(const nlohmann::json& message) {
  std::string bytes = message.dump();
  bytes.push_back('\0');
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t wrote = ::write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
    if (wrote <= 0) {
      throw std::runtime_error("browser: pipe closed");
    }
    sent += static_cast<std::size_t>(wrote);
  }
}

bool DevToolsBrowser::receive(nlohmann::json& message, Clock::time_point deadline) {
  while (true) {
    if (std::size_t end = buffer_.find('\0', scanned_); end != std::string::npos) {
      const std::string_view text = std::string_view(buffer_).substr(read_, end - read_);
      const bool unread = isUnreadEvent(text);
      if (!unread) {
        message = nlohmann::json::parse(text);
      }
      read_ = scanned_ = end + 1;
      if (read_ == buffer_.size()) {
        buffer_.clear();
        read_ = scanned_ = 0;
      }
      if (unread) {
        continue;
      }
      return true;
    }
    scanned_ = buffer_.size();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("browser: no answer in time");
    }
    pollfd fd{fromBrowser_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    // The messages read go before the buffer grows: one move per read, not one per message.
    if (read_ > 0) {
      buffer_.erase(0, read_);
      scanned_ -= read_;
      read_ = 0;
    }
    char chunk[65536];
    ssize_t got = ::read(fromBrowser_, chunk, sizeof chunk);
    if (got <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void DevToolsBrowser::handleEvent(const nlohmann::json& event) {
  const std::string& method = event["method"].get_ref<const std::string&>();
  const nlohmann::json& params = event["params"];
  std::string session = event.value("sessionId", "");
  if (method == "Target.attachedToTarget") {
    // A frame in another process or a worker of a page: it reports its requests too, and what it
    // starts in turn is attached the same way, before it runs.
    std::string child = params["sessionId"];
    sessions_.insert(child);
    if (options_.recordRequests) {
      send({{"id", nextID_++}, {"method", "Network.enable"}, {"sessionId", child}});
    }
    send({{"id", nextID_++},
          {"method", "Target.setAutoAttach"},
          {"params", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
          {"sessionId", child}});
    send({{"id", nextID_++}, {"method", "Runtime.runIfWaitingForDebugger"}, {"sessionId", child}});
  } else if (method == "Target.detachedFromTarget") {
    sessions_.erase(params.value("sessionId", ""));
  } else if (method == "Network.requestWillBeSent" && sessions_.contains(session)) {
    pageRequests_.push_back(PageRequest{params["request"]["url"], params.value("frameId", ""),
                                        params.value("loaderId", ""), params.value("type", "")});
  }
  pending_.push_back(event);
}

nlohmann::json DevToolsBrowser::call(const std::string& method, nlohmann::json params,
                                     const std::string& session) {
  int id = nextID_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) {
    message["sessionId"] = session;
  }
  send(message);
  auto deadline = Clock::now() + answerDeadline;
  nlohmann::json answer;
  while (receive(answer, deadline)) {
    if (answer.contains("method")) {
      handleEvent(answer);
      continue;
    }
    if (answer.value("id", 0) != id) {
      continue;
    }
    if (answer.contains("error")) {
      throw std::runtime_error("browser: " + method + ": " + answer["error"].dump());
    }
    return answer.value("result", nlohmann::json::object());
  }
  throw std::runtime_error("browser: ended while answering " + method);
}

void DevToolsBrowser::waitForEvent(const std::function<bool(const nlohmann::json&)>& wanted) {
  auto deadline = Clock::now() + answerDeadline;
  while (true) {
    for (const nlohmann::json& event : pending_) {
      if (wanted(event)) {
        pending_.clear();
        return;
      }
    }
    pending_.clear();
    nlohmann::json message;
    if (!receive(message, deadline)) {
      throw std::runtime_error("browser: ended while a page was loading");
    }
    if (message.contains("method")) {
      handleEvent(message);
    }
  }
}

std::string DevToolsBrowser::open(const std::string& url, int budgetMilliseconds) {
  std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
  std::string session =
      call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
  sessions_.insert(session);
  pageTargets_[session] = target;
  if (options_.recordRequests) {
    call("Network.enable", {}, session);
  }
  call("Page.enable", {}, session);
  call("Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
  navigate(session, url, budgetMilliseconds);
  return session;
}

void DevToolsBrowser::load(const std::string& session, const std::string& url,
                           int budgetMilliseconds) {
  call("Emulation.clearDeviceMetricsOverride", {}, session);
  call("Emulation.setEmulatedMedia", {{"features", nlohmann::json::array()}}, session);
  navigate(session, url, budgetMilliseconds);
}

void DevToolsBrowser::navigate(const std::string& session, const std::string& url,
                               int budgetMilliseconds) {
  pending_.clear();
  call("Page.navigate", {{"url", url}}, session);
  waitForEvent([&](const nlohmann::json& event) {
    return event["method"] == "Page.loadEventFired" && event.value("sessionId", "") == session;
  });
  settle(session, budgetMilliseconds);
}

void DevToolsBrowser::settle(const std::string& session, int budgetMilliseconds) {
  // The page's timers run in virtual time, paused while anything it asked for is loading.
  call("Emulation.setVirtualTimePolicy",
       {{"policy", "pauseIfNetworkFetchesPending"}, {"budget", budgetMilliseconds}}, session);
  waitForEvent([&](const nlohmann::json& event) {
    return event["method"] == "Emulation.virtualTimeBudgetExpired" &&
           event.value("sessionId", "") == session;
  });
  call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}}, session);
}

void DevToolsBrowser::close(const std::string& session) {
  if (auto target = pageTargets_.find(session); target != pageTargets_.end()) {
    call("Target.closeTarget", {{"targetId", target->second}});
    pageTargets_.erase(target);
  }
}

nlohmann::json DevToolsBrowser::evaluate(const std::string& session,
                                         const std::string& expression) {
  return evaluateIn(session, 0, expression);
}

int64_t DevToolsBrowser::isolatedWorld(const std::string& session) {
  call("Emulation.setScriptExecutionDisabled", {{"value", true}}, session);
  std::string frame = call("Page.getFrameTree", {}, session)["frameTree"]["frame"]["id"];
  return call("Page.createIsolatedWorld", {{"frameId", frame}, {"worldName", "measuring"}},
              session)["executionContextId"]
      .get<int64_t>();
}

nlohmann::json DevToolsBrowser::evaluateIn(const std::string& session, int64_t context,
                                           const std::string& expression) {
  nlohmann::json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
  if (context != 0) {
    params["contextId"] = context;
  }
  nlohmann::json result = call("Runtime.evaluate", params, session);
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("browser: script failed: " + result["exceptionDetails"].dump());
  }
  return result["result"].value("value", nlohmann::json());
}

} // namespace zarodido::testsupport
