#pragma once

// Whether and how an attachment's text can be read, the text itself (PDF, spreadsheet and
// word-processing packages, HTML, CSV, plain text), its normalisation and its paging. Pure
// functions of their arguments over a buffer held whole in memory; any thread.
//
// extract parses hostile files; the tool service runs it in a child process with limits
// (MCPExtractionProcess), so a crash or a hang costs only that process.

#include "MCPKit/MCPAttachmentText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcpkit {

struct MCPAttachmentReader {
  /// The largest attachment fetched for reading or saving (50 MiB).
  static constexpr int64_t maxFileBytes = 52428800;
  /// The page size, in characters, the service starts with.
  static constexpr int64_t pageCharacters = 40000;
  /// PDF pages read at most; a longer document's text ends with a note saying so.
  static constexpr int maxPDFPages = 5000;
  /// PDF text read at most, in bytes; the pages after it are left out with the same note.
  static constexpr std::size_t maxPDFTextBytes = 64u << 20;

  /// The readable format: "%PDF" content is pdf; zip content is xlsx with an entry
  /// "xl/workbook.xml", else docx with "word/document.xml", else none (name and type play no
  /// part); otherwise, by the lower-cased extension and declared type, html, then csv, then text;
  /// none when nothing fits. Never fails.
  static std::optional<MCPAttachmentFormat> format(std::string_view bytes, std::string_view name,
                                                   std::string_view type);

  /// The attachment's normalised text (HTML as the sanitiser's plain text), with a note when it is
  /// empty for a known reason. Throws MCPToolError: "Brisvane can't read text from this kind of
  /// file. Pass save: true to get the file instead."; "The PDF could not be opened. It may be
  /// damaged."; "The PDF is password protected."; "The document has no body."; PDFDrawing's
  /// refusal of a PDF that would make the library build or run far more than its bytes, and
  /// PDFInflation's of one that expands too far; and the spreadsheet,
  /// zip and XML readers' messages.
  static MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                                   std::string_view type);

  /// UTF-16 after a byte-order mark, else UTF-8, else Windows-1252 (which takes every byte).
  static std::string decode(std::string_view bytes);
  /// CR LF and lone CR as LF, hidden characters removed, three or more LF as two, white space and
  /// line breaks trimmed from both ends. Works on the text where it lies (pass it moved).
  static std::string normalize(std::string text);
  /// The characters (grapheme clusters) from offset, at most limit of them; truncated with
  /// nextOffset when text remains after the page; empty and not truncated at or past the end.
  static MCPAttachmentPage page(std::string_view text, int64_t offset, int64_t limit);

  /// The PDF procedure: one "--- Page i of n ---" block per page, trimmed page text after it.
  static MCPAttachmentText pdfText(std::string_view bytes);
};

} // namespace mcpkit
