// The display sanitizer's walk over the tokens of a message: nesting rules, text, closing, and
// the assembly of the result.

#include "Rendering/RenderSanitizer.h"

#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Rendering/HTML/HTMLEntities.h"
#include "Rendering/HTML/HTMLTokenizer.h"
#include "Rendering/InvisibleCharacters.h"
#include "Rendering/RenderSanitizerImages.h"
#include "Rendering/RenderStylesheet.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>

namespace zarodido {
namespace {

constexpr int64_t renderMaxSpanValue = 30;
constexpr int64_t renderSpanBudget = 5000;

bool renderIsHostile(char32_t scalar) {
  return scalar <= 0x20 || InvisibleCharacters::contains(scalar);
}

int64_t renderVisibleScalars(std::string_view text) {
  int64_t count = 0;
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
std::optional<int64_t> renderSpanValue(const std::optional<std::string>& raw) {
  if (!raw) {
    return std::nullopt;
  }
  std::string value = text::trimmingWhiteSpace(*raw);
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
  if (number < 2) {
    return std::nullopt;
  }
  return std::min(number, renderMaxSpanValue);
}

bool renderIsColor(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  return RenderSanitizer::colorRegex().search(text::lowercased(text::trimmingWhiteSpace(*value)));
}

// One open element and what travels with it.
struct RenderOpenElement {
  std::string name;
  bool hidden = false;
  bool hideable = false;
  std::optional<std::pair<std::vector<int64_t>, int64_t>> box;
};

class RenderWalker {
public:
  RenderWalker(const RenderOptions& options, const RenderImageHandling* images,
               const SanitizedStylesheet& sheet, RenderedHTML& result)
      : options_(options), images_(images), sheet_(sheet), walk_{options, sheet, result, 0, 0} {}

  void run(const std::vector<HTMLToken>& tokens) {
    wrappers_ = HTMLHidden::unclosedWrappers(tokens);
    for (const HTMLToken& token : tokens) {
      if (token.kind() == HTMLToken::Case::rawElement) {
        continue;
      }
      if (skipName_) {
        skipping(token);
        continue;
      }
      if (const auto* text = token.as<HTMLToken::Text>()) {
        onText(text->text);
      } else if (const auto* end = token.as<HTMLToken::End>()) {
        onEnd(end->name);
      } else if (const auto* start = token.as<HTMLToken::Start>()) {
        onStart(*start);
      }
    }
    while (!stack_.empty()) {
      closeTop();
    }
  }

private:
  RenderedHTML& result() { return walk_.result; }
  std::string& out() { return walk_.result.html; }

  const std::vector<std::string>& stackNames() const { return names_; }

  void skipping(const HTMLToken& token) {
    if (const auto* end = token.as<HTMLToken::End>()) {
      if (end->name == *skipName_) {
        if (skipNesting_ == 0) {
          skipName_.reset();
        } else {
          --skipNesting_;
        }
      }
    } else if (const auto* start = token.as<HTMLToken::Start>()) {
      if (start->name == *skipName_) {
        if (HTMLHidden::implicitlyClosing.contains(start->name)) {
          skipName_.reset();
          onStart(*start);
        } else if (!HTMLHidden::voidTags.contains(start->name)) {
          ++skipNesting_;
        }
      }
    }
  }

  void onText(const std::string& raw) {
    std::string decoded = InvisibleCharacters::stripped(HTMLEntities::decode(raw));
    bool hidden = hiddenOpen_ > 0;
    int64_t visible = renderVisibleScalars(decoded);
    if (visible > 0 || (raw.find('&') != std::string::npos &&
                        RenderSanitizer::noBreakSpaceRegex().search(raw))) {
      ++walk_.contentCount;
    }
    if (!hidden) {
      result().visibleTextLength += visible;
    }
    out() += RenderSanitizer::esc(decoded);
    for (RenderSanitizer::OpenAnchor& anchor : anchors_) {
      anchor.text += decoded;
      if (!hidden && hideableOpen_ == anchor.hideBase) {
        anchor.shown += decoded;
      }
    }
  }

  void onEnd(const std::string& name) {
    auto dropped = depthDropped_.find(name);
    if (dropped != depthDropped_.end() && dropped->second > 0) {
      --dropped->second;
      return;
    }
    if (auto target = RenderSanitizer::endTarget(name, stackNames())) {
      closeDownTo(*target);
    }
  }

  void closeDownTo(std::size_t index) {
    while (stack_.size() > index) {
      closeTop();
    }
  }

  void closeTop() {
    RenderOpenElement top = std::move(stack_.back());
    stack_.pop_back();
    names_.pop_back();
    if (top.hidden) {
      --hiddenOpen_;
    }
    if (top.hideable) {
      --hideableOpen_;
    }
    out() += "</" + top.name + ">";
    if (top.box && top.box->second == walk_.contentCount && images_) {
      images_->emptyBox(walk_, top.box->first);
    }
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
        anchor.href, text::trimmingWhiteSpaceAndLineBreaks(anchor.text), std::move(warnings)});
  }

  void onStart(const HTMLToken::Start& tag) {
    const std::string& name = tag.name;
    if (auto index = RenderSanitizer::impliedEnd(name, stackNames())) {
      closeDownTo(*index);
    }
    if (name == "a") {
      if (auto index = RenderSanitizer::endTarget("a", stackNames())) {
        closeDownTo(*index);
      }
    }
    if (name == "link") {
      std::string rel = text::lowercased(htmlAttr(tag.attrs, "rel").value_or(""));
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
    if ((RenderSanitizer::dropWithContent.contains(name) && !wrappers_.contains(name)) ||
        (hidden && !allowed) || (hidden && !isVoid && full)) {
      if (RenderSanitizer::countedDropTags.contains(name)) {
        ++result().blockedOtherCount;
      }
      if (!isVoid) {
        skipName_ = name;
        skipNesting_ = 0;
      }
      return;
    }
    if (!allowed) {
      return;
    }
    keep(tag, hidden, isVoid, full);
  }

  void keep(const HTMLToken::Start& tag, bool hidden, bool isVoid, bool full) {
    RenderElement element(tag.name, tag.attrs);
    RenderSanitizer::ClassAttr classes = RenderSanitizer::classAttr(htmlAttr(tag.attrs, "class"));
    element.classNames = std::move(classes.names);
    element.classAttr = std::move(classes.attr);
    if (images_) {
      images_->measure(walk_, element);
    }
    writeStyle(element);
    element.passThrough = RenderSanitizer::passThroughAttrs(tag.attrs);

    if (tag.name == "img") {
      if (images_) {
        images_->writeImage(walk_, element);
      }
      return;
    }
    if (!isVoid && full) {
      ++depthDropped_[tag.name];
      result().wasTruncated = true;
      return;
    }
    std::optional<std::string> href;
    if (tag.name == "a") {
      href = RenderSanitizer::linkTarget(htmlAttr(tag.attrs, "href"));
      if (!href) {
        return;
      }
    }

    std::string start = "<" + tag.name;
    if (href) {
      start += " href=\"" + RenderSanitizer::esc(*href) + "\"";
    }
    if (auto title = htmlAttr(tag.attrs, "title")) {
      start += " title=\"" + RenderSanitizer::esc(*title) + "\"";
    }
    if (tag.name == "td" || tag.name == "th") {
      start += spans(tag.attrs);
    }
    if (tag.name != "img" && renderIsColor(htmlAttr(tag.attrs, "bgcolor"))) {
      result().usesAuthorColors = true;
    }
    if (tag.name == "font" && renderIsColor(htmlAttr(tag.attrs, "color"))) {
      result().usesAuthorColors = true;
    }
    start += element.passThrough;
    start += element.classAttr;
    start += element.styleAttr;
    if (href) {
      start += " rel=\"noopener noreferrer\"";
    }
    start += ">";
    out() += start;
    result().emittedRemoteImageIDs.insert(element.remoteIDs.begin(), element.remoteIDs.end());

    bool sized = (element.classificationHeight && *element.classificationHeight >= 3) ||
                 (element.declared.minHeight && *element.declared.minHeight >= 3) ||
                 element.hasVerticalPadding;
    std::optional<std::pair<std::vector<int64_t>, int64_t>> box;
    if (!element.backgroundIDs.empty() && !sized) {
      box = std::make_pair(element.backgroundIDs, walk_.contentCount);
    }
    if (sized || tag.name == "br" || tag.name == "hr") {
      ++walk_.contentCount;
    }
    if (isVoid) {
      if (box && images_) {
        images_->emptyBox(walk_, box->first);
      }
      return;
    }

    bool hideable = std::any_of(element.classNames.begin(), element.classNames.end(),
                                [&](const std::string& name) {
                                  return sheet_.hideableClasses.contains(name);
                                });
    stack_.push_back(RenderOpenElement{tag.name, hidden, hideable, std::move(box)});
    names_.push_back(tag.name);
    if (hidden) {
      ++hiddenOpen_;
    }
    if (hideable) {
      ++hideableOpen_;
    }
    if (href) {
      anchors_.push_back(RenderSanitizer::OpenAnchor{*href, "", "", hideableOpen_});
    }
  }

  void writeStyle(RenderElement& element) {
    std::vector<std::string> parts;
    if (images_) {
      if (auto background = images_->backgroundAttribute(walk_, element)) {
        parts.push_back(std::move(*background));
      }
    }
    if (auto style = htmlAttr(element.attrs, "style")) {
      RenderSanitizer::URLMapper route;
      if (images_) {
        route = [this, &element](std::string_view address) {
          return images_->backgroundImage(walk_, element, address);
        };
      }
      RenderSanitizer::FilteredStyle filtered = RenderSanitizer::filterStyle(*style, false, route);
      if (filtered.usesColor) {
        result().usesAuthorColors = true;
      }
      element.hasVerticalPadding =
          RenderSanitizer::verticalPaddingRegex().search(text::lowercased(filtered.css));
      if (!filtered.css.empty()) {
        parts.push_back(std::move(filtered.css));
      }
    }
    if (parts.empty()) {
      return;
    }
    std::string joined;
    for (const std::string& part : parts) {
      if (!joined.empty()) {
        joined += ';';
      }
      joined += part;
    }
    element.styleAttr = " style=\"" + RenderSanitizer::esc(joined) + "\"";
  }

  std::string spans(const std::vector<HTMLAttr>& attrs) {
    std::optional<int64_t> colspan = renderSpanValue(htmlAttr(attrs, "colspan"));
    std::optional<int64_t> rowspan = renderSpanValue(htmlAttr(attrs, "rowspan"));
    if (!colspan && !rowspan) {
      return {};
    }
    int64_t product = colspan.value_or(1) * rowspan.value_or(1);
    if (spanTotal_ + product > renderSpanBudget) {
      return {};
    }
    spanTotal_ += product;
    std::string written;
    if (colspan) {
      written += " colspan=\"" + std::to_string(*colspan) + "\"";
    }
    if (rowspan) {
      written += " rowspan=\"" + std::to_string(*rowspan) + "\"";
    }
    return written;
  }

  const RenderOptions& options_;
  const RenderImageHandling* images_;
  const SanitizedStylesheet& sheet_;
  RenderWalk walk_;
  std::set<std::string> wrappers_;
  std::vector<RenderOpenElement> stack_;
  std::vector<std::string> names_;
  std::vector<RenderSanitizer::OpenAnchor> anchors_;
  std::optional<std::string> skipName_;
  int64_t skipNesting_ = 0;
  std::map<std::string, int64_t, std::less<>> depthDropped_;
  int64_t hiddenOpen_ = 0;
  int64_t hideableOpen_ = 0;
  int64_t spanTotal_ = 0;
};

} // namespace

std::string RenderSanitizer::esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
  return out;
}

bool RenderSanitizer::hasHostileScalars(std::string_view text) {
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
      out.append(text, at, decoded.length);
    }
    at += decoded.length;
  }
  return out;
}

std::optional<std::size_t> RenderSanitizer::endTarget(std::string_view name,
                                                      const std::vector<std::string>& stack) {
  if (name == "table") {
    for (std::size_t i = stack.size(); i-- > 0;) {
      if (stack[i] == "table") {
        return i;
      }
    }
    return std::nullopt;
  }
  bool tablePart = tableParts.contains(name);
  for (std::size_t i = stack.size(); i-- > 0;) {
    const std::string& open = stack[i];
    if (open == name) {
      return i;
    }
    if (open == "table") {
      return std::nullopt;
    }
    if (!tablePart && (open == "td" || open == "th" || open == "caption")) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> RenderSanitizer::impliedEnd(std::string_view name,
                                                       const std::vector<std::string>& stack) {
  std::optional<TagSet> closes;
  if (name == "td" || name == "th") {
    closes = TagSet(detail::renderCellEndNames);
  } else if (name == "tr") {
    closes = TagSet(detail::renderRowEndNames);
  } else if (name == "tbody" || name == "thead" || name == "tfoot") {
    closes = TagSet(detail::renderSectionEndNames);
  }
  if (closes) {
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
  if (HTMLHidden::implicitlyClosing.contains(name) && !stack.empty() && stack.back() == name) {
    return stack.size() - 1;
  }
  return std::nullopt;
}

RenderedHTML RenderSanitizer::render(std::string_view html, const RenderOptions& options) const {
  RenderedHTML result;
  DefaultPlainTextSanitizer::CutInput cut =
      DefaultPlainTextSanitizer::cutInput(html, options.maxInputBytes);
  result.wasTruncated = cut.wasCut;
  std::vector<HTMLToken> tokens = HTMLTokenizer::tokenize(cut.text);

  std::vector<std::string> sheets;
  for (const HTMLToken& token : tokens) {
    if (const auto* raw = token.as<HTMLToken::RawElement>(); raw && raw->name == "style") {
      sheets.push_back(raw->content);
    }
  }
  SanitizedStylesheet sheet = RenderStylesheet::sanitize(sheets);
  result.stylesheet = sheet.css;
  result.blockedOtherCount = sheet.blockedLoads;
  result.usesAuthorColors = sheet.usesColor;
  result.declaresDarkScheme = darkSchemeRegex().search(text::lowercased(cut.text)) ||
                              sheet.css.find("(prefers-color-scheme:dark)") != std::string::npos;
  if (tokens.empty()) {
    return result;
  }
  RenderWalker walker(options, images_, sheet, result);
  walker.run(tokens);
  return result;
}

} // namespace zarodido
