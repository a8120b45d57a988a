#pragma once

// The conversions a paste into the rich editor tries before the text view's own paste: cells
// copied from a spreadsheet (HTML with a table and the Sheets or Excel markers, or a bare table)
// become a real table, cleaned first by the eight removals below and then by the system's HTML
// sanitizer (RichHTMLCleaner); plain text that looks like Markdown becomes formatted rich text
// (MarkdownPaste). The decision itself is RichTextController::handlePaste. Static. The removals
// and checks are forward scans (no pattern that can backtrack ever sees pasted text): each is
// linear in the HTML and finds exactly what the expression it is named after finds. The scans
// run on any thread; the documents are made on the calling thread.

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;
class QTextDocument;
class QThread;

namespace brisvane {

/// What a paste or a drop offers, copied from its data on the main thread (the clipboard's data
/// may change or go away while a large paste is converted on a worker).
struct PasteOffer {
  /// The HTML flavour, when there is one.
  std::optional<std::string> html;
  /// The plain text, when there is one.
  std::optional<QString> text;
  /// No rich flavour (HTML, RTF, rich text, web archive) is offered.
  bool onlyPlain = true;
  /// The paste command's conversions apply (spreadsheet cells, Markdown): a paste, not a drop,
  /// into an editor with rich paste on.
  bool converts = false;
  /// HTML is imported as rich text (the editor accepts rich text).
  bool importsHTML = true;
  /// Pictures of the data go in when no conversion applies (they are stored on the main thread),
  /// so HTML and text are not needed then.
  bool picturesFollow = false;

  static PasteOffer of(const QMimeData& data);
  /// Bytes of HTML and UTF-16 units of text together: what the preparation's time grows with.
  std::size_t size() const;
};

/// What a paste inserts: a converted block (inserted on a line of its own, RichTextController::
/// insertBlock), or imported HTML, or plain text; all empty when the pictures go in instead or
/// the offer holds nothing to insert.
struct PastedContent {
  std::unique_ptr<QTextDocument> block;
  std::unique_ptr<QTextDocument> html;
  std::optional<QString> text;
};

struct RichPaste {
  /// The HTML after the eight removals of unsafe content, in order (letters compared without
  /// case, "." standing for any character):
  ///  1. "<(script|iframe|object|embed|applet|form|svg|math|video|audio|frameset|noscript|
  ///     template)\b.*?</\1\s*>" (these elements with their content);
  ///  2. "<(script|iframe|object|embed|applet|form|link|meta|base|input|button|textarea|select|
  ///     frame|source|track|video|audio|picture)\b[^>]*>" (single tags of these elements);
  ///  3. "<img\b(?![^>]*\bsrc\s*=\s*["']?(data|mail-sig):)[^>]*>" (pictures from elsewhere);
  ///  4. "\s(on[a-z]+|background|srcset|lowsrc|dynsrc|poster|formaction|action|xlink:href)\s*=
  ///     \s*("[^"]*"|'[^']*'|[^\s>]+)" (event handlers and attributes that load or submit);
  ///  5. "\shref\s*=\s*["']?\s*(javascript|vbscript|data):[^\s>]*" (script and data links);
  ///  6. "@import[^;]*;?"; 7. "url\s*\([^)]*\)"; 8. "expression\s*\(" (style loads).
  static std::string withoutUnsafe(std::string_view html);
  /// Whether Excel's ProgId meta tag is present: "<meta[^>]+name\s*=\s*["']?progid["']?[^>]+
  /// content\s*=\s*["']?excel\.sheet" matches somewhere.
  static bool hasExcelProgID(std::string_view html);
  /// The HTML without comments, doctype, head, style blocks, meta tags and the opening and
  /// closing tags of html, body and the Sheets origin wrapper: every match of "<!--.*?-->|
  /// <!doctype[^>]*>|<head\b.*?</head\s*>|<style\b.*?</style\s*>|<meta\b[^>]*>|
  /// </?(html|body|google-sheets-html-origin)\b[^>]*>" removed.
  static std::string withoutWrapper(std::string_view html);

  /// Spreadsheet HTML is considered up to this many UTF-16 code units.
  static constexpr std::size_t maxSpreadsheetUnits = 2000000;
  /// Plain text is considered for Markdown from 1 to this many UTF-16 code units.
  static constexpr std::size_t maxMarkdownUnits = 200000;
  /// From this size on (PasteOffer::size) a paste is prepared on a worker while the editor stays
  /// in use; a smaller one is prepared at once.
  static constexpr std::size_t preparedOffMainFrom = 32 * 1024;

  /// The block the paste command converts an offer to (steps 2 to 6 of the decision in
  /// RichTextController::handlePaste): spreadsheet cells as a table, Markdown as rich text; null
  /// when the text view's own paste applies. Linear in the offer; any thread; never throws.
  static std::unique_ptr<QTextDocument> converted(const PasteOffer& offer);
  /// Everything a paste or drop inserts: the conversion when `converts`, else (unless the
  /// pictures follow) the HTML through the removals and the system sanitizer as rich text, else
  /// the plain text. Documents are made on the calling thread and handed to `home` (the main
  /// thread, where they are inserted). Pictures of the HTML are read through `resources` (a
  /// document of the calling thread that loads nothing from outside; a fresh RichTextDocument
  /// when null). Linear in the offer; any thread; never throws (a failure gives the plain text).
  static PastedContent prepared(const PasteOffer& offer, QThread* home, QTextDocument* resources = nullptr);

  /// Whether the HTML holds spreadsheet cells (see the algorithm in the .cpp). Linear.
  static bool isSpreadsheet(std::string_view html);
  /// The cleaned, imported table, white space around it trimmed and without the signature mark;
  /// none when the HTML is too long, not a spreadsheet, cannot be read, or holds no table once
  /// imported. Time linear in the HTML; the document is made on the calling thread (any thread:
  /// a large paste is converted on a worker).
  static std::unique_ptr<QTextDocument> spreadsheet(std::string_view html);
};

} // namespace brisvane
