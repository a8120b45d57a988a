#include "Auth/OAuthLoopbackRequest.h"

#include "Auth/OAuthEndpoint.h"
#include "Auth/OAuthPercentEncoding.h"
#include "Platform/Crypto/CryptoBytes.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zarodido {
namespace {

constexpr std::string_view kLoopbackContinue = "You can close this tab and return to the app.";

struct LoopbackTarget {
  std::string path;
  std::map<std::string, std::string> query; // first of repeated names wins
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
  const auto items = oauthQueryItems(target.substr(question + 1));
  if (!items)
    return std::nullopt;
  for (const auto& [name, value] : *items)
    parsed.query.emplace(name, value); // keeps the first of repeated names
  return parsed;
}

std::vector<std::string_view> loopbackSplitLines(std::string_view head) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos)
      break;
    head.remove_prefix(end + 2);
  }
  return lines;
}

std::vector<std::string_view> loopbackSplitSpaces(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < line.size()) {
    if (line[start] == ' ') {
      ++start;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', start), line.size());
    parts.push_back(line.substr(start, end - start));
    start = end;
  }
  return parts;
}

} // namespace

OAuthLoopbackVerdict judgeOAuthLoopbackRequest(std::string_view head,
                                               std::optional<std::uint16_t> boundPort,
                                               std::string_view path,
                                               std::string_view expectedState) {
  if (!text::isValidUTF8(head))
    return {{400, "Bad request", "Unreadable request."}, std::nullopt};
  const auto lines = loopbackSplitLines(head);
  const auto requestLine = loopbackSplitSpaces(lines.front());
  if (requestLine.size() != 3 || requestLine[0] != "GET" || requestLine[2].rfind("HTTP/1.", 0) != 0)
    return {{405, "Not allowed", "Unsupported request."}, std::nullopt};

  std::optional<std::string> host;
  for (std::size_t i = 1; i < lines.size() && !host; ++i) {
    const std::string lowered = text::lowercased(lines[i]);
    if (lowered.rfind("host:", 0) == 0)
      host = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(lowered.substr(5)));
  }
  if (!host || !boundPort ||
      (*host != "127.0.0.1:" + std::to_string(*boundPort) &&
       *host != "localhost:" + std::to_string(*boundPort)))
    return {{400, "Bad request", "Unexpected host."}, std::nullopt};

  const auto target = loopbackParseTarget(requestLine[1]);
  if (!target || target->path != path)
    return {{404, "Not found", "Nothing here."}, std::nullopt};

  const auto parameter = [&target](const char* name) -> std::optional<std::string> {
    const auto found = target->query.find(name);
    if (found == target->query.end())
      return std::nullopt;
    return found->second;
  };
  const auto state = parameter("state");
  if (!state ||
      !crypto::constantTimeEquals(crypto::bytesOf(*state), crypto::bytesOf(expectedState)))
    return {
        {400, "Sign-in failed", "This sign-in link did not match. Close this tab and try again."},
        std::nullopt};
  if (const auto error = parameter("error"); error && !error->empty())
    return {{200, "Sign-in cancelled", kLoopbackContinue},
            MailError::auth(true, "authorization denied")};
  if (const auto code = parameter("code"); code && !code->empty())
    return {{200, "Signed in", kLoopbackContinue}, OAuthRedirectResult{*code}};
  return {{400, "Sign-in failed", "No authorization code was returned."},
          MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "redirect without code")};
}

} // namespace zarodido
