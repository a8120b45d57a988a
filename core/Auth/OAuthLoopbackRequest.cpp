#include "Auth/OAuthLoopbackRequest.h"

#include "Auth/OAuthEndpoint.h"
#include "Auth/OAuthPercentEncoding.h"
#include "Platform/Crypto/CryptoBytes.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <string>

namespace zarodido {
namespace {

constexpr std::string_view kLoopbackContinue = "You can close this tab and return to the app.";

/// What the sign-in reads of a request target: its decoded path and the first "state", "error"
/// and "code" of its query. The other items are decoded too (one that does not decode refuses the
/// target) but not kept, so a query of many items costs one item at a time.
struct LoopbackTarget {
  std::string path;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> code;
};

/// Reads an origin-form request target ("/path?query#fragment"). None when it does not start
/// with "/" (an absolute or authority form could otherwise put another host into the URL), when
/// the URL it makes on the loopback base does not parse, or when a piece does not decode.
std::optional<LoopbackTarget> loopbackParseTarget(std::string_view target) {
  if (target.empty() || target.front() != '/' ||
      !parseOAuthURL("http://127.0.0.1" + std::string(target)))
    return std::nullopt;
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  const std::size_t question = target.find('?');
  const auto path = text::percentDecodedUTF8(target.substr(0, question));
  if (!path)
    return std::nullopt;
  LoopbackTarget parsed;
  parsed.path = *path;
  if (question == std::string_view::npos)
    return parsed;
  const auto keepFirst = [](std::optional<std::string>& kept, std::string&& value) {
    if (!kept)
      kept = std::move(value);
  };
  const bool read = forEachOAuthQueryItem(
      target.substr(question + 1), [&](std::string&& name, std::string&& value) {
        if (name == "state")
          keepFirst(parsed.state, std::move(value));
        else if (name == "error")
          keepFirst(parsed.error, std::move(value));
        else if (name == "code")
          keepFirst(parsed.code, std::move(value));
      });
  if (!read)
    return std::nullopt;
  return parsed;
}

/// The parts of a request line between runs of spaces when there are exactly three; none
/// otherwise (reading stops at a fourth).
std::optional<std::array<std::string_view, 3>> loopbackRequestLineParts(std::string_view line) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    if (line[start] == ' ') {
      ++start;
      continue;
    }
    if (count == parts.size())
      return std::nullopt;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    parts[count++] = line.substr(start, end - start);
    start = end;
  }
  if (count != parts.size())
    return std::nullopt;
  return parts;
}

/// The value of the first "Host:" line (any case) among the header lines, which follow the request
/// line each after a CR LF; the lines are read one at a time.
std::optional<std::string> loopbackHost(std::string_view headerLines) {
  for (;;) {
    const std::size_t end = headerLines.find("\r\n");
    const std::string lowered = text::lowercased(headerLines.substr(0, end));
    if (lowered.rfind("host:", 0) == 0)
      return text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(lowered.substr(5)));
    if (end == std::string_view::npos)
      return std::nullopt;
    headerLines.remove_prefix(end + 2);
  }
}

} // namespace

OAuthLoopbackVerdict judgeOAuthLoopbackRequest(std::string_view head,
                                               std::optional<std::uint16_t> boundPort,
                                               std::string_view path,
                                               std::string_view expectedState) {
  if (!text::isValidUTF8(head))
    return {{400, "Bad request", "Unreadable request."}, std::nullopt};
  const std::size_t requestLineEnd = head.find("\r\n");
  const auto requestLine = loopbackRequestLineParts(head.substr(0, requestLineEnd));
  if (!requestLine || (*requestLine)[0] != "GET" || (*requestLine)[2].rfind("HTTP/1.", 0) != 0)
    return {{405, "Not allowed", "Unsupported request."}, std::nullopt};

  const std::optional<std::string> host =
      requestLineEnd == std::string_view::npos ? std::nullopt
                                               : loopbackHost(head.substr(requestLineEnd + 2));
  if (!host || !boundPort ||
      (*host != "127.0.0.1:" + std::to_string(*boundPort) &&
       *host != "localhost:" + std::to_string(*boundPort)))
    return {{400, "Bad request", "Unexpected host."}, std::nullopt};

  const auto target = loopbackParseTarget((*requestLine)[1]);
  if (!target || target->path != path)
    return {{404, "Not found", "Nothing here."}, std::nullopt};

  const auto& state = target->state;
  if (!state ||
      !crypto::constantTimeEquals(crypto::bytesOf(*state), crypto::bytesOf(expectedState)))
    return {
        {400, "Sign-in failed", "This sign-in link did not match. Close this tab and try again."},
        std::nullopt};
  if (const auto& error = target->error; error && !error->empty())
    return {{200, "Sign-in cancelled", kLoopbackContinue},
            MailError::auth(true, "authorization denied")};
  if (const auto& code = target->code; code && !code->empty())
    return {{200, "Signed in", kLoopbackContinue}, OAuthRedirectResult{*code}};
  return {{400, "Sign-in failed", "No authorization code was returned."},
          MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "redirect without code")};
}

} // namespace zarodido
