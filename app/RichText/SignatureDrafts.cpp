// The signature block of a body: its mark, the block for a From address, reopening HTML drafts,
// swapping the block when the From address changes, and finding a signature in plain text.

#include "RichText/SignatureStore.h"

#include "Operations/AliasStore.h"
#include "RichText/RichPaste.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <set>

namespace brisvane {

namespace {

// Qt counts the paragraph break that ends a document's last block, so an empty document reports 1
// character and gives 0 here, and "Ann" reports 4 and gives 3.
int signatureTextLength(const QTextDocument& text) { return std::max(0, text.characterCount() - 1); }

/// The document's characters by position: paragraph breaks are U+2029, images U+FFFC.
QString characters(const QTextDocument& text) {
  QString out;
  const int length = signatureTextLength(text);
  out.reserve(length);
  for (int i = 0; i < length; ++i) out.append(text.characterAt(i));
  return out;
}

// Skipped when signatures are compared: pictures, white space (paragraph and line separators
// included) and U+FDD0 and U+FDD1, which Qt puts at frame and table cell boundaries. The same
// words therefore match even when they are broken into paragraphs or cells differently.
bool ignorableInSignature(QChar c) {
  return c == QChar(0xFFFC) || c.isSpace() || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

} // namespace

// Pictures go before white space is collapsed, so the blanks on both sides of one merge into a
// single space. " Ann \n\n Sales " becomes "Ann Sales".
std::string SignatureStore::squash(std::string_view text) {
  QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  value.remove(QChar(0xFFFC));
  return value.simplified().toStdString();
}

std::string SignatureStore::signatureHTML(const std::string& from, const SignatureSources& sources) {
  if (sources.defaults == nullptr) return sources.global;
  return AliasStore::signature(*sources.defaults, from, sources.accounts, sources.global);
}

// One range from the first marked fragment to the end of the last: marks on 10 to 15 and 20 to 28
// give 10 to 28, so unmarked text between them counts as part of the block.
std::optional<TextRange> SignatureStore::blockRange(const QTextDocument& text) {
  std::optional<int> first;
  int last = 0;
  for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().boolProperty(blockKey)) continue;
      if (!first) first = fragment.position();
      last = fragment.position() + fragment.length();
    }
  }
  if (!first) return std::nullopt;
  return TextRange{*first, last};
}

void SignatureStore::mark(QTextDocument& text, TextRange range) {
  if (range.length() <= 0) return;
  QTextCursor cursor(&text);
  cursor.setPosition(range.begin);
  // Clamped because Qt refuses a position past the document's end, which would leave nothing
  // selected.
  cursor.setPosition(std::min(range.end, signatureTextLength(text)), QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setProperty(blockKey, true);
  // Merged rather than set, so fonts, colours and links of the run stay as they are.
  cursor.mergeCharFormat(format);
}

// Null means there is nothing to add: the signature is blank, or its text is already in
// `existing`. Otherwise the block comes back marked over its whole length, ready for blockRange to
// find once inserted.
std::unique_ptr<QTextDocument> SignatureStore::signatureBlock(const std::string& from, const SignatureSources& sources,
                                                              const std::string& existing) {
  const std::string html = normalize(signatureHTML(from, sources));
  if (isBlank(html)) return nullptr;
  auto block = attributed(html);
  if (alreadyContains(existing, *block)) return nullptr;
  mark(*block, TextRange{0, signatureTextLength(*block)});
  return block;
}

std::unique_ptr<QTextDocument> SignatureStore::draftBody(const std::string& html, const std::string& from,
                                                         const SignatureSources& sources) {
  auto body = attributed(RichPaste::withoutUnsafe(withStoredReferences(html)));
  auto block = signatureBlock(from, sources);
  if (!block) return body;
  // With no match the body stays unmarked, and a later swap treats it as having no signature
  // block.
  if (auto found = range(*block, *body)) mark(*body, *found);
  return body;
}

SignatureStore::SwapOutcome SignatureStore::swap(QTextDocument& text, const QTextDocument* newBlock,
                                                 bool insertIfMissing) {
  std::unique_ptr<QTextDocument> block;
  if (newBlock != nullptr) {
    // A copy is marked, since the caller's block is const.
    block.reset(newBlock->clone());
    mark(*block, TextRange{0, signatureTextLength(*block)});
  }
  const auto marked = blockRange(text);
  QTextCursor cursor(&text);
  if (!marked) {
    if (!block) return SwapOutcome::unchanged;
    if (insertIfMissing && !alreadyContains(RichTable::plainString(text), *block)) {
      cursor.movePosition(QTextCursor::End);
      cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      cursor.insertFragment(QTextDocumentFragment(block.get()));
      return SwapOutcome::inserted;
    }
    return SwapOutcome::unchanged;
  }
  if (block) {
    cursor.setPosition(marked->begin);
    cursor.setPosition(marked->end, QTextCursor::KeepAnchor);
    // Removal leaves the cursor at the start of the old block, which is where the new one goes in.
    cursor.removeSelectedText();
    cursor.insertFragment(QTextDocumentFragment(block.get()));
    return SwapOutcome::replaced;
  }
  int begin = marked->begin;
  // Takes back up to two paragraph breaks before the block, the number that insertion puts there.
  // In "Hi", two breaks, "Ann", the block is 4 to 7; begin moves to 2 and only "Hi" is left.
  for (int k = 0; k < 2 && begin - 1 >= 0 && text.characterAt(begin - 1) == QChar::ParagraphSeparator; ++k) --begin;
  cursor.setPosition(begin);
  cursor.setPosition(marked->end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  return SwapOutcome::removed;
}

// Both texts are reduced to the positions of their comparable characters and matched on those,
// case included. The match is then mapped back to body positions, stretched over adjoining
// pictures and widened to whole paragraphs.
std::optional<TextRange> SignatureStore::range(const QTextDocument& signature, const QTextDocument& body) {
  const QString sig = characters(signature);
  const QString text = characters(body);
  std::vector<int> compactSig;
  std::vector<int> compactBody;
  for (int i = 0; i < sig.size(); ++i) {
    if (!ignorableInSignature(sig[i])) compactSig.push_back(i);
  }
  for (int i = 0; i < text.size(); ++i) {
    if (!ignorableInSignature(text[i])) compactBody.push_back(i);
  }
  if (compactSig.empty() || compactSig.size() > compactBody.size()) return std::nullopt;
  std::optional<std::size_t> found;
  // Runs from the last possible start down to 0, so the copy nearest the end wins. With 10 body
  // characters and 4 in the signature it tries 6 to 0; the size check above keeps the unsigned
  // subtraction from wrapping.
  for (std::size_t start = compactBody.size() - compactSig.size() + 1; start-- > 0;) {
    bool equal = true;
    for (std::size_t k = 0; k < compactSig.size(); ++k) {
      if (text[compactBody[start + k]] != sig[compactSig[k]]) {
        equal = false;
        break;
      }
    }
    if (equal) {
      found = start;
      break;
    }
  }
  if (!found) return std::nullopt;
  // Pictures took no part in the match, so those at the signature's edges are counted here and at
  // most as many are claimed from the body, across white space only.
  int leadingImages = 0;
  for (int i = 0; i < compactSig.front(); ++i) leadingImages += sig[i] == QChar(0xFFFC) ? 1 : 0;
  int trailingImages = 0;
  for (int i = compactSig.back() + 1; i < sig.size(); ++i) trailingImages += sig[i] == QChar(0xFFFC) ? 1 : 0;
  int begin = compactBody[*found];
  int end = compactBody[*found + compactSig.size() - 1] + 1;
  for (int i = begin - 1; i >= 0 && leadingImages > 0; --i) {
    const QChar c = text[i];
    if (c.isSurrogate()) break;
    if (c == QChar(0xFFFC)) {
      begin = i;
      --leadingImages;
    } else if (!c.isSpace()) {
      break;
    }
  }
  for (int i = end; i < text.size() && trailingImages > 0; ++i) {
    const QChar c = text[i];
    if (c.isSurrogate()) break;
    if (c == QChar(0xFFFC)) {
      end = i + 1;
      --trailingImages;
    } else if (!c.isSpace()) {
      break;
    }
  }
  // `end` is exclusive, hence `end - 1` to find the last paragraph. A block's length includes its
  // break, which the range leaves out.
  const QTextBlock first = body.findBlock(begin);
  const QTextBlock last = body.findBlock(end - 1);
  begin = first.position();
  end = last.position() + last.length() - 1;
  while (end > begin && (text[end - 1] == '\n' || text[end - 1] == QChar::ParagraphSeparator)) --end;
  return TextRange{begin, end};
}

bool SignatureStore::alreadyContains(const std::string& text, const QTextDocument& signature) {
  const std::string wanted = squash(RichTable::plainString(signature));
  // An empty string is found in every text, so a signature of pictures alone would otherwise count
  // as present everywhere.
  if (wanted.empty()) return false;
  return squash(text).find(wanted) != std::string::npos;
}

namespace {

/// The lines of a text, split at CR LF and at each of LF, CR, VT, FF, NEL, U+2028 and U+2029.
QStringList linesOf(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (!(c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029)) continue;
    lines.push_back(text.mid(start, at - start));
    // Steps over the LF of a CR LF, which would otherwise add an empty line.
    if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  lines.push_back(text.mid(start));
  return lines;
}

} // namespace

// Walks up from the bottom, dropping blank lines and lines equal to some signature line, ignoring
// case and order. With signature lines "Ann" and "Sales", a body of "Hello", "", "Ann", "Sales"
// becomes "Hello".
std::string SignatureStore::withoutRepeatedSignature(const std::string& body, const std::string& signature) {
  std::set<std::string> lines;
  for (const QString& line : linesOf(QString::fromStdString(signature))) {
    if (line.isEmpty()) continue;
    const std::string squashed = QString::fromStdString(squash(line.toStdString())).toLower().toStdString();
    if (!squashed.empty()) lines.insert(squashed);
  }
  if (lines.empty()) return body;
  const QStringList bodyLines = linesOf(QString::fromStdString(body));
  bool seen = false;
  for (qsizetype i = bodyLines.size() - 1; i >= 0; --i) {
    const std::string squashed = QString::fromStdString(squash(bodyLines[i].toStdString())).toLower().toStdString();
    if (squashed.empty()) continue;
    if (lines.count(squashed)) {
      seen = true;
      continue;
    }
    // Other text below any signature line means the body doesn't end in the signature, so it's
    // returned untouched.
    if (!seen) return body;
    // The usual "-- " delimiter squashes to "--" and goes along with the signature under it.
    if (squashed == "--") continue;
    return bodyLines.mid(0, i + 1).join('\n').toStdString();
  }
  // No other text was met: a body of signature lines alone becomes empty, a blank one is returned
  // as it was.
  return seen ? std::string() : body;
}

} // namespace brisvane
