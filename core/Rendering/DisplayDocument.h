#pragma once

// The display document: the complete page the body view loads, wrapping a sanitised message body
// in a strict content security policy (no scripts, frames, forms, fonts, connections; images only
// from the two app schemes and data:), no referrers, no DNS prefetching, both colour schemes, and
// the base style sheet of the message view. Pure; any thread.

#include <string>
#include <string_view>

namespace zarodido::RenderDocument {

/// The content security policy of every display document.
inline constexpr std::string_view csp =
    "default-src 'none'; script-src 'none'; img-src zarodido-cid: zarodido-remote: data:; "
    "style-src 'unsafe-inline'; font-src 'none'; connect-src 'none'; media-src 'none'; "
    "object-src 'none'; frame-src 'none'; child-src 'none'; form-action 'none'; base-uri 'none'";

/// The document around body, which is written unchanged and must already be sanitised. textSize
/// is clamped to 9...40 CSS pixels and written without its fraction (a size that is not a number
/// counts as 9). authorPaper puts the body on the "mc-paper" card that keeps author colours
/// readable in dark appearance. stylesheet (the message's cleaned sheet) is left out whole when
/// it holds "<". Never fails.
std::string build(std::string_view body, double textSize, bool authorPaper,
                  std::string_view stylesheet);

/// The last rule of the base style sheet: the message's own box is where everything of the message
/// is drawn. It is the containing block of positioned boxes (relative, and layout containment for
/// fixed ones too), and it clips what lies outside it: vertically out of sight, horizontally
/// scrollable, so wide tables can still be read. A box with inset 0, 100vw by 100vh or a huge
/// size covers only the message, never the reader around it. The selector and !important outrank
/// anything the message's style sheet can say about the wrapper (whose rules for body and html
/// stop at ".mc-msg").
inline constexpr std::string_view confinement =
    "body>div.mc-msg{position:relative!important;contain:layout!important;"
    "overflow-x:auto!important;overflow-y:hidden!important}";

/// The layer of a message's remote pictures, which the render planner adds when one loads: above
/// every other box of the message (StyleProtection keeps the message's boxes below it), so no box
/// of the message is drawn over one. Held pictures (HeldPictures) are laid out in it already, as
/// they will be drawn once they load.
inline constexpr std::string_view pictureLayer =
    "img[src^=\"zarodido-remote:\"],img[src^=\"data:image/svg+xml,%3Csvg%20id=%27mc-held-\"]"
    "{position:relative!important;z-index:2147483647!important}";

/// The base style sheet with the given whole pixel size (already clamped).
std::string baseStylesheet(int pixelSize);

} // namespace zarodido::RenderDocument
