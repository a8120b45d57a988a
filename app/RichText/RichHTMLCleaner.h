#pragma once

// The one gate through which outside HTML becomes rich text (signature HTML, stored drafts,
// pasted spreadsheet cells): the system's HTML sanitizer (DefaultHTMLSanitizer) rebuilds the
// mark-up from its closed set of elements and attributes, so nothing active survives (no script,
// frame, form, media, event attribute, style sheet, script or data link, remote or local-file
// image). Two kinds of content that the sanitizer's reading-pane rules would drop but that rich
// text needs are carried across it under per-call random markers and written back afterwards:
//
// - inline styles, after the display pipeline's CSS declaration filter (RenderSanitizer::
//   filterStyle: no url(), no expression, no imports, nothing that loads or escapes its box);
//   a style that hides its element is left to the sanitizer, which drops the element;
// - pictures whose source is a "data:image/..." URL or a valid "mail-sig://<name>" reference
//   (local content only; everything else that an img names is removed or becomes its alt text).
//
// Pure apart from the random marker; safe on any thread. Input over 16 MB is cut (never inside a
// character), elements nested deeper than 64 lose their tags; time and memory linear in the input.

#include <string>
#include <string_view>

namespace brisvane {

struct RichHTMLCleaner {
  static std::string clean(std::string_view html);
};

} // namespace brisvane
