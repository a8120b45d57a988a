// libFuzzer target: the HTML tokenizer, the character-reference decoder and the hidden-content
// rules over arbitrary bytes, and the readers built on them (HTML sanitizer, HTML to text,
// plain-text sanitizer). Besides crashes and sanitizer reports it checks the invariants the token
// model promises (well-formed UTF-8 everywhere, lower-case tag names, bounded attributes) and those
// of the sanitizer's output: only allowed elements and attributes, no script or style, balanced
// tags.

#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLTextExtractor.h"
#include "Rendering/HTML/HTMLTokenizer.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborts instead of using assert, so a broken invariant stops the run as a crash that libFuzzer
// records with its input, even in a build that defines NDEBUG.
void requireTokenizerInvariant(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Rejects only ASCII capitals and the empty name; digits, punctuation and non-ASCII bytes pass.
bool isLowerTagName(std::string_view name) {
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      return false;
    }
  }
  return !name.empty();
}

// Shared by start tags and raw elements. The hidden-content result is dropped because arbitrary
// attributes have no expected answer; the call is there to exercise the rules.
void checkTokenAttrs(const std::vector<zarodido::HTMLAttr>& attrs) {
  requireTokenizerInvariant(attrs.size() <= zarodido::HTMLTokenizer::styleAndHiddenAttributeLimit);
  for (const auto& attr : attrs) {
    requireTokenizerInvariant(zarodido::text::isValidUTF8(attr.name));
    requireTokenizerInvariant(zarodido::text::isValidUTF8(attr.value));
  }
  (void)zarodido::HTMLHidden::isHidden(attrs);
}

// Written out here, so an element the sanitizer newly emits aborts the target until it is added to
// this list too.
constexpr std::string_view sanitizedElementNames[] = {
    "a",     "abbr", "b",      "blockquote", "br",  "caption", "code",  "dd",    "div",
    "dl",    "dt",   "em",     "h1",         "h2",  "h3",      "h4",    "h5",    "h6",
    "hr",    "i",    "img",    "li",         "ol",  "p",       "pre",   "q",     "s",
    "small", "span", "strike", "strong",     "sub", "sup",     "table", "tbody", "td",
    "tfoot", "th",   "thead",  "tr",         "u",   "ul"};
// Style, class, id and event handlers fail simply by being absent from this list.
constexpr std::string_view sanitizedAttributeNames[] = {"href",  "title",  "colspan", "rowspan",
                                                        "width", "height", "align",   "dir",
                                                        "lang",  "rel",    "src",     "alt"};

// The comparison is exact, so "B" does not match "b".
template <std::size_t N>
bool fuzzNameIn(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view member : names) {
    if (member == name) {
      return true;
    }
  }
  return false;
}

// Judges the output as the tokenizer reads it back, with a stack of open elements. For
// <b><i>x</i></b> the stack grows to b, i and empties again; <b><i>x</b></i> aborts at </b>,
// because i is on top.
void checkSanitized(std::string_view html, const zarodido::HTMLSanitizationPolicy& policy) {
  using zarodido::HTMLToken;
  const auto result = zarodido::DefaultHTMLSanitizer().sanitize(std::string(html), policy);
  requireTokenizerInvariant(zarodido::text::isValidUTF8(result.html));
  requireTokenizerInvariant(result.blockedRemoteResourceCount >= 0 &&
                            result.suspiciousLinkCount >= 0);
  std::vector<std::string> open;
  for (const auto& token : zarodido::HTMLTokenizer::tokenize(result.html)) {
    requireTokenizerInvariant(token.as<HTMLToken::RawElement>() == nullptr);
    if (const auto* start = token.as<HTMLToken::Start>()) {
      requireTokenizerInvariant(fuzzNameIn(start->name, sanitizedElementNames));
      for (const auto& attr : start->attrs) {
        requireTokenizerInvariant(fuzzNameIn(attr.name, sanitizedAttributeNames));
      }
      // These three are the listed elements that take no end tag; pushed, they would stay on the
      // stack and fail the final check.
      if (start->name != "br" && start->name != "hr" && start->name != "img") {
        open.push_back(start->name);
      }
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      // The empty test must come first, since back() on an empty vector is undefined. End names
      // need no list check of their own: they must equal a start name that already passed it.
      requireTokenizerInvariant(!open.empty() && open.back() == end->name);
      open.pop_back();
    }
  }
  requireTokenizerInvariant(open.empty());
}

void checkReaders(std::string_view html) {
  // One policy object serves both passes, so a field not reassigned before the second keeps its
  // value from the first. The low depth of 8 lets short inputs reach the nesting limit.
  zarodido::HTMLSanitizationPolicy policy;
  policy.inlineImageScheme = "zarodido-cid";
  policy.maxInputBytes = 1 << 20;
  policy.maxDepth = 8;
  checkSanitized(html, policy);
  policy.allowRemoteContent = true;
  policy.inlineImageScheme.reset();
  // Half the input, rounded down, so any non-empty input exceeds the limit: 7 bytes give 3, and 1
  // byte gives 0. The cut can fall inside a tag or a multi-byte character, and the output must
  // still be balanced and well-formed.
  policy.maxInputBytes = static_cast<int64_t>(html.size() / 2);
  policy.maxDepth = 128;
  checkSanitized(html, policy);

  const auto extracted = zarodido::HTMLTextExtractor::extract(html, 4, true);
  requireTokenizerInvariant(zarodido::text::isValidUTF8(extracted.text));

  zarodido::PlainTextOptions options;
  // Small, so that short inputs already reach the truncation.
  options.maxCharacters = 64;
  options.stripQuotedReplies = true;
  options.stripSignature = true;
  options.maxInputBytes = 1 << 20;
  options.maxHTMLDepth = 16;
  const zarodido::DefaultPlainTextSanitizer sanitizer;
  // The same bytes go in once as HTML and once as plain text, so the plain-text path also meets
  // raw markup and malformed UTF-8.
  for (const auto& text :
       {sanitizer.plainTextFromHTML(html, options).text, sanitizer.plainText(html, options).text}) {
    requireTokenizerInvariant(zarodido::text::isValidUTF8(text));
    // Counts characters, not bytes: 64 two-byte letters pass although they take 128 bytes.
    requireTokenizerInvariant(zarodido::text::characterCount(text) <= 64);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zarodido::HTMLToken;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto tokens = zarodido::HTMLTokenizer::tokenize(html);
  for (const auto& token : tokens) {
    if (const auto* text = token.as<HTMLToken::Text>()) {
      // The token's own text is checked before it is decoded, so a failure in the next check
      // points to the entity decoder.
      requireTokenizerInvariant(!text->text.empty() && zarodido::text::isValidUTF8(text->text));
      requireTokenizerInvariant(
          zarodido::text::isValidUTF8(zarodido::HTMLEntities::decode(text->text)));
    } else if (const auto* start = token.as<HTMLToken::Start>()) {
      requireTokenizerInvariant(isLowerTagName(start->name));
      checkTokenAttrs(start->attrs);
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      // Balance is not required here, unlike in the sanitized output: arbitrary input may hold
      // stray end tags.
      requireTokenizerInvariant(isLowerTagName(end->name));
    } else if (const auto* raw = token.as<HTMLToken::RawElement>()) {
      requireTokenizerInvariant(raw->name == "script" || raw->name == "style");
      requireTokenizerInvariant(zarodido::text::isValidUTF8(raw->content));
      checkTokenAttrs(raw->attrs);
    }
  }
  (void)zarodido::HTMLHidden::unclosedWrappers(tokens);
  // Runs after the token checks because the sanitizer check itself relies on the tokenizer; a
  // malformed token from this input is then reported directly.
  checkReaders(html);
  return 0;
}
