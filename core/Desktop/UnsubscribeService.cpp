/*
 * Carries out one unsubscribe method by its kind: a link is handed back, a mailto goes to the
 * supplied sender, and a one-click URL is checked and then posted. The checks run before the
 * client is used, and failures from the sender or the client are turned into UnsubscribeError. The
 * service's own fields are only read.
 */
#include "Desktop/UnsubscribeService.h"

#include "Contracts/MailError.h"
#include "Desktop/UnsubscribeError.h"
#include "Desktop/UnsubscribeHostPolicy.h"
#include "Desktop/WebURL.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace unsubscribe_service_detail {

UnsubscribeOutcome sendMail(const std::optional<UnsubscribeMailSender>& sender,
                            const UnsubscribeMethod::Mailto& mailto) {
  // Two cases are tested: no sender at all, and a sender whose std::function is empty, which would
  // throw std::bad_function_call when called.
  if (!sender || !*sender)
    throw UnsubscribeError::mailUnavailable("No mail sender is connected");
  try {
    (*sender)(mailto.address, mailto.subject.value_or("unsubscribe"),
              mailto.body.value_or("unsubscribe"));
  } catch (const UnsubscribeError&) {
    // Passed on first, so that the broader handlers below do not rewrap it as mailUnavailable.
    throw;
  } catch (const std::exception& error) {
    throw UnsubscribeError::mailUnavailable(error.what());
  } catch (...) {
    throw UnsubscribeError::mailUnavailable("The mail could not be sent");
  }
  return UnsubscribeOutcome::mailSent(mailto.address);
}

/// The scheme of url text: what precedes its first ":" when that is a scheme; nothing otherwise.
std::optional<std::string> schemeOf(const std::string& url) {
  if (const auto parsed = WebURL::parse(url); parsed && !parsed->scheme.empty())
    return parsed->scheme;
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return std::nullopt;
  }
  return url.substr(0, colon);
}

} // namespace unsubscribe_service_detail

UnsubscribeOutcome
UnsubscribeService::performUnsubscribeRequest(const UnsubscribeMethod& method) const {
  using namespace unsubscribe_service_detail;
  if (const auto* link = method.asLink())
    return UnsubscribeOutcome::openInBrowser(link->url);
  if (const auto* mailto = method.asMailto())
    return sendMail(mailSender, *mailto);

  // Dereferenced without a test, relying on the two branches above to have taken the other kinds;
  // a new kind of method needs its own branch before this line.
  const std::string& url = method.asOneClickPost()->url;
  const auto scheme = schemeOf(url);
  if (!scheme || text::asciiLowercased(*scheme) != "https")
    throw UnsubscribeError::notHTTPS();
  const auto parsed = WebURL::parse(url);
  const bool allowLoopback = http && http->permitsLoopbackHosts();
  // A URL that did not parse is passed as an absent host, which the policy refuses. Without a
  // client, loopback is not allowed and this check still comes before the missing client is
  // reported.
  if (UnsubscribeHostPolicy::isBlocked(parsed ? parsed->host : std::nullopt, allowLoopback))
    throw UnsubscribeError::blockedHost();
  if (!http)
    throw UnsubscribeError::transport("No HTTP client is connected");

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::string(oneClickBody);
  request.timeout = requestTimeout;

  int status = 0;
  try {
    status = http->send(request);
  } catch (const UnsubscribeError&) {
    throw;
  } catch (const MailError& error) {
    // MailError supplies its text through errorDescription, so its handler stands ahead of the
    // general ones.
    throw UnsubscribeError::transport(error.errorDescription());
  } catch (const std::exception& error) {
    throw UnsubscribeError::transport(error.what());
  } catch (...) {
    throw UnsubscribeError::transport("The request failed");
  }
  // A 302, for example, ends as badStatus(302).
  if (status < 200 || status > 299)
    throw UnsubscribeError::badStatus(status);
  return UnsubscribeOutcome::posted();
}

} // namespace zarodido
