#pragma once

#include "Contracts/MessageFlags.h"
#include "Providers/APIAccountMailbox.h"
#include "Providers/APIBackendFolder.h"
#include "Providers/APIHTTPClient.h"
#include "Providers/APIMessageMeta.h"
#include "Providers/APIPartialTransfer.h"
#include "Providers/APISearchQuery.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// What a backend's append did: the message is stored in every case this is returned.
struct APIAppendOutcome {
  /// The stored message's provider identifier; absent when the provider stored it without naming
  /// it in its answer (the next refresh brings it into the state).
  std::optional<std::string> id;
  /// False when the flags could not be set after the message was stored.
  bool flagsStored = true;

  friend bool operator==(const APIAppendOutcome&, const APIAppendOutcome&) = default;
};

/// The seam between the API sessions and one provider's REST API. A backend keeps nothing between
/// calls: the token and login name live in its client, the account's synthetic state in the
/// mailbox the session passes in, which a backend reads and changes only through read and mutate
/// and never across a request. It sees provider identifiers and folders only; the sessions
/// translate UIDs. Made afresh, with its own client, for every session.
///
/// Every operation blocks, wakes on cancellation and throws MailError (as a rule the client's,
/// passed on unchanged), except where said. Flag sets sent towards the provider hold only the
/// provider bits (seen, flagged, draft); flags coming back are trusted only for those bits.
class APIMailBackend {
public:
  virtual ~APIMailBackend() = default;

  /// A constant lower-case name of the provider ("gmail", "graph"): the first half of the
  /// account's mailbox key and state file name.
  virtual std::string providerKey() const = 0;
  /// The backend's own client, always the same object.
  virtual const std::shared_ptr<APIHTTPClient>& client() const = 0;
  /// The largest raw message (Bcc line included) that sendRaw takes.
  virtual int64_t maxSendBytes() const = 0;

  /// One cheap authenticated request proving that token and account work.
  virtual void validate() = 0;
  /// The complete folder list, fresh from the provider.
  virtual std::vector<APIBackendFolder> folders() = 0;
  /// Brings the folder's part of box's state (its map exists: the session ensured it) up to date
  /// with the provider, cursors included. Called under box's refresh gate; may answer without a
  /// request while the last refresh is younger than the policy's refreshInterval and the folder
  /// has been listed once. Every change already made is valid on its own when it throws.
  virtual void refresh(const APIBackendFolder& folder, APIAccountMailbox& box) = 0;
  /// Metadata of every identifier the provider still has (a gone one is missing from the answer);
  /// headers filled when asked for.
  virtual std::map<std::string, APIMessageMeta> metadata(const std::vector<std::string>& ids,
                                                         bool headers) = 0;
  /// The complete raw message.
  virtual std::vector<uint8_t> rawMessage(const std::string& id) = 0;
  /// Sets and clears provider bits of one message (the two sets share no bit).
  virtual void updateFlags(const std::string& id, MessageFlags::System set,
                           MessageFlags::System clear, APIAccountMailbox& box) = 0;
  /// Moves the messages; old identifier to new identifier for every message moved (the same text
  /// where identifiers survive a move). Throws APIPartialTransfer when a failure stopped the batch
  /// after some were moved.
  virtual std::map<std::string, std::string> move(const std::vector<std::string>& ids,
                                                  const APIBackendFolder& from,
                                                  const APIBackendFolder& to,
                                                  APIAccountMailbox& box) = 0;
  /// As move, leaving the originals; the map gives the copies' identifiers.
  virtual std::map<std::string, std::string> copy(const std::vector<std::string>& ids,
                                                  const APIBackendFolder& from,
                                                  const APIBackendFolder& to,
                                                  APIAccountMailbox& box) = 0;
  /// Deletes the messages for good (not into a trash folder).
  virtual void deletePermanently(const std::vector<std::string>& ids,
                                 const APIBackendFolder& from, APIAccountMailbox& box) = 0;
  /// Stores the raw message in the folder with the flags and, where the provider takes one, the
  /// date. Once the provider has stored the message this returns (never throws): what could not
  /// be done afterwards is in the outcome.
  virtual APIAppendOutcome append(const std::vector<uint8_t>& raw, const APIBackendFolder& to,
                                  const MessageFlags& flags, std::optional<Date> internalDate) = 0;
  /// Creates the folder; existing is the list just read with folders().
  virtual void createFolder(const std::string& path,
                            const std::vector<APIBackendFolder>& existing) = 0;
  /// Renames or moves the folder to the new path.
  virtual void renameFolder(const APIBackendFolder& folder, const std::string& to,
                            const std::vector<APIBackendFolder>& existing) = 0;
  virtual void deleteFolder(const APIBackendFolder& folder) = 0;
  /// Identifiers of the folder's matching messages, in any order.
  virtual std::vector<std::string> search(const APISearchQuery& query,
                                          const APIBackendFolder& in) = 0;
  /// Submits the raw message (Bcc in its header) and returns a one-line acceptance text.
  virtual std::string sendRaw(const std::vector<uint8_t>& raw) = 0;
};

} // namespace zarodido
