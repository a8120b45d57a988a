/*
 * Lists, inspects, opens, creates, renames and deletes mailboxes over one IMAP session. Each
 * public operation passes a lambda to run() with the session state it needs; inside, exec() sends
 * one command and the answer is read from the untagged data and response codes of its result. An
 * answer other than OK becomes an exception, save for a few cases that are tolerated on purpose.
 * select() records the open mailbox in state_, selectedStatus_, selectedPath_ and
 * selectedReadOnly_, while rename and delete first step back to the authenticated state through
 * leaveSelectedMailbox().
 */
#include "Net/IMAP/IMAPClient.h"

#include "Net/IMAP/IMAPEncoding.h"
#include "Support/Text/UUID.h"

#include <limits>

namespace zarodido {

namespace {

constexpr uint64_t imapMaxUInt32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t imapMaxCount = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

MailError imapMissingData(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, std::move(detail));
}

// The first argument's number when it fits 32 bits; none otherwise.
std::optional<uint32_t> imapCodeUInt32(const IMAPResponseCode& code) {
  // front() on an empty list is undefined behaviour, so a code without arguments has to leave
  // here.
  if (code.args.empty())
    return std::nullopt;
  std::optional<uint64_t> number = code.args.front().number();
  // 4294967295 still fits; 4294967296 gives none, where the cast below would have turned it into
  // 0.
  if (!number || *number > imapMaxUInt32)
    return std::nullopt;
  return static_cast<uint32_t>(*number);
}

// Like imapCodeUInt32 but without the 32-bit bound, because modification sequences are 64-bit
// values.
std::optional<uint64_t> imapCodeUInt64(const IMAPResponseCode& code) {
  if (code.args.empty())
    return std::nullopt;
  return code.args.front().number();
}

// Clamps before the cast so that a huge count can't turn negative: 9223372036854775808 becomes
// 9223372036854775807.
int64_t imapCappedCount(uint64_t value) {
  return static_cast<int64_t>(std::min(value, imapMaxCount));
}

} // namespace

// Attributes decide before the name does, and the first one in the entry's own order that the
// table knows wins: {"archive", "all"} gives archive although the table has no such priority. The
// comparison is exact, so attributes must arrive in lower case and without a backslash.
FolderRole IMAPClient::role(const IMAPListEntry& entry) {
  static const std::vector<std::pair<std::string_view, FolderRole>> byAttribute = {
      {"sent", FolderRole::sent},       {"drafts", FolderRole::drafts},
      {"trash", FolderRole::trash},     {"archive", FolderRole::archive},
      {"junk", FolderRole::junk},       {"all", FolderRole::all},
      {"flagged", FolderRole::flagged},
  };
  for (const std::string& attribute : entry.attributes) {
    for (const auto& [name, role] : byAttribute) {
      if (attribute == name)
        return role;
    }
  }
  // INBOX is case-insensitive in IMAP, so "Inbox" matches too. Only a to z are folded, which
  // leaves the bytes of other characters alone. The whole name must match: "INBOX/Work" is custom.
  std::string upper = entry.name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "INBOX" ? FolderRole::inbox : FolderRole::custom;
}

std::vector<IMAPFolder> IMAPClient::listFolders() {
  std::vector<IMAPFolder> folders;
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    std::string command = "LIST \"\" \"*\"";
    // The RETURN option is extended LIST syntax, so it is sent only when both capabilities are
    // present; otherwise a plain LIST goes out and roles come from whatever attributes the server
    // volunteers.
    if (caps_.has("LIST-EXTENDED") && caps_.has("SPECIAL-USE"))
      command += " RETURN (SPECIAL-USE)";
    IMAPCommandResult result = exec(IMAPCommand::text(command));
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "LIST");
    for (const IMAPUntagged& untagged : result.untagged) {
      if (const auto* list = untagged.as<IMAPUntagged::List>()) {
        const IMAPListEntry& entry = list->entry;
        IMAPFolder folder;
        folder.path = entry.name;
        folder.delimiter = entry.delimiter;
        // The set drops repeated attributes and loses their order, which is why role() below works
        // on the entry itself.
        folder.attributes = std::set<std::string>(entry.attributes.begin(), entry.attributes.end());
        folder.role = role(entry);
        folders.push_back(std::move(folder));
      }
    }
  });
  return folders;
}

// Asks for a mailbox's counters without opening it. UIDVALIDITY and UIDNEXT are mandatory and must
// fit 32 bits, or the call throws; the other items may be missing.
FolderStatus IMAPClient::status(const std::string& path) {
  FolderStatus status;
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    std::string name = mailboxArgument(path);
    // The authenticated state asked of run() is a minimum, so a mailbox may still be open here. In
    // that case a NOOP goes first, and its refusal ends the call before STATUS is sent.
    if (state_.load() == IMAPSessionState::selected) {
      IMAPCommandResult noop = exec(IMAPCommand::text("NOOP"));
      if (noop.status != IMAPStatus::ok)
        throw rejection(noop, "NOOP");
    }
    std::string items = "UIDVALIDITY UIDNEXT MESSAGES UNSEEN";
    // A server without CONDSTORE doesn't know this item and could reject the whole command for it.
    if (caps_.supportsCondstore())
      items += " HIGHESTMODSEQ";
    IMAPCommandResult result = exec(IMAPCommand::text("STATUS " + name + " (" + items + ")",
                                                      "STATUS <masked> (" + items + ")"));
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "STATUS");
    // Points into result.untagged, so it is valid only as long as result lives. The loop stops at
    // the first STATUS line.
    const IMAPUntagged::MailboxStatus* found = nullptr;
    for (const IMAPUntagged& untagged : result.untagged) {
      found = untagged.as<IMAPUntagged::MailboxStatus>();
      if (found != nullptr)
        break;
    }
    if (found == nullptr)
      throw imapMissingData("no STATUS data");
    auto item = [&](const char* key) -> std::optional<uint64_t> {
      auto at = found->items.find(key);
      return at != found->items.end() ? std::optional<uint64_t>(at->second) : std::nullopt;
    };
    std::optional<uint64_t> validity = item("UIDVALIDITY");
    std::optional<uint64_t> next = item("UIDNEXT");
    if (!validity || !next || *validity > imapMaxUInt32 || *next > imapMaxUInt32)
      throw imapMissingData("STATUS without UIDVALIDITY/UIDNEXT");
    status.uidValidity = UIDValidity(static_cast<uint32_t>(*validity));
    status.uidNext = IMAPUID(static_cast<uint32_t>(*next));
    if (std::optional<uint64_t> modSeq = item("HIGHESTMODSEQ"))
      status.highestModSeq = ModSeq(*modSeq);
    // A missing MESSAGES reads as 0, whereas a missing UNSEEN leaves status.unseen untouched, so
    // the two cases differ for the caller.
    status.exists = imapCappedCount(item("MESSAGES").value_or(0));
    if (std::optional<uint64_t> unseen = item("UNSEEN"))
      status.unseen = imapCappedCount(*unseen);
  });
  return status;
}

// Opens a mailbox, with EXAMINE when readOnly is set, and gathers its status from untagged lines
// and the tagged completion. The selected state is recorded last, once the required values are
// known.
FolderStatus IMAPClient::select(const std::string& path, bool readOnly) {
  FolderStatus status;
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    std::string name = mailboxArgument(path);
    if (!extensionsEnabled_) {
      // The answer is not judged: a server that refuses ENABLE still gets its SELECT.
      if (caps_.supportsQResync())
        exec(IMAPCommand::text("ENABLE QRESYNC"));
      else if (caps_.has("CONDSTORE"))
        exec(IMAPCommand::text("ENABLE CONDSTORE"));
      // Set whatever the server answered, so ENABLE isn't repeated on each select. If exec()
      // throws, the flag stays false and the next select tries again.
      extensionsEnabled_ = true;
    }
    // A SELECT closes the mailbox that was open even when it fails, so the old selection is
    // forgotten before the command goes out. Left until later, a refusal would leave the client
    // believing in a mailbox the server has closed.
    advanceState(IMAPSessionState::authenticated);
    selectedStatus_.reset();
    const std::string verb = readOnly ? "EXAMINE " : "SELECT ";
    // A mailbox with thousands of keywords lists them all in FLAGS and PERMANENTFLAGS; such a
    // list is passed over rather than losing the mailbox.
    OversizedAnswers oversized;
    IMAPCommandResult result =
        exec(IMAPCommand::text(verb + name, verb + "<masked>"), {}, false, {}, {}, &oversized);
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "SELECT");

    std::optional<uint32_t> validity;
    std::optional<uint32_t> next;
    std::optional<uint64_t> modSeq;
    std::optional<std::vector<std::string>> permanentFlags;
    int64_t exists = 0;
    // Lines may come in any order, and for a repeated item the last one counts. A later
    // UIDVALIDITY or UIDNEXT that doesn't fit 32 bits clears the earlier value and so fails the
    // check below.
    for (const IMAPUntagged& untagged : result.untagged) {
      if (const auto* count = untagged.as<IMAPUntagged::Exists>()) {
        exists = count->count;
        continue;
      }
      const auto* line = untagged.as<IMAPUntagged::Status>();
      if (line == nullptr || !line->code)
        continue;
      const IMAPResponseCode& code = *line->code;
      if (code.name == "UIDVALIDITY") {
        validity = imapCodeUInt32(code);
      } else if (code.name == "UIDNEXT") {
        next = imapCodeUInt32(code);
      } else if (code.name == "HIGHESTMODSEQ") {
        modSeq = imapCodeUInt64(code);
      } else if (code.name == "PERMANENTFLAGS") {
        // Null when the code has no argument or its first argument isn't a list. That resets the
        // flags to none, which stays distinct from an empty list: the server named no permanent
        // flags.
        const std::span<const IMAPValue>* members =
            code.args.empty() ? nullptr : code.args.front().elements();
        if (members == nullptr) {
          permanentFlags.reset();
        } else {
          permanentFlags.emplace();
          for (const IMAPValue& member : *members) {
            if (const auto* atom = member.as<IMAPValue::Atom>())
              permanentFlags->emplace_back(atom->text);
          }
        }
      }
    }
    // The tagged completion is looked at after the untagged lines, so its HIGHESTMODSEQ replaces
    // theirs, even with none if its number can't be read.
    if (result.code && result.code->name == "HIGHESTMODSEQ")
      modSeq = imapCodeUInt64(*result.code);
    if (!validity || !next)
      throw imapMissingData("SELECT without UIDVALIDITY/UIDNEXT");
    status.uidValidity = UIDValidity(*validity);
    status.uidNext = IMAPUID(*next);
    if (modSeq)
      status.highestModSeq = ModSeq(*modSeq);
    status.exists = exists;
    status.permanentFlags = std::move(permanentFlags);
    selectedStatus_ = status;
    selectedPath_ = path;
    selectedReadOnly_ = readOnly;
    advanceState(IMAPSessionState::selected);
  });
  return status;
}

// Creating a mailbox that exists counts as success, provided the server says so with NO and the
// code ALREADYEXISTS; a bare NO still throws.
void IMAPClient::createFolder(const std::string& path) {
  IMAPQuote::mailbox(path); // an invalid name fails before the gate
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    IMAPCommandResult result =
        exec(IMAPCommand::text("CREATE " + mailboxArgument(path), "CREATE <masked>"));
    bool exists =
        result.status == IMAPStatus::no && result.code && result.code->name == "ALREADYEXISTS";
    if (result.status != IMAPStatus::ok && !exists)
      throw rejection(result, "CREATE");
  });
}

void IMAPClient::renameFolder(const std::string& path, const std::string& to) {
  IMAPQuote::mailbox(path); // invalid names fail before the gate
  IMAPQuote::mailbox(to);
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    // Any open mailbox is left, not just the one being renamed, so after this call the caller must
    // select again before using messages.
    leaveSelectedMailbox();
    IMAPCommandResult result = exec(IMAPCommand::text(
        "RENAME " + mailboxArgument(path) + " " + mailboxArgument(to), "RENAME <masked> <masked>"));
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "RENAME");
  });
}

// Mirrors createFolder: NO with the code NONEXISTENT means the mailbox is already gone and counts
// as success, so a delete can be repeated.
void IMAPClient::deleteFolder(const std::string& path) {
  IMAPQuote::mailbox(path); // an invalid name fails before the gate
  run(IMAPSessionState::authenticated, timeouts_.command, [&] {
    leaveSelectedMailbox();
    IMAPCommandResult result =
        exec(IMAPCommand::text("DELETE " + mailboxArgument(path), "DELETE <masked>"));
    bool missing =
        result.status == IMAPStatus::no && result.code && result.code->name == "NONEXISTENT";
    if (result.status != IMAPStatus::ok && !missing)
      throw rejection(result, "DELETE");
  });
}

// Does nothing unless a mailbox is selected. It calls exec() directly, so it belongs inside a
// lambda given to run(), as in both callers. If UNSELECT is refused it throws with the state still
// selected.
void IMAPClient::leaveSelectedMailbox() {
  if (state_.load() != IMAPSessionState::selected)
    return;
  if (caps_.has("UNSELECT")) {
    IMAPCommandResult result = exec(IMAPCommand::text("UNSELECT"));
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "UNSELECT");
  } else {
    // A failed EXAMINE leaves no mailbox selected and, unlike CLOSE, expunges nothing. The name
    // exists nowhere, so the expected answer is NO; any answer will do.
    exec(IMAPCommand::text(
        "EXAMINE " + mailboxArgument("brisvane-none-" + UUID::random().uuidString()),
        "EXAMINE <masked>"));
  }
  advanceState(IMAPSessionState::authenticated);
  selectedStatus_.reset();
}

IMAPMailboxNames IMAPClient::mailboxNames() const {
  return utf8Accepted_ ? IMAPMailboxNames::utf8 : IMAPMailboxNames::modifiedUTF7;
}

// Quotes the name in the encoding the session uses at the moment of the call: UTF-8 once
// utf8Accepted_ is set, modified UTF-7 before.
std::string IMAPClient::mailboxArgument(const std::string& path) const {
  return IMAPQuote::mailbox(path, mailboxNames());
}

} // namespace zarodido
