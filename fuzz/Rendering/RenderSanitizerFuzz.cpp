// libFuzzer target: the display pipeline over arbitrary bytes, from the tokenizer through the
// display sanitizer with image routing to the render planner and the display document, planned as
// the body view plans it (quoted history folded). Besides crashes and sanitizer reports it checks
// what the body view relies on: the written HTML and the body of the display document are
// well-formed UTF-8 and, read back by the tokenizer, hold only the display elements (and in the
// document the folded-quote disclosure), balanced, with no event handler, no address that loads by
// itself (no "url" before "(" that is not a routed image, white space or not), and no raw element;
// every authorised remote-image id names a recorded image; the counts never go below zero.

#include "CompactCSS.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/HTML/HTMLHidden.h"
#include "Rendering/HTML/HTMLToken.h"
#include "Rendering/HTML/HTMLTokenizer.h"
#include "Rendering/RenderPlanner.h"
#include "Rendering/RenderSanitizer.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void requireDisplayInvariant(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool displayAddressIsInert(std::string_view value) {
  return value.starts_with("zarodido-cid://") || value.starts_with("zarodido-remote://img/") ||
         value.starts_with("data:image/");
}

// The disclosure that quoted-history folding wraps around a quote, and nothing else of its kind.
bool isQuoteFoldElement(const zarodido::HTMLToken::Start& start) {
  if (start.name == "summary") {
    return start.attrs.empty();
  }
  return start.name == "details" && start.attrs.size() == 1 && start.attrs[0].name == "class" &&
         start.attrs[0].value == "mc-quote";
}

// Display HTML read back by the tokenizer; quotesFolded admits the folding disclosure.
void checkMarkup(std::string_view html, bool quotesFolded) {
  using zarodido::HTMLToken;
  requireDisplayInvariant(zarodido::text::isValidUTF8(html));
  std::vector<std::string> open;
  for (const HTMLToken& token : zarodido::HTMLTokenizer::tokenize(html)) {
    requireDisplayInvariant(token.as<HTMLToken::RawElement>() == nullptr);
    if (const auto* start = token.as<HTMLToken::Start>()) {
      requireDisplayInvariant(zarodido::RenderSanitizer::allowedTags.contains(start->name) ||
                              (quotesFolded && isQuoteFoldElement(*start)));
      for (const zarodido::HTMLAttr& attr : start->attrs) {
        requireDisplayInvariant(!attr.name.starts_with("on"));
        if (attr.name == "src") {
          requireDisplayInvariant(displayAddressIsInert(attr.value));
        }
        if (attr.name == "href") {
          std::string scheme = attr.value.substr(0, 7);
          for (char& c : scheme) {
            if (c >= 'A' && c <= 'Z') {
              c = static_cast<char>(c - 'A' + 'a');
            }
          }
          requireDisplayInvariant(scheme.starts_with("http:") || scheme.starts_with("https:") ||
                                  scheme.starts_with("mailto:"));
        }
        if (attr.name == "style") {
          // Read without white space too, so "url (" counts as a call.
          std::string compact = zarodido::fuzzing::compactCSS(attr.value);
          for (std::size_t at = compact.find("url("); at != std::string::npos;
               at = compact.find("url(", at + 4)) {
            requireDisplayInvariant(
                std::string_view(compact).substr(at + 4).starts_with("\"zarodido-remote://img/"));
          }
        }
        requireDisplayInvariant(attr.name != "srcset" && attr.name != "background" &&
                                attr.name != "formaction" && attr.name != "action");
      }
      if (!zarodido::HTMLHidden::voidTags.contains(start->name)) {
        open.push_back(start->name);
      }
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      requireDisplayInvariant(!open.empty() && open.back() == end->name);
      open.pop_back();
    }
  }
  requireDisplayInvariant(open.empty());
}

void checkRendered(const zarodido::RenderedHTML& result) {
  checkMarkup(result.html, false);
  requireDisplayInvariant(result.blockedImageCount >= 0 && result.trackerCount >= 0 &&
                          result.blockedOtherCount >= 0 && result.imageCount >= 0 &&
                          result.visibleTextLength >= 0);
  for (int64_t id : result.emittedRemoteImageIDs) {
    requireDisplayInvariant(id >= 0 && id < result.remoteImageCount());
  }
  for (std::size_t i = 0; i < result.remoteImages.size(); ++i) {
    requireDisplayInvariant(result.remoteImages[i].id == static_cast<int64_t>(i));
  }
  requireDisplayInvariant(zarodido::text::isValidUTF8(result.stylesheet));
}

// The body of a display document: the view's wrapper around the sanitised, folded message.
std::string_view documentBody(std::string_view document) {
  constexpr std::string_view open = "</head><body>";
  constexpr std::string_view close = "</body></html>";
  std::size_t start = document.find(open);
  requireDisplayInvariant(start != std::string_view::npos && document.ends_with(close));
  start += open.size();
  return document.substr(start, document.size() - close.size() - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the mode and the limits, so the fuzzer reaches the depth and data-image
  // budgets without megabytes of input.
  const uint8_t knobs = data[0];
  const std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);

  zarodido::RenderOptions options = zarodido::RenderPlanner::renderOptions(
      static_cast<zarodido::RemoteImageMode>(knobs % 3), (knobs & 0x04) != 0);
  if (knobs & 0x08) {
    options.maxDepth = 4;
    options.maxDataImageBytes = 6;
    options.maxTotalDataImageBytes = 12;
    options.maxInputBytes = static_cast<int64_t>(html.size() / 2);
  }
  zarodido::DisplayImages images;
  checkRendered(zarodido::RenderSanitizer(&images).render(html, options));

  zarodido::RenderPlanInput input;
  input.rawHTML = std::string(html);
  input.plainText = (knobs & 0x10) ? "plain" : "";
  input.choice = static_cast<zarodido::RemoteContentChoice>((knobs >> 5) % 4);
  input.blockTrackers = (knobs & 0x80) != 0;
  const zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input);
  requireDisplayInvariant(zarodido::text::isValidUTF8(plan.document));
  if (plan.rendered) {
    checkRendered(*plan.rendered);
    // What the body view shows: the body after folding, inside the document's wrapper.
    checkMarkup(documentBody(plan.document), true);
    for (int64_t id : plan.authorizedRemoteIDs) {
      if (auto url = plan.remoteImageURL(id, false)) {
        std::string scheme = url->substr(0, 8);
        for (char& c : scheme) {
          c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        requireDisplayInvariant(scheme == "https://");
      }
    }
  } else {
    requireDisplayInvariant(plan.document.empty() && plan.authorizedRemoteIDs.empty());
  }
  return 0;
}
