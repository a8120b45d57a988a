#include "Net/IMAP/IMAPClient.h"
#include "Net/IMAP/IMAPEncoding.h"
#include "Net/IMAP/IMAPResponseParser.h"
#include "Net/InternationalMail.h"
#include "Net/ServerText.h"

#include <algorithm>
#include <limits>
#include <utility>

// The commands that change messages: STORE, COPY, MOVE (or its COPY, STORE, UID EXPUNGE form),
// APPEND and EXPUNGE, with the UID mappings of UIDPLUS read from their response codes.

namespace zarodido {

namespace {

constexpr int64_t changesMaxMappedUIDs = 4'000'000;

// The text of an atom or quoted string that names a UID set; nothing for other values.
std::optional<std::string> changesSetText(const IMAPValue& value) {
  if (const auto* atom = value.as<IMAPValue::Atom>())
    return std::string(atom->text);
  if (const auto* string = value.as<IMAPValue::String>())
    return decodeServerBytes(string->bytes);
  return std::nullopt;
}

// The UIDs a set names, or nothing when it is unreadable or names more than maxCount.
std::optional<std::vector<IMAPUID>> changesExpandSet(const IMAPValue& value, int64_t maxCount) {
  std::optional<std::string> text = changesSetText(value);
  if (!text)
    return std::nullopt;
  std::vector<uint32_t> numbers;
  try {
    numbers = IMAPSequenceSet::expand(*text, maxCount);
  } catch (const MailError&) {
    return std::nullopt;
  }
  std::vector<IMAPUID> uids;
  uids.reserve(numbers.size());
  for (uint32_t number : numbers)
    uids.emplace_back(number);
  return uids;
}

std::optional<UIDValidity> changesValidity(const IMAPValue& value) {
  std::optional<uint64_t> number = value.number();
  if (!number || *number > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  return UIDValidity(static_cast<uint32_t>(*number));
}

// How many UIDs a batch names; the 4,000,000 cap for one with an open range.
int64_t changesBatchSize(const UIDSet& batch) {
  int64_t count = 0;
  for (const UIDRange& range : batch.ranges) {
    if (!range.upper)
      return changesMaxMappedUIDs;
    if (range.upper->rawValue() >= range.lower.rawValue())
      count += static_cast<int64_t>(range.upper->rawValue() - range.lower.rawValue()) + 1;
  }
  return std::min(count, changesMaxMappedUIDs);
}

// The mapping of the first APPENDUID (after APPEND) or COPYUID (after COPY or MOVE) among the
// result's codes, untagged ones first, whose shape is right (enough arguments, a 32-bit
// validity). Only that one code is expanded: when it names no UIDs, sets of different lengths or
// more UIDs than maxUIDs (a copy cannot map more UIDs than it copied), the mapping is absent and
// no later code is tried, so a server cannot make the client expand the same huge set over and
// over. A missing or unusable code is no error.
std::optional<IMAPUIDMapping> changesUIDMapping(const IMAPCommandResult& result, bool appended,
                                                int64_t maxUIDs) {
  for (const IMAPResponseCode& code : result.allCodes()) {
    if (appended) {
      if (code.name != "APPENDUID" || code.args.size() < 2)
        continue;
      std::optional<UIDValidity> validity = changesValidity(code.args[0]);
      if (!validity)
        continue;
      std::optional<std::vector<IMAPUID>> uids = changesExpandSet(code.args[1], maxUIDs);
      if (!uids || uids->empty())
        return std::nullopt;
      return IMAPUIDMapping{*validity, {}, std::move(*uids)};
    }
    if (code.name != "COPYUID" || code.args.size() < 3)
      continue;
    std::optional<UIDValidity> validity = changesValidity(code.args[0]);
    if (!validity)
      continue;
    std::optional<std::vector<IMAPUID>> sources = changesExpandSet(code.args[1], maxUIDs);
    if (!sources)
      return std::nullopt;
    std::optional<std::vector<IMAPUID>> destinations = changesExpandSet(code.args[2], maxUIDs);
    if (!destinations || sources->size() != destinations->size())
      return std::nullopt;
    return IMAPUIDMapping{*validity, std::move(*sources), std::move(*destinations)};
  }
  return std::nullopt;
}

// The value of the first APPENDLIMIT=n token; nothing when there is none or its value is not a
// plain decimal that fits.
std::optional<uint64_t> changesAppendLimit(const IMAPCapabilities& caps) {
  for (const std::string& token : caps.tokens) {
    if (!token.starts_with("APPENDLIMIT="))
      continue;
    std::string_view value = std::string_view(token).substr(12);
    if (value.empty())
      return std::nullopt;
    uint64_t limit = 0;
    for (char c : value) {
      if (c < '0' || c > '9')
        return std::nullopt;
      if (limit > (std::numeric_limits<uint64_t>::max() - 9) / 10)
        return std::nullopt;
      limit = limit * 10 + static_cast<uint64_t>(c - '0');
    }
    return limit;
  }
  return std::nullopt;
}

} // namespace

void IMAPClient::storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                            bool silent) {
  const std::string list = IMAPFlagCodec::wire(flags);
  if (uids.isEmpty())
    return;
  std::string item = operation == FlagOperation::add      ? "+FLAGS"
                     : operation == FlagOperation::remove ? "-FLAGS"
                                                          : "FLAGS";
  if (silent)
    item += ".SILENT";
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    for (const UIDSet& batch : chunked(uids, limits_.maxUIDsPerCommand)) {
      IMAPCommandResult result =
          exec(IMAPCommand::text("UID STORE " + batch.imapString() + " " + item + " " + list));
      if (result.status != IMAPStatus::ok)
        throw rejection(result, "UID STORE");
    }
  });
}

std::optional<IMAPUIDMapping> IMAPClient::move(const UIDSet& uids, const std::string& to) {
  IMAPQuote::mailbox(to); // an invalid name fails before the gate
  if (uids.isEmpty())
    return std::nullopt;
  std::optional<IMAPUIDMapping> mapping;
  run(IMAPSessionState::selected, timeouts_.bulkCommand,
      [&] { mapping = doMove(uids, mailboxArgument(to)); });
  return mapping;
}

std::optional<IMAPUIDMapping> IMAPClient::doMove(const UIDSet& uids, const std::string& box) {
  const bool native = caps_.supportsMove();
  if (!native && !caps_.supportsUIDPlus())
    throw MailError::unsupportedCapability("MOVE");
  std::vector<std::optional<IMAPUIDMapping>> perBatch;
  for (const UIDSet& batch : chunked(uids, limits_.maxUIDsPerCommand)) {
    const std::string set = batch.imapString();
    if (native) {
      IMAPCommandResult moved =
          exec(IMAPCommand::text("UID MOVE " + set + " " + box, "UID MOVE " + set + " <masked>"));
      if (moved.status != IMAPStatus::ok)
        throw rejection(moved, "UID MOVE");
      perBatch.push_back(changesUIDMapping(moved, false, changesBatchSize(batch)));
      continue;
    }
    IMAPCommandResult copied =
        exec(IMAPCommand::text("UID COPY " + set + " " + box, "UID COPY " + set + " <masked>"));
    if (copied.status != IMAPStatus::ok)
      throw rejection(copied, "UID COPY");
    perBatch.push_back(changesUIDMapping(copied, false, changesBatchSize(batch)));
    IMAPCommandResult flagged =
        exec(IMAPCommand::text("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"));
    if (flagged.status != IMAPStatus::ok)
      throw rejection(flagged, "UID STORE");
    IMAPCommandResult expunged = exec(IMAPCommand::text("UID EXPUNGE " + set));
    if (expunged.status != IMAPStatus::ok)
      throw rejection(expunged, "UID EXPUNGE");
  }
  return IMAPUIDMapping::joined(perBatch);
}

std::optional<IMAPUIDMapping> IMAPClient::copy(const UIDSet& uids, const std::string& to) {
  IMAPQuote::mailbox(to); // an invalid name fails before the gate
  if (uids.isEmpty())
    return std::nullopt;
  std::vector<std::optional<IMAPUIDMapping>> perBatch;
  run(IMAPSessionState::selected, timeouts_.bulkCommand, [&] {
    const std::string box = mailboxArgument(to);
    for (const UIDSet& batch : chunked(uids, limits_.maxUIDsPerCommand)) {
      const std::string set = batch.imapString();
      IMAPCommandResult copied =
          exec(IMAPCommand::text("UID COPY " + set + " " + box, "UID COPY " + set + " <masked>"));
      if (copied.status != IMAPStatus::ok)
        throw rejection(copied, "UID COPY");
      perBatch.push_back(changesUIDMapping(copied, false, changesBatchSize(batch)));
    }
  });
  return IMAPUIDMapping::joined(perBatch);
}

std::optional<IMAPUIDMapping> IMAPClient::append(const std::vector<uint8_t>& message,
                                                 const std::string& to, const MessageFlags& flags,
                                                 std::optional<Date> internalDate) {
  IMAPQuote::mailbox(to); // an invalid name fails before the gate
  std::string rest;
  if (!flags.system.isEmpty() || !flags.keywords.empty())
    rest += " " + IMAPFlagCodec::wire(flags);
  if (internalDate)
    rest += " \"" + IMAPDate::appendDateTime(*internalDate) + "\"";
  rest += " ";
  const bool international = internationalmail::hasUTF8Header(message);
  std::optional<IMAPUIDMapping> mapping;
  run(IMAPSessionState::authenticated, timeouts_.bulkCommand, [&] {
    if (std::optional<uint64_t> limit = changesAppendLimit(caps_);
        limit && *limit < static_cast<uint64_t>(message.size())) {
      throw ConnectionIntact(MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                                          "message exceeds APPENDLIMIT"));
    }
    const bool asUTF8 = international && acceptUTF8();
    std::string masked = "APPEND <masked>" + rest;
    std::string text = "APPEND " + mailboxArgument(to) + rest;
    IMAPCommand command;
    if (asUTF8) {
      // RFC 6855's UTF8 data item: the message as a literal8 in parentheses.
      text += "UTF8 (";
      masked += "UTF8 (<literal " + std::to_string(message.size()) + " bytes>)";
      command = IMAPCommand{{IMAPCommand::Part(std::move(text)),
                             IMAPCommand::Part(IMAPCommand::Literal{message, true}),
                             IMAPCommand::Part(std::string(")"))},
                            std::move(masked)};
    } else {
      masked += "<literal " + std::to_string(message.size()) + " bytes>";
      command = IMAPCommand{
          {IMAPCommand::Part(std::move(text)), IMAPCommand::Part(IMAPCommand::Literal{message})},
          std::move(masked)};
    }
    IMAPCommandResult result = exec(command);
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "APPEND");
    mapping = changesUIDMapping(result, true, changesMaxMappedUIDs);
  });
  return mapping;
}

bool IMAPClient::acceptUTF8() {
  if (utf8Accepted_)
    return true;
  // Asked once per connection: a server that announces UTF-8 but does not confirm the ENABLE
  // gets ordinary literals from then on, without leaving the selected mailbox for each message.
  if (utf8EnableAsked_ || !(caps_.has("UTF8=ACCEPT") || caps_.has("UTF8=ONLY")) ||
      !caps_.has("ENABLE"))
    return false;
  utf8EnableAsked_ = true;
  // ENABLE is valid only with no mailbox selected (RFC 5161).
  leaveSelectedMailbox();
  // The answer's ENABLED line sets utf8Accepted_; without it the message goes as a plain literal.
  exec(IMAPCommand::text("ENABLE UTF8=ACCEPT"));
  return utf8Accepted_;
}

void IMAPClient::expunge(const std::optional<UIDSet>& uids) {
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    if (!uids) {
      IMAPCommandResult result = exec(IMAPCommand::text("EXPUNGE"));
      if (result.status != IMAPStatus::ok)
        throw rejection(result, "EXPUNGE");
      return;
    }
    if (!caps_.supportsUIDPlus())
      throw MailError::unsupportedCapability("UIDPLUS");
    for (const UIDSet& batch : chunked(*uids, limits_.maxUIDsPerCommand)) {
      IMAPCommandResult result = exec(IMAPCommand::text("UID EXPUNGE " + batch.imapString()));
      if (result.status != IMAPStatus::ok)
        throw rejection(result, "UID EXPUNGE");
    }
  });
}

} // namespace zarodido
