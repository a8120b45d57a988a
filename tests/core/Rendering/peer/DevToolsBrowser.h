#pragma once

// Headless Chromium driven over its DevTools protocol through the debugging pipe (file descriptors
// 3 and 4 of the browser), for the browser tests of the display pipeline. The browser gets a fresh
// profile, sends every request through the given proxy (loopback included) while no host name
// resolves, and has its own background traffic turned off with every switch, environment setting
// and managed policy it has for it. The policies live in a file the browser reads from
// /etc/chromium/policies; the test puts them there only inside a private mount namespace of the
// browser (unshare), so nothing of the machine changes. Where no such namespace can be made the
// browser runs with the switches alone, and policiesApplied() says so.
//
// The client is synchronous: call() waits for the answer while it records every event. Requests
// that a page of the test makes are the Network.requestWillBeSent events of the page and of every
// frame and worker attached to it (unless the test records none, see Options). Each wait is
// guarded by a generous deadline, so a browser that hangs fails the test instead of stalling it;
// nothing waits for a fixed time.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zarodido::testsupport {

class DevToolsBrowser {
public:
  /// The browser program (not the Debian wrapper script, which would set Google API keys and load
  /// extensions).
  static constexpr const char* program = "/usr/lib/chromium/chromium";

  /// What a test needs of the browser besides its pages' drawing and script.
  struct Options {
    /// Every request of the pages is recorded (pageRequests). Off, the pages report none: each
    /// report names the document's address, which for a long data: document costs the browser
    /// and this client far more than the page's own work.
    bool recordRequests = true;
    /// Each site keeps to renderer processes of its own, as the browser has it by default. Off,
    /// documents of different sites may share a renderer, which spares a new process for nearly
    /// every document loaded; for tests of what a page draws, not of what it may reach.
    bool isolateSites = true;
  };

  /// Starts the browser with proxyAuthority ("127.0.0.1:port") as its proxy for every request.
  /// Throws std::runtime_error when it cannot start or does not answer.
  explicit DevToolsBrowser(const std::string& proxyAuthority)
      : DevToolsBrowser(proxyAuthority, Options{}) {}
  DevToolsBrowser(const std::string& proxyAuthority, Options options);
  ~DevToolsBrowser();
  DevToolsBrowser(const DevToolsBrowser&) = delete;
  DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

  /// The browser's managed policies against its own traffic were applied.
  bool policiesApplied() const { return policiesApplied_; }

  /// Sends a command (to the browser, or to a session) and returns its result; throws on an error
  /// answer or when the browser does not answer in time.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& session = "");

  /// Opens url in a new page whose every frame and worker reports its network requests, waits
  /// for it to load, lets it run for budgetMilliseconds more of virtual time (timers, refreshes
  /// and delayed scripts get their chance), and returns the page's session. Time then runs
  /// normally.
  std::string open(const std::string& url, int budgetMilliseconds);

  /// Loads url in the open page of session as open loads it in a new page, from the state a new
  /// page has (the device metrics and emulated media set on it before are cleared): a new
  /// document, whose requests are recorded as before. A new page costs the browser far more.
  void load(const std::string& session, const std::string& url, int budgetMilliseconds);

  /// Evaluates expression in the page of session (awaiting a promise) and returns its value.
  nlohmann::json evaluate(const std::string& session, const std::string& expression);

  /// Turns the page's own script off (the document's scripts and handlers no longer run) and
  /// makes a script world of the test's own in its main frame, where the app's measuring runs as
  /// it does in the app's view; returns the world's execution context. A new document needs a
  /// new world.
  int64_t isolatedWorld(const std::string& session);
  /// Evaluates expression in the script world of context (as evaluate does; 0: the page's own).
  nlohmann::json evaluateIn(const std::string& session, int64_t context,
                            const std::string& expression);
  /// Lets the page of session run budgetMilliseconds of virtual time, paused while anything it
  /// asked for is loading (pictures it was just given decode), then normal time again.
  void settle(const std::string& session, int budgetMilliseconds);

  /// Closes the page of session (its requests stay recorded).
  void close(const std::string& session);

  /// A request that a page of the test made, as DevTools reported it.
  struct PageRequest {
    std::string url;
    std::string frameId;
    std::string loaderId;
    std::string type;
  };
  /// Every request the pages made so far, in order (none when the requests are not recorded).
  const std::vector<PageRequest>& pageRequests() const { return pageRequests_; }

private:
  void launch(const std::string& proxyAuthority, bool withPolicies);
  void send(const nlohmann::json& message);
  /// Reads one message (events that nothing reads are skipped unparsed); false at end of stream.
  bool receive(nlohmann::json& message, std::chrono::steady_clock::time_point deadline);
  void handleEvent(const nlohmann::json& event);
  void waitForEvent(const std::function<bool(const nlohmann::json&)>& wanted);
  void navigate(const std::string& session, const std::string& url, int budgetMilliseconds);
  void stop();

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string buffer_;
  /// Where the first unread message of buffer_ starts, and how far it was searched for its end.
  std::size_t read_ = 0;
  std::size_t scanned_ = 0;
  int nextID_ = 1;
  std::vector<nlohmann::json> pending_;
  std::set<std::string> sessions_;
  std::map<std::string, std::string> pageTargets_;
  std::vector<PageRequest> pageRequests_;
  Options options_;
  std::filesystem::path scratch_;
  bool policiesApplied_ = false;
};

/// For tests of what pages draw, whose pages reach nothing (their proxy is idle): no request is
/// recorded, and sites share renderers.
inline constexpr DevToolsBrowser::Options drawingOnly{.recordRequests = false,
                                                      .isolateSites = false};

} // namespace zarodido::testsupport
