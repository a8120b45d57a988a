#pragma once

#include "Providers/APIMailBackend.h"
#include "Support/JSON/JSON.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The Gmail REST backend. Gmail has labels, not folders: a chosen set of labels is shown as
/// folders, a message is "in" a folder exactly while it carries the folder's label (All Mail,
/// provider id "@all", holds everything outside Trash and Spam), and folder operations become
/// label changes. One account-wide history cursor (kept in the state's historyID) refreshes every
/// folder at once. A stateless value over the account's client; every request goes through it
/// (ids in paths percent-encoded) and its errors pass unchanged unless said otherwise.
class GmailAPIBackend final : public APIMailBackend {
public:
  static constexpr int64_t maxSendByteCount = 35'000'000;
  /// The provider id of All Mail; never sent to Gmail (it means "no label filter").
  static constexpr std::string_view allMailID = "@all";

  struct SystemLabel {
    std::string path;
    FolderRole role;
  };
  /// The seven system labels shown as folders: INBOX, SENT, DRAFT, TRASH, SPAM, STARRED and
  /// IMPORTANT, under "INBOX" and "[Gmail]/...".
  static const std::map<std::string, SystemLabel>& systemLabels();

  /// One message as a Gmail reply describes it.
  struct MessageSummary {
    std::string id;
    std::set<std::string> labels;
    /// "internalDate" (milliseconds since 1970, text or number) as a date.
    std::optional<Date> date;
    /// "sizeEstimate" when it is an integer.
    std::optional<int64_t> size;
  };

  explicit GmailAPIBackend(std::shared_ptr<APIHTTPClient> client);

  std::string providerKey() const override { return "gmail"; }
  const std::shared_ptr<APIHTTPClient>& client() const override { return client_; }
  int64_t maxSendBytes() const override { return maxSendByteCount; }

  /// GET profile.
  void validate() override;
  /// The user labels and the system labels of systemLabels, then All Mail and (when Gmail did not
  /// list it) INBOX; "INBOX" first, the rest by path in code point order (canonically equivalent
  /// texts equal), stable. Malformed label entries are left out.
  std::vector<APIBackendFolder> folders() override;
  /// The first refresh of an account reads the profile's history id; later ones apply the history
  /// since the stored id to every folder (at most one pass per refreshInterval), or, when Gmail no
  /// longer has that history (404), give every folder a fresh map and take the profile's id. A
  /// folder never listed in full is then listed and reconciled (oldest message first). A failed
  /// request leaves the cursors as they were, so the next refresh repeats the pass.
  void refresh(const APIBackendFolder& folder, APIAccountMailbox& box) override;
  /// format "metadata" with the 13 summary headers, or "minimal"; a 404 drops the id.
  std::map<std::string, APIMessageMeta> metadata(const std::vector<std::string>& ids,
                                                 bool headers) override;
  /// format "raw". A 404 gives protocolViolation messageGone "HTTP 404 for the message"; a reply
  /// without decodable "raw" malformedResponse "Gmail message has no raw content".
  std::vector<uint8_t> rawMessage(const std::string& id) override;
  /// UNREAD and STARRED label changes; answered, deleted and draft are not stored at Gmail.
  void updateFlags(const std::string& id, MessageFlags::System set, MessageFlags::System clear,
                   APIAccountMailbox& box) override;
  /// Label changes (to Trash: the trash call; from Trash: untrash first; to Spam from elsewhere
  /// than the inbox: the inbox label removed too). Identifiers survive: the map is the identity
  /// for every message moved. When some messages failed, the call throws the first failure, as an
  /// APIPartialTransfer carrying the moved ones when there are any.
  std::map<std::string, std::string> move(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox& box) override;
  /// Adds the label (to Trash or Spam: as move; to All Mail: nothing to do); failures as move.
  std::map<std::string, std::string> copy(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox& box) override;
  /// From Trash, Spam or Drafts: deleted for good (a 404 counts as deleted); from All Mail: to
  /// Trash; from other folders: the label removed. The first failure fails the call; messages
  /// already done keep their changes at Gmail and in the state.
  void deletePermanently(const std::vector<std::string>& ids, const APIBackendFolder& from,
                         APIAccountMailbox& box) override;
  /// Drafts through "drafts", other folders through "messages" with the folder's label, UNREAD
  /// without seen and STARRED with flagged; Gmail dates the message by its Date header. A store
  /// Gmail accepted without naming the message is stored all the same (no identifier).
  APIAppendOutcome append(const std::vector<uint8_t>& raw, const APIBackendFolder& to,
                          const MessageFlags& flags, std::optional<Date> internalDate) override;
  /// A user label named by the full path.
  void createFolder(const std::string& path, const std::vector<APIBackendFolder>& existing) override;
  /// The label and every user label below it, parents first, one request at a time. A folder
  /// whose role is not custom: protocolViolation commandRejected "Gmail system labels cannot be
  /// renamed", nothing sent.
  void renameFolder(const APIBackendFolder& folder, const std::string& to,
                    const std::vector<APIBackendFolder>& existing) override;
  /// A 404 counts as deleted; role not custom: "Gmail system labels cannot be deleted".
  void deleteFolder(const APIBackendFolder& folder) override;
  /// Gmail's "q" within the folder's label; stops paging once 10,000 ids are in hand.
  std::vector<std::string> search(const APISearchQuery& query, const APIBackendFolder& in) override;
  /// "Gmail API accepted message " and the new message's id ("?" when the reply names none).
  std::string sendRaw(const std::vector<uint8_t>& raw) override;

  /// A Gmail value that may come as a string or a number ("historyId", "internalDate") as text:
  /// a string unchanged, a number in its decimal form, anything else (or nothing) none.
  static std::optional<std::string> string(const json::Value* value);

  /// The summary of a message object; none without a string "id". Never throws.
  static std::optional<MessageSummary> message(const json::Value& object);
  /// Makes every folder of state that knows the message, or has been listed in full, agree with
  /// the message's labels (membership, and seen, flagged and draft from UNREAD, STARRED and
  /// DRAFT; other bits and keywords of a stored entry kept). The caller holds the mailbox lock.
  static void apply(const MessageSummary& message, APIAccountState& state);

private:
  std::string messagePath(const std::string& id, std::string_view suffix = {}) const;
  void record(const json::Value& reply, APIAccountMailbox& box) const;
  void applyHistory(const std::string& from, APIAccountMailbox& box);
  void resetAfterLostHistory(APIAccountMailbox& box);
  std::string profileHistoryID();
  std::vector<std::string> listIDs(const std::string& folder, const std::optional<std::string>& query,
                                   std::optional<std::size_t> cap);
  std::optional<MessageSummary> minimal(const std::string& id);
  void modify(const std::string& id, const std::vector<std::string>& add,
              const std::vector<std::string>& remove, APIAccountMailbox& box);
  void post(const std::string& id, const std::string& action, APIAccountMailbox& box);
  void moveOne(const std::string& id, const APIBackendFolder& from, const APIBackendFolder& to,
               APIAccountMailbox& box);
  std::map<std::string, std::string> transferred(const std::vector<std::string>& ids,
                                                 const std::function<void(const std::string&)>& step);
  void patchLabel(const std::string& id, const std::string& name);

  std::shared_ptr<APIHTTPClient> client_;
};

} // namespace zarodido
