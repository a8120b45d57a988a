#pragma once

// Remote pictures held back until the web engine shows them. The render planner's style rules
// (Concealment, StyleProtection) are a first, cheap pass; what decides is what the engine draws.
// So in a document that holds its pictures, each remote picture that may load stands behind a
// placeholder of its box: a transparent image of the size its img element declares (both width
// and height attributes), or of the default box, in the place of its reference (an img's source,
// a url() of its element's style). The engine lays the page out with them; the body view then
// runs sightScript in the page's own script world (page script stays off) to measure which
// placeholders are really seen, and swaps only those for their references (revealScript). A
// picture the script cannot prove seen stays held: it never loads.
//
// No message can write a placeholder of its own: an img source may only be a data: image of the
// kept raster types, and every url() of a style is routed to the remote-image scheme or dropped.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::HeldPictures {

/// The box (CSS pixels, square) of a held picture whose element declares no size of its own, and
/// the size of the tile of a held background.
inline constexpr int64_t defaultBox = 20;
/// Declared sizes outside 1...maxDeclared give the default box.
inline constexpr int64_t maxDeclared = 10000;

/// What a person can see of a picture: a part of it at least seenExtent CSS pixels across and
/// down (more than Concealment::clippedToNothing) and of seenArea square pixels, drawn with at
/// least seenOpacity of its opacity left (Concealment::visibleFraction).
inline constexpr double seenExtent = 3;
inline constexpr double seenArea = 16;
inline constexpr double seenOpacity = 0.1;

/// Every placeholder begins with this; the id of its picture follows in decimal. (The display
/// document's picture layer names held img elements by it.)
inline constexpr std::string_view prefix = "data:image/svg+xml,%3Csvg%20id=%27mc-held-";

/// The placeholder of picture id: a transparent SVG image of width by height CSS pixels, or of
/// the default box when either is absent or outside 1...maxDeclared. Needs no escaping in an
/// attribute or a quoted url().
std::string placeholder(int64_t id, std::optional<int64_t> width = std::nullopt,
                        std::optional<int64_t> height = std::nullopt);

/// The id of the picture a placeholder stands for; none for any other reference.
std::optional<int64_t> heldID(std::string_view reference);

/// The script that judges every held picture of the page where it runs (the document's script
/// world of the app, or a browser's isolated world): its value is a list of five lists of ids and
/// a count, [seen, unseen, folded, shown, waiting, downloads]: pictures seen now; pictures that
/// cannot be proved seen; pictures inside closed quoted history (held, not judged, until it
/// opens); pictures whose references stand in the page already; the pictures seen that a download
/// could still move out of sight (they stay held until it has ended, and are judged again then);
/// and how many downloads that can move a picture will be on their way once the pictures seen and
/// not waiting are revealed.
///
/// Seen means: some part of the picture's box, as the engine laid it out, at least seenExtent
/// across and down and seenArea in all, is where the engine's own hit test finds the picture's
/// element on top (every transform, clip, clipping ancestor and box laid over it as the engine
/// applies them; for a background, its layer's painted area, tile and position in its element's
/// box, with nothing opaque of its content over it), inside the viewport, with at least
/// seenOpacity left after every opacity around it. Whatever the script cannot follow (masks,
/// blend modes, filters that refer to other content, a face turned away, a background or border
/// image under a transform, a background clipped to text or fixed to the viewport, a picture of
/// another property than background-image or border-image-source) gives unseen.
///
/// A download that can move a picture is one of a picture element (a background never changes a
/// box): one revealed whose image has not come yet (loaded or failed), or one of the pictures seen
/// now. A picture seen waits unless it is still seen with such pictures laid out at the sizes
/// they could come at (next to nothing, and far wider and taller than any box): in a few layouts,
/// where each picture seen keeps its own size in some and is probed in the others, so that for
/// any two of them one layout has the first at its size and the second probed; the page below the
/// viewport's foot counts as in view (the view grows with its page). When nothing is on its way
/// and every picture element seen would wait, the first of them goes.
///
/// While it measures, every box takes part in hit testing (a box that ignores the pointer still
/// covers what is under it); the page is left as it was (its styles and scroll positions). Costs
/// at most 73 hit tests per picture (per border of a border image), and while a download can move
/// one, as many again in each of the layouts where a picture seen lies otherwise than it did (16
/// layouts for 40 pictures seen).
const std::string& sightScript();

/// The script that puts each given reference (id, address) in place of the placeholder of its
/// picture, in img sources and style attributes; its value is the number of elements changed.
/// Addresses must be ASCII without quotes, backslashes or parentheses (they are written into a
/// quoted url()); others are left out.
std::string revealScript(const std::vector<std::pair<int64_t, std::string>>& references);

} // namespace zarodido::HeldPictures
