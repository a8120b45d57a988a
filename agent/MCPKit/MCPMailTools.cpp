// The mail tools that read mail and change flags and labels, and the dispatch of every mail tool.

#include "MCPKit/JSON.h"
#include "MCPKit/MCPCallContext.h"
#include "MCPKit/MCPDisplayText.h"
#include "MCPKit/MCPMailBackend.h"
#include "MCPKit/MCPRecordForms.h"
#include "MCPKit/MCPSanitizer.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mcpkit {
namespace {

constexpr int64_t defaultSearchLimit = 10;
constexpr int64_t maxSearchOffset = 100000;

} // namespace

// Looks the address up as spelled and then in lower case, so an entry kept in lower case excludes
// the account however the backend capitalizes it.
bool MCPService::excluded(const MCPSettings& settings, const std::string& address) {
  return settings.excludedAccounts.contains(address) ||
         settings.excludedAccounts.contains(zarodido::text::lowercased(address));
}

std::optional<int64_t> MCPService::integerValue(const json::Value& value) {
  if (value.is_number_integer())
    return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(n);
  }
  // A number written with a fraction part still counts when it is whole: 10.0 gives 10, while 10.5
  // gives none. The bounds sit just inside the 64-bit range, because converting a double outside
  // that range is undefined.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18)
      return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// An absent key gives none, leaving the default to the caller. A key that is present with
// something other than a whole number, null included, throws errorText instead of being treated as
// absent.
std::optional<int64_t> MCPService::integer(const json::Value& args, std::string_view key,
                                           const std::string& errorText) {
  auto found = args.find(std::string(key));
  if (found == args.end())
    return std::nullopt;
  std::optional<int64_t> value = integerValue(*found);
  if (!value)
    throw MCPToolError(errorText);
  return value;
}

// Names are matched exactly, and the chosen tool gets the same context, in which the tools below
// leave the account and a summary next to the result they return.
json::Value MCPService::run(const std::string& tool, CallContext& context) {
  if (tool == MCPTools::listAccounts)
    return listAccounts(context);
  if (tool == MCPTools::listFolders)
    return listFolders(context);
  if (tool == MCPTools::searchMessages)
    return searchMessages(context);
  if (tool == MCPTools::readMessage)
    return readMessage(context);
  if (tool == MCPTools::readAttachment)
    return readAttachment(context);
  if (tool == MCPTools::markRead)
    return markReadTool(context);
  if (tool == MCPTools::createDraft)
    return createDraft(context);
  if (tool == MCPTools::applyLabel)
    return applyLabel(context);
  if (tool == MCPTools::sendMessage)
    return send(context);
  throw MCPToolError("Unknown tool.");
}

// Listing, searching and account lookup all start from this filtered list, so the exclusion
// setting is applied in one place. The backend's order is kept.
std::vector<MCPAccount> MCPService::allowedAccounts(const CallContext& context) {
  std::vector<MCPAccount> accounts = c_.backend->accounts();
  std::erase_if(accounts, [&](const MCPAccount& a) { return excluded(context.settings, a.email); });
  return accounts;
}

// Compares in lower case but returns the backend's own record, so callers go on with the backend's
// spelling, not the agent's. An excluded account gets the same error as an unknown one, which
// keeps its existence hidden.
MCPAccount MCPService::requireAccount(const CallContext& context, const std::string& address) {
  const std::string wanted = zarodido::text::lowercased(address);
  for (const MCPAccount& account : allowedAccounts(context))
    if (zarodido::text::lowercased(account.email) == wanted)
      return account;
  throw MCPToolError("Unknown account. Use an address from list_accounts.");
}

// Every tool here that takes a message handle passes through this check before it touches the
// message. The handle is required, hence the dereference without a test; the account returned is
// the one that holds the message.
std::pair<std::string, std::string> MCPService::requireHandle(const CallContext& context,
                                                              const json::Value& args) {
  const std::string handle = *string(args, "message_id", 200, true);
  const std::optional<std::string> account = c_.backend->account(handle);
  // A message in an excluded account looks exactly like one that does not exist.
  if (!account || excluded(context.settings, *account))
    throw MCPToolError("Message not found.");
  return {handle, *account};
}

// Leaves the message's read flag alone; it records for the session that the agent has seen this
// mail. The lengths match those used for search hits, so both kinds of record look alike.
void MCPService::markRead(CallContext& context, const std::string& handle, const std::string& from,
                          const std::string& subject) {
  taint_->recordRead(context.sessionKey, {MCPMailRead{handle, MCPDisplayText::line(from, 120),
                                                      MCPDisplayText::line(subject, 200)}});
}

json::Value MCPService::listAccounts(CallContext& context) {
  const std::vector<MCPAccount> accounts = allowedAccounts(context);
  context.account = "all allowed";
  context.summary = std::to_string(accounts.size()) + " accounts";
  json::Value list = json::Value::array();
  for (const MCPAccount& account : accounts)
    list.push_back(MCPRecordForms::account(account));
  return json::Value{{"accounts", std::move(list)}};
}

json::Value MCPService::listFolders(CallContext& context) {
  const MCPAccount account = requireAccount(context, *string(context.args, "account", 200, true));
  // Set before the backend is asked, so the context already names the account if that call throws.
  context.account = account.email;
  const std::vector<MCPFolder> folders = c_.backend->folders(account.email);
  context.summary = std::to_string(folders.size()) + " folders";
  json::Value list = json::Value::array();
  for (const MCPFolder& folder : folders)
    list.push_back(MCPRecordForms::folder(folder));
  return json::Value{{"account", account.email}, {"folders", std::move(list)}};
}

json::Value MCPService::searchMessages(CallContext& context) {
  const json::Value& args = context.args;
  const std::vector<MCPAccount> allowed = allowedAccounts(context);
  MCPSearchQuery query;
  // A named account narrows the search to that one, and an excluded or unknown name throws instead
  // of widening it. Without a name, every allowed address is listed explicitly, so the list is
  // empty when none is allowed.
  if (std::optional<std::string> account = string(args, "account", 200, false)) {
    const MCPAccount matched = requireAccount(context, *account);
    query.accounts = {matched.email};
    context.account = matched.email;
  } else {
    for (const MCPAccount& account : allowed)
      query.accounts.push_back(account.email);
    context.account = "all allowed";
  }
  query.text = string(args, "query", 500, false).value_or("");
  // A policy maximum below 1 is no usable bound; the smallest page is one result. The default page
  // obeys the maximum too, so a user's lower maximum holds whether or not the agent passes a limit.
  const int64_t maxLimit = std::max<int64_t>(context.settings.limits.maxSearchLimit, 1);
  const std::optional<int64_t> limit = integer(args, "limit", "'limit' must be an integer.");
  // With a maximum of 25, a limit of 100 becomes 25 and a limit of 0 becomes 1; with a maximum of
  // 5, an absent limit gives 5. The clamp needs its upper bound to be at least 1, which the line
  // computing maxLimit ensures.
  query.limit = std::clamp<int64_t>(limit.value_or(defaultSearchLimit), 1, maxLimit);
  const std::optional<int64_t> offset = integer(args, "offset", "'offset' must be an integer.");
  // Out-of-range offsets are moved to the nearest bound, not refused: -5 becomes 0 and 250000
  // becomes 100000.
  query.offset = std::clamp<int64_t>(offset.value_or(0), 0, maxSearchOffset);
  query.folder = string(args, "folder", 60, false);
  query.from = string(args, "from", 200, false);
  query.unreadOnly = bool_(args, "unread_only").value_or(false);

  const MCPMailBackend::SearchPage page = c_.backend->search(query);
  const std::string count = std::to_string(page.items.size());
  // The search words enter the summary only when the setting allows it; otherwise just their
  // length in characters does.
  if (context.settings.logSearchText)
    context.summary = "query \"" + query.text + "\", ";
  else
    context.summary =
        "query length " + std::to_string(zarodido::text::characterCount(query.text)) + ", ";
  context.summary += "limit " + std::to_string(query.limit) + ", " + count + " results";

  json::Value results = json::Value::array();
  for (const MCPMessageSummary& item : page.items)
    results.push_back(MCPRecordForms::summary(item));
  json::Value result{{"untrusted_content", true},
                     {"notice", MCPRecordForms::untrustedNotice()},
                     {"total", page.total},
                     {"results", std::move(results)}};
  // With offset 20, 10 hits and a total of 45, the next offset is 30. At offset 40 the last 5 hits
  // reach 45, so the key is left out and the agent knows it has everything.
  const int64_t next = query.offset + static_cast<int64_t>(page.items.size());
  if (next < page.total)
    result["next_offset"] = next;
  // Hits count as mail read although no message was opened, since text written by senders reaches
  // the agent. An empty page records nothing and leaves the session as it was.
  if (!page.items.empty()) {
    std::vector<MCPMailRead> reads;
    for (const MCPMessageSummary& item : page.items)
      reads.push_back(MCPMailRead{item.id, MCPDisplayText::line(item.from, 120),
                                  MCPDisplayText::line(item.subject, 200)});
    taint_->recordRead(context.sessionKey, reads);
    context.summary += ", session now mail-influenced";
  }
  return result;
}

json::Value MCPService::readMessage(CallContext& context) {
  const auto [handle, account] = requireHandle(context, context.args);
  context.account = account;
  const MCPMessage message = c_.backend->readMessage(handle);
  // The body is cleaned and cut to the policy's length here; only this text goes into the result,
  // and the truncated flag travels with it.
  const MCPSanitizer::PlainText body =
      MCPSanitizer::plainText(message.bodyText, context.settings.limits.maxBodyCharacters);
  // Recorded before the result is returned, so the session is marked by the time the agent holds
  // the text. If the backend throws, nothing is recorded.
  markRead(context, handle, message.from, message.subject);
  context.summary = "read message, " + std::to_string(zarodido::text::characterCount(body.text)) +
                    " characters" + (body.truncated ? ", truncated" : "") +
                    ", session now mail-influenced";
  return json::Value{{"untrusted_content", true},
                     {"notice", MCPRecordForms::untrustedNotice()},
                     {"message", MCPRecordForms::message(message, body.text, body.truncated)}};
}

json::Value MCPService::markReadTool(CallContext& context) {
  const auto [handle, account] = requireHandle(context, context.args);
  context.account = account;
  const bool read = bool_(context.args, "read").value_or(true);
  // The gate comes before the write, so an exception from it leaves the flag unchanged. Its note
  // is appended to the summary.
  const std::string note = gateLabelWrite(std::string(MCPTools::markRead), context);
  c_.backend->setRead(handle, read);
  context.summary = std::string(read ? "marked read" : "marked unread") + note;
  return json::Value{{"ok", true}, {"read", read}};
}

json::Value MCPService::applyLabel(CallContext& context) {
  const auto [handle, account] = requireHandle(context, context.args);
  context.account = account;
  const std::optional<std::string> label = string(context.args, "label", 60, false);
  const std::optional<bool> star = bool_(context.args, "star");
  if (label) {
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters would be negative
    // there and pass for control characters.
    const bool control = std::any_of(label->begin(), label->end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    // A label of white space alone is refused too.
    if (zarodido::text::trimmingWhiteSpace(*label).empty() || control)
      throw MCPToolError("Invalid label.");
  } else if (!star) {
    // Tests whether star was given, not its value: star false without a label is a valid request
    // to remove the star.
    throw MCPToolError("Give a label, star, or both.");
  }
  // Arguments are checked first, so an invalid call never gets as far as the gate.
  const std::string note = gateLabelWrite(std::string(MCPTools::applyLabel), context);
  c_.backend->applyLabel(handle, label, star);
  std::vector<std::string> parts;
  if (label)
    parts.push_back("label \"" + *label + "\"");
  if (star)
    parts.push_back(*star ? "starred" : "unstarred");
  std::string summary;
  // Label "Work" with star true gives: label "Work", starred. The separator is added only once
  // something precedes it.
  for (const std::string& part : parts)
    summary += (summary.empty() ? "" : ", ") + part;
  context.summary = summary + note;
  return json::Value{{"ok", true}};
}

} // namespace mcpkit
