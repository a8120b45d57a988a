#include "AI/AIContentSanitizerPatterns.h"

namespace zarodido {

namespace {

text::RegexOptions caseInsensitive() {
  text::RegexOptions options;
  options.caseInsensitive = true;
  return options;
}

text::RegexOptions dotAll() {
  text::RegexOptions options;
  options.dotMatchesLineSeparators = true;
  return options;
}

// The link hosts of bulk-mail, newsletter and marketing-automation services: first labels of two
// sending services, seven labels that such services put inside their link domains, and four
// click-tracking host names.
constexpr const char* trackingHostPattern =
    "(?i)^(?:click|clicks|track|tracking[0-9]*|trk|link|links|email|e|go|r|t|u[0-9]+|url[0-9]+"
    "|elink[0-9]*|sendgrid|mailgun)\\."
    "|\\.(?:list-manage|createsend[0-9]*|exct|acemlna|hubspotlinks|mjt|mktoweb|rs[0-9]+)\\."
    "|(?:^|\\.)(?:mandrillapp\\.com|klclick\\.com|mailchi\\.mp|sendgrid\\.net)";

} // namespace

const AIContentSanitizerPatterns& AIContentSanitizerPatterns::shared() {
  static const AIContentSanitizerPatterns patterns{
      // "[\\s]*", not "\\s*": a loop over a class escape keeps a frame per blank and gives up
      // on a long run (Desktop/RegexRuns.h says more).
      text::Regex("<img\\b[^<>]{0,1500}(?:(?:width|height)[\\s]*=[\\s]*[\"']?[012](?=[\"'\\s/>])"
                  "|display[\\s]*:[\\s]*none)[^<>]{0,1500}>",
                  caseInsensitive()),
      text::Regex("<\\s{0,8}(?:br|/p|/div|/li|/tr|/h[1-6]|hr)\\b[^<>]{0,1500}>", caseInsensitive()),
      text::Regex("</?[A-Za-z][^<>]{0,2000}>|<![A-Za-z][^<>]*>"),
      text::Regex("(?i)\\bhttps?://[^\\s<>\"'\\])]+"),
      text::LinearRegex(
          "(?i)(?:^|[?&])(?:utm_[a-z]+|fbclid|gclid|dclid|msclkid|mc_eid|mc_cid|mkt_tok"
          "|_hsenc|_hsmi|trk|trkid|trackingid|tracking_id|sg_uid|sid|cid|ref_?id"
          "|oly_enc_id|vero_id|s_cid)="),
      text::LinearRegex(trackingHostPattern),
      text::LinearRegex(
          "(?i)/(?:track|tracking|click|clicks|open|pixel|beacon|redirect|wf/click|e/c"
          "|ls/click)(?:/|$|\\?)"),
      text::LinearRegex(
          "-----BEGIN [A-Z ]*PRIVATE KEY-----.*?(?:-----END [A-Z ]*PRIVATE KEY-----|\\z)",
          dotAll()),
      // Line ends are all "\n" by the time redaction runs, the one line end the linear engine's
      // "^" and "$" know.
      text::LinearRegex("^([ \\t]{0,64}(?:proxy-)?authorization[ \\t]{0,8}:)[ \\t]*.+$",
                        text::RegexOptions{.caseInsensitive = true, .anchorsMatchLines = true}),
      text::Regex("(?i)\\b(bearer|basic)[ \\t]+[A-Za-z0-9._~+/=-]{8,4096}"),
      text::Regex("(?i)\\b((?:api[_-]?key|access[_-]?token|refresh[_-]?token|auth[_-]?token"
                  "|client[_-]?secret|token|secret|password|passwd|pwd)\\s{0,8}[:=]\\s{0,8})"
                  "[\"']?[^\\s\"',;]{4,512}[\"']?"),
      text::Regex("(?<![0-9])[0-9](?:[ -]?[0-9]){12,18}(?![0-9])"),
      {"script", "style", "head", "title", "template", "noscript", "svg", "iframe", "object",
       "embed"},
  };
  return patterns;
}

std::string AIContentSanitizerPatterns::replacedOrKept(const text::Regex& regex,
                                                       std::string_view text,
                                                       std::string_view replacementTemplate) {
  return regex.tryReplaceAll(text, replacementTemplate).valueOr(std::string(text));
}

bool AIContentSanitizerPatterns::found(const text::Regex& regex, std::string_view text) {
  return regex.trySearch(text).valueOr(false);
}

} // namespace zarodido
