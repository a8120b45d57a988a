#pragma once

// What the sync and body peer tests do to the real Dovecot beside the engine (tests/support/
// EngineHarness.h): messages stored with a chosen internal date (an IMAP APPEND of the test's own;
// doveadm save dates them now), the server's UIDs as doveadm sees them, the folder's stored UIDs,
// the UID sets of the summary fetches the engine sent, and accounts stored without a sync of their
// own.

#include "support/EngineSyncFakes.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// One message to store, dated as it arrived daysAgo days ago.
struct DatedMessage {
  std::string raw;
  double daysAgo = 0;
};

/// A message of about bodyBytes bytes of text (words, so that it indexes) from ann.
inline std::string wordyMessage(const std::string& subject, const std::string& messageID,
                                const std::string& word, std::size_t bodyBytes = 200) {
  std::string body = word + " ";
  while (body.size() < bodyBytes) body += "lorem ipsum dolor sit amet ";
  return plainMessage(subject, messageID, "", body);
}

/// count wordy messages "tag 0" ... "tag count-1" whose bodies start with word and whose
/// Message-IDs end in @domain, the first the oldest: "tag i" arrived (count - i + extraDays) /
/// perDay days ago (stored in that order, "tag i" gets UID i + 1 in a new mailbox).
inline std::vector<DatedMessage> wordyMessages(const std::string& tag, int count,
                                               const std::string& domain, const std::string& word,
                                               double perDay = 1, int extraDays = 0) {
  std::vector<DatedMessage> list;
  for (int i = 0; i < count; ++i)
    list.push_back({wordyMessage(tag + " " + std::to_string(i),
                                 tag + std::to_string(i) + "@" + domain, word),
                    static_cast<double>(count - i + extraDays) / perDay});
  return list;
}

/// Stores messages in the user's mailbox with their internal dates, through an IMAP session of
/// the harness's connection factory (signed in as the user; not one of the engine's).
inline void appendDated(EngineHarness& harness, const std::string& user, const std::string& mailbox,
                        const std::vector<DatedMessage>& messages) {
  std::shared_ptr<IMAPSession> session = harness.connections->makeIMAPSession(
      harness.servers().imapEndpoint(),
      ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
      ConnectionTimeouts{10, 20, 1500, 20, 40});
  session->connect();
  session->authenticate(user, Credentials::password(user + "-pw"));
  const Date now = Date::now();
  for (const DatedMessage& message : messages) {
    session->append(std::vector<uint8_t>(message.raw.begin(), message.raw.end()), mailbox,
                    MessageFlags(), now.addingTimeInterval(-message.daysAgo * 86400));
  }
  session->logout();
}

/// The UIDs the server holds in the user's mailbox.
inline std::vector<uint32_t> serverUIDs(EngineServers& servers, const std::string& user,
                                        const std::string& mailbox = "INBOX") {
  std::istringstream lines(
      servers.dovecot().doveadm({"fetch", "-u", user, "uid", "mailbox", mailbox, "all"}));
  std::vector<uint32_t> uids;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("uid: "))
      uids.push_back(static_cast<uint32_t>(std::stoul(line.substr(5))));
  }
  return uids;
}

/// The stored folder of the account with that path.
inline FolderRecord storedFolder(MailStore& store, const AccountID& id, const std::string& path) {
  for (const FolderRecord& folder : store.folders(id)) {
    if (folder.path == path) return folder;
  }
  ADD_FAILURE() << "no stored folder " << path;
  return FolderRecord{};
}

/// The UIDs stored for the folder, ascending.
inline std::vector<uint32_t> storedUIDs(MailStore& store, const FolderID& folder) {
  std::vector<uint32_t> uids;
  for (const LocalUIDEntry& entry : store.localEntries(folder, std::nullopt))
    uids.push_back(entry.uid.rawValue());
  return uids;
}

/// Collects the UIDs of every summary fetch ("UID FETCH <set> (UID FLAGS ...") the engine sends
/// while installed; thread-safe. The observer it installs shares what it records, so the engine's
/// later lines (a logout when the harness goes) are safe after the log is gone.
class SummaryFetchLog {
public:
  /// Installs itself as the trace's observer (before the engine starts), calling also onFetch
  /// with the running number of the summary fetch, on the engine's thread, before the command
  /// reaches the server, and onAnswered with that number when the command's tagged OK has been
  /// read (before the client acts on it). Several summary fetches can be on the wire at once, so
  /// a test that needs a fetch's answer in hand waits for onAnswered, not for the next command.
  void install(EngineTraceLog& trace, std::function<void(int)> onFetch = {},
               std::function<void(int)> onAnswered = {}) {
    trace.observer = [state = state_, onFetch, onAnswered](ProtocolTraceDirection direction,
                                                           const std::string& line) {
      if (direction != ProtocolTraceDirection::clientToServer) {
        if (!onAnswered) return;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.compare(space, 4, " OK ") != 0) return;
        int number = 0;
        {
          std::lock_guard lock(state->mutex);
          const auto found = state->tags.find(line.substr(0, space));
          if (found == state->tags.end()) return;
          number = found->second;
        }
        onAnswered(number);
        return;
      }
      const std::size_t at = line.find(" UID FETCH ");
      if (at == std::string::npos || line.find("INTERNALDATE") == std::string::npos) return;
      const std::string set = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
      int number = 0;
      {
        std::lock_guard lock(state->mutex);
        state->fetched.push_back(expand(set));
        number = static_cast<int>(state->fetched.size());
        state->tags[line.substr(0, at)] = number;
      }
      if (onFetch) onFetch(number);
    };
  }
  /// The UIDs of each fetch so far, in order.
  std::vector<std::vector<uint32_t>> fetches() const {
    std::lock_guard lock(state_->mutex);
    return state_->fetched;
  }

private:
  static std::vector<uint32_t> expand(const std::string& set) {
    std::vector<uint32_t> uids;
    std::istringstream pieces(set);
    for (std::string piece; std::getline(pieces, piece, ',');) {
      const std::size_t colon = piece.find(':');
      const uint32_t low = static_cast<uint32_t>(std::stoul(piece.substr(0, colon)));
      const uint32_t high = colon == std::string::npos
                                ? low
                                : static_cast<uint32_t>(std::stoul(piece.substr(colon + 1)));
      for (uint32_t uid = low; uid <= high; ++uid) uids.push_back(uid);
    }
    return uids;
  }

  struct State {
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> fetched;
    std::map<std::string, int> tags; // a summary fetch's tag → its running number
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The syncError events on events so far (taken off the channel).
inline std::size_t syncErrorCount(Channel<EngineEvent>& events) {
  std::size_t count = 0;
  while (auto event = events.tryNext())
    count += event->kind() == EngineEvent::Case::syncError;
  return count;
}

/// A suite whose tests share one Dovecot of five users that hides IDLE, so that the engine polls
/// on its virtual clock, far beyond the tests: the only sync runs are the ones a test asks for.
class PollingServersTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servers_ = new EngineServers(5, DovecotHarness::hidingCapabilities({"IDLE"}));
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static inline EngineServers* servers_ = nullptr;
};

/// Runs an allFolders sync of the account to its end, joining the one that adding it started.
/// Returns the error it ended with, if any.
inline std::optional<MailError> syncAll(EngineHarness& harness, const AccountID& id,
                                        SyncScope scope = SyncScope::allFolders()) {
  try {
    harness.engine->core().sync().syncAndWait(id, scope);
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

/// Stores an account with its password, as an earlier run of the app would have left it, without
/// the sync that adding an account starts: after the engine starts, the account's only sync runs
/// are the ones the test asks for.
inline AccountID storedAccount(EngineHarness& harness, const std::string& user,
                               SyncWindow window = SyncWindow::everything) {
  AddAccountRequest request = harness.servers().request(user);
  request.syncWindow = window;
  const AccountConfig config =
      AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
  harness.store->saveAccount(config);
  harness.credentialStore->setCredentials(request.credentials, config.id);
  return config.id;
}

} // namespace zarodido::testsupport
