#pragma once

#include "Providers/APIMailBackend.h"
#include "Support/JSON/JSON.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The Microsoft Graph mail backend (off unless a configuration enables it): mail folders as a
/// tree with well-known roles, per-folder delta queries for refresh (the delta link kept in the
/// folder's map), one request per message for changes. Every request asks for immutable ids (the
/// client's Prefer header), continuation and delta links are followed only on the base URL's
/// host. A stateless value over the account's client; the client's errors pass unchanged unless
/// said otherwise.
class GraphAPIBackend final : public APIMailBackend {
public:
  static constexpr int64_t maxSendByteCount = 3'000'000;
  /// The extended property that carries a message's size.
  static constexpr std::string_view sizeProperty = "Integer 0x0E08";

  struct WellKnown {
    std::string name;
    FolderRole role;
  };
  /// inbox, sentitems, drafts, deleteditems, junkemail and archive with their roles, in order.
  static const std::vector<WellKnown>& wellKnown();

  explicit GraphAPIBackend(std::shared_ptr<APIHTTPClient> client);

  std::string providerKey() const override { return "graph"; }
  const std::shared_ptr<APIHTTPClient>& client() const override { return client_; }
  int64_t maxSendBytes() const override { return maxSendByteCount; }

  /// Reads the inbox's id.
  void validate() override;
  /// The folder tree in pre-order (a "/" inside a name becomes "∕", the inbox at the top is
  /// "INBOX", folders below depth 15 are not listed), roles from the well-known lookups (a
  /// lookup refused with a protocol violation other than responseTooLarge gives no role), sorted
  /// with "INBOX" first and the rest by path. Attributes are always empty.
  std::vector<APIBackendFolder> folders() override;
  /// Follows the folder's delta link (at most once per refreshInterval), or on 410 or without a
  /// link enumerates the folder in full (new messages ordered by received date). A failed request
  /// changes nothing, except that a link refused with 410 stays cleared.
  void refresh(const APIBackendFolder& folder, APIAccountMailbox& box) override;
  /// With the size property and, when asked, the header lines (rebuilt from the message's fields
  /// when Graph gives none); a 404 drops the id.
  std::map<std::string, APIMessageMeta> metadata(const std::vector<std::string>& ids,
                                                 bool headers) override;
  /// The MIME source as received. A 404 gives protocolViolation messageGone "HTTP 404 for the
  /// message".
  std::vector<uint8_t> rawMessage(const std::string& id) override;
  /// isRead and flag; a bit both set and cleared ends cleared; nothing sent when neither changes.
  void updateFlags(const std::string& id, MessageFlags::System set, MessageFlags::System clear,
                   APIAccountMailbox& box) override;
  /// One request per message. Messages gone (404) are left out; when all were gone, their error
  /// is thrown. Another failure is thrown as an APIPartialTransfer carrying the messages that were
  /// moved when there are any (a cancellation too), as itself otherwise.
  std::map<std::string, std::string> move(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox& box) override;
  std::map<std::string, std::string> copy(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox& box) override;
  /// permanentDelete per message (a 404 counts as deleted); every message deleted is removed from
  /// every folder of the state, also when another one failed (that failure is then thrown).
  void deletePermanently(const std::vector<std::string>& ids, const APIBackendFolder& from,
                         APIAccountMailbox& box) override;
  /// Stores the base64 MIME text, then sets isRead and flag when flags ask for them. Once Graph
  /// accepted the store this never throws: an answer without the new id gives no identifier, and
  /// a flag change that fails gives flagsStored false. internalDate is not used.
  APIAppendOutcome append(const std::vector<uint8_t>& raw, const APIBackendFolder& to,
                          const MessageFlags& flags, std::optional<Date> internalDate) override;
  /// Under the parent named by the path's other parts (empty parts dropped). No name:
  /// protocolViolation invalidInput "empty folder name"; a parent not in existing:
  /// protocolViolation commandRejected "no parent folder <path>"; nothing sent then.
  void createFolder(const std::string& path, const std::vector<APIBackendFolder>& existing) override;
  /// A move under the new parent (or the root) when the parent changes, then a rename when the
  /// name changes; errors as createFolder.
  void renameFolder(const APIBackendFolder& folder, const std::string& to,
                    const std::vector<APIBackendFolder>& existing) override;
  /// A 404 counts as deleted.
  void deleteFolder(const APIBackendFolder& folder) override;
  /// Pages of 250 ids, stopping once 10,000 are in hand.
  std::vector<std::string> search(const APISearchQuery& query, const APIBackendFolder& in) override;
  /// "Graph sendMail accepted (HTTP <status>)".
  std::string sendRaw(const std::vector<uint8_t>& raw) override;

  /// The flags a message object states: none when it has none of "isRead", "flag" and
  /// "isDraft"; otherwise seen for isRead true, flagged for flag.flagStatus "flagged", draft for
  /// isDraft true. Never throws.
  static std::optional<MessageFlags> flags(const json::Value& message);
  /// The header lines of a message object: its "internetMessageHeaders" when it has any, else
  /// From, Sender (when it differs), Reply-To, To, Cc, Bcc, Subject, Date and Message-ID rebuilt
  /// from its fields. Never throws.
  static std::vector<APIHeaderPair> headerPairs(const json::Value& message);

private:
  std::string folderPath(const std::string& id, std::string_view suffix) const;
  std::string messagePath(const std::string& id) const;
  APIHTTPClient::Headers pageHeaders() const;
  void collect(const std::optional<std::string>& parentPath, std::string url,
               const std::map<std::string, FolderRole>& roles,
               std::vector<APIBackendFolder>& into, int depth);
  bool followDelta(const std::string& link, const std::string& path, APIAccountMailbox& box);
  void fullDelta(const APIBackendFolder& folder, APIAccountMailbox& box);
  std::map<std::string, std::string> transfer(const std::vector<std::string>& ids,
                                              const std::string& action, const APIBackendFolder& to);

  std::shared_ptr<APIHTTPClient> client_;
};

} // namespace zarodido
