#pragma once

// The render planner: decides how one message body is shown, either as plain text with the reason
// the formatted version is not shown, or as a complete display document around HTML that the
// display sanitizer rewrote, together with the remote-image mode in force and the remote images
// the body view may fetch. Planning is a pure function of its input: no state, no I/O, no errors.

#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/RenderSanitizer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace zarodido {

/// What the body view knows of one message and of the user's settings.
struct RenderPlanInput {
  /// The message's HTML body; absent when it has none.
  std::optional<std::string> rawHTML;
  /// The plain-text body, shown when the plan is plain.
  std::string plainText;
  RemoteContentChoice choice = RemoteContentChoice::blocked;
  bool senderAlwaysAllowed = false;
  bool globalBlockRemoteImages = false;
  bool blockTrackers = false;
  bool preferPlainText = false;
  /// Body text size in CSS pixels.
  double textSize = 14;
  /// Lets plain http and local hosts through the remote-content checks; off in normal use.
  bool allowLocalForTesting = false;

  friend bool operator==(const RenderPlanInput&, const RenderPlanInput&) = default;
};

/// Why the formatted version is not shown.
enum class PlainFallbackReason { preferred, noHTML, tooLarge, truncated, nothingVisible };

std::string_view toString(PlainFallbackReason reason);

struct RenderPlan {
  /// Plain text with its reason, or HTML.
  class Kind {
  public:
    struct Plain {
      PlainFallbackReason reason;
      friend bool operator==(const Plain&, const Plain&) = default;
    };
    struct HTML {
      friend bool operator==(const HTML&, const HTML&) = default;
    };

    static Kind plain(PlainFallbackReason reason) { return Kind(Plain{reason}); }
    static Kind html() { return Kind(HTML{}); }

    bool isHTML() const { return std::holds_alternative<HTML>(payload_); }
    /// The reason of a plain kind; none for html.
    std::optional<PlainFallbackReason> plainReason() const;

    friend bool operator==(const Kind&, const Kind&) = default;

  private:
    explicit Kind(std::variant<Plain, HTML> payload) : payload_(payload) {}
    std::variant<Plain, HTML> payload_;
  };

  Kind kind = Kind::plain(PlainFallbackReason::noHTML);
  /// The remote-image mode used for rendering; block in a plain plan.
  RemoteImageMode mode = RemoteImageMode::block;
  /// The sanitizer's result; absent in a plain plan.
  std::optional<RenderedHTML> rendered;
  /// The complete display document; empty in a plain plan.
  std::string document;
  /// Ids of the remote images the view may load; empty in a plain plan.
  std::set<int64_t> authorizedRemoteIDs;
  /// The document holds each authorised picture behind a placeholder (HeldPictures): the body
  /// view puts the references in place itself, each under an address of its page's own (so that
  /// no page is shown another's picture), under nonTrackers only those it finds seen in the web
  /// engine (judgesRemotePictures), under all every one.
  bool holdsRemotePictures = false;
  /// Authorised pictures that the body view held back because the web engine showed them nowhere
  /// the reader can see: set by the view's verdict, counted with the trackers, never loaded.
  std::set<int64_t> unseenRemoteIDs;

  int64_t blockedCount() const;
  /// The authorised pictures, less those held back as unseen.
  int64_t loadedCount() const;
  /// The trackers the sanitizer found, and the authorised pictures held back as unseen.
  int64_t trackerCount() const;
  /// mode is all and trackers were met.
  bool trackersLoaded() const;
  int64_t removedCount() const;
  std::vector<FlaggedLink> flaggedLinks() const;
  /// True unless the HTML sets its own colours without declaring a dark colour scheme.
  bool followsTheme() const;
  /// An html plan that blocked, met trackers or loads remote images.
  bool hasBanner() const;
  /// The view loads only the held pictures the web engine shows (mode nonTrackers); under all it
  /// loads every one, seen or not, as the user chose.
  bool judgesRemotePictures() const;
  /// Remote images were blocked and nothing loads yet.
  bool canLoad() const;
  /// Trackers were met and not all images load.
  bool canLoadAll() const;
  /// The sentence to show above the plain text for tooLarge, truncated and nothingVisible.
  std::optional<std::string> notice() const;

  /// The URL to fetch for a remote-image id, or none: the id must be authorised, the mode not
  /// block, the image not a tracker unless the mode is all, and its address must pass
  /// RemoteContentPolicy::isFetchable with allowLocalForTesting.
  std::optional<std::string> remoteImageURL(int64_t id, bool allowLocalForTesting) const;

  friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

namespace RenderPlanner {

/// Largest raw HTML handed to the sanitizer, in bytes of UTF-8.
inline constexpr std::size_t maxRawHTMLBytes = 8388608;
/// Largest sanitised HTML that is shown, in bytes of UTF-8.
inline constexpr std::size_t maxDocumentBytes = 4194304;

/// Folds quoted history in a sanitised body.
using QuoteFolding = std::function<std::string(std::string_view)>;

/// The options the planner renders with, for a mode and the testing flag: the pictures that may
/// load are held behind placeholders (RenderOptions::holdRemotePictures), for the body view to
/// put in place (see RenderPlan::holdsRemotePictures).
RenderOptions renderOptions(RemoteImageMode mode, bool allowLocalForTesting);

/// The plan for one message body. Never fails: every reason not to show the formatted version
/// ends in a plain plan. The sanitizer reads at most 2 MiB of the (at most 8 MiB) raw HTML.
/// foldQuotes is applied to the sanitised HTML of an html plan (unchanged when empty).
RenderPlan plan(const RenderPlanInput& input, const QuoteFolding& foldQuotes);

/// The plan with quoted history folded by QuotedHistory::cachedCollapseHTML.
RenderPlan plan(const RenderPlanInput& input);

} // namespace RenderPlanner

} // namespace zarodido
