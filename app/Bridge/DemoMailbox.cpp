/*
 * Builds an in-memory engine from seed emails and accounts, with an adapter that hands the seed's
 * own records back to the app. Folders are made first, because each email is placed by looking up
 * its account and box. Each email then becomes one engine message per conversation entry, and a
 * map notes which email and entry every message id came from. The adapter shares that map:
 * messages found in it are shown from the seed, others are built from what the engine holds.
 */
#include "Bridge/DemoMailbox.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/InMemoryMailEngine.h"
#include "Contracts/AppModelAdapting.h"
#include "Contracts/Demo/Seed.h"
#include "Support/Text/Unicode.h"

#include <map>

namespace brisvane {
using namespace zarodido;

namespace {

constexpr const char* snoozedPath = "Snoozed";
// Base of the ids given to the earlier entries of a conversation. It keeps them apart from the
// seed emails' own ids as long as those are positive and below 1000.
constexpr int64_t firstEntryID = 1000;

std::string boxOfRole(FolderRole role) { return std::string(toString(role)); }

/// Where a seed message or one of its conversation entries is, by message id: the demo email
/// and the entry of its conversation (the message itself is its conversation's last entry).
struct SeedPlace {
  std::size_t email = 0;
  std::size_t entry = 0;
};

/// Shows the demo engine's records as the seed writes them.
class DemoAdapter final : public AppModelAdapting {
public:
  DemoAdapter(std::vector<Email> seed, std::map<MessageID, SeedPlace> places)
      : seed_(std::move(seed)), places_(std::move(places)) {}

  // Message ids and app email ids are the same number, which lets the seed's ids be compared
  // directly with the engine's.
  int64_t emailID(const MessageID& id) const override { return id.rawValue(); }
  MessageID messageID(int64_t emailID) const override { return MessageID(emailID); }
  std::string accountKey(const AccountID& id) const override { return id.rawValue(); }
  AccountDef accountDef(const AccountSummary& summary) const override {
    return AccountDef{summary.config.id.rawValue(), summary.config.displayName, summary.config.email};
  }
  std::string boxKey(const FolderSummary& folder) const override {
    // The path is tested before the role because the snoozed folder is a copy of a standard folder
    // and still carries that folder's role.
    if (folder.path == snoozedPath) return "snoozed";
    if (folder.role == FolderRole::custom || folder.role == FolderRole::flagged) return folder.path;
    return boxOfRole(folder.role);
  }
  Attachment attachment(const AttachmentInfo& info) const override {
    const auto dot = info.filename.rfind('.');
    // The kind is what follows the last dot, in upper case: "notes.tar.gz" gives "GZ", and a name
    // without a dot gives "FILE".
    const std::string kind = dot == std::string::npos ? "FILE" : text::uppercased(info.filename.substr(dot + 1));
    // Whole thousands of bytes, rounded down but at least 1: 2500 shows as "2 KB" and 300 as "1
    // KB".
    return Attachment(info.filename, std::to_string(std::max<int64_t>(1, info.size / 1000)) + " KB", kind);
  }
  ThreadMsg threadMessage(const MessageDetail& detail, const std::unordered_set<std::string>& userAddresses,
                          Date) const override {
    if (auto place = places_.find(detail.id); place != places_.end()) {
      const Email& email = seed_[place->second.email];
      // A seed email with an empty conversation has a place but no entry to return, so it falls
      // through and is built from the detail.
      if (place->second.entry < email.thread.size()) return email.thread[place->second.entry];
    }
    const MailAddress from = detail.from.empty() ? MailAddress() : detail.from.front();
    std::vector<Attachment> attach;
    for (const auto& info : detail.attachments)
      if (!info.isInline) attach.push_back(attachment(info));
    std::vector<std::string> body;
    if (detail.body) body = paragraphs(detail.body->plainText);
    // The sender is lowercased before the look-up, so userAddresses has to hold lower-case
    // addresses for the user's own messages to be recognised.
    return ThreadMsg(userAddresses.count(text::lowercased(from.email)) != 0, from.name.value_or(from.email), from.email,
                     "Just now", body, attach, {}, detail.to, detail.cc, emailID(detail.id), detail.dmarcPass,
                     detail.replyTo, detail.date);
  }
  Email email(const MessageListRow& row, const std::optional<FolderSummary>& folder,
              const std::optional<MessageDetail>& detail, const std::optional<ThreadDetail>&,
              const std::unordered_set<std::string>& userAddresses, const std::vector<std::string>&,
              Date now) const override {
    const std::string box = folder ? boxKey(*folder) : "inbox";
    // Earlier conversation entries are in the map too, but their ids differ from their email's id.
    // The second test keeps such an entry from being shown as the whole email.
    if (auto place = places_.find(row.id); place != places_.end() && seed_[place->second.email].id == emailID(row.id)) {
      Email email = seed_[place->second.email];
      // Read state, star and folder come from the engine, so changes made during the demo show;
      // the rest stays as the seed has it.
      email.unread = !row.flags.isSeen();
      email.starred = row.flags.isFlagged();
      email.folder = box;
      return email;
    }
    const std::string from = row.from ? row.from->name.value_or(row.from->email) : std::string();
    std::vector<std::string> body;
    std::vector<Attachment> attach;
    // Without a detail the body and attachment list stay empty; the snippet, date and attachment
    // mark below still come from the row.
    if (detail) {
      if (detail->body) body = paragraphs(detail->body->plainText);
      for (const auto& info : detail->attachments)
        if (!info.isInline) attach.push_back(attachment(info));
    }
    Email email(emailID(row.id), from, row.from ? row.from->email : std::string(), accountKey(row.accountID), "Just now",
                "Just now", !row.flags.isSeen(), row.flags.isFlagged(), box,
                row.subject.empty() ? "(no subject)" : row.subject, body, attach, {}, {},
                detail ? detail->unsubscribe : std::nullopt, 0, detail && detail->dmarcPass);
    email.snippet = row.snippet.value_or("");
    email.date = row.date;
    email.hasAttachments = row.hasAttachments;
    (void)userAddresses;
    (void)now;
    return email;
  }
  std::string formatListTime(Date, Date) const override { return "Just now"; }
  std::string formatFullTime(Date, Date) const override { return "Just now"; }

private:
  // Splits at blank lines and drops empty parts: "a", four newlines and "b" give just "a" and "b".
  // Single newlines stay inside their paragraph.
  static std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // start may equal the size when the text ends in a blank line; substr accepts that position
    // and yields an empty part, which is skipped.
    while (start <= text.size()) {
      const auto end = text.find("\n\n", start);
      const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty()) out.push_back(part);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  }

  std::vector<Email> seed_;
  std::map<MessageID, SeedPlace> places_;
};

// Joins with the same blank line that the adapter's paragraphs splits at, so the two must change
// together.
std::string demoParagraphs(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) out += (i ? "\n\n" : "") + paragraphs[i];
  return out;
}

MessageFlags flagsOf(bool seen, bool flagged) {
  MessageFlags flags;
  if (seen) flags.system.insert(MessageFlags::System::seen);
  if (flagged) flags.system.insert(MessageFlags::System::flagged);
  return flags;
}

std::vector<AttachmentInfo> attachmentInfos(const std::vector<Attachment>& attach) {
  std::vector<AttachmentInfo> out;
  // Part ids count up from 2 in list order, so two attachments get "2" and "3".
  int part = 2;
  for (const auto& a : attach) {
    AttachmentInfo info;
    info.partID = PartID(std::to_string(part++));
    info.filename = a.name;
    info.mimeType = "application/octet-stream";
    out.push_back(info);
  }
  return out;
}

} // namespace

std::shared_ptr<EngineBridge> DemoMailbox::bridge(const std::vector<Email>& emails, const std::vector<AccountDef>& accounts) {
  InMemoryMailEngine::Contents contents;
  // Finds a folder by account key and box name, the pair a seed email carries in acct and folder.
  std::map<std::pair<std::string, std::string>, FolderID> folderOf;
  int64_t nextFolder = 1;
  for (const auto& account : accounts) {
    AccountSummary summary;
    summary.config.id = AccountID(account.key);
    summary.config.displayName = account.name;
    summary.config.email = account.email;
    summary.config.senderName = std::string(Seed::me);
    summary.config.providerKey = "custom";
    summary.status = AccountStatus::idle();
    contents.accounts.push_back(summary);
    auto folders = InMemoryMailEngine::standardFolders(summary.config.id, nextFolder);
    FolderSummary snoozed = folders.front();
    snoozed.name = snoozed.path = snoozedPath;
    folders.push_back(snoozed);
    for (auto& folder : folders) {
      // Every folder is renumbered from one counter that runs on across accounts, so the snoozed
      // copy gets an id of its own and no two accounts share one.
      folder.id = FolderID(nextFolder++);
      folderOf[{account.key, folder.path == snoozedPath ? "snoozed" : boxOfRole(folder.role)}] = folder.id;
      contents.folders.push_back(std::move(folder));
    }
  }
  std::map<MessageID, SeedPlace> places;
  // Newest first in the seed's order: each message an hour before the one above it.
  const Date newest = Date::now();
  for (std::size_t i = 0; i < emails.size(); ++i) {
    const Email& e = emails[i];
    const auto folder = folderOf.find({e.acct, e.folder});
    // An email whose account or box has no folder is left out, yet it still uses up its index, so
    // the hour it would have had stays empty.
    if (folder == folderOf.end()) continue;
    const Date date(newest.timeIntervalSinceReferenceDate - static_cast<double>(i + 1) * 3600);
    // An email without a conversation still makes one message, itself; this also keeps the
    // subtraction below from wrapping around at zero.
    const std::size_t entries = std::max<std::size_t>(e.thread.size(), 1);
    const std::size_t self = entries - 1;
    for (std::size_t k = 0; k < entries; ++k) {
      const bool isSelf = k == self;
      const ThreadMsg* entry = k < e.thread.size() ? &e.thread[k] : nullptr;
      InMemoryMailEngine::Message m;
      // For email 3 the entry at index 1 gets 1000 + 30 + 1 = 1031. With ten ids per email, a
      // conversation can have at most ten earlier entries before its ids run into the next
      // email's.
      m.detail.id = isSelf ? MessageID(e.id) : MessageID(firstEntryID + e.id * 10 + static_cast<int64_t>(k));
      m.detail.threadID = ThreadID(e.id);
      m.detail.accountID = AccountID(e.acct);
      m.detail.folderID = folder->second;
      m.detail.from = {entry ? MailAddress(entry->from, entry->email) : MailAddress(e.from, e.email)};
      if (entry) {
        m.detail.to = entry->to;
        m.detail.cc = entry->cc;
      }
      m.detail.subject = e.subject;
      // Earlier entries lie a minute apart before the message itself: of three, the first is dated
      // two minutes earlier and the second one minute.
      m.detail.date = Date(date.timeIntervalSinceReferenceDate - static_cast<double>(self - k) * 60);
      // Earlier entries are stored as read and unflagged, so only the message itself carries the
      // email's unread and starred state.
      m.detail.flags = isSelf ? flagsOf(!e.unread, e.starred) : flagsOf(true, false);
      m.detail.body = MessageBodyView{demoParagraphs(isSelf || !entry ? e.body : entry->body), std::nullopt, false};
      m.detail.bodyState = BodyState::complete;
      m.detail.attachments = attachmentInfos(isSelf || !entry ? e.attach : entry->attach);
      if (isSelf) {
        m.detail.unsubscribe = e.unsubscribe;
        m.detail.dmarcPass = e.dmarcPass;
      }
      m.snippet = e.body.empty() ? std::string() : e.body.front();
      // Stores the index into the full seed list, skipped emails included, so the adapter must be
      // given that same list in the same order.
      places[m.detail.id] = SeedPlace{i, k};
      contents.messages.push_back(std::move(m));
    }
  }
  auto engine = std::make_shared<InMemoryMailEngine>(std::move(contents));
  EngineBridge::Parts parts;
  parts.engine = engine;
  parts.adapter = std::make_shared<DemoAdapter>(emails, std::move(places));
  parts.isDemo = true;
  return std::make_shared<EngineBridge>(std::move(parts));
}

} // namespace brisvane
