#pragma once

// The loopback redirect listener of an interactive OAuth sign-in: a one-shot HTTP listener on
// 127.0.0.1 (never another address) at a port the system picks. It reads one request head from
// each connection, checks method, host, path and state, answers with a small fixed HTML page, and
// records the first meaningful result: a code, a refused sign-in, a redirect without code, the
// time-out, cancellation or the listener failing. Requests that do not finish the sign-in (a
// wrong path, a wrong host, a state mismatch, a browser's icon request) get their page and leave
// the wait alone. Nothing it receives is ever logged.

#include "Contracts/MailError.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zarodido {

class Resumption;
class TimerThread;
struct OAuthLoopbackPage;

/// The authorization code taken from the redirect. A secret until exchanged: never printed.
struct OAuthRedirectResult {
  std::string code;

  friend bool operator==(const OAuthRedirectResult&, const OAuthRedirectResult&) = default;
};

/// GoogleTest printer that hides the code.
void PrintTo(const OAuthRedirectResult& result, std::ostream* out);

/// One receiver serves one sign-in; it is shared (make()) because its listener thread and timers
/// hold it weakly and fall silent once it is gone. Thread-safe: start, redirectURI, awaitRedirect
/// and cancel may be called from any thread.
class OAuthLoopbackReceiver : public std::enable_shared_from_this<OAuthLoopbackReceiver> {
public:
  /// Bytes asked of a connection per read.
  static constexpr std::size_t readChunkBytes = 2048;
  /// A request head that reaches this size without its blank line is refused.
  static constexpr std::size_t maxHeadBytes = 8192;
  /// Each connection is closed at the latest this long after it was accepted.
  static constexpr double connectionLifetime = 5.0;

  /// `path` gets a leading "/" when it has none. `timeout` counts from the moment the listener is
  /// ready; a negative or NaN time-out counts as 0, and one past 10^9 s as 10^9 s. `timers`
  /// runs the time-out and the per-connection limit on its clock (the shared timer thread on the
  /// system clock when null).
  static std::shared_ptr<OAuthLoopbackReceiver> make(std::string expectedState, std::string path,
                                                     double timeout,
                                                     std::shared_ptr<TimerThread> timers = nullptr);
  /// Closes the listener and every open connection; never waits for the listener thread.
  ~OAuthLoopbackReceiver();
  OAuthLoopbackReceiver(const OAuthLoopbackReceiver&) = delete;
  OAuthLoopbackReceiver& operator=(const OAuthLoopbackReceiver&) = delete;

  const std::string& path() const { return path_; }
  double timeout() const { return timeout_; }

  /// "http://127.0.0.1:<port><path>" once started; none before.
  std::optional<std::string> redirectURI() const;

  /// Binds 127.0.0.1 on a system-chosen port, starts serving and starts the time-out. Returns the
  /// port. Call once. Throws MailError network other: "cannot create loopback listener" (no
  /// socket or no thread), "listener has no port", "loopback listener failed" (bind or listen
  /// refused, which also finishes the receiver with that error; or called a second time).
  uint16_t start();

  /// Blocks until the outcome exists and returns the code, or throws the outcome's MailError:
  /// network timeout "authorization timed out", auth (needsReauth) "authorization denied",
  /// protocolViolation missingRequiredData "redirect without code", network other "loopback
  /// listener failed", or cancelled (cancel(), or the current task was cancelled, which calls
  /// cancel()). One waiting caller at a time; after the outcome exists it returns at once.
  OAuthRedirectResult awaitRedirect();

  /// Ends the wait with MailError cancelled; does nothing once an outcome exists. Never blocks.
  void cancel();

private:
  class Loop;
  using Outcome = std::variant<OAuthRedirectResult, MailError>;

  OAuthLoopbackReceiver(std::string expectedState, std::string path, double timeout,
                        std::shared_ptr<TimerThread> timers);

  /// Records the first outcome, stops the time-out and the listener, and wakes the waiter (all
  /// after the lock is released). Later calls change nothing.
  void finish(Outcome outcome);
  bool hasOutcome() const;
  /// Judges one request head and returns the page to answer with; may call finish().
  OAuthLoopbackPage respond(std::string_view head);

  const std::string path_;
  const std::string expectedState_;
  const double timeout_;
  const std::shared_ptr<TimerThread> timers_;

  mutable std::mutex lock_; // leaf: short reads and writes of the fields below only
  std::shared_ptr<Loop> listener_;
  std::optional<Outcome> outcome_;
  std::shared_ptr<Resumption> waiter_;
  std::optional<std::uint64_t> timeoutTimer_;
  std::optional<std::uint16_t> boundPort_;
  bool started_ = false;
};

} // namespace zarodido
