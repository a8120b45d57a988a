// The controller's links, pictures, pastes and signature swap.

#include "RichText/RichTextController.h"

#include "RichText/RichPaste.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "Support/Text/Unicode.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextImageFormat>

namespace brisvane {

namespace {

int linkTextLength(const QTextDocument& text) { return std::max(0, text.characterCount() - 1); }

QTextCharFormat formatAt(QTextDocument& doc, int index) {
  QTextCursor cursor(&doc);
  cursor.setPosition(std::min(index + 1, linkTextLength(doc)));
  return cursor.charFormat();
}

/// The run of characters around `index` that carry the same link.
TextRange linkRun(QTextDocument& doc, int index) {
  const QString href = formatAt(doc, index).anchorHref();
  const QTextBlock block = doc.findBlock(index);
  int begin = index;
  int end = index + 1;
  std::vector<QTextFragment> fragments;
  for (auto it = block.begin(); !it.atEnd(); ++it) fragments.push_back(it.fragment());
  std::size_t at = 0;
  while (at < fragments.size() && fragments[at].position() + fragments[at].length() <= index) ++at;
  if (at == fragments.size()) return TextRange{begin, end};
  std::size_t first = at;
  while (first > 0 && fragments[first - 1].charFormat().anchorHref() == href) --first;
  std::size_t last = at;
  while (last + 1 < fragments.size() && fragments[last + 1].charFormat().anchorHref() == href) ++last;
  begin = fragments[first].position();
  end = fragments[last].position() + fragments[last].length();
  return TextRange{begin, end};
}

} // namespace

std::optional<QUrl> RichTextController::normalizedURL(const std::string& input) {
  std::string text = zarodido::text::trimmingWhiteSpaceAndLineBreaks(input);
  if (text.empty()) return std::nullopt;
  if (text.find(':') == std::string::npos) {
    text = (text.find('@') != std::string::npos && text.find('/') == std::string::npos ? "mailto:" : "https://") + text;
  }
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
  return url;
}

std::optional<std::string> RichTextController::currentLink() const {
  QTextDocument* doc = document();
  if (!doc || linkTextLength(*doc) == 0) return std::nullopt;
  const int index = std::min(textView->textCursor().selectionStart(), linkTextLength(*doc) - 1);
  const QTextCharFormat format = formatAt(*doc, index);
  if (format.anchorHref().isEmpty()) return std::nullopt;
  return format.anchorHref().toStdString();
}

bool RichTextController::setLink(const std::optional<std::string>& text) {
  QTextDocument* doc = document();
  if (!doc) return false;
  const QTextCursor caret = textView->textCursor();
  const TextRange selection{caret.selectionStart(), caret.selectionEnd()};
  std::optional<QUrl> url;
  if (text) {
    url = normalizedURL(*text);
    std::string blank = *text;
    blank.erase(0, blank.find_first_not_of(" \t") == std::string::npos ? blank.size() : blank.find_first_not_of(" \t"));
    while (!blank.empty() && (blank.back() == ' ' || blank.back() == '\t')) blank.pop_back();
    if (!url && !blank.empty()) return false;
  }
  if (!url) {
    TextRange range = selection;
    if (range.length() == 0) {
      if (linkTextLength(*doc) == 0) return true;
      range = linkRun(*doc, std::min(selection.begin, linkTextLength(*doc) - 1));
    }
    if (range.length() > 0 && agrees()) {
      QTextCursor edit(doc);
      edit.setPosition(range.begin);
      edit.setPosition(range.end, QTextCursor::KeepAnchor);
      QTextCharFormat clear;
      clear.setAnchor(false);
      clear.setAnchorHref(QString());
      clear.setFontUnderline(false);
      clear.setUnderlineStyle(QTextCharFormat::NoUnderline);
      edit.mergeCharFormat(clear);
      refresh();
    }
    return true;
  }
  const QString href = url->toString(QUrl::FullyEncoded);
  if (selection.length() > 0) {
    if (agrees()) {
      QTextCursor edit(doc);
      edit.setPosition(selection.begin);
      edit.setPosition(selection.end, QTextCursor::KeepAnchor);
      QTextCharFormat link;
      link.setAnchor(true);
      link.setAnchorHref(href);
      link.setFontUnderline(true);
      edit.mergeCharFormat(link);
    }
    refresh();
    return true;
  }
  QTextCharFormat typing = textView->currentCharFormat();
  typing.setAnchor(true);
  typing.setAnchorHref(href);
  typing.setFontUnderline(true);
  if (agrees()) {
    QTextCursor insert = textView->textCursor();
    insert.insertText(url->toString(), typing);
    textView->setTextCursor(insert);
  }
  refresh();
  return true;
}

void RichTextController::constrainImages(double maxWidth) {
  QTextDocument* doc = document();
  if (!doc || linkTextLength(*doc) == 0) return;
  struct Change {
    int position;
    QTextImageFormat format;
  };
  std::vector<Change> changes;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat format = fragment.charFormat().toImageFormat();
      double width = format.width();
      double height = format.height();
      if (!(width > 0 && height > 0)) {
        const QImage picture = SignatureStore::image(format, *doc);
        width = picture.isNull() ? 0 : picture.width();
        height = picture.isNull() ? 0 : picture.height();
      }
      if (width > maxWidth) {
        format.setWidth(maxWidth);
        format.setHeight(height * (maxWidth / width));
        for (int i = 0; i < fragment.length(); ++i) changes.push_back({fragment.position() + i, format});
      }
    }
  }
  for (const auto& change : changes) {
    QTextCursor cursor(doc);
    cursor.setPosition(change.position);
    cursor.setPosition(change.position + 1, QTextCursor::KeepAnchor);
    cursor.setCharFormat(change.format);
  }
}

bool RichTextController::handlePaste(const QMimeData& source) {
  if (!richPaste || !textView) return false;
  const auto block = RichPaste::converted(PasteOffer::of(source));
  if (!block) return false;
  insertBlock(*block);
  return true;
}

void RichTextController::insertBlock(const QTextDocument& block) {
  if (textView) insertBlock(block, textView->textCursor(), true);
}

void RichTextController::insertBlock(const QTextDocument& block, QTextCursor cursor, bool caretFollows) {
  QTextDocument* doc = document();
  if (!doc || cursor.document() != doc || linkTextLength(block) == 0) return;
  cursor.setKeepPositionOnInsert(false);
  const int start = cursor.selectionStart();
  const bool startsWithStructure = RichTable::isStructural(block.begin());
  const bool startsInCell = RichTable::cell(block, 0, 0).has_value();
  const bool multiLine = block.blockCount() > 1;
  const bool newLine = start > 0 && doc->characterAt(start - 1) != QChar::ParagraphSeparator && !startsWithStructure &&
                       (startsInCell || multiLine);
  if (!agrees()) return;
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  if (newLine) cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
  cursor.insertFragment(QTextDocumentFragment(&block));
  cursor.endEditBlock();
  if (!caretFollows) return;
  textView->setTextCursor(cursor);
  textView->setCurrentCharFormat(RichFormat::baseCharFormat());
  textView->ensureCursorVisible();
}

void RichTextController::swapSignature(const std::string& oldFrom, const std::string& newFrom,
                                       const SignatureSources& sources) {
  QTextDocument* doc = wholeDocument();
  if (!doc) return;
  auto newBlock = SignatureStore::signatureBlock(newFrom, sources);
  auto oldBlock = SignatureStore::signatureBlock(oldFrom, sources);
  const int location = textView->textCursor().position();
  suppressChange_ = true;
  QTextCursor edit(doc);
  edit.beginEditBlock();
  const auto outcome = SignatureStore::swap(*doc, newBlock.get(), oldBlock == nullptr);
  edit.endEditBlock();
  suppressChange_ = false;
  if (outcome == SignatureStore::SwapOutcome::unchanged) return;
  QTextCursor caret(doc);
  caret.setPosition(std::min(location, linkTextLength(*doc)));
  textView->setTextCursor(caret);
  constrainImages(320);
  refresh();
  reportChange();
}

} // namespace brisvane
