/*
 * Reads a receipt request out of a received message's headers, judges whether the user should be
 * offered to answer it, and composes the answer. parse yields the address and the two flags that
 * isOffered then weighs against the folder, the senders and the user's own addresses. receipt
 * checks none of these again, so a caller has to ask isOffered first. No function keeps state
 * between calls.
 */
#include "MIME/ReadReceipt.h"

#include "MIME/BounceParser.h"
#include "MIME/IDNA.h"
#include "MIME/MIMEHeaderCodec.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace zarodido {

namespace {

// The first word of a field value, lower-cased: what Precedence, Auto-Submitted and Content-Type
// are judged by, whatever parameters follow.
std::string receiptToken(std::string_view value) {
  // Leading separators are skipped too, so " Bulk; x" gives "bulk", and a value of separators
  // alone gives the empty string.
  std::size_t i = 0;
  const auto isSeparator = [](char c) { return c == ';' || c == ' ' || c == '\t'; };
  while (i < value.size() && isSeparator(value[i]))
    ++i;
  std::size_t end = i;
  while (end < value.size() && !isSeparator(value[end]))
    ++end;
  return text::lowercased(value.substr(i, end - i));
}

std::string_view receiptTrimmedBlanks(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  // A blank value has to leave here: substr throws std::out_of_range when its start is npos.
  if (first == std::string_view::npos)
    return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

bool receiptIsAutomated(const ParsedHeaders& headers) {
  const MessageHeaders& raw = headers.raw;
  // Anything but "no" counts as automated, so "no; x" passes on to the next check while an empty
  // field returns true.
  if (const auto submitted = raw.first("Auto-Submitted");
      submitted && receiptToken(*submitted) != "no")
    return true;
  // The empty return path "<>" is what bounces and other automatic notices carry, so that no reply
  // comes back to them.
  if (const auto returnPath = raw.first("Return-Path");
      returnPath && receiptTrimmedBlanks(*returnPath) == "<>")
    return true;
  if (const auto type = raw.first("Content-Type")) {
    const std::string token = receiptToken(*type);
    if (token == "multipart/report" || token == "message/disposition-notification")
      return true;
  }
  // The mere presence of either field decides; its value is not looked at.
  if (raw.first("X-Autoreply") || raw.first("X-Autorespond"))
    return true;
  // front() on an empty vector is undefined, so a message without a sender is matched as the empty
  // string.
  const std::string fromEmail = headers.from.empty() ? std::string() : headers.from.front().email;
  if (BounceParser::daemon().matches(fromEmail))
    return true;
  return BounceParser::subjectCue().matches(headers.subject);
}

} // namespace

namespace ReadReceipt {

std::optional<ReceiptRequest> parse(const ParsedHeaders& headers) {
  const std::vector<std::string> requests = headers.raw.all(header);
  // The size is checked before the address parser runs, so the parser never gets a longer value.
  if (requests.size() != 1 || requests.front().size() > 998)
    return std::nullopt;
  const std::vector<MailAddress> addresses = MIMEHeaderCodec::parseAddressList(requests.front());
  if (addresses.size() != 1)
    return std::nullopt;
  // The display name is dropped, and the plain-address check below runs on the converted form, the
  // one that is kept.
  const MailAddress address = punycoded(
      MailAddress(std::nullopt, text::trimmingWhiteSpaceAndLineBreaks(addresses.front().email)));
  if (!address.isPlainAddrSpec())
    return std::nullopt;

  ReceiptRequest request;
  request.address = text::lowercased(address.email);
  const MessageHeaders& raw = headers.raw;
  // Either list field settles it alone; Precedence is read only when both are absent.
  if (raw.first("List-Id") || raw.first("List-Unsubscribe")) {
    request.fromList = true;
  } else if (const auto precedence = raw.first("Precedence")) {
    const std::string token = receiptToken(*precedence);
    request.fromList = token == "bulk" || token == "list" || token == "junk";
  }
  request.automated = receiptIsAutomated(headers);
  return request;
}

bool isOffered(const ReceiptRequest& request, std::optional<FolderRole> folder,
               const std::vector<MailAddress>& from, const std::set<std::string>& userAddresses) {
  if (request.fromList || request.automated)
    return false;
  // A message without a folder role skips this test and is judged by the addresses alone.
  if (folder && (*folder == FolderRole::sent || *folder == FolderRole::drafts ||
                 *folder == FolderRole::trash || *folder == FolderRole::junk))
    return false;
  // One sender among the user's addresses is enough to refuse.
  for (const MailAddress& sender : from) {
    if (userAddresses.contains(text::lowercased(sender.email)))
      return false;
  }
  return !userAddresses.contains(text::lowercased(request.address));
}

std::string oneLine(std::string_view input, std::size_t limit) {
  std::string joined;
  std::string word;
  // Ends the current word. With no word pending it does nothing, which is what drops leading
  // blanks and collapses runs: "a\r\n\tb" becomes "a b".
  const auto flush = [&] {
    if (word.empty())
      return;
    if (!joined.empty())
      joined.push_back(' ');
    joined += word;
    word.clear();
  };
  for (const char32_t scalar : text::decodeScalars(input)) {
    // Covers the C0 controls, DEL, the C1 controls and the two Unicode separators. Other spaces,
    // such as U+00A0, stay part of their word.
    const bool isControl =
        scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029;
    if (isControl || scalar == U' ')
      flush();
    else
      text::appendScalar(word, scalar);
  }
  // The last word has no separator after it; without this call "Hello" would give an empty result.
  flush();
  return std::string(text::prefixCharacters(joined, limit));
}

OutgoingMessage receipt(const ReceiptRequest& request, const MailAddress& from,
                        std::string_view originalSubject,
                        const std::optional<InternetMessageID>& originalMessageID,
                        const std::vector<InternetMessageID>& originalReferences,
                        const InternetMessageID& messageID, Date date) {
  // Flattened once for both uses below, so a line break in the original subject reaches neither
  // the Subject field nor the sentence in the body.
  const std::string subject = oneLine(originalSubject, 200);

  std::vector<InternetMessageID> references;
  std::unordered_set<std::string> seen;
  // The set finds repeats while the vector keeps the order, so an identifier stays where it first
  // appeared.
  const auto addReference = [&](const InternetMessageID& id) {
    if (seen.insert(id.value()).second)
      references.push_back(id);
  };
  for (const InternetMessageID& id : originalReferences)
    addReference(id);
  if (originalMessageID)
    addReference(*originalMessageID);
  constexpr std::size_t maxReferences = 20;
  // Drops the oldest entries: of 23 identifiers the first 3 go, and an original Message-ID
  // appended last stays.
  if (references.size() > maxReferences)
    references.erase(references.begin(),
                     references.end() - static_cast<std::ptrdiff_t>(maxReferences));

  OutgoingMessage message;
  message.messageID = messageID;
  message.from = from;
  // The receipt goes to the address named in the request, which may differ from the message's
  // sender.
  message.to = {MailAddress(std::nullopt, text::trimmingWhiteSpaceAndLineBreaks(request.address))};
  message.subject = subject.empty() ? "Read receipt" : "Read: " + subject;
  message.textBody = "This is a read receipt for the message sent to " + from.email;
  if (!subject.empty())
    message.textBody += " with the subject \"" + subject + "\"";
  message.textBody +=
      ".\n\nIt shows the message was opened. It doesn't show that it was read or understood.";
  // Stays unset when the original had no Message-ID, as does the identifier in the notification
  // below.
  message.inReplyTo = originalMessageID;
  message.references = std::move(references);
  message.date = date;
  message.dispositionNotification =
      DispositionNotification{from.email, originalMessageID, "Brisvane"};
  return message;
}

} // namespace ReadReceipt

std::optional<ReceiptRequest> receiptRequest(const ParsedHeaders& headers) {
  return ReadReceipt::parse(headers);
}

} // namespace zarodido
