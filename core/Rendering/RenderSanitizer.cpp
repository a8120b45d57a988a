// The display sanitizer's walk over the tokens of a message: nesting rules, text, closing, and
// the assembly of the result. The walk reads the compact token stream and writes straight into the
// output, so its memory stays a small multiple of the message and it copies little on the way.

#include "Rendering/RenderSanitizer.h"

#include "Rendering/Concealment.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Rendering/DisplayPatterns.h"
#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLTokenStream.h"
#include "Rendering/InvisibleCharacters.h"
#include "Rendering/RenderSanitizerImages.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/RenderText.h"
#include "Rendering/RenderTrackerProtection.h"
#include "Rendering/SheetStyleIndex.h"
#include "Rendering/StyleProtection.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace zarodido {
namespace {

constexpr int64_t renderMaxSpanValue = 30;
// Limits the sum of colspan times rowspan over the whole message, so that a small message cannot
// ask for an enormous table grid.
constexpr int64_t renderSpanBudget = 5000;
constexpr std::string_view renderBackgroundTags[] = {"table", "td", "th", "tr", "div"};

bool renderIsHostile(char32_t scalar) {
  return scalar <= 0x20 || InvisibleCharacters::contains(scalar);
}

// ASCII text without controls other than tab, line feed and carriage return: nothing in it is
// invisible, and every byte is one scalar.
bool renderIsPlainASCII(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x7F || (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      return false;
    }
  }
  return true;
}

// Counts scalars above the space. It does not look for invisible characters, so the text must
// already be stripped of them.
int64_t renderVisibleScalars(std::string_view text, bool plainASCII) {
  int64_t count = 0;
  if (plainASCII) {
    for (char c : text) {
      count += static_cast<unsigned char>(c) > 0x20 ? 1 : 0;
    }
    return count;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    text::DecodedScalar decoded = text::decodeScalar(text, at);
    if (decoded.scalar > 0x20) {
      ++count;
    }
    at += decoded.length;
  }
  return count;
}

// A kept span value: 1 to 3 ASCII digits reading as at least 2, at most 30.
std::optional<int64_t> renderSpanValue(std::optional<std::string_view> raw) {
  if (!raw) {
    return std::nullopt;
  }
  std::string_view value = RenderText::trimmedSpaces(*raw);
  // At most three digits are read, so the number cannot overflow. " 45 " becomes 30, "030" becomes
  // 30 and "0030" is refused for its length.
  if (value.empty() || value.size() >= 4) {
    return std::nullopt;
  }
  int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + (c - '0');
  }
  // A span of 1 is the default and 0 has a special meaning for rowspan, so neither is written.
  if (number < 2) {
    return std::nullopt;
  }
  return std::min(number, renderMaxSpanValue);
}

bool renderIsColor(std::optional<std::string_view> value) {
  if (!value) {
    return false;
  }
  return DisplayPatterns::isColor(text::lowercased(RenderText::trimmedSpaces(*value)));
}

// The implied-end sets of a new table part, or none.
std::optional<HTMLHidden::TagSet> renderImpliedEndSet(std::string_view name) {
  if (name == "td" || name == "th") {
    return HTMLHidden::TagSet(detail::renderCellEndNames);
  }
  if (name == "tr") {
    return HTMLHidden::TagSet(detail::renderRowEndNames);
  }
  if (name == "tbody" || name == "thead" || name == "tfoot") {
    return HTMLHidden::TagSet(detail::renderSectionEndNames);
  }
  return std::nullopt;
}

// Finds the index of the open element that an end tag closes, searching from the innermost
// outwards, or none when the tag must be ignored. An inner table is a wall: with div, table, tr,
// td open, an end tag for div finds nothing, so a stray tag in a cell cannot tear down the layout
// around it.
template <class Stack>
std::optional<std::size_t> renderEndTarget(std::string_view name, const Stack& stack) {
  if (name == "table") {
    for (std::size_t i = stack.size(); i-- > 0;) {
      if (stack[i] == "table") {
        return i;
      }
    }
    return std::nullopt;
  }
  bool tablePart = RenderSanitizer::tableParts.contains(name);
  for (std::size_t i = stack.size(); i-- > 0;) {
    std::string_view open = stack[i];
    if (open == name) {
      return i;
    }
    if (open == "table") {
      return std::nullopt;
    }
    // Only table parts may close through a cell. With table, tr, td, div open, an end tag for tr
    // gives index 1, while one for span stops at the td.
    if (!tablePart && (open == "td" || open == "th" || open == "caption")) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Finds how far a new start tag closes what is open. For a table part the scan runs up to the
// nearest table and keeps the outermost match: if the set names both tr and td, then table, tr, td
// gives 1, so the whole row closes and not just its cell.
template <class Stack>
std::optional<std::size_t> renderImpliedEnd(std::string_view name, const Stack& stack) {
  if (std::optional<HTMLHidden::TagSet> closes = renderImpliedEndSet(name)) {
    std::optional<std::size_t> lowest;
    for (std::size_t i = stack.size(); i-- > 0;) {
      if (stack[i] == "table") {
        break;
      }
      if (closes->contains(stack[i])) {
        lowest = i;
      }
    }
    return lowest;
  }
  // Other tags close only a same-named element that is innermost; one with another element open
  // inside it stays open.
  if (HTMLHidden::implicitlyClosing.contains(name) && !stack.empty() && stack.back() == name) {
    return stack.size() - 1;
  }
  return std::nullopt;
}

// A box with background images, settled when its element closes (the content count when it
// opened, and where its references stand in the output).
struct RenderBox {
  std::vector<BackgroundReference> references;
  // An equal count at closing time means that nothing visible came in between.
  int64_t content = 0;
};

// The style attribute with value escaped, and for each reference range of value (begin and end in
// value, ascending and apart) where it stands in the attribute and how long it is there.
std::string renderStyleAttribute(std::string_view value,
                                 std::vector<BackgroundReference>& references,
                                 const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::string attr;
  attr.reserve(value.size() + 10);
  attr += " style=\"";
  std::size_t copied = 0;
  // Range i belongs to reference i, so both lists must be filled in the same order. Offsets are
  // measured in the escaped text, since "&" grows to five bytes. The opening part takes 8 bytes,
  // so a first range that begins at 17 in value, with nothing to escape before it, gets offset 25.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    auto [begin, end] = ranges[i];
    RenderSanitizer::appendEscaped(attr, value.substr(copied, begin - copied));
    std::size_t at = attr.size();
    RenderSanitizer::appendEscaped(attr, value.substr(begin, end - begin));
    references[i].offset = at;
    references[i].length = attr.size() - at;
    copied = end;
  }
  RenderSanitizer::appendEscaped(attr, value.substr(copied));
  attr += '"';
  return attr;
}

// One open element and what travels with it.
struct RenderOpenElement {
  // A view and not a copy, so the token stream must outlive the open element.
  std::string_view name;
  // hidden comes from the element's own attributes; hideable means that one of its classes is
  // hidden by the style sheet.
  bool hidden = false;
  bool hideable = false;
  /// The viewing conditions (SheetStyleIndex scenarios) in which what is inside cannot be seen.
  uint64_t hidesContentIn = 0;
  // Present only when a remote background loads on the element and nothing gives it a height of
  // its own.
  std::optional<RenderBox> box;
  /// Where its start tag begins in the output, and what applies to it: what it gives up when a
  /// remote picture loads in it or on it (StyleProtection).
  std::size_t tagAt = 0;
  StyleProtection::Applying applying;
  /// Its own remote background pictures that load, and whether one loads inside it.
  std::vector<int64_t> backgroundIDs;
  bool aroundLoading = false;
};

class RenderWalker {
public:
  // The options, the sheet and the image handler are kept by reference or pointer, so they must
  // outlive the walker. A null images leaves out pictures and backgrounds.
  RenderWalker(const RenderOptions& options, const RenderImageHandling* images,
               const SanitizedStylesheet& sheet, RenderedHTML& result)
      : options_(options), images_(images), sheet_(sheet), walk_(options, sheet, result) {}

  // Walks the tokens once, writing output as it goes. What depends on later content, such as empty
  // boxes and picture protection, is settled when an element closes, or after the loop for the
  // message's own box.
  void run(const HTMLTokenStream& tokens) {
    wrappers_ = HTMLHidden::unclosedWrappers(tokens);
    // The message's own box: rules for "body" and "html" can conceal everything in it.
    StyleAncestor root;
    root.root = true;
    // This entry stays for the whole walk, so ancestors_ is one longer than stack_ and its back()
    // exists even with no element open.
    ancestors_.push_back(std::move(root));
    ElementStyle rootStyle = walk_.styles.styleOf(nullptr, ancestors_, nullptr);
    rootApplying_.rules = rootStyle.matchedRules;
    for (const StyleVariant& variant : rootStyle.variants) {
      Concealment::Verdict verdict = Concealment::judge(variant, std::nullopt, std::nullopt);
      if (verdict.self || verdict.content) {
        // It makes no difference here whether the box conceals itself or its content: either way
        // nothing inside it can be seen.
        rootHidesIn_ |= variant.scenarios;
      }
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      HTMLTokenStream::Token token = tokens[i];
      // Style sheets were gathered before the walk, and raw content must never appear as text.
      if (token.kind == HTMLToken::Case::rawElement) {
        continue;
      }
      if (skipName_) {
        skipping(token);
        continue;
      }
      switch (token.kind) {
      case HTMLToken::Case::text:
        onText(token.text);
        break;
      case HTMLToken::Case::end:
        onEnd(token.name);
        break;
      case HTMLToken::Case::start:
        onStart(token);
        break;
      case HTMLToken::Case::rawElement:
        break;
      }
    }
    // Elements the message left open are closed here, which balances the output and also settles
    // their boxes and links.
    while (!stack_.empty()) {
      closeTop();
    }
    // Has to wait until the stack is empty, since a picture anywhere in the message can set
    // rootAroundLoading_.
    RenderTrackerProtection::protectRoot(result(), rootApplying_, rootAroundLoading_);
  }

private:
  RenderedHTML& result() { return walk_.result; }
  std::string& out() { return walk_.result.html; }

  // Drops tokens until the end tag that matches skipName_. Only tags of that name are counted:
  // after the first start, a second one raises skipNesting_ to 1, the first end tag lowers it to 0
  // and the next one ends the skipping.
  void skipping(const HTMLTokenStream::Token& token) {
    if (token.kind == HTMLToken::Case::end) {
      if (token.name == *skipName_) {
        if (skipNesting_ == 0) {
          skipName_.reset();
        } else {
          --skipNesting_;
        }
      }
    } else if (token.kind == HTMLToken::Case::start && token.name == *skipName_) {
      // Such an element cannot contain another of its kind, so a new start tag implies the end of
      // the skipped one. It is then handled like any other start tag and may begin a new skip.
      if (HTMLHidden::implicitlyClosing.contains(token.name)) {
        skipName_.reset();
        onStart(token);
      } else if (!HTMLHidden::voidTags.contains(token.name)) {
        ++skipNesting_;
      }
    }
  }

  void onText(std::string_view raw) {
    bool hasReference = raw.find('&') != std::string_view::npos;
    std::string decoded;
    std::string_view shown = raw;
    bool plainASCII = renderIsPlainASCII(raw);
    // Plain ASCII without references is used as it stands, with no copy. Decoding comes before
    // stripping, so an invisible character written as a reference is removed too.
    if (hasReference || !plainASCII) {
      decoded = hasReference ? InvisibleCharacters::stripped(HTMLEntities::decode(raw))
                             : InvisibleCharacters::stripped(raw);
      shown = decoded;
      plainASCII = renderIsPlainASCII(decoded);
    }
    bool hidden = hiddenOpen_ > 0;
    int64_t visible = renderVisibleScalars(shown, plainASCII);
    // A no-break space given as a reference counts as content although it may add nothing to
    // visible; otherwise a cell holding just that would be taken for empty.
    if (visible > 0 || (hasReference && DisplayPatterns::hasNoBreakSpaceReference(raw))) {
      ++walk_.contentCount;
    }
    if (!hidden) {
      result().visibleTextLength += visible;
    }
    // Text in a hidden element is still written and only left out of the visible count. Escaping
    // after decoding keeps a decoded "<" from becoming a tag.
    RenderSanitizer::appendEscaped(out(), shown);
    for (RenderSanitizer::OpenAnchor& anchor : anchors_) {
      anchor.text += shown;
      // Equal counts mean that no hideable element has been opened inside this link. Link text
      // therefore goes in full to text, and to shown only where neither hidden attributes nor
      // hiding classes apply.
      if (!hidden && hideableOpen_ == anchor.hideBase) {
        anchor.shown += shown;
      }
    }
  }

  void onEnd(std::string_view name) {
    // An end tag first pays off a start tag of its name that was dropped at the depth limit.
    // Without this it would close an outer element of the same name too early.
    auto dropped = depthDropped_.find(name);
    if (dropped != depthDropped_.end() && dropped->second > 0) {
      --dropped->second;
      return;
    }
    // An end tag whose name is not open has no target; the count spares the stack walk.
    if (auto open = openCounts_.find(name); open == openCounts_.end() || open->second == 0) {
      return;
    }
    if (auto target = renderEndTarget(name, names_)) {
      closeDownTo(*target);
    }
  }

  void closeDownTo(std::size_t index) {
    while (stack_.size() > index) {
      closeTop();
    }
  }

  // The one place where an element leaves the stack. stack_, names_, ancestors_ and the counters
  // must change together, because the other methods read them as one state.
  void closeTop() {
    RenderOpenElement top = std::move(stack_.back());
    stack_.pop_back();
    names_.pop_back();
    ancestors_.pop_back();
    --openCounts_[top.name];
    hiddenOpen_ -= top.hidden ? 1 : 0;
    hideableOpen_ -= top.hideable ? 1 : 0;
    out() += "</";
    out() += top.name;
    out() += '>';
    if (top.box) {
      --boxesOpen_;
      // Boxes settle from the inside out. The references of boxes still open stand earlier in the
      // output, so changing text in this one does not shift their offsets.
      if (top.box->content == walk_.contentCount && images_) {
        images_->emptyBox(walk_, top.box->references);
      }
    }
    RenderTrackerProtection::protect(result(), top.tagAt, top.applying, top.backgroundIDs,
                                     top.aroundLoading);
    if (top.name == "a") {
      finishAnchor();
    }
  }

  void finishAnchor() {
    if (anchors_.empty()) {
      return;
    }
    RenderSanitizer::OpenAnchor anchor = std::move(anchors_.back());
    anchors_.pop_back();
    std::vector<LinkWarning> warnings = LinkClassifier::assess(anchor.href, anchor.text);
    // The link is judged by its full text and again by what can be shown, since hidden letters can
    // disguise a misleading address. Warnings found both times are listed once.
    if (anchor.shown != anchor.text) {
      for (LinkWarning& warning : LinkClassifier::assess(anchor.href, anchor.shown)) {
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
          warnings.push_back(std::move(warning));
        }
      }
    }
    if (warnings.empty()) {
      return;
    }
    result().flaggedLinks.push_back(FlaggedLink{
        anchor.href, std::string(RenderText::trimmedLines(anchor.text)), std::move(warnings)});
  }

  void onStart(const HTMLTokenStream::Token& tag) {
    std::string_view name = tag.name;
    // Implied closings happen before the tag is judged, so even a start tag that is dropped
    // afterwards ends the elements it implies.
    if (auto index = renderImpliedEnd(name, names_)) {
      closeDownTo(*index);
    }
    // Links cannot nest: an open link within reach is closed first. One outside the current cell
    // or table is left alone.
    if (name == "a") {
      if (auto index = renderEndTarget("a", names_)) {
        closeDownTo(*index);
      }
    }
    // A link element is never written. It counts once as blocked however many words match:
    // "preload stylesheet" adds 1.
    if (name == "link") {
      std::string rel = text::lowercased(tag.attrs.find("rel").value_or(""));
      for (std::string_view word : {"stylesheet", "preload", "prefetch", "icon"}) {
        if (rel.find(word) != std::string::npos) {
          ++result().blockedOtherCount;
          break;
        }
      }
      return;
    }
    bool hidden = HTMLHidden::isHidden(tag.attrs);
    bool isVoid = HTMLHidden::voidTags.contains(name);
    bool allowed = RenderSanitizer::allowedTags.contains(name);
    bool full = static_cast<int64_t>(stack_.size()) >= options_.maxDepth;
    // Three cases lose their content as well: a tag dropped with its content, unless it is an
    // unclosed wrapper, which would swallow the rest of the message; a hidden tag that is not
    // allowed; and a hidden one at the depth limit, whose text would otherwise appear in the
    // visible parent.
    if ((RenderSanitizer::dropWithContent.contains(name) &&
         !wrappers_.contains(std::string(name))) ||
        (hidden && !allowed) || (hidden && !isVoid && full)) {
      if (RenderSanitizer::countedDropTags.contains(name)) {
        ++result().blockedOtherCount;
      }
      // A void element has no end tag, so starting a skip for it would lose what follows.
      if (!isVoid) {
        skipName_ = name;
        skipNesting_ = 0;
      }
      return;
    }
    // Only the tag goes; its content flows into the parent. Its end tag is ignored later, because
    // the name was never counted as open.
    if (!allowed) {
      return;
    }
    keep(tag, hidden, isVoid, full);
  }

  // Whether the element's sizes can matter: it is an image, it carries a background image (whose
  // classification and empty-box rule read them), or a box that has shown nothing yet is open
  // around it (a sized element counts as content there).
  bool needsSize(const RenderElement& element) const {
    if (element.name == "img" || boxesOpen_ > 0) {
      return true;
    }
    if (std::find(std::begin(renderBackgroundTags), std::end(renderBackgroundTags), element.name) !=
            std::end(renderBackgroundTags) &&
        element.attrs.find("background")) {
      return true;
    }
    // A declaration with calls may name a picture, whose judgement reads the element's size.
    const RenderSanitizer::StyleDeclarations* style = element.inlineStyle();
    return style && std::any_of(style->declarations.begin(), style->declarations.end(),
                                [](const auto& declaration) { return !declaration.calls.empty(); });
  }

  // The viewing conditions in which what is inside the innermost open element is concealed.
  uint64_t contentHiddenIn() const {
    return stack_.empty() ? rootHidesIn_ : stack_.back().hidesContentIn;
  }

  // The element's cascaded style, and in which viewing conditions it conceals itself and what is
  // inside it. Once the style sheet has cost its whole budget, every element counts as concealed.
  void cascade(RenderElement& element, const StyleNode& node, uint64_t& self, uint64_t& content) {
    const SheetStyleIndex& styles = walk_.styles;
    element.style = styles.styleOf(&node, ancestors_, element.inlineStyle());
    // content can stay as it is, because keep adds self to what the element hides inside.
    if (styles.unknown()) {
      self = styles.allScenarios();
      return;
    }
    RenderTrackerProtection::concealment(element, self, content);
  }

  // What selectors see of the element, as the next child of the innermost open element.
  StyleNode styleNode(const RenderElement& element) const {
    StyleNode node;
    node.tag = element.name;
    // Classes matter only to selectors, so they are not copied when there are no rules.
    if (!walk_.styles.empty()) {
      node.classes = element.classNames;
    }
    // Right only before countChild has counted this element.
    node.firstChild = ancestors_.back().childCount == 0;
    return node;
  }

  // The element is written as the next child of the innermost open element.
  void countChild(const StyleNode& node) {
    StyleAncestor& parent = ancestors_.back();
    ++parent.childCount;
    if (walk_.styles.empty()) {
      return;
    }
    parent.children |= SheetStyleIndex::filterBits(node);
    if (walk_.styles.readsPreviousSiblings()) {
      parent.lastChild = node;
    }
  }

  // Writes an allowed element. Style, concealment and size are worked out first, because the
  // handling of its pictures reads them. Images and void elements end here; the rest are pushed on
  // the stack for closeTop to finish.
  void keep(const HTMLTokenStream::Token& tag, bool hidden, bool isVoid, bool full) {
    std::string_view name = tag.name;
    RenderElement element(name, tag.attrs);
    std::optional<std::string_view> classValue = tag.attrs.find("class");
    RenderSanitizer::ClassAttr classes = RenderSanitizer::classAttr(
        classValue ? std::optional<std::string>(*classValue) : std::nullopt);
    element.classNames = std::move(classes.names);
    element.classAttr = std::move(classes.attr);
    StyleNode node = styleNode(element);
    uint64_t concealsSelfIn = 0;
    uint64_t concealsContentIn = 0;
    cascade(element, node, concealsSelfIn, concealsContentIn);
    const uint64_t all = walk_.styles.allScenarios();
    const uint64_t reading = walk_.styles.readingScenarios();
    const uint64_t around = contentHiddenIn();
    // Concealment may be shared between parent and element. With reading conditions 011, a parent
    // hidden in 001 and a rule hiding in 010 together cover them, so the element counts as
    // concealed although neither does so alone.
    bool concealsItself = hidden || ((around | concealsSelfIn) & reading) == reading;
    element.concealed = concealsItself;
    // The mask carries the parent's conditions along, so the innermost element's value answers for
    // all of its ancestors.
    uint64_t hidesContentIn = hidden ? all : around | concealsSelfIn | concealsContentIn;
    StyleProtection::Applying applying = RenderTrackerProtection::applyingTo(element);
    if (!element.concealed) {
      element.picturesConcealed =
          RenderTrackerProtection::picturesHidden(applying, element.style.variants);
      // Any other element shows nothing but its style's pictures.
      if (name != "img") {
        element.concealed = element.picturesConcealed;
      }
    }
    // Must precede writeStyle and writeImage, which hand the element to the image handler for
    // judging.
    if (images_ && needsSize(element)) {
      images_->measure(walk_, element);
    }
    writeStyle(element);
    element.passThrough = RenderSanitizer::passThroughAttrs(tag.attrs);

    if (name == "img") {
      if (images_) {
        std::size_t tagAt = out().size();
        images_->writeImage(walk_, element);
        // An image's id is also its index in remoteImages.
        bool loads = std::any_of(element.remoteIDs.begin(), element.remoteIDs.end(), [&](int64_t id) {
          return !result().remoteImages[static_cast<std::size_t>(id)].isTracker;
        });
        if (loads) {
          markLoading();
          RenderTrackerProtection::protectPicture(result(), tagAt, applying);
        }
      }
      countChild(node);
      return;
    }
    // The start tag is left out but its content is kept in the parent. With maxDepth 2 and two
    // elements open, a third div only raises its count in depthDropped_, and its end tag lowers it
    // again.
    if (!isVoid && full) {
      ++depthDropped_[name];
      result().wasTruncated = true;
      return;
    }
    std::optional<std::string> href;
    if (name == "a") {
      std::optional<std::string_view> rawHref = tag.attrs.find("href");
      href = RenderSanitizer::linkTarget(rawHref ? std::optional<std::string>(*rawHref)
                                                 : std::nullopt);
      // A link without an acceptable target loses its tag and keeps its text; nothing is pushed,
      // so its end tag has no effect.
      if (!href) {
        return;
      }
    }

    // Read before countChild, which would make the element its own previous sibling.
    std::optional<StyleNode> previousSibling = ancestors_.back().lastChild;
    uint64_t earlierSiblings = ancestors_.back().children;
    countChild(node);
    std::string& written = out();
    const std::size_t tagAt = written.size();
    written += '<';
    written += name;
    if (href) {
      RenderSanitizer::writeAttribute(written, "href", *href);
    }
    if (auto title = tag.attrs.find("title")) {
      RenderSanitizer::writeAttribute(written, "title", *title);
    }
    if (name == "td" || name == "th") {
      writeSpans(tag.attrs);
    }
    if (renderIsColor(tag.attrs.find("bgcolor"))) {
      result().usesAuthorColors = true;
    }
    if (name == "font" && renderIsColor(tag.attrs.find("color"))) {
      result().usesAuthorColors = true;
    }
    written += element.passThrough;
    written += element.classAttr;
    // The references in styleReferences are relative to the style attribute. This position turns
    // them into places in the output: an attribute at 200 and an offset of 25 give 225.
    std::size_t styleAt = written.size();
    written += element.styleAttr;
    if (href) {
      written += " rel=\"noopener noreferrer\"";
    }
    written += '>';
    result().emittedRemoteImageIDs.insert(element.remoteIDs.begin(), element.remoteIDs.end());

    // A height of at least 3 or vertical padding gives the element room of its own, so its
    // background can be seen without content.
    bool sized = (element.classificationHeight && *element.classificationHeight >= 3) ||
                 (element.declared.minHeight && *element.declared.minHeight >= 3) ||
                 element.hasVerticalPadding;
    std::optional<RenderBox> box;
    if (!element.backgroundIDs.empty() && !sized) {
      box = RenderBox{{}, walk_.contentCount};
      for (BackgroundReference reference : element.styleReferences) {
        // Only backgrounds that load are noted for the box; other references stay as written.
        if (std::find(element.backgroundIDs.begin(), element.backgroundIDs.end(), reference.id) !=
            element.backgroundIDs.end()) {
          reference.offset += styleAt;
          box->references.push_back(reference);
        }
      }
    }
    if (sized || name == "br" || name == "hr") {
      ++walk_.contentCount;
    }
    // Called before the element is pushed, so it marks only what is around it. The element's own
    // pictures reach the protection through backgroundIDs.
    if (!element.backgroundIDs.empty()) {
      markLoading();
    }
    // Nothing can follow inside a void element, so its box is empty by definition and is settled
    // at once.
    if (isVoid) {
      if (box && images_) {
        images_->emptyBox(walk_, box->references);
      }
      RenderTrackerProtection::protect(result(), tagAt, applying, element.backgroundIDs, false);
      return;
    }

    bool hideable = std::any_of(
        element.classNames.begin(), element.classNames.end(),
        [&](const std::string& className) { return sheet_.hidesClass(className); });
    boxesOpen_ += box ? 1 : 0;
    stack_.push_back(RenderOpenElement{name, hidden, hideable, hidesContentIn, std::move(box),
                                       tagAt, std::move(applying),
                                       std::move(element.backgroundIDs), false});
    names_.push_back(name);
    StyleAncestor ancestor;
    // Uses node before the move below empties it.
    ancestor.lineage = ancestors_.back().lineage | SheetStyleIndex::filterBits(node);
    ancestor.node = std::move(node);
    ancestor.previousSibling = std::move(previousSibling);
    ancestor.earlierSiblings = earlierSiblings;
    ancestors_.push_back(std::move(ancestor));
    ++openCounts_[name];
    hiddenOpen_ += hidden ? 1 : 0;
    hideableOpen_ += hideable ? 1 : 0;
    if (href) {
      // The base is taken after this link was itself counted, so a hiding class on the link does
      // not keep its text out of shown.
      anchors_.push_back(RenderSanitizer::OpenAnchor{*href, "", "", hideableOpen_});
    }
  }

  // A remote picture loads at the current place: every open element (and the message's box) is
  // around it.
  void markLoading() {
    // Marks go from the innermost element out, so past a marked one all are marked.
    for (auto open = stack_.rbegin(); open != stack_.rend() && !open->aroundLoading; ++open) {
      open->aroundLoading = true;
    }
    rootAroundLoading_ = true;
  }

  // The style attribute: the background attribute's image, then the filtered inline style. Where
  // each remote reference stands is kept as it is written, so that an empty box can later put
  // "none" in its place without searching for it.
  void writeStyle(RenderElement& element) {
    std::string joined;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (images_) {
      // Placed first so that a background-image in the inline style, being the later declaration,
      // wins as usual in CSS. joined is still unescaped here, and each range is added together
      // with its reference to keep the lists in step.
      if (auto background = images_->backgroundAttribute(walk_, element)) {
        joined = "background-image:";
        std::size_t begin = joined.size();
        joined += "url(\"" + background->reference + "\")";
        ranges.emplace_back(begin, joined.size());
        element.styleReferences.push_back(BackgroundReference{background->id, 0, 0});
      }
    }
    const RenderSanitizer::StyleDeclarations* style = element.inlineStyle();
    // No box of the message is lifted to or above the layer of its remote pictures.
    std::optional<RenderSanitizer::StyleDeclarations> lowered;
    // A changed style is held in lowered, which therefore has to live as long as style is used.
    style = RenderTrackerProtection::withoutOutranking(style, lowered);
    if (style) {
      RenderSanitizer::URLMapper route;
      std::vector<RoutedBackground> answered;
      if (images_) {
        // An empty answer refuses the address. Accepted ones are remembered, because the calls
        // reported later carry only the rewritten reference and not the image id.
        route = [this, &element, &answered](std::string_view address) {
          std::optional<RoutedBackground> routed = images_->backgroundImage(walk_, element, address);
          if (!routed) {
            return std::optional<std::string>();
          }
          answered.push_back(*routed);
          return std::optional<std::string>(routed->reference);
        };
      }
      std::vector<RenderSanitizer::RoutedCall> calls;
      RenderSanitizer::FilteredStyle filtered = RenderSanitizer::finishStyle(*style, route, &calls);
      if (filtered.usesColor) {
        result().usesAuthorColors = true;
      }
      // Names are lower-case and no value holds a ";", so the written list needs no lower-casing
      // for the padding test.
      element.hasVerticalPadding = DisplayPatterns::hasVerticalPadding(filtered.css);
      if (!filtered.css.empty()) {
        if (!joined.empty()) {
          joined += ';';
        }
        // Call positions count from the start of filtered.css. If joined already holds 40 bytes
        // with its ";", a call at 17 stands at 57.
        std::size_t base = joined.size();
        joined += filtered.css;
        for (const RenderSanitizer::RoutedCall& call : calls) {
          auto routed = std::find_if(answered.begin(), answered.end(), [&](const auto& answer) {
            return answer.reference == call.address;
          });
          if (routed != answered.end()) {
            ranges.emplace_back(base + call.begin, base + call.end);
            element.styleReferences.push_back(BackgroundReference{routed->id, 0, 0});
          }
        }
      }
    }
    // With no declaration left, styleAttr stays empty and no style attribute is written.
    if (joined.empty()) {
      return;
    }
    element.styleAttr = renderStyleAttribute(joined, element.styleReferences, ranges);
  }

  void writeSpans(const HTMLTokenStream::Attrs& attrs) {
    std::optional<int64_t> colspan = renderSpanValue(attrs.find("colspan"));
    std::optional<int64_t> rowspan = renderSpanValue(attrs.find("rowspan"));
    if (!colspan && !rowspan) {
      return;
    }
    int64_t product = colspan.value_or(1) * rowspan.value_or(1);
    // Spans of 30 by 30 cost 900 each: five make 4500, and a sixth would reach 5400 and is left
    // out. The total is not raised then, so smaller spans can still follow.
    if (spanTotal_ + product > renderSpanBudget) {
      return;
    }
    spanTotal_ += product;
    if (colspan) {
      RenderSanitizer::writeAttribute(out(), "colspan", std::to_string(*colspan));
    }
    if (rowspan) {
      RenderSanitizer::writeAttribute(out(), "rowspan", std::to_string(*rowspan));
    }
  }

  const RenderOptions& options_;
  const RenderImageHandling* images_;
  const SanitizedStylesheet& sheet_;
  RenderWalk walk_;
  std::set<std::string> wrappers_;
  std::vector<RenderOpenElement> stack_;
  // The names of stack_ in the same order, kept apart so that the end-tag searches work on a plain
  // list of names.
  std::vector<std::string_view> names_;
  // How many elements of each name are open. An entry stays at zero after the last one closes, so
  // zero and absent mean the same.
  std::unordered_map<std::string_view, int64_t> openCounts_;
  std::vector<RenderSanitizer::OpenAnchor> anchors_;
  // Set while content is being dropped; until it is cleared, tokens go to skipping instead of the
  // usual handlers.
  std::optional<std::string_view> skipName_;
  int64_t skipNesting_ = 0;
  std::unordered_map<std::string_view, int64_t> depthDropped_;
  int64_t hiddenOpen_ = 0;
  int64_t hideableOpen_ = 0;
  /// The message's box first, then one entry per open element (what selectors match against).
  std::vector<StyleAncestor> ancestors_;
  uint64_t rootHidesIn_ = 0;
  StyleProtection::Applying rootApplying_;
  bool rootAroundLoading_ = false;
  // Counts open elements that carry a box. Above zero, sizes are measured for kept elements too,
  // as a sized child makes the box non-empty.
  int64_t boxesOpen_ = 0;
  int64_t spanTotal_ = 0;
};

} // namespace

const RenderSanitizer::StyleDeclarations* RenderElement::inlineStyle() const {
  // Parsed on first use and then kept. A flag of its own also remembers that there was no style
  // attribute. The pointer returned is into this element and must not outlive it.
  if (!styleRead_) {
    styleRead_ = true;
    if (std::optional<std::string_view> style = attrs.find("style")) {
      style_ = RenderSanitizer::parseStyle(*style, false);
    }
  }
  return style_ ? &*style_ : nullptr;
}

void RenderSanitizer::appendEscaped(std::string& out, std::string_view text) {
  // Built at compile time and indexed by unsigned byte; a plain char could be negative for UTF-8
  // bytes.
  static constexpr auto special = [] {
    std::array<bool, 256> table{};
    table['&'] = table['<'] = table['>'] = table['"'] = true;
    return table;
  }();
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!special[static_cast<unsigned char>(text[i])]) {
      continue;
    }
    // Copies the run of ordinary bytes since the last special one in a single step. For "ab&c"
    // that is "ab", then the reference, and the "c" after the loop.
    out.append(text, copied, i - copied);
    switch (text[i]) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default:
      out += "&quot;";
      break;
    }
    copied = i + 1;
  }
  out.append(text, copied);
}

void RenderSanitizer::writeAttribute(std::string& out, std::string_view name,
                                     std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value);
  out += '"';
}

std::string RenderSanitizer::esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

bool RenderSanitizer::hasHostileScalars(std::string_view text) {
  // A quick way out for ordinary addresses. Bytes from 0x80 fail this test whether char is signed
  // or not, so non-ASCII text goes to the full scan. A space counts as hostile.
  bool visibleASCII =
      std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (visibleASCII) {
    return false;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    text::DecodedScalar decoded = text::decodeScalar(text, at);
    if (renderIsHostile(decoded.scalar)) {
      return true;
    }
    at += decoded.length;
  }
  return false;
}

std::string RenderSanitizer::cleanScheme(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    text::DecodedScalar decoded = text::decodeScalar(text, at);
    if (!renderIsHostile(decoded.scalar)) {
      // Copies the original bytes of a kept scalar and does not encode it again.
      out.append(text, at, decoded.length);
    }
    at += decoded.length;
  }
  return out;
}

std::string RenderSanitizer::schemeTest(std::string_view url) {
  constexpr std::size_t keptScalars = 16;
  std::string kept;
  std::size_t count = 0;
  std::size_t at = 0;
  // Only kept scalars count towards the limit, so padding with spaces or invisible characters
  // cannot push the scheme out of view: "java", a tab and "script:" still yield "javascript:".
  while (at < url.size() && count < keptScalars) {
    text::DecodedScalar decoded = text::decodeScalar(url, at);
    if (!renderIsHostile(decoded.scalar)) {
      kept.append(url, at, decoded.length);
      ++count;
    }
    at += decoded.length;
  }
  return text::lowercased(kept);
}

std::optional<std::size_t> RenderSanitizer::endTarget(std::string_view name,
                                                      const std::vector<std::string>& stack) {
  return renderEndTarget(name, stack);
}

std::optional<std::size_t> RenderSanitizer::impliedEnd(std::string_view name,
                                                       const std::vector<std::string>& stack) {
  return renderImpliedEnd(name, stack);
}

// Works in two passes over the same tokens: the first gathers and filters the style sheets, the
// second writes the HTML. Counts and flags from the sheets are set first, and the walker adds to
// them.
RenderedHTML RenderSanitizer::render(std::string_view html, const RenderOptions& options) const {
  RenderedHTML result;
  DefaultPlainTextSanitizer::CutInput cut =
      DefaultPlainTextSanitizer::cutInput(html, options.maxInputBytes);
  result.wasTruncated = cut.wasCut;
  HTMLTokenStream tokens(cut.text);

  // Gathered before the walk because a sheet late in the message also applies to elements before
  // it.
  std::vector<std::string_view> sheets;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    HTMLTokenStream::Token token = tokens[i];
    if (token.kind == HTMLToken::Case::rawElement && token.name == "style") {
      sheets.push_back(token.text);
    }
  }
  SanitizedStylesheet sheet = RenderStylesheet::sanitize(sheets, cut.text.size());
  result.stylesheet = StyleProtection::withoutOutrankingLayers(sheet.css);
  result.blockedOtherCount = sheet.blockedLoads;
  result.usesAuthorColors = sheet.usesColor;
  // The search in the filtered sheet is for one exact spelling without spaces, so it depends on
  // how the style sheet filter writes media conditions.
  result.declaresDarkScheme = DisplayPatterns::declaresDarkScheme(cut.text) ||
                              sheet.css.find("(prefers-color-scheme:dark)") != std::string::npos;
  // A message without tokens still returns the flags set so far, with empty HTML.
  if (tokens.empty()) {
    return result;
  }
  // The output rarely outgrows the input; reserving it spares the copies of a growing string.
  result.html.reserve(cut.text.size() + cut.text.size() / 8);
  // The walker writes into result through a reference, so result must stay in place until run is
  // done.
  RenderWalker walker(options, images_, sheet, result);
  walker.run(tokens);
  return result;
}

} // namespace zarodido
