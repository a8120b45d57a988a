/*
 * Turns a compose state and a rich-text body into an outgoing message and keeps the latest results
 * in a short list. The body's HTML goes into the default-font div and is scanned for picture tags;
 * those that name a stored signature picture are rewritten, and the parts gathered on the way join
 * the message after the attached files. Agent drafts first lay out body and signature in a
 * document of their own, then take the same path as a composed message. Building a message leaves
 * the staged list alone; staging builds first and changes the list only on success.
 */
#include "RichText/OutgoingOutbox.h"

#include "RichText/OutgoingParts.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/TextScan.h"

#include <QFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QUuid>

#include <set>

namespace brisvane {
using namespace zarodido;
using scan::npos;

namespace {

/// A stored-image source inside a tag: "src", "=" with white space around it, a quote,
/// "mail-sig://", letters and digits, ".png" or ".jpg", the same quote (case ignored). Its range
/// and the file name, or none.
struct StoredSource {
  // Half-open range within the tag, from the "s" of "src" to just past the closing quote, so that
  // cutting it out removes the whole attribute.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string name;
};
std::optional<StoredSource> storedSource(std::string_view tag) {
  // A candidate that fails any check is dropped and the search resumes one byte further on, so an
  // unrelated "src" earlier in the tag does not hide a stored one.
  for (std::size_t at = 0; (at = scan::findLiteral(tag, "src", at)) != npos; ++at) {
    std::size_t pos = scan::skipSpaces(tag, at + 3);
    if (pos >= tag.size() || tag[pos] != '=') continue;
    pos = scan::skipSpaces(tag, pos + 1);
    if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
    const char quote = tag[pos];
    if (!scan::literalAt(tag, pos + 1, "mail-sig://")) continue;
    const std::size_t nameBegin = pos + 1 + 11;
    std::size_t dot = nameBegin;
    while (dot < tag.size() && std::isalnum(static_cast<unsigned char>(tag[dot]))) ++dot;
    if (dot == nameBegin || dot >= tag.size() || tag[dot] != '.') continue;
    // The extension fills dot + 1 to dot + 3, so the closing quote must stand at dot + 4; the
    // bound is tested before that byte is read.
    if (!scan::oneOfAt(tag, dot + 1, {"png", "jpg"}) || dot + 4 >= tag.size() || tag[dot + 4] != quote) continue;
    // With the dot at 24 and the name at 21 this gives the range 5 to 29 and the seven characters
    // "ab1.png".
    return StoredSource{at, dot + 5, std::string(tag.substr(nameBegin, dot + 4 - nameBegin))};
  }
  return std::nullopt;
}

} // namespace

SignatureImageMode signatureImageMode(std::string_view setting) {
  return setting == "embedded" ? SignatureImageMode::embedded : SignatureImageMode::cid;
}

PreparedHTML SignatureOutgoing::prepare(std::string_view html, SignatureImageMode mode) {
  PreparedHTML prepared;
  // Names already given an inline part in this call; a picture used twice is attached once and
  // referred to twice.
  std::set<std::string> seen;
  // Every picture tag ("<img" at a word boundary through the next ">") that names a stored image
  // is rewritten for the wire; a stored name whose file cannot be read leaves the tag out.
  auto rewritten = [&](const std::string& whole) -> std::string {
    auto reference = storedSource(whole);
    if (!reference) return whole;
    const std::string& name = reference->name;
    auto path = SignatureStore::file(name);
    // An empty result drops the tag, because the caller appends whatever comes back in its place.
    if (!path) return "";
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) return "";
    const QByteArray bytes = file.readAll();
    const std::string mime = name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 ? "image/jpeg" : "image/png";
    std::string replacement;
    if (mode == SignatureImageMode::embedded) {
      // The data travels inside the attribute, so no part is added, and a picture used twice is
      // encoded twice.
      replacement = "src=\"data:" + mime + ";base64," + bytes.toBase64().toStdString() + "\"";
    } else {
      // The content ID is the name without its extension, "@" and the fixed domain: "ab1.png"
      // gives "ab1@" and the domain. The part and the reference must use the same string, or the
      // picture is not found in the message.
      const std::string contentID = name.substr(0, name.rfind('.')) + "@" + std::string(SignatureStore::cidDomain);
      if (seen.insert(name).second) {
        OutgoingAttachment attachment;
        attachment.filename = name;
        attachment.mimeType = mime;
        attachment.source = OutgoingAttachment::Source::data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        attachment.contentID = contentID;
        attachment.isInline = true;
        prepared.attachments.push_back(std::move(attachment));
      }
      replacement = "src=\"cid:" + contentID + "\"";
    }
    // Only the source attribute is exchanged; width, alt and the other attributes keep their
    // bytes.
    return whole.substr(0, reference->begin) + replacement + whole.substr(reference->end);
  };
  scan::NextOccurrence nextClose = scan::nextByte(html, '>');
  // Everything before this offset has been written out; the bytes from here to the current tag are
  // still to be copied.
  std::size_t kept = 0;
  for (std::size_t at = 0; (at = html.find('<', at)) != npos;) {
    // The search for ">" starts after "<img". Another tag and an unclosed img both give npos and
    // stay in the uncopied stretch. In "a<img x>b" the tag runs from 1 to 7, "a" is copied before
    // it, and the next stretch starts at 8.
    const std::size_t close = scan::nameAt(html, at + 1, {"img"}) ? nextClose.from(at + 4) : npos;
    if (close == npos) {
      ++at;
      continue;
    }
    prepared.html.append(html.substr(kept, at - kept));
    prepared.html += rewritten(std::string(html.substr(at, close + 1 - at)));
    kept = at = close + 1;
  }
  // Copies the tail, which is the whole input when no picture tag was found.
  prepared.html.append(html.substr(kept));
  return prepared;
}

OutgoingOutbox& OutgoingOutbox::shared() {
  // Allocated once and never deleted, so no destructor runs during static teardown at exit, when
  // Qt objects may already be gone.
  static OutgoingOutbox* outbox = new OutgoingOutbox();
  return *outbox;
}

std::optional<OutgoingMessage> OutgoingOutbox::message(const ComposerState& cmp, const QTextDocument& body,
                                                      SignatureImageMode mode) {
  const std::string wrapped = std::string(wrapperOpen) + SignatureStore::html(body) + "</div>";
  PreparedHTML prepared = SignatureOutgoing::prepare(wrapped, mode);
  // A fresh UUID per call: building the same state twice gives two different Message-IDs.
  const std::string id =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString() + "@" + std::string(messageIDDomain);
  auto messageID = InternetMessageID::normalizing(id);
  if (!messageID) return std::nullopt;
  OutgoingMessage message;
  message.messageID = *messageID;
  message.from = MailAddress(std::nullopt, cmp.from);
  for (RecipientField field : allRecipientFields) {
    std::vector<MailAddress> addresses;
    for (const auto& recipient : cmp.list(field)) addresses.emplace_back(std::nullopt, recipient.email);
    if (field == RecipientField::to) message.to = std::move(addresses);
    else if (field == RecipientField::cc) message.cc = std::move(addresses);
    else message.bcc = std::move(addresses);
  }
  message.subject = cmp.subject;
  QString plain = QString::fromStdString(RichTable::plainString(body));
  // U+FFFC is the character with which a QTextDocument marks an embedded object such as a picture;
  // it has no meaning in plain text.
  plain.remove(QChar(0xFFFC));
  message.textBody = plain.toStdString();
  for (const auto& chip : cmp.files) {
    // A chip without a path has no file to attach and is passed over.
    if (chip.path) message.attachments.push_back(AttachmentType::file(chip.name, *chip.path));
  }
  // Picture parts come after the files. They are moved out, so prepared.attachments must not be
  // read after this loop.
  for (auto& attachment : prepared.attachments) message.attachments.push_back(std::move(attachment));
  message.htmlBody = std::move(prepared.html);
  message.date = Date::now();
  return message;
}

std::optional<OutgoingMessage> OutgoingOutbox::agentDraft(const ComposerState& cmp, const QTextDocument* signature,
                                                          SignatureImageMode mode) {
  RichTextDocument body;
  QTextCursor cursor(&body);
  cursor.setBlockFormat(RichFormat::baseBlockFormat());
  cursor.insertText(QString::fromStdString(cmp.body), RichFormat::baseCharFormat());
  // An empty QTextDocument still counts one character, its final paragraph separator, so more than
  // 1 means real content.
  if (signature != nullptr && signature->characterCount() > 1) {
    // The first new block becomes the blank line under the body, the second the one in which the
    // signature starts.
    cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
    cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
    cursor.insertFragment(QTextDocumentFragment(signature));
  }
  return message(cmp, body, mode);
}

std::optional<OutgoingMessage> OutgoingOutbox::agentDraft(const ComposerState& cmp, const SignatureSources& sources,
                                                          SignatureImageMode mode) {
  ComposerState state = cmp;
  // The block is built twice on purpose: this first one supplies the text to look for at the end
  // of the body, and the body must be cleaned before it is passed to the second call below.
  if (auto block = SignatureStore::signatureBlock(state.from, sources)) {
    state.body = SignatureStore::withoutRepeatedSignature(state.body, RichTable::plainString(*block));
  }
  auto block = SignatureStore::signatureBlock(state.from, sources, state.body);
  // The outer block owns the document and lives until this call returns; a null pointer means a
  // draft without a signature.
  return agentDraft(state, block.get(), mode);
}

// When no message can be built, the list stays as it is and no signal is sent. Appending and
// trimming can invalidate references to elements obtained from staged(), so do not hold them
// across this call.
void OutgoingOutbox::stage(const ComposerState& cmp, const QTextDocument& body, SignatureImageMode mode) {
  auto built = message(cmp, body, mode);
  if (!built) return;
  staged_.push_back(std::move(*built));
  // With nine messages and a limit of 8, end minus 8 is the second element, so just the oldest
  // goes. The size test keeps the subtraction from reaching before the beginning.
  if (staged_.size() > keptStaged) staged_.erase(staged_.begin(), staged_.end() - keptStaged);
  // Sent after trimming, so a directly connected slot sees the list within its limit.
  Q_EMIT stagedChanged();
}

// Returns a copy, which later staging does not touch.
std::optional<OutgoingMessage> OutgoingOutbox::lastStaged() const {
  if (staged_.empty()) return std::nullopt;
  return staged_.back();
}

} // namespace brisvane
