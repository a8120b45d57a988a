// libFuzzer target: the loopback receiver's judgement of a request head, over arbitrary bytes.
// Checks that every page has one of the four statuses, that only a request with the state, on
// the bound port and path, ends the sign-in (with a non-empty code, a refusal or "redirect
// without code"), and that nothing ends it before a port is bound.

#include "Auth/OAuthLoopbackRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

constexpr std::string_view kFuzzPath = "/oauth2/callback";
constexpr std::string_view kFuzzState = "fuzz-state";

void checkLoopbackVerdict(const zarodido::OAuthLoopbackVerdict& verdict) {
  const int status = verdict.page.status;
  if (status != 200 && status != 400 && status != 404 && status != 405)
    std::abort();
  if (status == 200 && !verdict.outcome)
    std::abort();
  if (!verdict.outcome)
    return;
  if (const auto* code = std::get_if<zarodido::OAuthRedirectResult>(&*verdict.outcome)) {
    if (code->code.empty() || verdict.page.title != "Signed in")
      std::abort();
    return;
  }
  const auto& error = std::get<zarodido::MailError>(*verdict.outcome);
  const bool denied = error == zarodido::MailError::auth(true, "authorization denied");
  const bool noCode =
      error == zarodido::MailError::protocolViolation(
                   zarodido::ProtocolIssueKind::missingRequiredData, "redirect without code");
  if (!(denied && status == 200) && !(noCode && status == 400))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  checkLoopbackVerdict(zarodido::judgeOAuthLoopbackRequest(head, 8080, kFuzzPath, kFuzzState));
  const auto unbound =
      zarodido::judgeOAuthLoopbackRequest(head, std::nullopt, kFuzzPath, kFuzzState);
  if (unbound.outcome || unbound.page.status == 200)
    std::abort();
  return 0;
}
