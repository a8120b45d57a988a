// The outgoing message assembly: the draft record's message filled from the composer.

#include "Operations/Operations.h"

#include "Desktop/SendAliasResolver.h"
#include "RichText/OutgoingParts.h"
#include "RichText/QuotedHTML.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <QString>
#include <QUrl>

namespace brisvane {
using namespace zarodido;

std::string Operations::cleanSubject(const std::string& subject) {
  static const text::Regex breaks("[\\r\\n\\x{0085}\\x{2028}\\x{2029}]+");
  return breaks.replaceAll(subject, " ");
}

void Operations::assemble(OutgoingMessage& message, const Assembly& assembly) {
  const ComposerState& cmp = *assembly.cmp;
  if (assembly.identity) {
    SendAliasResolver::apply(*assembly.identity, message.from, assembly.aliasEnvelopeAllowed, message);
  }
  for (RecipientField field : allRecipientFields) {
    std::vector<MailAddress> addresses;
    for (const auto& recipient : cmp.list(field)) {
      std::optional<std::string> name;
      if (recipient.name != recipient.email) name = recipient.name;
      addresses.emplace_back(name, recipient.email);
    }
    if (field == RecipientField::to) message.to = std::move(addresses);
    else if (field == RecipientField::cc) message.cc = std::move(addresses);
    else message.bcc = std::move(addresses);
  }
  message.subject = cleanSubject(cmp.subject);
  message.extraHeaders = ReadReceipt::headers(message.extraHeaders, cmp.requestReceipt, message.from.email);
  std::string quote = text::trimmingWhiteSpaceAndLineBreaks(message.textBody);
  if (quote.empty()) quote = text::trimmingWhiteSpaceAndLineBreaks(cmp.carriedQuote.value_or(""));
  const std::optional<OutgoingMessage>& staged = *assembly.staged;
  if (!staged) {
    message.textBody = cmp.body + (quote.empty() ? std::string() : "\n\n" + quote);
    for (const auto& chip : cmp.files) {
      if (chip.path) message.attachments.push_back(AttachmentType::file(chip.name, *chip.path));
    }
    return;
  }
  message.textBody = staged->textBody + (quote.empty() ? std::string() : "\n\n" + quote);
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
  message.attachments = staged->attachments;
}

} // namespace brisvane
