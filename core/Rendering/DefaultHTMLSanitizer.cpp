/*
 * Rewrites message HTML into balanced markup built from a closed list of tags, in one pass over a
 * token stream. Input is cut to the byte budget, tokenised and fed token by token to a walker,
 * which either writes output or skips the content of a dropped element until its end. The walker's
 * stack of open elements drives the closing tags, so finish must run last to close what is still
 * open and hand over the text and counters. Alongside the markup it counts blocked remote
 * resources and links whose visible address names another host than their target; the free
 * functions at the top work out those hosts.
 */
#include "Rendering/DefaultHTMLSanitizer.h"

#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLTokenStream.h"
#include "Rendering/InvisibleCharacters.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/RenderSanitizer.h"
#include "Support/Text/Hex.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarodido {

namespace {

namespace tagNames {
constexpr std::string_view allowedTagNames[] = {
    "a",     "abbr", "b",      "blockquote", "br",  "caption", "code",  "dd",    "div",
    "dl",    "dt",   "em",     "h1",         "h2",  "h3",      "h4",    "h5",    "h6",
    "hr",    "i",    "img",    "li",         "ol",  "p",       "pre",   "q",     "s",
    "small", "span", "strike", "strong",     "sub", "sup",     "table", "tbody", "td",
    "tfoot", "th",   "thead",  "tr",         "u",   "ul"};
constexpr std::string_view dropWithContentNames[] = {
    "script", "style", "head",  "title",  "template", "noscript", "svg",      "iframe", "object",
    "embed",  "video", "audio", "canvas", "math",     "select",   "textarea", "button"};
// Dropping one of these also raises the blocked remote resource count; the other dropped elements
// go uncounted.
constexpr std::string_view remoteDropTagNames[] = {"iframe", "object", "embed", "video", "audio"};
constexpr std::string_view tableFamilyNames[] = {"table", "td",    "th",   "tr",
                                                 "tbody", "thead", "tfoot"};
constexpr std::string_view alignValues[] = {"left", "right",  "center", "justify",
                                            "top",  "middle", "bottom"};
constexpr std::string_view dirValues[] = {"ltr", "rtl", "auto"};
} // namespace tagNames

constexpr HTMLHidden::TagSet allowedTags{tagNames::allowedTagNames};
constexpr HTMLHidden::TagSet dropWithContent{tagNames::dropWithContentNames};
constexpr HTMLHidden::TagSet remoteDropTags{tagNames::remoteDropTagNames};
constexpr HTMLHidden::TagSet tableFamily{tagNames::tableFamilyNames};
constexpr HTMLHidden::TagSet allowedAlign{tagNames::alignValues};
constexpr HTMLHidden::TagSet allowedDir{tagNames::dirValues};

// Changing either list means changing its count here, so that no name is added or lost unnoticed.
static_assert(std::size(tagNames::allowedTagNames) == 42);
static_assert(std::size(tagNames::dropWithContentNames) == 17);

bool sanitizerStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) {
    return letter;
  }
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters of a registered host name: RFC 3986's unreserved, sub-delims and "%", plus every
// non-ASCII byte, since mail carries internationalised host names unencoded.
bool isHostByte(char c) {
  // char may be signed, so the comparison with 0x80 needs the unsigned value.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) {
    return true;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// True for an empty text: urlHost relies on this for a missing or empty port ("a.com:"), and
// validSpan tests for emptiness itself.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host of an absolute URL with an authority ("scheme://[userinfo@]host[:port]"), percent-
// decoded; none when the URL has no such form or an empty host. A backslash ends the authority as
// it does in browsers, so "http://a.com\@b.com" is read as a.com.
std::optional<std::string> urlHost(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < schemeEnd; ++i) {
    if (!isSchemeCharacter(url[i], i == 0)) {
      return std::nullopt;
    }
  }
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  // A bracketed IPv6 address has colons of its own, so its end is the bracket and only then may a
  // port follow. The brackets stay part of the host.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return std::nullopt;
      }
      port = rest.substr(1);
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return text::hexDigitValue(c) >= 0 || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
  } else {
    // Only the last colon starts a port. In "a:b:80" the host part is "a:b", which isHostByte then
    // refuses because of its colon.
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
    }
    if (!std::all_of(host.begin(), host.end(), isHostByte)) {
      return std::nullopt;
    }
  }
  if (!allDigits(port) || host.empty()) {
    return std::nullopt;
  }
  // Decoding follows the splitting, so an encoded '/' or '@' cannot move the host's borders.
  // "A%2Ecom" and "a.com" end up as the same host.
  auto decoded = text::percentDecodedUTF8(host);
  if (!decoded || decoded->empty()) {
    return std::nullopt;
  }
  return text::lowercased(*decoded);
}

// The host a link text or target leads to, without a leading "www."; a text without a scheme is
// read as an http URL.
std::optional<std::string> linkHost(std::string_view url) {
  // Invisible characters go first, so that blanks hidden behind them at either end are trimmed
  // too.
  std::string normalized =
      text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(InvisibleCharacters::stripped(url)));
  if (normalized.find("://") == std::string::npos) {
    normalized.insert(0, "http://");
  }
  auto host = urlHost(normalized);
  if (host && sanitizerStartsWith(*host, "www.")) {
    host->erase(0, 4);
  }
  if (host && host->empty()) {
    return std::nullopt;
  }
  return host;
}

// A link text that reads as a web address: no space, and a web scheme or "www." in front.
bool looksLikeURL(std::string_view shown) {
  const std::string normalized = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(shown));
  if (normalized.find(' ') != std::string::npos) {
    return false;
  }
  return sanitizerStartsWith(normalized, "http://") ||
         sanitizerStartsWith(normalized, "https://") || sanitizerStartsWith(normalized, "www.");
}

// The value is written without escaping, which holds because letters, digits and hyphens cannot
// end a quoted attribute.
bool validLang(std::string_view value) {
  if (value.empty() || value.size() > 35) {
    return false;
  }
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// One to three digits, so at most 999; like validLang's values, these are written unescaped.
bool validSpan(std::string_view value) {
  return !value.empty() && value.size() <= 3 && allDigits(value);
}

// Has two modes: while skipping_ is set, tokens only serve to find the end of the dropped element;
// otherwise they produce output. The policy is held by reference and must outlive the walker.
class SanitizerWalker {
public:
  SanitizerWalker(const HTMLSanitizationPolicy& policy, std::set<std::string> unwrapped)
      : policy_(policy), unwrapped_(std::move(unwrapped)) {}

  void handle(const HTMLTokenStream::Token& token) {
    if (skipping_) {
      handleWhileSkipping(token);
      return;
    }
    handleNormally(token);
  }

  // Call once, after the last token. The pops come before the results are moved out because they
  // append closing tags and may still count a link left open.
  SanitizedHTML finish(bool inputWasCut) {
    while (!stack_.empty()) {
      popEmitting();
    }
    SanitizedHTML result;
    result.html = std::move(out_);
    result.blockedRemoteResourceCount = blocked_;
    result.suspiciousLinkCount = suspicious_;
    result.wasTruncated = inputWasCut || depthTruncated_;
    return result;
  }

private:
  // value must already be escaped or validated, since emitStart writes it as it is.
  struct Attribute {
    std::string_view name;
    std::string value;
  };

  // Only tags with the skipped element's own name matter, so unbalanced markup inside cannot end
  // the skip early. For "<svg><svg></svg>x</svg>" the depth goes 0, 1, 0, and the second end tag
  // ends the skip, so x is dropped.
  void handleWhileSkipping(const HTMLTokenStream::Token& token) {
    if (token.kind == HTMLToken::Case::end) {
      if (token.name == *skipping_) {
        if (skipDepth_ == 0) {
          skipping_.reset();
        } else {
          --skipDepth_;
        }
      }
    } else if (token.kind == HTMLToken::Case::start) {
      if (token.name != *skipping_) {
        return;
      }
      // For these names a second start tag ends the first element even without an end tag. The new
      // one is then judged by itself and may start another skip.
      if (HTMLHidden::implicitlyClosing.contains(token.name)) {
        skipping_.reset();
        handleNormally(token);
      } else if (!HTMLHidden::voidTags.contains(token.name)) {
        ++skipDepth_;
      }
    }
  }

  void handleNormally(const HTMLTokenStream::Token& token) {
    switch (token.kind) {
    case HTMLToken::Case::text:
      appendText(token.text);
      break;
    // The text of a raw element is not written. A style element that refers to other resources
    // counts once, however many references it has; one inside a skipped element does not get here.
    case HTMLToken::Case::rawElement:
      if (token.name == "style") {
        const std::string lowered = text::lowercased(token.text);
        if (lowered.find("url(") != std::string::npos ||
            lowered.find("@import") != std::string::npos) {
          ++blocked_;
        }
      }
      break;
    case HTMLToken::Case::end:
      endTag(token.name);
      break;
    case HTMLToken::Case::start:
      startTag(token.name, token.attrs);
      break;
    }
  }

  // Decoding comes before stripping so that invisible characters written as references go too, and
  // escaping comes last so that "&lt;b&gt;" stays text. The link text is collected unescaped, as
  // the reader sees it.
  void appendText(std::string_view raw) {
    const std::string visible = InvisibleCharacters::stripped(HTMLEntities::decode(raw));
    out_ += RenderSanitizer::esc(visible);
    if (linkTarget_) {
      linkText_ += visible;
    }
  }

  // End tags of elements swallowed at the depth limit are used up first, by name. With maxDepth 2,
  // three nested divs open only two; the first end tag is swallowed and the next two close the
  // open ones.
  void endTag(std::string_view name) {
    if (auto swallowed = swallowedEnds_.find(name);
        swallowed != swallowedEnds_.end() && swallowed->second > 0) {
      --swallowed->second;
      return;
    }
    // The open counts make the search for an absent name constant-time, so stray end tags cost
    // nothing whatever the depth; the pops themselves are paid for by their pushes.
    const auto open = openCounts_.find(name);
    if (open == openCounts_.end() || open->second == 0) {
      return;
    }
    // Elements opened inside the named one are closed on the way: "<b><i>x</b>" gives
    // "<b><i>x</i></b>". A later "</i>" finds a count of 0 and is ignored.
    while (!stack_.empty()) {
      const bool found = stack_.back() == name;
      popEmitting();
      if (found) {
        return;
      }
    }
  }

  void startTag(std::string_view name, const HTMLTokenStream::Attrs& attrs) {
    // Done before the tests below, so that an element about to be dropped still closes its open
    // sibling. Only the innermost open element is considered.
    if (HTMLHidden::implicitlyClosing.contains(name) && !stack_.empty() && stack_.back() == name) {
      popEmitting();
    }
    if (name == "link") {
      const std::string rel = text::lowercased(attrs.find("rel").value_or(""));
      // Searching inside rel covers lists and compounds such as "alternate stylesheet" and
      // "modulepreload"; a tag that matches both words counts once.
      if (rel.find("stylesheet") != std::string::npos || rel.find("preload") != std::string::npos) {
        ++blocked_;
      }
      return;
    }
    // The hidden test applies to allowed elements as well. A name in unwrapped_ passes the first
    // test and, not being in allowedTags, loses only its tags below while its content is kept.
    if ((dropWithContent.contains(name) && !unwrapped_.contains(std::string(name))) ||
        HTMLHidden::isHidden(attrs)) {
      if (remoteDropTags.contains(name)) {
        ++blocked_;
      }
      // A void element has no end tag, so skipping for one would swallow the rest of the message.
      if (!HTMLHidden::voidTags.contains(name)) {
        skipping_ = name;
        skipDepth_ = 0;
      }
      return;
    }
    if (!allowedTags.contains(name)) {
      return;
    }
    // Written without attributes and not put on the stack, as nothing closes them; they and images
    // therefore take no part in the depth limit.
    if (name == "br" || name == "hr") {
      out_ += '<';
      out_ += name;
      out_ += '>';
      return;
    }
    if (name == "img") {
      image(attrs);
      return;
    }
    // Must precede the anchor code, so that a swallowed anchor leaves the link tracking alone. A
    // limit of 0 or less opens nothing, while the text still comes through.
    if (static_cast<int64_t>(stack_.size()) >= policy_.maxDepth) {
      ++swallowedEnds_[name];
      depthTruncated_ = true;
      return;
    }
    std::vector<Attribute> kept;
    if (name == "a") {
      const std::string target =
          text::trimmingWhiteSpaceAndLineBreaks(attrs.find("href").value_or(""));
      // The tested form serves only to choose by scheme; what is written is the trimmed target,
      // escaped. An anchor with another scheme is not opened, but its text stays.
      const std::string tested = RenderSanitizer::schemeTest(target);
      if (!sanitizerStartsWith(tested, "http://") && !sanitizerStartsWith(tested, "https://") &&
          !sanitizerStartsWith(tested, "mailto:")) {
        return;
      }
      kept.push_back({"href", RenderSanitizer::esc(target)});
      linkTarget_ = target;
      linkText_.clear();
    }
    keepAttributes(name, attrs, kept);
    emitStart(name, kept);
    // The stack and openCounts_ must change together, here and in popEmitting, because endTag
    // trusts the count before it pops.
    stack_.push_back(name);
    ++openCounts_[name];
  }

  // Works as an allow list: an attribute not asked for by name, such as style or an event handler,
  // is lost. Free text is escaped; the other values are checked and written as they are.
  void keepAttributes(std::string_view name, const HTMLTokenStream::Attrs& attrs,
                      std::vector<Attribute>& kept) {
    if (auto title = attrs.find("title")) {
      kept.push_back({"title", RenderSanitizer::esc(*title)});
    }
    if (name == "td" || name == "th") {
      for (std::string_view spanName : {"colspan", "rowspan"}) {
        if (auto value = attrs.find(spanName)) {
          std::string trimmed = text::trimmingWhiteSpace(*value);
          if (validSpan(trimmed)) {
            kept.push_back({spanName, std::move(trimmed)});
          }
        }
      }
    }
    if (tableFamily.contains(name)) {
      keepDimensions(attrs, kept);
    }
    if (auto align = attrs.find("align")) {
      std::string lowered = text::lowercased(*align);
      if (allowedAlign.contains(lowered)) {
        kept.push_back({"align", std::move(lowered)});
      }
    }
    if (auto dir = attrs.find("dir")) {
      std::string lowered = text::lowercased(*dir);
      if (allowedDir.contains(lowered)) {
        kept.push_back({"dir", std::move(lowered)});
      }
    }
    if (auto lang = attrs.find("lang"); lang && validLang(*lang)) {
      kept.push_back({"lang", std::string(*lang)});
    }
    // The source's own rel is not read, so the element carries just this one.
    if (name == "a") {
      kept.push_back({"rel", "noopener noreferrer"});
    }
  }

  // Values go out unescaped, so validDimension must accept nothing that could end the quotes.
  static void keepDimensions(const HTMLTokenStream::Attrs& attrs, std::vector<Attribute>& kept) {
    for (std::string_view dimension : {"width", "height"}) {
      if (auto value = attrs.find(dimension)) {
        std::string trimmed = text::trimmingWhiteSpace(*value);
        if (RenderSanitizer::validDimension(trimmed)) {
          kept.push_back({dimension, std::move(trimmed)});
        }
      }
    }
  }

  // A source ends in one of three ways: written as an image, counted as blocked with the
  // alternative text in its place, or dropped silently. An image is complete once written and
  // needs no pop.
  void image(const HTMLTokenStream::Attrs& attrs) {
    const std::string alt(attrs.find("alt").value_or(""));
    const std::string source =
        text::trimmingWhiteSpaceAndLineBreaks(attrs.find("src").value_or(""));
    const std::string tested = RenderSanitizer::schemeTest(source);
    std::string src;
    // With an inline scheme in the policy the Content-ID moves into a URL of that scheme; without
    // one the cid URL itself is kept, escaped.
    if (sanitizerStartsWith(tested, "cid:")) {
      src = policy_.inlineImageScheme ? inlineImageURL(source, *policy_.inlineImageScheme)
                                      : RenderSanitizer::esc(source);
    } else if (sanitizerStartsWith(tested, "http://") || sanitizerStartsWith(tested, "https://")) {
      // Remote content on still never opens a path to the reader's own machine or network: the
      // address must pass the same public-address policy as the display pipeline's fetches
      // (https, no user information, no local, private or reserved host in any spelling).
      if (!(policy_.allowRemoteContent && sanitizerStartsWith(tested, "https://") &&
            RemoteContentPolicy::isFetchable(source, false))) {
        // An http source ends here even when the policy allows remote content.
        ++blocked_;
        out_ += RenderSanitizer::esc(alt);
        return;
      }
      src = RenderSanitizer::esc(source);
    } else {
      // Relative paths, data and script URLs and empty sources go without a trace.
      return;
    }
    std::vector<Attribute> kept;
    kept.push_back({"src", std::move(src)});
    if (!alt.empty()) {
      kept.push_back({"alt", RenderSanitizer::esc(alt)});
    }
    if (auto title = attrs.find("title")) {
      kept.push_back({"title", RenderSanitizer::esc(*title)});
    }
    keepDimensions(attrs, kept);
    emitStart("img", kept);
  }

  // scheme + "://cid/" + the Content-ID of a "cid:" source, its angle brackets and spaces removed
  // and every character outside the unreserved set percent-encoded.
  static std::string inlineImageURL(std::string_view source, std::string_view scheme) {
    // The prefix is skipped by length, which also fits "CID:". Trimming follows decoding because
    // the brackets may be encoded: "cid:%3Cab@c%3E" decodes to "<ab@c>", is trimmed to "ab@c" and
    // written as "ab%40c". If decoding fails, the text is used undecoded.
    const std::string_view afterPrefix = source.substr(text::prefixCharacters(source, 4).size());
    std::string id = text::percentDecodedUTF8(afterPrefix).value_or(std::string(afterPrefix));
    const std::size_t first = id.find_first_not_of("<> ");
    const std::size_t last = id.find_last_not_of("<> ");
    // An id of nothing but brackets and spaces becomes empty, as the two positions would otherwise
    // be npos.
    id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
    return RenderSanitizer::esc(scheme) + "://cid/" + text::percentEncodedUnreserved(id);
  }

  void emitStart(std::string_view name, const std::vector<Attribute>& attributes) {
    out_ += '<';
    out_ += name;
    for (const auto& attribute : attributes) {
      out_ += ' ';
      out_ += attribute.name;
      out_ += "=\"";
      out_ += attribute.value;
      out_ += '"';
    }
    out_ += '>';
  }

  // The only way off the stack, which must not be empty. It keeps openCounts_ in step and settles
  // the link when an anchor closes.
  void popEmitting() {
    const std::string_view name = stack_.back();
    stack_.pop_back();
    --openCounts_[name];
    out_ += "</";
    out_ += name;
    out_ += '>';
    if (name == "a") {
      finishAnchor();
    }
  }

  void finishAnchor() {
    if (!linkTarget_) {
      return;
    }
    if (looksLikeURL(linkText_)) {
      const auto shownHost = linkHost(linkText_);
      const auto targetHost = linkHost(*linkTarget_);
      if (shownHost && targetHost && *shownHost != *targetHost) {
        ++suspicious_;
      }
    }
    // Without a target, appendText stops collecting link text.
    linkTarget_.reset();
    linkText_.clear();
  }

  const HTMLSanitizationPolicy& policy_;
  const std::set<std::string> unwrapped_;
  std::string out_;
  // Names are views into the token stream, which outlives the walk.
  std::vector<std::string_view> stack_;
  std::unordered_map<std::string_view, int64_t> openCounts_;
  // Per name, the start tags refused at the depth limit whose end tags are still to be ignored.
  std::unordered_map<std::string_view, int64_t> swallowedEnds_;
  std::optional<std::string_view> skipping_;
  // Elements of the skipped name opened inside the skipped one and not yet closed; 0 means that
  // the next matching end tag ends the skip.
  int64_t skipDepth_ = 0;
  // Set while an anchor is being tracked; holds the unescaped target for comparison with
  // linkText_.
  std::optional<std::string> linkTarget_;
  std::string linkText_;
  int64_t blocked_ = 0;
  int64_t suspicious_ = 0;
  bool depthTruncated_ = false;
};

} // namespace

SanitizedHTML DefaultHTMLSanitizer::sanitize(const std::string& html,
                                             const HTMLSanitizationPolicy& policy) const {
  const auto input = DefaultPlainTextSanitizer::cutInput(html, policy.maxInputBytes);
  // The whole stream is built before the walk because unclosedWrappers needs to see all of it
  // first. It must live until finish returns, since the walker keeps views of its names.
  const HTMLTokenStream tokens(input.text);
  SanitizerWalker walker(policy, HTMLHidden::unclosedWrappers(tokens));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    walker.handle(tokens[i]);
  }
  return walker.finish(input.wasCut);
}

} // namespace zarodido
