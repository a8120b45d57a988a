/*
 * Recognises what kind of document an attachment is and turns it into one normalised UTF-8 text
 * that can be handed out in pages. extract asks format for the kind and picks the route by it:
 * PDFs go through Poppler page by page, xlsx and docx packages through their own readers, the
 * remaining kinds through decode. page is a separate step that cuts a finished text, counting in
 * grapheme clusters. Apart from constant tables and Poppler's message handler, nothing is kept
 * between calls.
 */
#include "MCPKit/MCPAttachmentReader.h"

#include "MCPKit/DOCXText.h"
#include "MCPKit/MCPSanitizer.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "MCPKit/PDFDrawing.h"
#include "MCPKit/XLSXText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <set>

namespace mcpkit {
namespace {

const std::set<std::string, std::less<>>& textExtensions() {
  static const std::set<std::string, std::less<>> set = {
      "txt", "text", "md", "markdown", "log", "json", "xml", "ics", "vcf", "yaml", "yml", "rtf"};
  return set;
}
const std::set<std::string, std::less<>>& csvExtensions() {
  static const std::set<std::string, std::less<>> set = {"csv", "tsv"};
  return set;
}
const std::set<std::string, std::less<>>& htmlExtensions() {
  static const std::set<std::string, std::less<>> set = {"html", "htm", "xhtml"};
  return set;
}

// Looks for the dot only behind the last slash, so "v1.2/readme" has no extension, while
// "Data.CSV" gives "csv". A name ending in a dot gives the same empty result as one without.
std::string extensionOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos)
    return std::string();
  return zarodido::text::lowercased(last.substr(dot + 1));
}

// Windows-1252's 0x80...0x9F; the five bytes it leaves undefined keep their C1 code points.
constexpr std::array<char16_t, 32> cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string fromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Outside 0x80...0x9F a Windows-1252 byte is its own code point; inside, the table decides, so
    // 0x80 becomes U+20AC. Without the unsigned cast above, a signed char would make these bytes
    // negative.
    char32_t scalar = byte;
    if (byte >= 0x80 && byte <= 0x9F)
      scalar = cp1252High[byte - 0x80];
    zarodido::text::appendScalar(out, scalar);
  }
  return out;
}

// Skips two bytes without looking, so the caller must have found the byte-order mark there.
// Big-endian 0x20 0xAC becomes (0x20 << 8) | 0xAC = U+20AC; a lone last byte is dropped.
std::string fromUTF16Bytes(std::string_view bytes, bool littleEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(littleEndian ? (a | (b << 8)) : ((a << 8) | b)));
  }
  return zarodido::text::fromUTF16(units);
}

std::string trimmedPageText(const poppler::page* page) {
  if (page == nullptr)
    return std::string();
  const poppler::byte_array utf8 =
      page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  return zarodido::text::trimmingWhiteSpaceAndLineBreaks(
      zarodido::text::repairedUTF8(std::string_view(utf8.data(), utf8.size())));
}

// The handler belongs to the whole process, so it is replaced once however many PDFs are read;
// without it Poppler prints its messages to standard error.
void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

MCPZip openPackage(std::string_view bytes) { return MCPZip(bytes); }

} // namespace

std::optional<MCPAttachmentFormat> MCPAttachmentReader::format(std::string_view bytes,
                                                               std::string_view name,
                                                               std::string_view type) {
  if (bytes.starts_with("%PDF"))
    return MCPAttachmentFormat::pdf;
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) {
    // A package that cannot be opened counts as unreadable, not as an error, so the caller can
    // still offer the file itself.
    try {
      const MCPZip package(bytes);
      if (package.contains("xl/workbook.xml"))
        return MCPAttachmentFormat::xlsx;
      if (package.contains("word/document.xml"))
        return MCPAttachmentFormat::docx;
    } catch (const MCPToolError&) {
    }
    return std::nullopt;
  }
  const std::string extension = extensionOf(name);
  const std::string kind = zarodido::text::lowercased(type);
  // The order matters: "text/html" and "text/csv" also begin with "text/", so the plain-text test
  // has to come last or it would take both.
  if (htmlExtensions().count(extension) || kind.find("html") != std::string::npos)
    return MCPAttachmentFormat::html;
  if (csvExtensions().count(extension) || kind.find("csv") != std::string::npos ||
      kind.find("tab-separated") != std::string::npos)
    return MCPAttachmentFormat::csv;
  if (textExtensions().count(extension) || kind.starts_with("text/") || kind == "text" ||
      kind.find("json") != std::string::npos)
    return MCPAttachmentFormat::text;
  return std::nullopt;
}

MCPAttachmentText MCPAttachmentReader::extract(std::string_view bytes, std::string_view name,
                                               std::string_view type) {
  const std::optional<MCPAttachmentFormat> chosen = format(bytes, name, type);
  if (!chosen)
    throw MCPToolError(
        "Brisvane can't read text from this kind of file. Pass save: true to get the file "
        "instead.");
  MCPAttachmentText result;
  result.format = *chosen;
  switch (*chosen) {
  case MCPAttachmentFormat::pdf:
    return pdfText(bytes);
  case MCPAttachmentFormat::xlsx: {
    bool cut = false;
    result.text = normalize(XLSXText::read(openPackage(bytes), &cut));
    // Tested after normalize, so a workbook that yields only blanks gets this note too, and it
    // wins over the one about the cut.
    if (result.text.empty())
      result.note = "The workbook has no cell values.";
    else if (cut)
      result.note = "Only the first " + std::to_string(XLSXText::maxTextBytes >> 20) +
                    " MB of the workbook's text were read. Pass save: true to get the whole file.";
    break;
  }
  case MCPAttachmentFormat::docx:
    result.text = normalize(DOCXText::read(openPackage(bytes)));
    if (result.text.empty())
      result.note = "The document has no text.";
    break;
  case MCPAttachmentFormat::html:
    result.text = MCPSanitizer::plainText(decode(bytes), LONG_MAX).text;
    break;
  case MCPAttachmentFormat::text:
  case MCPAttachmentFormat::csv:
    result.text = normalize(decode(bytes));
    break;
  }
  return result;
}

MCPAttachmentText MCPAttachmentReader::pdfText(std::string_view bytes) {
  silencePoppler();
  // Poppler takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw MCPToolError("The PDF could not be opened. It may be damaged.");
  // Has to run before the load: it refuses costly PDFs before Poppler parses them.
  PDFDrawing::check(bytes);
  const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      bytes.data(), static_cast<int>(bytes.size())));
  if (!document)
    throw MCPToolError("The PDF could not be opened. It may be damaged.");
  if (document->is_locked())
    throw MCPToolError("The PDF is password protected.");
  const int count = std::max(0, document->pages());
  const std::string total = std::to_string(count);
  std::string joined;
  bool anyText = false;
  int read = 0;
  // The size limit is tested before a page is read, so the last page is kept whole and the text
  // may end above the limit. After the loop, read is the number of pages taken.
  for (; read < count && read < maxPDFPages && joined.size() < maxPDFTextBytes; ++read) {
    const std::unique_ptr<poppler::page> page(document->create_page(read));
    const std::string text = trimmedPageText(page.get());
    // joined cannot tell a scan from a text, since it holds the page headings even when each page
    // is blank; anyText can. It also stays false for a document with no pages.
    anyText = anyText || !text.empty();
    if (read > 0)
      joined += "\n\n";
    joined += "--- Page " + std::to_string(read + 1) + " of " + total + " ---\n" + text;
  }
  MCPAttachmentText result{MCPAttachmentFormat::pdf, normalize(std::move(joined)), std::nullopt};
  if (!anyText)
    result.note =
        "This PDF has no text layer (it is probably a scan). Pass save: true to get the file.";
  else if (read < count)
    result.note = "Only the first " + std::to_string(read) + " of " + total +
                  " pages were read. Pass save: true to get the whole file.";
  return result;
}

std::string MCPAttachmentReader::decode(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE"))
    return fromUTF16Bytes(bytes, true);
  if (bytes.starts_with("\xFE\xFF"))
    return fromUTF16Bytes(bytes, false);
  // Has to be tried before Windows-1252, which accepts everything: "caf" followed by the byte 0xE9
  // is not valid UTF-8 and so gets its accented e from the fallback.
  if (zarodido::text::isValidUTF8(bytes))
    return std::string(bytes);
  return fromWindows1252(bytes);
}

std::string MCPAttachmentReader::normalize(std::string text) {
  // Every step only removes bytes, so the text is rewritten where it lies (a text of tens of
  // megabytes is not copied once per step), and a step with nothing to do is skipped.
  if (text.find('\r') != std::string::npos) {
    // kept never passes i, so writing into the buffer being read overwrites only bytes already
    // consumed. CR LF counts as one break: "a\r\nb" becomes "a\nb".
    char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\r') {
        data[kept++] = '\n';
        if (i + 1 < size && data[i + 1] == '\n')
          ++i;
      } else {
        data[kept++] = data[i];
      }
    }
    text.resize(kept);
  }
  // Has to come before line feeds are counted, because removing a hidden character between two of
  // them can bring them together.
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || c == '\t' || c == '\n';
      }))
    text = MCPSanitizer::stripHidden(text);
  if (text.find("\n\n\n") != std::string::npos) {
    char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t kept = 0, feeds = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      // The CR step has left only LF as a break, so "a\r\n\r\n\r\nb" arrives with three feeds and
      // keeps two; a space between feeds restarts the count.
      feeds = c == '\n' ? feeds + 1 : 0;
      if (feeds <= 2)
        data[kept++] = c;
    }
    text.resize(kept);
  }
  // Visible ASCII at both ends: nothing to trim.
  const auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!text.empty() && visible(text.front()) && visible(text.back()))
    return text;
  return zarodido::text::trimmingWhiteSpaceAndLineBreaks(text);
}

MCPAttachmentPage MCPAttachmentReader::page(std::string_view text, int64_t offset, int64_t limit) {
  MCPAttachmentPage page;
  if (offset < 0)
    offset = 0;
  if (limit < 0)
    limit = 0;
  // Clusters vary in length, so the offset cannot be jumped to; each call walks from the start of
  // the text.
  zarodido::text::CharacterCursor cursor(text);
  std::size_t at = 0;
  for (int64_t skipped = 0; skipped < offset; ++skipped) {
    if (at >= text.size())
      return page;
    at = cursor.characterEnd(at);
  }
  if (at >= text.size())
    return page;
  std::size_t end = at;
  int64_t taken = 0;
  while (taken < limit && end < text.size()) {
    end = cursor.characterEnd(end);
    ++taken;
  }
  page.text = std::string(text.substr(at, end - at));
  // With five characters, offset 2 and limit 2, the next offset is 4; with limit 3 the page
  // reaches the end and no next offset is set.
  if (end < text.size()) {
    page.truncated = true;
    page.nextOffset = offset + taken;
  }
  return page;
}

} // namespace mcpkit
