#pragma once

// The display sanitizer: rebuilds a message's HTML for the locked-down display document from a
// fixed set of elements, writes every attribute anew, cleans the message's style sheet and inline
// styles, flags misleading links and counts what it removed. Beside the walk it owns the CSS
// declaration filter, the display element tables and the URL screening shared by the display
// pipeline. Everything here is a pure function of its input and may run on any thread at once;
// the tables and compiled patterns are built once, thread-safely, and only read afterwards.

#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLToken.h"
#include "Rendering/HTML/HTMLTokenStream.h"
#include "Rendering/LinkClassifier.h"
#include "Rendering/RemoteContentPolicy.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

namespace text {
class Regex;
}

struct SheetSizeRule;
class RenderImageHandling;

/// How one message is rendered. Every field is set by the caller.
struct RenderOptions {
  RemoteImageMode mode = RemoteImageMode::block;
  /// URL scheme of inline (cid:) images in the output.
  std::string inlineImageScheme;
  /// URL scheme of loadable remote images in the output.
  std::string remoteImageScheme;
  /// Bytes of UTF-8 of the input that are read; the rest is cut off.
  int64_t maxInputBytes = 0;
  /// The most elements that may be open at once.
  int64_t maxDepth = 0;
  /// The largest decoded size of one data: image.
  int64_t maxDataImageBytes = 0;
  /// The largest decoded size of all data: images together.
  int64_t maxTotalDataImageBytes = 0;
  /// Lets plain http and local hosts through the fetchability test; off in normal use.
  bool allowLocalForTesting = false;
  /// Remote pictures written as loadable stand behind placeholders (HeldPictures) instead of
  /// their references, until the body view finds them seen; off: the references themselves.
  bool holdRemotePictures = false;

  friend bool operator==(const RenderOptions&, const RenderOptions&) = default;
};

/// One remote image met in a message; id is its index in RenderedHTML::remoteImages.
struct RemoteImage {
  int64_t id = 0;
  /// The address as written in the message, trimmed.
  std::string url;
  bool isTracker = false;
  /// The tracker verdict's reason.
  std::optional<std::string> reason;

  friend bool operator==(const RemoteImage&, const RemoteImage&) = default;
};

/// A link that carries warnings.
struct FlaggedLink {
  /// The link target as written, trimmed.
  std::string href;
  /// The link's text, trimmed of white space and line breaks.
  std::string displayText;
  /// Never empty.
  std::vector<LinkWarning> warnings;

  friend bool operator==(const FlaggedLink&, const FlaggedLink&) = default;
};

/// The result of rendering one message body.
struct RenderedHTML {
  /// The rewritten HTML fragment (no document, head or body element).
  std::string html;
  /// Every remote image met, in order of discovery.
  std::vector<RemoteImage> remoteImages;
  /// Remote images that were not trackers and were not written as loadable references.
  int64_t blockedImageCount = 0;
  /// Remote images classified as trackers, background images on empty boxes included.
  int64_t trackerCount = 0;
  /// Other removed loads: the style sheet's blocked loads, counted dropped elements, link
  /// elements that load something, and images and background addresses refused for their address.
  int64_t blockedOtherCount = 0;
  /// Links with warnings, in the order their elements closed.
  std::vector<FlaggedLink> flaggedLinks;
  /// Content ids of the inline images referenced, in order, duplicates kept.
  std::vector<std::string> cidReferences;
  bool usesAuthorColors = false;
  bool declaresDarkScheme = false;
  /// The input was cut at maxInputBytes, or an element was dropped for exceeding maxDepth.
  bool wasTruncated = false;
  /// Unicode scalars above U+0020 in the text outside hidden elements, invisible ones removed.
  int64_t visibleTextLength = 0;
  /// img elements written as images.
  int64_t imageCount = 0;
  /// The cleaned style sheet.
  std::string stylesheet;
  /// Ids of the remote images whose references stand in html.
  std::set<int64_t> emittedRemoteImageIDs;

  int64_t remoteImageCount() const { return static_cast<int64_t>(remoteImages.size()); }

  friend bool operator==(const RenderedHTML&, const RenderedHTML&) = default;
};

namespace detail {
inline constexpr std::string_view renderAllowedTagNames[] = {
    "a",       "abbr",   "address",    "article", "aside",  "b",      "blockquote", "br",
    "caption", "center", "cite",       "code",    "col",    "colgroup", "dd",       "del",
    "div",     "dl",     "dt",         "em",      "figcaption", "figure", "font",   "footer",
    "h1",      "h2",     "h3",         "h4",      "h5",     "h6",     "header",     "hr",
    "i",       "img",    "ins",        "li",      "main",   "mark",   "nav",        "ol",
    "p",       "pre",    "q",          "s",       "section", "small", "span",       "strike",
    "strong",  "sub",    "sup",        "table",   "tbody",  "td",     "tfoot",      "th",
    "thead",   "tr",     "u",          "ul"};
inline constexpr std::string_view renderDropWithContentNames[] = {
    "script", "style",  "head",   "title",  "template", "noscript", "svg",      "iframe", "object",
    "embed",  "video",  "audio",  "canvas", "math",     "select",   "textarea", "button", "form"};
inline constexpr std::string_view renderCountedDropNames[] = {"iframe", "object", "embed", "video",
                                                              "audio"};
inline constexpr std::string_view renderTablePartNames[] = {"td",    "th",    "tr",     "tbody",
                                                            "thead", "tfoot", "caption"};
inline constexpr std::string_view renderCellEndNames[] = {"td", "th"};
inline constexpr std::string_view renderRowEndNames[] = {"tr", "td", "th"};
inline constexpr std::string_view renderSectionEndNames[] = {"tbody", "thead", "tfoot",
                                                             "tr",    "td",    "th"};
} // namespace detail

class RenderSanitizer {
public:
  using TagSet = HTMLHidden::TagSet;

  /// Declared CSS sizes in CSS pixels; absent when not declared (or declared as a keyword).
  struct DeclaredSize {
    std::optional<int64_t> width;
    std::optional<int64_t> maxWidth;
    std::optional<int64_t> minWidth;
    std::optional<int64_t> height;
    std::optional<int64_t> maxHeight;
    std::optional<int64_t> minHeight;

    friend bool operator==(const DeclaredSize&, const DeclaredSize&) = default;
  };

  /// What the declaration filter kept of one declaration list, and what it learnt from it.
  struct FilteredStyle {
    /// Surviving declarations as name ":" value, joined with ";"; empty when none survived.
    std::string css;
    /// A surviving declaration sets an author colour.
    bool usesColor = false;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    DeclaredSize declared;
    /// A surviving declaration is "display" with the value "none".
    bool hides = false;

    friend bool operator==(const FilteredStyle&, const FilteredStyle&) = default;
  };

  /// Maps the address inside one url() to a replacement address, or nothing to write "none".
  using URLMapper = std::function<std::optional<std::string>(std::string_view)>;

  /// One accepted "a" element that is open.
  struct OpenAnchor {
    /// The target as written, trimmed of white space and line breaks.
    std::string href;
    /// All decoded text inside the link so far, hidden text included.
    std::string text;
    /// The text inside the link that is neither hidden nor inside a hideable element.
    std::string shown;
    /// Open elements with the hideable flag when the anchor opened, the anchor included.
    int64_t hideBase = 0;

    friend bool operator==(const OpenAnchor&, const OpenAnchor&) = default;
  };

  /// The element tables.
  static constexpr TagSet allowedTags{detail::renderAllowedTagNames};
  static constexpr TagSet dropWithContent{detail::renderDropWithContentNames};
  static constexpr TagSet countedDropTags{detail::renderCountedDropNames};
  static constexpr TagSet tableParts{detail::renderTablePartNames};

  /// Attributes written only by their own rules, and attributes never written (those that load,
  /// submit, run or re-target something, attributionsrc among them).
  static const std::set<std::string, std::less<>>& rebuiltAttrs();
  static const std::set<std::string, std::less<>>& refusedAttrs();

  /// A sanitizer without image support writes no image: every img is dropped uncounted, every
  /// url() and background attribute becomes nothing. images (which must outlive the sanitizer)
  /// routes, counts and writes images and background images.
  explicit RenderSanitizer(const RenderImageHandling* images = nullptr) : images_(images) {}

  /// The rendered form of a message's HTML. Never fails. The input is cut to
  /// options.maxInputBytes before tokenising, at most options.maxDepth elements are open at once
  /// (deeper ones are dropped with wasTruncated set), and the input is walked once: time is linear
  /// in the cut input (every style and style sheet is filtered in one pass each, an element's
  /// style once), and memory stays within a small multiple of it (tokens are held compactly, about
  /// 24 bytes each; the output is at most a few times the input). Remote images and backgrounds
  /// that the reader cannot see are classified as trackers (Concealment).
  RenderedHTML render(std::string_view html, const RenderOptions& options) const;

  // ---- Declaration filter ------------------------------------------------------------------

  /// One declaration list after every test of the filter: the declarations that survive, in
  /// order, each with the url() calls of its value located. Filtering once and routing later lets
  /// the display sanitizer read an element's sizes before it routes the element's addresses.
  struct StyleDeclarations {
    struct URLCall {
      /// Byte range of the whole call in the value.
      std::size_t begin = 0;
      std::size_t end = 0;
      /// The address inside, trimmed of spaces.
      std::string address;

      friend bool operator==(const URLCall&, const URLCall&) = default;
    };
    struct Declaration {
      /// Lower-case.
      std::string name;
      /// As written, trimmed of spaces and line breaks; "position:fixed" is written as absolute.
      std::string value;
      std::vector<URLCall> calls;

      friend bool operator==(const Declaration&, const Declaration&) = default;
    };
    std::vector<Declaration> declarations;

    friend bool operator==(const StyleDeclarations&, const StyleDeclarations&) = default;
  };

  /// Filters one declaration list (an inline style when sheet is false, a rule body when true):
  /// drops every declaration that could load, run script, break out of its context or hide text
  /// behind escapes, rewrites each url() through bgImage ("none" without one), and reports
  /// colours, hiding and declared sizes. A text over 65,536 bytes, or one that keeps more than
  /// 1,024 declarations, gives the empty result. Every
  /// "url" that the filter's white-space-free reading takes for a call must be a well-formed
  /// url() call, or the declaration goes: "url (x)" never passes unrouted. A fixed position is
  /// written as absolute, so that a message cannot lay a box over the whole view. Time is linear
  /// in the text (one forward scan per test).
  static FilteredStyle filterStyle(std::string_view style, bool sheet,
                                   const URLMapper& bgImage = nullptr);

  /// The filtering half of filterStyle: every test, no routing. Linear in the text.
  static StyleDeclarations parseStyle(std::string_view style, bool sheet);
  /// A url() call that routing wrote: its byte range in the filtered css, and the address that
  /// the mapper answered.
  struct RoutedCall {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string address;

    friend bool operator==(const RoutedCall&, const RoutedCall&) = default;
  };

  /// The routing half: each url() through bgImage (asked from the last call of a value to the
  /// first; "none" where it answers nothing), then the result with colours, hiding and sizes
  /// read from the routed values. routedCalls, when given, receives every call written with the
  /// mapper's answer, in the order of the css.
  static FilteredStyle finishStyle(const StyleDeclarations& parsed, const URLMapper& bgImage,
                                   std::vector<RoutedCall>* routedCalls = nullptr);
  /// The declared sizes alone, every url() read as none (no routing asked).
  static DeclaredSize declaredSizes(const StyleDeclarations& parsed);

  /// value with every url() rewritten through mapper ("none" where it answers nothing); nothing
  /// when a "url(" of the value, or of its white-space-free form, does not begin a well-formed
  /// call of its own. A value without such a "url(" comes back as is.
  static std::optional<std::string> routeURLs(std::string_view value, const URLMapper& mapper);

  static const text::Regex& urlRegex();
  static const text::Regex& colorRegex();
  static const text::Regex& noBreakSpaceRegex();
  static const text::Regex& verticalPaddingRegex();
  static const text::Regex& darkSchemeRegex();

  // ---- Size rules --------------------------------------------------------------------------

  /// The sizes that the rules give an element of this lower-case tag with these class names (no
  /// prefix): later applying rules override earlier ones property by property.
  static DeclaredSize sheetSize(const std::vector<SheetSizeRule>& rules, std::string_view tag,
                                const std::vector<std::string>& classes);

  // ---- Walk helpers ------------------------------------------------------------------------

  /// text with "&", "<", ">" and the double quote escaped, each scalar judged by itself.
  static std::string esc(std::string_view text);
  /// Appends esc(text) to out.
  static void appendEscaped(std::string& out, std::string_view text);
  /// Appends the one written form of an attribute: a blank, name, "=", and esc(value) in double
  /// quotes.
  static void writeAttribute(std::string& out, std::string_view name, std::string_view value);
  /// True when text holds a control, the space, or a scalar that renders as nothing.
  static bool hasHostileScalars(std::string_view text);
  /// text without the scalars hasHostileScalars looks for; only for testing a URL's scheme.
  static std::string cleanScheme(std::string_view text);
  /// The start of lower-cased cleanScheme(url) that scheme tests read: its first 16 scalars, so a
  /// megabyte data: address costs no more than a short one. Every prefix test of up to 16
  /// characters gives the answer it would give on the whole.
  static std::string schemeTest(std::string_view url);
  /// The index in stack of the open element that an end tag of name closes, or nothing.
  static std::optional<std::size_t> endTarget(std::string_view name,
                                              const std::vector<std::string>& stack);
  /// The index down to which a new start tag of name closes open elements, or nothing.
  static std::optional<std::size_t> impliedEnd(std::string_view name,
                                               const std::vector<std::string>& stack);

  // ---- Attributes --------------------------------------------------------------------------

  /// The attributes that pass through when the display needs them (presentation of text,
  /// tables, lists and rules, hidden, id, lang, dir, role and a few ARIA names). Anything else,
  /// every attribute that could load or re-target something (imagesrcset, referrerpolicy,
  /// crossorigin, ...) included, is left out, whatever later browsers make of it.
  static const std::set<std::string, std::less<>>& displayAttrs();

  /// The written form (" name=\"value\"" each) of the attributes that pass through: first of a
  /// name only, not rebuilt or refused, no "on" handlers, names of ASCII letters, digits, "-",
  /// ":" and "_" starting with a letter and at most 64 bytes, among displayAttrs, values at most
  /// 4,096 bytes.
  static std::string passThroughAttrs(const std::vector<HTMLAttr>& attrs);
  static std::string passThroughAttrs(const HTMLTokenStream::Attrs& attrs);

  struct ClassAttr {
    /// The text to write; empty when nothing is written.
    std::string attr;
    /// The kept class names, without prefix.
    std::vector<std::string> names;

    friend bool operator==(const ClassAttr&, const ClassAttr&) = default;
  };
  /// The class attribute to write: the first 20 valid names of a value of at most 2,048 bytes,
  /// each with the "x-" prefix. Nothing for an absent or over-long value.
  static ClassAttr classAttr(const std::optional<std::string>& value);

  /// Whether a width or height attribute value (already trimmed) is usable: 1 to 5 ASCII digits,
  /// optionally followed by one "%".
  static bool validDimension(std::string_view value);
  /// A width or height attribute in pixels as a browser draws it: ASCII blanks skipped, then
  /// digits (at least one) with an optional fraction, truncated; whatever follows is ignored
  /// ("1px", "1.0" and "1e0" are 1), except that a "%" right after the number makes it a
  /// percentage, which has no pixel size. Nothing when no digit starts the value. At most
  /// 1,000,000.
  static std::optional<int64_t> browserDimension(std::string_view value);
  /// Whether a data: payload holds only base64 characters (ASCII letters and digits, "+", "/",
  /// "="); the empty payload passes.
  static bool validBase64(std::string_view payload);

  /// The link target to write for an "a" element: href trimmed, with a scheme of http, https or
  /// mailto, no hostile scalar, no backslash, at most 4,096 bytes. Nothing when it fails.
  static std::optional<std::string> linkTarget(const std::optional<std::string>& href);

private:
  const RenderImageHandling* images_ = nullptr;
};

} // namespace zarodido
