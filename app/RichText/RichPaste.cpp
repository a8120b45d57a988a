/*
 * Decides what a paste or drop puts into the editor and builds it as documents or plain text. The
 * offer is first copied out of the mime data; prepared then tries converted, which prefers a
 * spreadsheet table to Markdown, and falls back to imported HTML or the text itself. HTML is
 * imported here only after withoutUnsafe and RichHTMLCleaner::clean, in that order. Failures end
 * in a null result or the plain text, so exceptions stay inside converted and prepared.
 */
#include "RichText/RichPaste.h"

#include "RichText/MarkdownPaste.h"
#include "RichText/RichHTMLCleaner.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"
#include "Support/Text/Unicode.h"

#include <QMimeData>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>

namespace brisvane {

bool RichPaste::isSpreadsheet(std::string_view html) {
  const std::string lowered = zarodido::text::lowercased(html);
  if (lowered.find("<table") == std::string::npos) return false;
  if (lowered.find("google-sheets-html-origin") != std::string::npos ||
      lowered.find("urn:schemas-microsoft-com:office:excel") != std::string::npos)
    return true;
  if (hasExcelProgID(html)) return true;
  // Without a known marker, the table has to be all there is once wrappers and outer white space
  // are gone: a paragraph before or after it makes the paste ordinary HTML.
  const std::string bare =
      zarodido::text::lowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(withoutWrapper(html)));
  const std::string open = "<table";
  const std::string close = "</table>";
  return bare.rfind(open, 0) == 0 && bare.size() >= close.size() &&
         bare.compare(bare.size() - close.size(), close.size(), close) == 0;
}

std::unique_ptr<QTextDocument> RichPaste::spreadsheet(std::string_view html) {
  // Length is tested first, so the lowercase copies and scans of isSpreadsheet are skipped for
  // over-long HTML.
  if (static_cast<std::size_t>(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())).size()) >
          maxSpreadsheetUnits ||
      !isSpreadsheet(html))
    return nullptr;
  const std::string cleaned = RichHTMLCleaner::clean(withoutUnsafe(html));
  auto document = RichTextDocument::make();
  document->setHtml(QString::fromStdString(cleaned));

  auto inCell = [&](int position) { return RichTable::cell(*document, position, 0).has_value(); };
  auto trimmable = [&](int position) {
    const QChar c = document->characterAt(position);
    if (c.isSurrogate()) return false;
    if (!(c.isSpace() || c == QChar::ParagraphSeparator)) return false;
    // White space inside a cell belongs to the table, so trimming stops at its edge.
    return !inCell(position);
  };
  // Trim the end, then the start: white space and empty paragraphs outside the table.
  for (;;) {
    // Qt counts the last block's closing separator as a character, which can't be deleted, hence
    // the minus one.
    const int length = document->characterCount() - 1;
    if (length <= 0 || !trimmable(length - 1)) break;
    QTextCursor cursor(document.get());
    cursor.setPosition(length);
    const int before = document->characterCount();
    cursor.deletePreviousChar();
    // Qt may refuse a deletion; without this check an unchanged count would loop forever.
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
  // Markup that looked like a table may lose its cells in cleaning, and then the paste is handled
  // as something else.
  if (!anyCell) return nullptr;
  QTextCursor all(document.get());
  all.select(QTextCursor::Document);
  QTextCharFormat unmark;
  unmark.setProperty(SignatureStore::blockKey, false);
  // Merging overrides this one property and keeps the fonts and colours of the import.
  all.mergeCharFormat(unmark);
  return document;
}

// The fields converts, importsHTML and picturesFollow keep their defaults here and are left to the
// caller.
PasteOffer PasteOffer::of(const QMimeData& data) {
  PasteOffer offer;
  if (data.hasHtml()) offer.html = data.html().toStdString();
  if (data.hasText()) offer.text = data.text();
  static const QStringList richTypes = {"text/html", "text/rtf", "application/rtf", "text/richtext",
                                        "application/x-qt-richtext", "com.apple.webarchive"};
  offer.onlyPlain = std::none_of(richTypes.begin(), richTypes.end(), [&](const QString& type) { return data.hasFormat(type); });
  return offer;
}

std::size_t PasteOffer::size() const {
  return (html ? html->size() : 0) + (text ? static_cast<std::size_t>(text->size()) : 0);
}

std::unique_ptr<QTextDocument> RichPaste::converted(const PasteOffer& offer) {
  try {
    if (offer.html) {
      if (auto table = spreadsheet(*offer.html)) return table;
    }
    if (!offer.text) return nullptr;
    const QString& plain = *offer.text;
    if (plain.size() < 1 || static_cast<std::size_t>(plain.size()) > maxMarkdownUnits) return nullptr;
    const std::string text = plain.toStdString();
    // One strong sign of Markdown is enough, while weak signs need two and an offer without any
    // rich flavour, since text copied from a formatted source can resemble Markdown by chance.
    if (MarkdownPaste::strong(text) || (offer.onlyPlain && MarkdownPaste::weak(text) >= 2))
      return MarkdownPaste::attributed(text);
  } catch (...) {
    // A conversion that fails leaves the paste to the text view, as every other failure does.
  }
  return nullptr;
}

PastedContent RichPaste::prepared(const PasteOffer& offer, QThread* home, QTextDocument* resources) {
  PastedContent content;
  try {
    if (offer.converts) content.block = converted(offer);
    // A converted block excludes the other two results, so nothing is inserted twice.
    if (!content.block && !offer.picturesFollow) {
      if (offer.importsHTML && offer.html) {
        // The HTML goes through the removals of unsafe content and the system sanitizer; what is
        // left is imported through a document that loads nothing from outside.
        const QString cleaned = QString::fromStdString(RichHTMLCleaner::clean(withoutUnsafe(*offer.html)));
        // Declared before the fragment so that it lives through the import whenever no resources
        // document was passed.
        RichTextDocument own;
        const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(cleaned, resources ? resources : &own);
        content.html = std::make_unique<RichTextDocument>();
        QTextCursor(content.html.get()).insertFragment(fragment);
      } else if (offer.text) {
        content.text = offer.text;
      }
    }
  } catch (...) {
    // Starting afresh drops a half-built document, leaving the plain text as the sole result.
    content = PastedContent{};
    content.text = offer.text;
  }
  for (QTextDocument* document : {content.block.get(), content.html.get()}) {
    // Qt lets an object be pushed only from the thread it lives in, so the handover happens here,
    // before the result leaves the worker.
    if (document != nullptr && home != nullptr && document->thread() != home) document->moveToThread(home);
  }
  return content;
}

} // namespace brisvane
