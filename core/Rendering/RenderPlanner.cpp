// The render planner and the derived properties of its plans.

#include "Rendering/RenderPlanner.h"

#include "MIME/QuotedHistory.h"
#include "Rendering/DisplayDocument.h"
#include "Rendering/DisplayImages.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

std::string_view toString(PlainFallbackReason reason) {
  switch (reason) {
  case PlainFallbackReason::preferred:
    return "preferred";
  case PlainFallbackReason::noHTML:
    return "noHTML";
  case PlainFallbackReason::tooLarge:
    return "tooLarge";
  case PlainFallbackReason::truncated:
    return "truncated";
  case PlainFallbackReason::nothingVisible:
    return "nothingVisible";
  }
  // Only a value outside the enumeration gets here.
  return "noHTML";
}

std::optional<PlainFallbackReason> RenderPlan::Kind::plainReason() const {
  if (const auto* plain = std::get_if<Plain>(&payload_)) {
    return plain->reason;
  }
  return std::nullopt;
}

// A plain plan has no sanitizer result and counts as zero.
int64_t RenderPlan::blockedCount() const {
  return rendered ? rendered->blockedImageCount : 0;
}

namespace {

// Counts only unseen ids that are also authorised. A stray id in unseenRemoteIDs therefore cannot
// push loadedCount below zero or raise the tracker count.
int64_t unseenAuthorized(const RenderPlan& plan) {
  return static_cast<int64_t>(std::count_if(
      plan.unseenRemoteIDs.begin(), plan.unseenRemoteIDs.end(),
      [&](int64_t id) { return plan.authorizedRemoteIDs.contains(id); }));
}

} // namespace

int64_t RenderPlan::loadedCount() const {
  return static_cast<int64_t>(authorizedRemoteIDs.size()) - unseenAuthorized(*this);
}

// With 2 trackers found and 5 pictures authorised, 1 of them unseen, this gives 3 and loadedCount
// gives 4.
int64_t RenderPlan::trackerCount() const {
  return rendered ? rendered->trackerCount + unseenAuthorized(*this) : 0;
}

bool RenderPlan::trackersLoaded() const {
  return mode == RemoteImageMode::all && trackerCount() > 0;
}

int64_t RenderPlan::removedCount() const {
  return rendered ? rendered->blockedOtherCount : 0;
}

std::vector<FlaggedLink> RenderPlan::flaggedLinks() const {
  return rendered ? rendered->flaggedLinks : std::vector<FlaggedLink>{};
}

bool RenderPlan::followsTheme() const {
  return !rendered || !rendered->usesAuthorColors || rendered->declaresDarkScheme;
}

// Tests the authorised set rather than loadedCount, so the banner stays when every authorised
// picture was held back as unseen.
bool RenderPlan::hasBanner() const {
  return kind.isHTML() &&
         (blockedCount() > 0 || trackerCount() > 0 || !authorizedRemoteIDs.empty());
}

bool RenderPlan::judgesRemotePictures() const {
  return holdsRemotePictures && mode == RemoteImageMode::nonTrackers;
}

bool RenderPlan::canLoad() const {
  return mode == RemoteImageMode::block && rendered && rendered->blockedImageCount > 0;
}

bool RenderPlan::canLoadAll() const {
  return mode != RemoteImageMode::all && rendered && trackerCount() > 0;
}

std::optional<std::string> RenderPlan::notice() const {
  std::optional<PlainFallbackReason> reason = kind.plainReason();
  if (!reason) {
    return std::nullopt;
  }
  switch (*reason) {
  case PlainFallbackReason::tooLarge:
    return "The formatted version of this message is too large to show safely. Showing plain "
           "text.";
  case PlainFallbackReason::truncated:
    return "The formatted version of this message is too complex to show safely. Showing plain "
           "text.";
  case PlainFallbackReason::nothingVisible:
    return "The formatted version of this message has nothing readable. Showing plain text.";
  case PlainFallbackReason::preferred:
  case PlainFallbackReason::noHTML:
    return std::nullopt;
  }
  return std::nullopt;
}

// The last gate before a fetch. It tests the plan again instead of relying on the id, so an id
// that is unknown, unauthorised or a tracker outside mode all yields no address.
std::optional<std::string> RenderPlan::remoteImageURL(int64_t id, bool allowLocalForTesting) const {
  if (!authorizedRemoteIDs.contains(id) || mode == RemoteImageMode::block || !rendered) {
    return std::nullopt;
  }
  auto image = std::find_if(rendered->remoteImages.begin(), rendered->remoteImages.end(),
                            [id](const RemoteImage& candidate) { return candidate.id == id; });
  if (image == rendered->remoteImages.end()) {
    return std::nullopt;
  }
  if (mode != RemoteImageMode::all && image->isTracker) {
    return std::nullopt;
  }
  if (!RemoteContentPolicy::isFetchable(image->url, allowLocalForTesting)) {
    return std::nullopt;
  }
  return image->url;
}

namespace RenderPlanner {
namespace {

RenderPlan plainPlan(PlainFallbackReason reason) {
  RenderPlan plan;
  plan.kind = RenderPlan::Kind::plain(reason);
  return plan;
}

} // namespace

RenderOptions renderOptions(RemoteImageMode mode, bool allowLocalForTesting) {
  RenderOptions options{mode, "zarodido-cid", "zarodido-remote", 2097152,
                        100,  524288,         2097152,           allowLocalForTesting};
  // In mode block no remote picture loads, so there is nothing to hold behind a placeholder.
  options.holdRemotePictures = mode != RemoteImageMode::block;
  return options;
}

// The cheap tests on the input come first, so the sanitizer runs only when its result may be
// shown. The first reason that applies wins: an empty HTML body gives noHTML even when plain text
// is preferred.
RenderPlan plan(const RenderPlanInput& input, const QuoteFolding& foldQuotes) {
  RemoteImageMode mode = RemoteContentPolicy::mode(
      input.choice, input.senderAlwaysAllowed, input.globalBlockRemoteImages, input.blockTrackers);
  if (!input.rawHTML || input.rawHTML->empty()) {
    return plainPlan(PlainFallbackReason::noHTML);
  }
  if (input.preferPlainText && !input.plainText.empty()) {
    return plainPlan(PlainFallbackReason::preferred);
  }
  if (input.rawHTML->size() > maxRawHTMLBytes) {
    return plainPlan(PlainFallbackReason::tooLarge);
  }

  // The sanitizer gets a pointer to this object, so it has to live until render returns.
  DisplayImages images;
  const RenderOptions options = renderOptions(mode, input.allowLocalForTesting);
  RenderedHTML rendered = RenderSanitizer(&images).render(*input.rawHTML, options);

  bool hasPlainText = !text::trimmingWhiteSpaceAndLineBreaks(input.plainText).empty();
  // Applies even without plain text to fall back on, unlike the two tests after it.
  if (rendered.html.size() > maxDocumentBytes) {
    return plainPlan(PlainFallbackReason::tooLarge);
  }
  // Without readable plain text the shortened HTML is still shown, since the fallback would show
  // nothing.
  if (rendered.wasTruncated && hasPlainText) {
    return plainPlan(PlainFallbackReason::truncated);
  }
  // Blocked remote images keep the HTML version, because the reader may still choose to load them.
  if (rendered.imageCount == 0 && rendered.visibleTextLength == 0 &&
      rendered.remoteImages.empty() && hasPlainText) {
    return plainPlan(PlainFallbackReason::nothingVisible);
  }

  // Only the document gets the folded body; rendered.html stays as the sanitizer wrote it.
  std::string body = foldQuotes ? foldQuotes(rendered.html) : rendered.html;
  RenderPlan plan;
  plan.kind = RenderPlan::Kind::html();
  plan.mode = mode;
  std::string stylesheet = rendered.stylesheet;
  // Appended after the message's own rules, and left out when no remote picture was written.
  if (!rendered.emittedRemoteImageIDs.empty()) {
    stylesheet += RenderDocument::pictureLayer;
  }
  // The third argument is true in exactly the case where followsTheme is false for this plan, so
  // the two conditions must change together.
  plan.document = RenderDocument::build(body, input.textSize,
                                        rendered.usesAuthorColors && !rendered.declaresDarkScheme,
                                        stylesheet);
  plan.authorizedRemoteIDs = rendered.emittedRemoteImageIDs;
  plan.holdsRemotePictures = options.holdRemotePictures && !plan.authorizedRemoteIDs.empty();
  // Moved last, because the document, the ids and the flags above are still read from it.
  plan.rendered = std::move(rendered);
  return plan;
}

RenderPlan plan(const RenderPlanInput& input) {
  return plan(input, [](std::string_view html) { return QuotedHistory::cachedCollapseHTML(html); });
}

} // namespace RenderPlanner

} // namespace zarodido
