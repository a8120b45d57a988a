#include "RichText/RichPaste.h"

#include "RichText/RichHTMLCleaner.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"
#include "Support/Text/Unicode.h"

#include <QString>
#include <QTextCursor>
#include <QTextDocument>

namespace brisvane {
using zarodido::text::Regex;
using zarodido::text::RegexOptions;

namespace {
constexpr RegexOptions pasteOptions{.caseInsensitive = true, .dotMatchesLineSeparators = true};
}

const std::vector<Regex>& RichPaste::unsafe() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> list;
    list.emplace_back("<(script|iframe|object|embed|applet|form|svg|math|video|audio|frameset|noscript|template)\\b.*?</\\1\\s*>",
                      pasteOptions);
    list.emplace_back("<(script|iframe|object|embed|applet|form|link|meta|base|input|button|textarea|select|frame|source|"
                      "track|video|audio|picture)\\b[^>]*>",
                      pasteOptions);
    list.emplace_back("<img\\b(?![^>]*\\bsrc\\s*=\\s*[\"']?(data|mail-sig):)[^>]*>", pasteOptions);
    list.emplace_back("\\s(on[a-z]+|background|srcset|lowsrc|dynsrc|poster|formaction|action|xlink:href)\\s*=\\s*(\"[^\"]*\"|'["
                      "^']*'|[^\\s>]+)",
                      pasteOptions);
    list.emplace_back("\\shref\\s*=\\s*[\"']?\\s*(javascript|vbscript|data):[^\\s>]*", pasteOptions);
    list.emplace_back("@import[^;]*;?", pasteOptions);
    list.emplace_back("url\\s*\\([^)]*\\)", pasteOptions);
    list.emplace_back("expression\\s*\\(", pasteOptions);
    return list;
  }();
  return patterns;
}

const Regex& RichPaste::excelProgID() {
  static const Regex regex(
      "<meta[^>]+name\\s*=\\s*[\"']?progid[\"']?[^>]+content\\s*=\\s*[\"']?excel\\.sheet", pasteOptions);
  return regex;
}

const Regex& RichPaste::wrapper() {
  static const Regex regex("<!--.*?-->|<!doctype[^>]*>|<head\\b.*?</head\\s*>|<style\\b.*?</style\\s*>|<meta\\b[^>]*>|</?("
                           "html|body|google-sheets-html-origin)\\b[^>]*>",
                           pasteOptions);
  return regex;
}

bool RichPaste::isSpreadsheet(std::string_view html) {
  const std::string lowered = zarodido::text::lowercased(html);
  if (lowered.find("<table") == std::string::npos) return false;
  if (lowered.find("google-sheets-html-origin") != std::string::npos ||
      lowered.find("urn:schemas-microsoft-com:office:excel") != std::string::npos)
    return true;
  if (excelProgID().search(html)) return true;
  const std::string bare =
      zarodido::text::lowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(wrapper().replaceAll(html, "")));
  const std::string open = "<table";
  const std::string close = "</table>";
  return bare.rfind(open, 0) == 0 && bare.size() >= close.size() &&
         bare.compare(bare.size() - close.size(), close.size(), close) == 0;
}

std::unique_ptr<QTextDocument> RichPaste::spreadsheet(std::string_view html) {
  if (static_cast<std::size_t>(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())).size()) >
          maxSpreadsheetUnits ||
      !isSpreadsheet(html))
    return nullptr;
  std::string cleaned(html);
  for (const auto& pattern : unsafe()) cleaned = pattern.replaceAll(cleaned, "");
  cleaned = RichHTMLCleaner::clean(cleaned);
  auto document = RichTextDocument::make();
  document->setHtml(QString::fromStdString(cleaned));

  auto inCell = [&](int position) { return RichTable::cell(*document, position, 0).has_value(); };
  auto trimmable = [&](int position) {
    const QChar c = document->characterAt(position);
    if (c.isSurrogate()) return false;
    if (!(c.isSpace() || c == QChar::ParagraphSeparator)) return false;
    return !inCell(position);
  };
  // Trim the end, then the start: white space and empty paragraphs outside the table.
  for (;;) {
    const int length = document->characterCount() - 1;
    if (length <= 0 || !trimmable(length - 1)) break;
    QTextCursor cursor(document.get());
    cursor.setPosition(length);
    const int before = document->characterCount();
    cursor.deletePreviousChar();
    if (document->characterCount() >= before) break;
  }
  for (;;) {
    const int length = document->characterCount() - 1;
    if (length <= 0 || !trimmable(0)) break;
    QTextCursor cursor(document.get());
    cursor.setPosition(0);
    const int before = document->characterCount();
    cursor.deleteChar();
    if (document->characterCount() >= before) break;
  }
  if (document->characterCount() - 1 <= 0) return nullptr;
  bool anyCell = false;
  for (QTextBlock block = document->begin(); block.isValid() && !anyCell; block = block.next())
    anyCell = RichTable::cell(*document, block.position(), 0).has_value();
  if (!anyCell) return nullptr;
  QTextCursor all(document.get());
  all.select(QTextCursor::Document);
  QTextCharFormat unmark;
  unmark.setProperty(SignatureStore::blockKey, false);
  all.mergeCharFormat(unmark);
  return document;
}

} // namespace brisvane
