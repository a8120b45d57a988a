// The outgoing message assembly: the draft record's message filled from the composer.

#include "Operations/Operations.h"

#include "Desktop/SendAliasResolver.h"
#include "RichText/OutgoingParts.h"
#include "RichText/QuotedHTML.h"
#include "Support/Text/Unicode.h"

#include <QString>
#include <QUrl>

namespace brisvane {
using namespace zarodido;

std::string Operations::cleanSubject(const std::string& subject) {
  // Every run of CR, LF, NEL, U+2028 and U+2029 becomes one space.
  std::string out;
  // The result never outgrows the input: a run of at least one byte becomes one space.
  out.reserve(subject.size());
  bool inRun = false;
  for (std::size_t at = 0; at < subject.size();) {
    std::size_t length = 0;
    const unsigned char c = static_cast<unsigned char>(subject[at]);
    if (c == '\r' || c == '\n') length = 1;
    else if (subject.compare(at, 2, "\u0085") == 0) length = 2;
    else if (subject.compare(at, 3, "\u2028") == 0 || subject.compare(at, 3, "\u2029") == 0) length = 3;
    if (length == 0) {
      out += subject[at++];
      inRun = false;
      continue;
    }
    if (!inRun) out += ' ';
    inRun = true;
    at += length;
  }
  return out;
}

void Operations::assemble(OutgoingMessage& message, const Assembly& assembly) {
  // Both cmp and staged must be non-null, although they default to null; having no staged message
  // is an empty optional behind the pointer.
  const ComposerState& cmp = *assembly.cmp;
  if (assembly.identity) {
    // Sender and the envelope name the account's own address, whatever From the record holds.
    SendAliasResolver::apply(*assembly.identity, MailAddress(std::nullopt, assembly.accountEmail),
                             assembly.aliasEnvelopeAllowed, message);
  }
  for (RecipientField field : allRecipientFields) {
    std::vector<MailAddress> addresses;
    for (const auto& recipient : cmp.list(field)) {
      std::optional<std::string> name;
      // A name that only repeats the address is left out.
      if (recipient.name != recipient.email) name = recipient.name;
      addresses.emplace_back(name, recipient.email);
    }
    if (field == RecipientField::to) message.to = std::move(addresses);
    else if (field == RecipientField::cc) message.cc = std::move(addresses);
    else message.bcc = std::move(addresses);
  }
  message.subject = cleanSubject(cmp.subject);
  // Comes after the identity step, so it reads From as that step left it.
  message.extraHeaders = ReadReceipt::headers(message.extraHeaders, cmp.requestReceipt, message.from.email);
  // The record's text body is taken as the quote before it is overwritten below. Assembling the
  // same message twice would therefore quote the first result.
  std::string quote = text::trimmingWhiteSpaceAndLineBreaks(message.textBody);
  if (quote.empty()) quote = text::trimmingWhiteSpaceAndLineBreaks(cmp.carriedQuote.value_or(""));
  const std::optional<OutgoingMessage>& staged = *assembly.staged;
  // Without a staged message the HTML body stays as it was, and files are added to the attachments
  // already present; chips without a path are skipped.
  if (!staged) {
    message.textBody = cmp.body + (quote.empty() ? std::string() : "\n\n" + quote);
    for (const auto& chip : cmp.files) {
      if (chip.path) message.attachments.push_back(AttachmentType::file(chip.name, *chip.path));
    }
    return;
  }
  message.textBody = staged->textBody + (quote.empty() ? std::string() : "\n\n" + quote);
  // Inline parts go together with the HTML body; only regular attachments remain.
  if (cmp.plainTextOnly) {
    message.htmlBody.reset();
    message.attachments.clear();
    for (const auto& attachment : staged->attachments) {
      if (!attachment.isInline) message.attachments.push_back(attachment);
    }
    return;
  }
  message.htmlBody = staged->htmlBody ? std::optional<std::string>(QuotedHTML::append(quote, *staged->htmlBody))
                                      : std::nullopt;
  // Replaces the record's attachments, inline ones included.
  message.attachments = staged->attachments;
}

} // namespace brisvane
