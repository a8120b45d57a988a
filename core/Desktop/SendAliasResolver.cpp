/*
 * Turns an account and its aliases into a list of sending identities, finds the one a received
 * message was addressed to, and writes the chosen one into an outgoing message. Listing and
 * validating share one address check, and addresses are compared lower-cased throughout.
 * Signatures are settled separately, falling from alias to account to global.
 */
#include "Desktop/SendAliasResolver.h"

#include "Desktop/AliasValidationError.h"
#include "Desktop/TextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unordered_set>

namespace zarodido {

std::vector<SendIdentity>
SendAliasResolver::identities(const std::optional<std::string>& accountName,
                              const std::string& accountEmail,
                              const std::vector<SendAlias>& aliases) {
  // The account's own address goes in first and unchecked, so the list is never empty and an alias
  // that differs from it only in case is dropped as a repeat.
  std::vector<SendIdentity> out{SendIdentity{accountName, accountEmail, true, ""}};
  std::unordered_set<std::string> offered{text::lowercased(accountEmail)};
  for (const SendAlias& alias : aliases) {
    if (!isValidAddress(alias.address))
      continue;
    // insert reports false when the lower-cased address is already in the set, so the first alias
    // with an address wins.
    if (!offered.insert(text::lowercased(alias.address)).second)
      continue;
    out.push_back(SendIdentity{alias.name.empty() ? accountName : std::optional(alias.name),
                               alias.address, false, alias.signature});
  }
  return out;
}

bool SendAliasResolver::isValidAddress(std::string_view address) {
  const std::string_view trimmed = desktop_text::trimmedWhiteSpaceAndLineBreaks(address);
  if (text::characterCount(trimmed) > 254)
    return false;
  if (trimmed.find_first_of(" <>") != std::string_view::npos)
    return false;
  const std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos || at == 0 ||
      trimmed.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view domain = trimmed.substr(at + 1);
  // The search for a dot comes first because front() and back() need a non-empty domain: for "a@"
  // it finds none and the rest is not evaluated.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
    return false;
  for (char c : trimmed) {
    // As unsigned, the bytes of a non-ASCII character are 128 or more and fail the upper bound.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126)
      return false;
  }
  return true;
}

void SendAliasResolver::validate(const SendAlias& alias, const std::string& accountEmail,
                                 const std::vector<SendAlias>& existing) {
  if (!isValidAddress(alias.address))
    throw AliasValidationError(AliasValidationError::Case::invalidAddress);
  const std::string address = text::lowercased(alias.address);
  if (address == text::lowercased(accountEmail))
    throw AliasValidationError(AliasValidationError::Case::duplicate);
  // Skipping the alias's own id lets an edited alias be checked against a list that still holds
  // its stored form.
  for (const SendAlias& other : existing)
    if (other.id != alias.id && text::lowercased(other.address) == address)
      throw AliasValidationError(AliasValidationError::Case::duplicate);
}

std::string SendAliasResolver::bareAddress(std::string_view textToRead) {
  const std::size_t open = textToRead.rfind('<');
  const std::size_t close = textToRead.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    textToRead = textToRead.substr(open + 1, close - open - 1);
  return text::lowercased(desktop_text::trimmedWhiteSpaceAndLineBreaks(textToRead));
}

std::optional<SendIdentity>
SendAliasResolver::replyIdentity(const std::vector<std::string>& recipients,
                                 const std::vector<std::string>& cc,
                                 const std::vector<SendIdentity>& identities) {
  // Runs parallel to identities, index for index, so each address is lower-cased once rather than
  // for every recipient.
  std::vector<std::string> lowered;
  lowered.reserve(identities.size());
  for (const SendIdentity& identity : identities)
    lowered.push_back(text::lowercased(identity.address));
  for (const auto* list : {&recipients, &cc}) {
    for (const std::string& entry : *list) {
      const std::string bare = bareAddress(entry);
      for (std::size_t i = 0; i < identities.size(); ++i)
        if (lowered[i] == bare)
          return identities[i];
    }
  }
  return std::nullopt;
}

void SendAliasResolver::apply(const SendIdentity& identity, const MailAddress& accountAddress,
                              bool aliasEnvelopeAllowed, OutgoingMessage& message) {
  message.from = identity.mailAddress();
  if (text::lowercased(identity.address) != text::lowercased(accountAddress.email) &&
      !aliasEnvelopeAllowed) {
    MailAddress sender;
    sender.email = std::string(desktop_text::trimmedWhiteSpaceAndLineBreaks(accountAddress.email));
    message.sender = std::move(sender);
  } else {
    // Clearing matters when a message is applied again: a Sender set for an earlier identity would
    // otherwise stay.
    message.sender.reset();
  }
}

std::string SignatureResolver::resolve(const std::optional<std::string>& alias,
                                       const std::optional<std::string>& account,
                                       const std::string& global) {
  // Only white space and line breaks count as blank, so a signature made of nothing but markup is
  // still chosen.
  const auto blank = [](const std::string& text) {
    return desktop_text::trimmedWhiteSpaceAndLineBreaks(text).empty();
  };
  if (alias && !blank(*alias))
    return *alias;
  if (account && !blank(*account))
    return *account;
  return global;
}

} // namespace zarodido
