/*
 * Decides from an image's address text and declared size whether the image is a tracker, and gives
 * a short reason when it is. classify runs a chain of checks and returns at the first that hits,
 * so their order decides which reason is reported. A domain of a shared sending service gives no
 * verdict by itself: the domain walk notes it, and the file name and extension checks near the end
 * read that note. The tables are function-local statics, built on first use and only read
 * afterwards. Their entries are in lower case because paths, parameter names, extensions and
 * folders are lower-cased before the lookup.
 */
#include "Rendering/TrackerClassifier.h"

#include "Rendering/LinkClassifier.h"
#include "Rendering/LinkClassifierURL.h"
#include "Rendering/RenderText.h"
#include "Support/Text/Unicode.h"

#include <array>

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const TrackerVerdict& verdict) {
  return out << "TrackerVerdict(" << verdict.reason << ")";
}

namespace TrackerClassifier {

namespace {

// The social network's main domain: its match counts only for addresses with "/tr" in them, the
// path of its conversion pixel.
constexpr std::string_view socialMainDomain = "facebook.com";
// The newsletter platform whose open endpoint is the last entry of trackerHosts.
constexpr std::string_view newsletterPlatform = "substack.com";

// Searched in this order as plain substrings, and the first one found goes into the reason, so
// "/track/open" has to stand before the shorter "/track/". A needle without a closing slash also
// matches longer names: "/pixel" is found in "/pixels/a.gif", while "/open/" needs the whole
// folder name. "/imp?" reaches over the end of the path into the query.
const std::vector<std::string_view>& pathNeedles() {
  static const std::vector<std::string_view> needles{
      "/track/open", "/track/", "/tracking/",  "/open.gif",   "/open.png",
      "/o.gif",      "/pixel",  "/beacon",     "/wf/open",    "/trk",
      "/e/o/",       "/open/",  "/emailopen",  "/email/open", "/mail/open",
      "/opentrack",  "/imp?",   "/impression", "/1x1",        "/spacer.gif",
      "/blank.gif",  "/t.gif",  "/p.gif",      "/cl.gif",     "/__open"};
  return needles;
}

// Whole parameter names, not substrings. A name from this set is not enough by itself: classify
// also asks for a value of at least six characters.
const std::unordered_set<std::string>& recipientParams() {
  static const std::unordered_set<std::string> params{
      "email",      "e",       "em",         "emailaddress",
      "recipient",  "rcpt",    "uid",        "user",
      "userid",     "user_id", "subscriber", "subscriberid",
      "sid",        "mid",     "rid",        "eid",
      "tid",        "mc_eid",  "contact",    "contactid",
      "lid",        "trk",     "trkid",      "tracking",
      "trackingid", "track",   "cid",        "campaignid",
      "hash",       "token",   "uuid",       "sig",
      "u",          "ek"};
  return params;
}

// Read in two places: by classify for the extension of the last path segment, and by
// containsAddress to tell a file name with "@" in it from a mail domain. An entry added here
// changes both.
const std::unordered_set<std::string>& imageExtensions() {
  static const std::unordered_set<std::string> extensions{"jpg", "jpeg", "png", "gif", "webp",
                                                          "svg", "avif", "bmp", "ico"};
  return extensions;
}

// Compared with whole path segments, so that entries as short as "o" or "e" do not match inside
// longer words. They count only together with a token-like file name.
const std::unordered_set<std::string>& trackingFolders() {
  static const std::unordered_set<std::string> folders{"o",      "t",      "e",   "p",    "open",
                                                       "opens",  "track",  "trk", "px",   "pixel",
                                                       "pixels", "beacon", "wf",  "ping", "read"};
  return folders;
}

bool trackerIsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool trackerIsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The alphabet of URL-safe base64 without its padding; the last check of classify admits "="
// separately.
bool trackerIsTokenChar(char c) {
  return trackerIsLetter(c) || trackerIsDigit(c) || c == '-' || c == '_';
}

// The length is compared first because the subtraction would wrap around for a text shorter than
// the suffix.
bool trackerEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Something shaped like an e-mail address, over the bytes: a local-part character, "@", and a
// domain of at least two labels whose last (an image extension aside, as in "logo@2x.png") is two
// or more letters.
bool containsAddress(std::string_view text) {
  // The search starts at index 1, so there is a byte before each "@" found, and an "@" at the very
  // start, which has no local part, is passed over.
  for (std::size_t at = text.find('@', 1); at != std::string_view::npos;
       at = text.find('@', at + 1)) {
    const char before = text[at - 1];
    if (!(trackerIsLetter(before) || trackerIsDigit(before) || before == '+' || before == '-' ||
          before == '.' || before == '_'))
      continue;
    std::size_t end = at + 1;
    while (end < text.size() && (trackerIsLetter(text[end]) || trackerIsDigit(text[end]) ||
                                 text[end] == '-' || text[end] == '.'))
      ++end;
    const std::string domain = text::asciiLowercased(text.substr(at + 1, end - at - 1));
    auto labels = LinkClassifierURL::splitText(domain, '.', false);
    if (!labels.empty() && imageExtensions().count(std::string(labels.back())) > 0)
      labels.pop_back();
    if (labels.size() < 2)
      continue;
    const auto last = labels.back();
    bool letters = last.size() >= 2;
    for (const char c : last)
      letters = letters && trackerIsLetter(c);
    if (letters)
      return true;
  }
  return false;
}

// Two shapes count: 24 or more hexadecimal digits in either case, such as a digest, or 32 or more
// token characters that mix digits, capitals and small letters.
// "summer-sale-banner-large-2024-final" has 35 characters but no capital, so it stays an ordinary
// name.
bool isFileNameToken(std::string_view stem) {
  if (stem.size() >= 24) {
    bool hex = true;
    for (const char c : stem)
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (hex)
      return true;
  }
  if (stem.size() < 32)
    return false;
  bool digit = false, upper = false, lower = false;
  for (const char c : stem) {
    if (!trackerIsTokenChar(c))
      return false;
    digit = digit || trackerIsDigit(c);
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
  }
  return digit && upper && lower;
}

} // namespace

// The host-and-path entry must stay last: classify takes it with back() and searches for it in the
// whole address, while the domain walk skips entries that contain a slash. Among the others, the
// order decides which domain the reason names.
const std::vector<std::string>& trackerHosts() {
  static const std::vector<std::string> hosts{
      // An advertising network, web analytics, tag management.
      "doubleclick.net", "google-analytics.com", "googletagmanager.com",
      // A social network, its main domain first.
      std::string(socialMainDomain), "facebook.net",
      // Bulk-mail and marketing automation; hs-analytics.net and en25.com are their tracking
      // hosts.
      "list-manage.com", "mailchimp.com", "hubspotemail.net", "hs-analytics.net", "marketo.com",
      "mktoweb.com", "pardot.com", "exacttarget.com", "eloqua.com", "en25.com", "klaviyo.com",
      "constantcontact.com", "createsend.com", "acemlna.com", "sailthru.com",
      // Product analytics.
      "mixpanel.com", "segment.io", "amplitude.com",
      // E-mail analytics and open tracking.
      "emltrk.com", "litmus.com", "returnpath.net", "getnotify.com", "didtheyreadit.com",
      // Sales and personal open tracking.
      "mailtrack.io", "yesware.com", "streak.com", "mixmax.com", "bananatag.com", "superhuman.com",
      // Further bulk-mail, transactional and newsletter senders; mlsend.com and awstrack.me are
      // their tracking hosts.
      "sendgrid.net", "mailgun.org", "mandrillapp.com", "sparkpostmail.com", "amazonses.com",
      "postmarkapp.com", "mailjet.com", "sendinblue.com", "convertkit.com", "mailerlite.com",
      "aweber.com", "getresponse.com", "campaign-archive.com", "emailoctopus.com",
      "buttondown.email", "mlsend.com", "awstrack.me",
      // A newsletter platform's open endpoint.
      std::string(newsletterPlatform) + "/api/v1/email/open"};
  return hosts;
}

// A match with one of these domains lets an address such as "/logo.png" through unless another
// check hits, but makes a tracker of an address whose last segment has no image extension. The
// walk looks an entry of trackerHosts up here by its exact text, so both tables must spell a
// domain alike.
const std::unordered_set<std::string>& sharedHosts() {
  static const std::unordered_set<std::string> hosts{"list-manage.com",
                                                     "mailchimp.com",
                                                     "hubspotemail.net",
                                                     "marketo.com",
                                                     "mktoweb.com",
                                                     "pardot.com",
                                                     "exacttarget.com",
                                                     "eloqua.com",
                                                     "klaviyo.com",
                                                     "constantcontact.com",
                                                     "createsend.com",
                                                     "acemlna.com",
                                                     "sailthru.com",
                                                     "sendgrid.net",
                                                     "mailgun.org",
                                                     "mandrillapp.com",
                                                     "sparkpostmail.com",
                                                     "amazonses.com",
                                                     "postmarkapp.com",
                                                     "mailjet.com",
                                                     "sendinblue.com",
                                                     "convertkit.com",
                                                     "mailerlite.com",
                                                     "aweber.com",
                                                     "getresponse.com",
                                                     "campaign-archive.com",
                                                     "emailoctopus.com",
                                                     "buttondown.email",
                                                     std::string(newsletterPlatform)};
  return hosts;
}

std::string lenientPercentDecode(std::string_view text) {
  return LinkClassifierURL::lenientPercentDecode(text);
}

// Readable names can pass too: "summer-sale-2024" has exactly 16 characters with letters and
// digits. classify therefore uses this only to support a file name that already looks like a
// token.
bool isOpaqueToken(std::string_view value) {
  if (value.size() < 16)
    return false;
  bool digit = false, letter = false;
  for (const char c : value) {
    if (!trackerIsTokenChar(c))
      return false;
    digit = digit || trackerIsDigit(c);
    letter = letter || trackerIsLetter(c);
  }
  return digit && letter;
}

bool carriesEmailAddress(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos)
    return false;
  // The search for addresses begins after the authority, so the "@" of "user@host" is not taken
  // for a mail address. A backslash ends the authority as well, as URL parsers do for web
  // addresses.
  const auto tailStart = url.find_first_of("/?#\\", separator + 3);
  if (tailStart == std::string_view::npos)
    return false;
  // An address needs an "@", written or escaped; without either no decoding can make one.
  const std::string_view rest = url.substr(tailStart);
  if (rest.find('@') == std::string_view::npos && rest.find('%') == std::string_view::npos)
    return false;
  std::string tail(rest);
  if (containsAddress(tail))
    return true;
  // Each round removes one layer of escaping: "%2540" becomes "%40" in the first and "@" in the
  // second. The loop ends early once decoding changes nothing, and the fixed limit keeps the work
  // linear however deeply the text is escaped.
  for (int round = 0; round < 4; ++round) {
    std::string decoded = lenientPercentDecode(tail);
    if (decoded == tail)
      return false;
    if (containsAddress(decoded))
      return true;
    tail = std::move(decoded);
  }
  return false;
}

std::optional<TrackerVerdict> classify(std::string_view url, std::optional<int64_t> declaredWidth,
                                       std::optional<int64_t> declaredHeight) {
  // Zero and negative sizes count as tiny too; a size that is not declared does not.
  if (declaredWidth && *declaredWidth <= 2)
    return TrackerVerdict{"tiny image (" + std::to_string(*declaredWidth) + " px wide)"};
  if (declaredHeight && *declaredHeight <= 2)
    return TrackerVerdict{"tiny image (" + std::to_string(*declaredHeight) + " px high)"};
  if (carriesEmailAddress(url))
    return TrackerVerdict{"email address in image URL"};
  // The size and mail address checks stand before this one, so they also apply to addresses
  // without an authority, for which nothing further is examined.
  const auto authority = LinkClassifier::authority(url);
  if (!authority)
    return std::nullopt;

  const std::string lower = text::lowercased(url);
  const std::string& host = authority->host;
  std::optional<std::string> sharedMatch;
  for (const auto& entry : trackerHosts()) {
    if (entry.find('/') != std::string::npos)
      continue;
    // Matches the domain itself or a subdomain, with a dot right before the entry: for
    // "example.com", "img.example.com" matches and "myexample.com" does not. The strict size
    // comparison keeps the index from wrapping.
    if (!(host == entry || (host.size() > entry.size() && trackerEndsWith(host, entry) &&
                            host[host.size() - entry.size() - 1] == '.')))
      continue;
    if (entry == socialMainDomain && lower.find("/tr") == std::string::npos)
      continue;
    // The walk goes on after a shared match, so an entry further down that is not shared can still
    // give the verdict.
    if (sharedHosts().count(entry) > 0) {
      sharedMatch = entry;
      continue;
    }
    return TrackerVerdict{"known tracker domain (" + entry + ")"};
  }
  if (lower.find(trackerHosts().back()) != std::string::npos)
    return TrackerVerdict{"known tracker endpoint"};

  std::string_view tail;
  if (const auto separator = lower.find("://"); separator != std::string::npos) {
    if (const auto start = lower.find_first_of("/?", separator + 3); start != std::string::npos)
      tail = std::string_view(lower).substr(start);
  }
  for (const auto needle : pathNeedles())
    if (tail.find(needle) != std::string_view::npos)
      return TrackerVerdict{"tracker URL pattern (" + std::string(needle) + ")"};

  // When the address does not parse, the query and path stay empty: the checks below then find no
  // token and no extension, and only a noted shared domain can still give a verdict.
  const auto components = LinkClassifierURL::parse(RenderText::trimmedLines(url));
  std::vector<LinkClassifierURL::QueryItem> items;
  if (components && components->query)
    items = LinkClassifierURL::queryItems(*components->query);
  for (const auto& item : items) {
    const std::string name = text::lowercased(item.name);
    const std::string value = item.value.value_or("");
    // Wider than carriesEmailAddress: a bare "@" is enough here, with no domain after it, as in
    // "to=team@".
    if (value.find('@') != std::string::npos ||
        text::lowercased(value).find("%40") != std::string::npos)
      return TrackerVerdict{"email address in query"};
    // The minimum length spares short values: "cid=12345" passes and "cid=123456" is a tracker.
    if (recipientParams().count(name) > 0 && text::characterCount(value) >= 6)
      return TrackerVerdict{"per-recipient query parameter (" + name + ")"};
  }

  // Decoded before it is split, so an escaped slash separates segments as well.
  const std::string path =
      components ? LinkClassifierURL::lenientPercentDecode(components->path) : std::string();
  const auto segments = LinkClassifierURL::splitText(path, '/', false);
  const std::string_view lastSegment = segments.empty() ? std::string_view() : segments.back();
  const auto pieces = LinkClassifierURL::splitText(lastSegment, '.', false);
  std::optional<std::string> extension;
  if (pieces.size() >= 2)
    extension = text::lowercased(pieces.back());
  // The stem is the part before the first dot and the extension the part after the last:
  // "a1b2.min.png" gives "a1b2" and "png".
  const std::string_view stem = pieces.empty() ? lastSegment : pieces.front();

  // A token-like name alone proves nothing, since ordinary pictures are often named by a digest of
  // their content. One more sign is needed: a shared sending service, a tracking folder or an
  // opaque query value. The same digest passes as "/img/<digest>.png" and is a tracker as
  // "/o/<digest>.png".
  if (isFileNameToken(stem)) {
    bool inTrackingFolder = false;
    const std::string lowerPath = text::lowercased(path);
    const auto lowerSegments = LinkClassifierURL::splitText(lowerPath, '/', false);
    // Stops before the last segment, which is the file name and not a folder. Written as i + 1 so
    // that an empty list does not wrap around.
    for (std::size_t i = 0; i + 1 < lowerSegments.size(); ++i)
      inTrackingFolder =
          inTrackingFolder || trackingFolders().count(std::string(lowerSegments[i])) > 0;
    bool opaqueValue = false;
    for (const auto& item : items)
      opaqueValue = opaqueValue || isOpaqueToken(item.value.value_or(""));
    if (sharedMatch || inTrackingFolder || opaqueValue)
      return TrackerVerdict{"per-recipient token in file name"};
  }
  const bool imageFile = extension && imageExtensions().count(*extension) > 0;
  if (sharedMatch && !imageFile)
    return TrackerVerdict{"sending-service endpoint that is not an image file (" + *sharedMatch +
                          ")"};
  // An image extension ends the checks here, so the length test below sees only other last
  // segments.
  if (imageFile)
    return std::nullopt;
  // No mix of letters and digits is asked for, only length and alphabet. A dot is not in that
  // alphabet, so a segment with any extension is not opaque.
  if (lastSegment.size() >= 28) {
    bool opaque = true;
    for (const char c : lastSegment)
      opaque = opaque && (trackerIsTokenChar(c) || c == '=');
    if (opaque)
      return TrackerVerdict{"opaque per-message token path"};
  }
  return std::nullopt;
}

} // namespace TrackerClassifier

} // namespace zarodido
