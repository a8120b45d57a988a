#pragma once

// How the loopback receiver judges one HTTP request head from the browser: the page it answers
// with and, for the requests that end the sign-in, the outcome. Kept apart from the receiver's
// sockets and threads so that it can be checked, and fuzzed, on bytes alone.

#include "Auth/OAuthLoopbackReceiver.h"
#include "Contracts/MailError.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace zarodido {

/// The page the receiver answers with: the status and two fixed texts (static storage).
struct OAuthLoopbackPage {
  int status;
  std::string_view title;
  std::string_view message;
};

/// A judged request: its page and, when the request ends the sign-in, the outcome to record.
struct OAuthLoopbackVerdict {
  OAuthLoopbackPage page;
  std::optional<std::variant<OAuthRedirectResult, MailError>> outcome;
};

/// Judges `head` (the request's bytes before its blank line), in this order: valid UTF-8 (400
/// "Unreadable request."), a request line of exactly three space-separated parts with "GET" and
/// a version beginning "HTTP/1." (405), a host line naming 127.0.0.1 or localhost with
/// `boundPort` (400 "Unexpected host."; always when `boundPort` is none), an origin-form target
/// whose decoded path is `path` (404), then a "state" equal to `expectedState` (compared in
/// constant time; 400 mismatch page, no outcome). After that, "error" ends the sign-in as denied,
/// "code" with the code, and neither as "redirect without code". Of repeated query names the
/// first counts. Never throws; time and memory linear in the head's size.
OAuthLoopbackVerdict judgeOAuthLoopbackRequest(std::string_view head,
                                               std::optional<std::uint16_t> boundPort,
                                               std::string_view path,
                                               std::string_view expectedState);

} // namespace zarodido
