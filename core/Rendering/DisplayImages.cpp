// Image routing of the display sanitizer: sizes for the tracker classifier, inline (cid:), data:
// and remote images, placeholders for blocked images, background images and empty boxes.

#include "Rendering/DisplayImages.h"

#include "Rendering/HeldPictures.h"
#include "Rendering/LinkClassifierURL.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/RenderText.h"
#include "Rendering/TrackerClassifier.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {
namespace {

// Decides for each picture of a message whether it is drawn, replaced or left out, and keeps the
// counts. measure has to run before the others, since record and writePlaceholder read the
// classification sizes it stores on the element. record gives each remote picture an id, which the
// written references, emittedRemoteImageIDs and emptyBox go by. The walk carries the shared state:
// the counters, the total of data image bytes and the growing html, into which emptyBox reaches
// back once a box is written.
constexpr std::string_view displayBackgroundTags[] = {"table", "td", "th", "tr", "div"};

bool displayIsASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}

// text without its first n characters.
std::string_view displayDropCharacters(std::string_view text, std::size_t n) {
  // prefixCharacters gives the bytes the first n characters take, so the cut falls on a character
  // boundary.
  return text.substr(text::prefixCharacters(text, n).size());
}

// The width or height attribute read as browsers read a dimension: leading blanks skipped, digits,
// an optional fraction, and then a "%" (a percentage, which has no number here) or anything else
// (ignored, so "1px", "1.0" and "1e0" are all one pixel). Absent when no digit starts the value.
std::optional<int64_t> displayAttributeSize(const HTMLTokenStream::Attrs& attrs,
                                            std::string_view name) {
  std::optional<std::string_view> raw = attrs.find(name);
  if (!raw) {
    return std::nullopt;
  }
  return RenderSanitizer::browserDimension(*raw);
}

// The reference of a remote picture that may load, or its placeholder when pictures are held (of
// the size the element declares, when it declares both).
std::string displayRemoteReference(const RenderOptions& options, int64_t id,
                                   std::optional<int64_t> width = std::nullopt,
                                   std::optional<int64_t> height = std::nullopt) {
  if (options.holdRemotePictures) {
    return HeldPictures::placeholder(id, width, height);
  }
  return options.remoteImageScheme + "://img/" + std::to_string(id);
}

bool displayStartsWithHTTP(std::string_view test) {
  return test.starts_with("http://") || test.starts_with("https://");
}

} // namespace

// At most five digits and one optional percent sign: "100%" and "99999" pass, while "%", "1.5" and
// "100000" fail.
bool RenderSanitizer::validDimension(std::string_view value) {
  if (value.ends_with('%')) {
    value.remove_suffix(1);
  }
  return !value.empty() && value.size() <= 5 &&
         std::all_of(value.begin(), value.end(), displayIsASCIIDigit);
}

std::optional<int64_t> RenderSanitizer::browserDimension(std::string_view value) {
  constexpr int64_t largest = 1000000;
  std::size_t at = 0;
  while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '\n' ||
                               value[at] == '\f' || value[at] == '\r')) {
    ++at;
  }
  if (at >= value.size() || !displayIsASCIIDigit(value[at])) {
    return std::nullopt;
  }
  int64_t number = 0;
  while (at < value.size() && displayIsASCIIDigit(value[at])) {
    // Capped at every digit, so the product stays near ten million and a long run of digits cannot
    // overflow: "99999999" gives 1000000.
    number = std::min(largest, number * 10 + (value[at] - '0'));
    ++at;
  }
  // A dot starts a fraction only when a digit follows. "12.5%" is thus seen as a percentage and
  // gives nothing, while "12.7px" gives 12.
  if (at < value.size() && value[at] == '.' && at + 1 < value.size() &&
      displayIsASCIIDigit(value[at + 1])) {
    ++at;
    while (at < value.size() && displayIsASCIIDigit(value[at])) {
      ++at;
    }
  }
  if (at < value.size() && value[at] == '%') {
    return std::nullopt;
  }
  return number;
}

// Tests the alphabet alone, so an empty payload passes. The alphabet has no quote, angle bracket
// or comma.
bool RenderSanitizer::validBase64(std::string_view payload) {
  return std::all_of(payload.begin(), payload.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || displayIsASCIIDigit(c) || c == '+' ||
           c == '/' || c == '=';
  });
}

// Characters such as "/", "?" and "@" are encoded, so the whole id stays one path component of the
// reference.
std::string DisplayImages::encodeContentID(std::string_view contentID) {
  return text::percentEncodedUnreserved(contentID);
}

void DisplayImages::measure(RenderWalk&, RenderElement& element) const {
  std::optional<int64_t> attrWidth = displayAttributeSize(element.attrs, "width");
  std::optional<int64_t> attrHeight = displayAttributeSize(element.attrs, "height");
  // Where the style differs with the viewing conditions (media queries), the element counts as
  // large as it is anywhere: a size absent in one variant (not known) stays absent, a declared
  // minimum is the largest one declared. Tiny means tiny everywhere.
  std::vector<StyleVariant> single(1);
  // An element without variants is measured once with a default one, so its width and height
  // attributes can still count.
  const std::vector<StyleVariant>& variants =
      element.style.variants.empty() ? single : element.style.variants;
  RenderSanitizer::DeclaredSize declared;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  bool widthKnown = true;
  bool heightKnown = true;
  auto largest = [](std::optional<int64_t>& into, std::optional<int64_t> from) {
    if (from && (!into || *from > *into)) {
      into = from;
    }
  };
  for (const StyleVariant& variant : variants) {
    ElementStyle::BoxSize box = ElementStyle::boxSize(variant, attrWidth, attrHeight);
    widthKnown = widthKnown && box.classificationWidth.has_value();
    heightKnown = heightKnown && box.classificationHeight.has_value();
    largest(width, box.classificationWidth);
    largest(height, box.classificationHeight);
    largest(declared.width, box.declared.width);
    largest(declared.maxWidth, box.declared.maxWidth);
    largest(declared.minWidth, box.declared.minWidth);
    largest(declared.height, box.declared.height);
    largest(declared.maxHeight, box.declared.maxHeight);
    largest(declared.minHeight, box.declared.minHeight);
  }
  // The declared sizes have no known flag: a value from one variant is kept even when another has
  // none.
  element.declared = declared;
  // Widths of 1 and 300 in two variants classify as 300. A width of 1 in one and none in the other
  // classifies as unknown, because widthKnown stays false once a variant lacks the size.
  element.classificationWidth = widthKnown ? width : std::nullopt;
  element.classificationHeight = heightKnown ? height : std::nullopt;
}

// Adds an entry on every call, loadable or not, so an address used twice gets two ids. The id is
// the count before the entry is added, which makes it the index emptyBox uses later. The caller
// has to check loadable before writing a reference.
DisplayImages::Recorded DisplayImages::record(RenderWalk& walk, const RenderElement& element,
                                              const std::string& address, bool ownStyle) const {
  RenderedHTML& result = walk.result;
  std::optional<TrackerVerdict> verdict = TrackerClassifier::classify(
      address, element.classificationWidth, element.classificationHeight);
  // The classifier's reason wins over the concealed one. ownStyle is true for backgrounds, which
  // picturesConcealed also covers; the source of an img is judged by concealed alone.
  if (!verdict && (element.concealed || (ownStyle && element.picturesConcealed))) {
    verdict = TrackerVerdict{std::string(concealedReason)};
  }
  Recorded recorded;
  recorded.id = result.remoteImageCount();
  recorded.isTracker = verdict.has_value();
  result.remoteImages.push_back(
      RemoteImage{recorded.id, address, recorded.isTracker,
                  verdict ? std::optional<std::string>(verdict->reason) : std::nullopt});

  bool fetchable = RemoteContentPolicy::isFetchable(address, walk.options.allowLocalForTesting);
  // A tracker loads only in mode all, another picture in every mode but block, and both only when
  // fetchable. A tracker that is held back raises trackerCount and not blockedImageCount, which
  // counts ordinary pictures.
  if (recorded.isTracker) {
    ++result.trackerCount;
    recorded.loadable = walk.options.mode == RemoteImageMode::all && fetchable;
  } else {
    recorded.loadable = walk.options.mode != RemoteImageMode::block && fetchable;
    if (!recorded.loadable) {
      ++result.blockedImageCount;
    }
  }
  return recorded;
}

// On elements outside the list the attribute is ignored without being recorded or counted.
std::optional<RoutedBackground> DisplayImages::backgroundAttribute(RenderWalk& walk,
                                                                   RenderElement& element) const {
  if (std::find(std::begin(displayBackgroundTags), std::end(displayBackgroundTags), element.name) ==
      std::end(displayBackgroundTags)) {
    return std::nullopt;
  }
  std::optional<std::string_view> background = element.attrs.find("background");
  if (!background) {
    return std::nullopt;
  }
  return backgroundImage(walk, element, *background);
}

// nullopt means there is no reference to write. An empty address leaves no trace, a refused one
// raises blockedOtherCount, and one that may not load has already been recorded and counted by
// record.
std::optional<RoutedBackground> DisplayImages::backgroundImage(RenderWalk& walk,
                                                               RenderElement& element,
                                                               std::string_view raw) const {
  std::string address(RenderText::trimmedLines(raw));
  std::string test = RenderSanitizer::schemeTest(address);
  if (!displayStartsWithHTTP(test)) {
    if (!address.empty()) {
      ++walk.result.blockedOtherCount;
    }
    return std::nullopt;
  }
  // Comes before record, so a refused address gets no id and no entry in remoteImages.
  if (RenderSanitizer::hasHostileScalars(address) || address.find('\\') != std::string::npos ||
      address.size() > maxBackgroundAddressBytes) {
    ++walk.result.blockedOtherCount;
    return std::nullopt;
  }
  Recorded recorded = record(walk, element, address, true);
  if (!recorded.loadable) {
    return std::nullopt;
  }
  // remoteIDs takes every id the element refers to, trackers included, while backgroundIDs holds
  // only those not yet judged trackers.
  element.remoteIDs.insert(recorded.id);
  if (!recorded.isTracker) {
    element.backgroundIDs.push_back(recorded.id);
  }
  return RoutedBackground{recorded.id, displayRemoteReference(walk.options, recorded.id)};
}

// Routes by scheme: cid: becomes an app reference, data: is rebuilt from checked parts and web
// addresses go through record. Any other source, an empty one included, writes and counts nothing.
// Each refusal returns before the tag is begun, so html never holds half an element.
void DisplayImages::writeImage(RenderWalk& walk, RenderElement& element) const {
  RenderedHTML& result = walk.result;
  std::string alt(element.attrs.find("alt").value_or(""));
  std::string address(RenderText::trimmedLines(element.attrs.find("src").value_or("")));
  std::string test = RenderSanitizer::schemeTest(address);

  std::string reference;
  if (test.starts_with("cid:")) {
    std::string_view rest = displayDropCharacters(address, 4);
    // When decoding gives nothing, the text is used as written. "cid:%3Cpic1%3E" decodes to
    // "<pic1>" and is trimmed to "pic1", so the reference and cidReferences name the same bare id.
    std::string decoded = LinkClassifierURL::percentDecode(rest).value_or(std::string(rest));
    std::string contentID(text::trimmedView(
        decoded, [](char32_t c) { return c == '<' || c == '>' || text::isWhiteSpace(c); }));
    if (contentID.empty()) {
      return;
    }
    reference = walk.options.inlineImageScheme + "://cid/" + encodeContentID(contentID);
    // Moves contentID away, so the reference has to be built first.
    result.cidReferences.push_back(std::move(contentID));
  } else if (test.starts_with("data:")) {
    std::size_t comma = address.find(',');
    if (comma == std::string::npos) {
      return;
    }
    // The length is guarded because an unsigned subtraction would wrap. For "data:," the comma is
    // at 5 and the header starts at 5, so the header is empty and is refused below.
    std::size_t headerStart = text::prefixCharacters(address, 5).size();
    std::string header = text::lowercased(std::string_view(address).substr(
        headerStart, comma > headerStart ? comma - headerStart : 0));
    // Blanks inside the header are dropped before it is split: "image/PNG ; Base64" becomes
    // "image/png;base64".
    std::string compact;
    std::size_t at = 0;
    while (at < header.size()) {
      text::DecodedScalar decoded = text::decodeScalar(header, at);
      if (!text::isWhiteSpace(decoded.scalar)) {
        compact.append(header, at, decoded.length);
      }
      at += decoded.length;
    }
    // The pieces are views into compact, which must stay unchanged until pieces[0] has been copied
    // into the reference. A further parameter makes a third piece, and the picture is refused.
    std::vector<std::string_view> pieces = LinkClassifierURL::splitText(compact, ';', false);
    bool typeOK = pieces.size() == 2 && pieces[1] == "base64" &&
                  std::find(std::begin(dataImageTypes), std::end(dataImageTypes), pieces[0]) !=
                      std::end(dataImageTypes);
    if (!typeOK) {
      ++result.blockedOtherCount;
      return;
    }
    std::string payload;
    std::string_view rawPayload = std::string_view(address).substr(comma + 1);
    at = 0;
    while (at < rawPayload.size()) {
      text::DecodedScalar decoded = text::decodeScalar(rawPayload, at);
      // Drops the line breaks and blanks of wrapped base64. Anything else outside the alphabet
      // stays in and fails validBase64.
      if (decoded.scalar > 0x20) {
        payload.append(rawPayload, at, decoded.length);
      }
      at += decoded.length;
    }
    // Each full group of four characters counts as three bytes, with padding not subtracted: 1000
    // characters count as 750.
    auto size = static_cast<int64_t>(payload.size() / 4 * 3);
    if (!RenderSanitizer::validBase64(payload) || size > walk.options.maxDataImageBytes ||
        walk.dataImageBytes + size > walk.options.maxTotalDataImageBytes) {
      ++result.blockedOtherCount;
      return;
    }
    // Added only once the picture is accepted, so a refused one uses up none of the message's
    // total.
    walk.dataImageBytes += size;
    reference = "data:" + std::string(pieces[0]) + ";base64," + payload;
  } else if (displayStartsWithHTTP(test)) {
    if (RenderSanitizer::hasHostileScalars(address)) {
      ++result.blockedOtherCount;
      return;
    }
    Recorded recorded = record(walk, element, address, false);
    if (!recorded.loadable) {
      // A tracker that may not load disappears without a mark, while an ordinary picture leaves a
      // box in its place.
      if (!recorded.isTracker) {
        writePlaceholder(walk, element, alt);
      }
      return;
    }
    element.remoteIDs.insert(recorded.id);
    reference = displayRemoteReference(walk.options, recorded.id,
                                       displayAttributeSize(element.attrs, "width"),
                                       displayAttributeSize(element.attrs, "height"));
  } else {
    return;
  }

  // Reached only by pictures that are written; placeholders do not count here.
  ++result.imageCount;
  std::string& out = result.html;
  out += "<img";
  RenderSanitizer::writeAttribute(out, "src", reference);
  if (!alt.empty()) {
    RenderSanitizer::writeAttribute(out, "alt", alt);
  }
  if (std::optional<std::string_view> title = element.attrs.find("title")) {
    RenderSanitizer::writeAttribute(out, "title", *title);
  }
  out += element.passThrough;
  out += element.classAttr;
  out += element.styleAttr;
  out += ">";
  ++walk.contentCount;
  // Besides the picture's own id this can hold ids that backgroundImage added for the same
  // element.
  result.emittedRemoteImageIDs.insert(element.remoteIDs.begin(), element.remoteIDs.end());
}

void DisplayImages::writePlaceholder(RenderWalk& walk, const RenderElement& element,
                                     const std::string& alt) const {
  std::string classes(placeholderClass);
  for (const std::string& name : element.classNames) {
    classes += " x-" + name;
  }
  std::string style;
  // Each side is used on its own and only from 1 to 2000. A width of 60 gives
  // "width:60px;white-space:nowrap;", one of 120 the width alone. The height is written as a
  // minimum, so the box can grow with its text.
  if (element.classificationWidth && *element.classificationWidth >= 1 &&
      *element.classificationWidth <= 2000) {
    style += "width:" + std::to_string(*element.classificationWidth) + "px;";
    if (*element.classificationWidth < 80) {
      style += "white-space:nowrap;";
    }
  }
  if (element.classificationHeight && *element.classificationHeight >= 1 &&
      *element.classificationHeight <= 2000) {
    style += "min-height:" + std::to_string(*element.classificationHeight) + "px;";
  }
  std::string& out = walk.result.html;
  out += "<span";
  RenderSanitizer::writeAttribute(out, "class", classes);
  RenderSanitizer::writeAttribute(out, "title", placeholderTitle);
  if (!style.empty()) {
    RenderSanitizer::writeAttribute(out, "style", style);
  }
  out += ">";
  // The alt text comes from the message, so it is written escaped.
  RenderSanitizer::appendEscaped(out, alt.empty() ? placeholderText : std::string_view(alt));
  out += "</span>";
  ++walk.contentCount;
}

// Marks the background pictures of a box as trackers after the fact. It needs the html already
// written, because each offset is a position in result.html, and the references sorted by rising
// offset.
void DisplayImages::emptyBox(RenderWalk& walk,
                             const std::vector<BackgroundReference>& references) const {
  RenderedHTML& result = walk.result;
  // Goes from back to front because a replacement changes the length of the text. With references
  // of 30 bytes at 100 and 200, replacing the first would move the second to 174.
  for (auto reference = references.rbegin(); reference != references.rend(); ++reference) {
    int64_t id = reference->id;
    if (id < 0 || id >= result.remoteImageCount()) {
      continue;
    }
    RemoteImage& image = result.remoteImages[static_cast<std::size_t>(id)];
    image.isTracker = true;
    image.reason = std::string(emptyBoxReason);
    ++result.trackerCount;
    // In this mode trackers load too, so the reference stays and only the record changes.
    if (walk.options.mode == RemoteImageMode::all) {
      continue;
    }
    result.emittedRemoteImageIDs.erase(id);
    // Written as a subtraction because the sum of offset and length could overflow. The first test
    // keeps the subtraction from wrapping.
    if (reference->offset <= result.html.size() &&
        reference->length <= result.html.size() - reference->offset) {
      result.html.replace(reference->offset, reference->length, "none");
    }
  }
}

} // namespace zarodido
