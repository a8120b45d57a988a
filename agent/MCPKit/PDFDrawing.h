#pragma once

// How much the PDF library builds and runs to read a PDF's text, measured before it opens the
// file. The library builds every object it parses, arrays inside arrays as deep as they are
// written, and runs every operator of every page's content streams, a form's operators again at
// each of its drawings: a content stream of a few kilobytes of "[" becomes hundreds of megabytes of
// arrays, and a page that draws a form that draws the form before it twice, forty levels deep,
// asks for a trillion operators. So, over the streams the library reads as content (pages'
// contents and forms) and over the objects outside them:
// - nesting: arrays and dictionaries at most maxNesting deep;
// - what one operator holds: the objects written before it, a container counted as four, at most
//   maxOperandParts (an object outside content streams at most maxObjectParts);
// - drawing depth: a form drawn inside at most maxDrawingDepth others;
// - work: operators and shown string bytes, each form's counted once for every drawing of it, at
//   most workAllowance + workPerFileByte times the file's size.
// Forms are matched to the names pages and forms draw them by (the resources of the form itself,
// followed through /Resources and /XObject references; a name a form does not bind, and every
// name a page draws, by every binding of that name in the file). A form is what the library may
// draw as one: a stream whose /Subtype is /Form or is written elsewhere, or that has none but a
// bounding box (an annotation's appearance, a pattern; not a shading); one bound by no name that
// is drawn anywhere counts as drawn once on its own. A page's contents (a stream, or an array
// of them written in the page or on its own) count once for each time pages name them. The file
// is read front to back and again object by object from where the library may start reading each
// (PDFObjectStarts: its cross-reference sections and the lines a rebuilt table takes), and each
// object of an object stream from its own start, so text between objects hides none; an object
// defined more than once (an incremental update, or read differently by the two readings) counts
// as the dearer of its definitions.
// Pictures (streams whose /Subtype is /Image) are not read as content; a page whose contents is
// one is refused. The expansion of compressed streams is bounded as PDFInflation says, in the
// same pass.

#include <cstdint>
#include <string_view>

namespace mcpkit {

struct PDFDrawing {
  static constexpr int maxNesting = 32;
  static constexpr int64_t maxOperandParts = 65536;
  static constexpr int64_t maxObjectParts = int64_t(1) << 20;
  static constexpr int maxDrawingDepth = 32;
  static constexpr int64_t workAllowance = int64_t(1) << 23;
  static constexpr int64_t workPerFileByte = 16;
  /// Names, drawings and bindings recorded at most: this many plus a quarter of the file's bytes.
  static constexpr int64_t recordAllowance = 65536;

  /// Throws MCPToolError "The PDF is too complex to read. Pass save: true to get the file
  /// instead." when a bound above is passed, and PDFInflation's refusal. Streams whose filters the
  /// check cannot follow are left to the library. One pass over the file and its decoded streams;
  /// memory bounded by the records above (a few bytes per byte of the file at most).
  static void check(std::string_view pdf);
};

} // namespace mcpkit
