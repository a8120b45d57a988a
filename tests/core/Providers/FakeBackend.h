/*
 * Every operation writes a line to the call log, and most then look for a scripted failure and
 * answer from public fields that the test fills in. Changes such as moves, flag updates and
 * deletes are logged but not applied to the stored messages, so a test has to edit contents itself
 * to show a new state on the next refresh. A mutex guards the log, the failure lookup and the
 * recording of sent bytes; the other fields are read without it.
 */
#pragma once

// An in-memory APIMailBackend for fault injection in the sessions' unit tests: folders and
// messages held here, every call logged, failures and odd answers scripted per operation.

#include "Providers/APIMailBackend.h"
#include "ScriptedTransport.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zarodido::testsupport {

class FakeBackend final : public APIMailBackend {
public:
  struct Message {
    std::string id;
    MessageFlags flags;
    std::optional<Date> date;
    std::optional<int64_t> size;
    std::vector<uint8_t> raw;
    std::vector<APIHeaderPair> headers;
  };

  // None of the operations below use the client. It is there for the sessions, which keep the user
  // name and token on it, and a test can pass its own clock to control its time.
  explicit FakeBackend(std::shared_ptr<Clock> clock = std::make_shared<ManualClock>(Date(1000)))
      : client_(std::make_shared<APIHTTPClient>("https://fake.test/", std::make_shared<ScriptedTransport>(),
                                                nullptr, APIClientPolicy{10, 2, 8, 500, 5, 0.5, 0.5},
                                                APIHTTPClient::Headers{}, systemSleeper(), clock)) {
    // "A", "A/B" and "AB" catch mistakes with prefixes: "A/B" lies below "A", while "AB" merely
    // starts with the same letter.
    folderList = {{"INBOX", "inbox-id", FolderRole::inbox, {}},
                  {"Archive", "archive-id", FolderRole::archive, {}},
                  {"A", "a-id", FolderRole::custom, {}},
                  {"A/B", "ab-id", FolderRole::custom, {}},
                  {"AB", "ab2-id", FolderRole::custom, {}}};
  }

  std::string providerKey() const override { return "fake"; }
  const std::shared_ptr<APIHTTPClient>& client() const override { return client_; }
  int64_t maxSendBytes() const override { return maxSend; }

  void validate() override {
    note("validate");
    fail("validate");
  }
  std::vector<APIBackendFolder> folders() override {
    note("folders");
    fail("folders");
    return folderList;
  }
  void refresh(const APIBackendFolder& folder, APIAccountMailbox& box) override {
    note("refresh " + folder.path);
    // A scripted failure comes before the hook and the update, so the mailbox is left untouched.
    fail("refresh");
    // Runs with the mutex free, so the hook may call back into this object or wait for another
    // thread that does.
    if (onRefresh)
      onRefresh();
    std::vector<APILiveItem> live;
    // A folder without an entry in contents gets an empty one here and is reported as having no
    // messages.
    for (const Message& message : contents[folder.path])
      live.push_back({message.id, message.flags, message.date, message.size});
    box.mutate([&](APIAccountState& state) { state.reconcileProvider(folder.path, live); });
  }
  std::map<std::string, APIMessageMeta> metadata(const std::vector<std::string>& ids,
                                                 bool headers) override {
    std::string line = "metadata";
    for (const auto& id : ids)
      line += " " + id;
    // Two ids with headers give the line "metadata m1 m2 +headers".
    note(line + (headers ? " +headers" : ""));
    fail("metadata");
    std::map<std::string, APIMessageMeta> answer;
    for (const auto& id : ids) {
      const Message* message = find(id);
      // An id that is unknown or listed in gone is left out of the answer and raises no error, so
      // callers must cope with a map smaller than the request.
      if (!message || gone.contains(id))
        continue;
      // Without headers the field is nullopt, which differs from a message whose header list is
      // empty.
      APIMessageMeta meta{headers ? std::optional(message->headers) : std::nullopt, message->date,
                          message->size, message->flags};
      answer.emplace(id, meta);
    }
    return answer;
  }
  std::vector<uint8_t> rawMessage(const std::string& id) override {
    note("raw " + id);
    fail("raw");
    // An unknown id gives empty bytes, not an error. The gone set is not consulted here.
    return find(id) ? find(id)->raw : std::vector<uint8_t>{};
  }
  void updateFlags(const std::string& id, MessageFlags::System set, MessageFlags::System clear,
                   APIAccountMailbox&) override {
    note("updateFlags " + id + " +" + std::to_string(set.rawValue) + " -" +
         std::to_string(clear.rawValue));
    // The failure key includes the id: an entry for "updateFlags m1" fails that message and lets
    // the others through.
    fail("updateFlags " + id);
  }
  std::map<std::string, std::string> move(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox&) override {
    return transfer("move", ids, from, to);
  }
  std::map<std::string, std::string> copy(const std::vector<std::string>& ids,
                                          const APIBackendFolder& from, const APIBackendFolder& to,
                                          APIAccountMailbox&) override {
    return transfer("copy", ids, from, to);
  }
  void deletePermanently(const std::vector<std::string>& ids, const APIBackendFolder& from,
                         APIAccountMailbox&) override {
    std::string line = "delete " + from.path;
    for (const auto& id : ids)
      line += " " + id;
    note(line);
    fail("delete");
  }
  APIAppendOutcome append(const std::vector<uint8_t>& raw, const APIBackendFolder& to,
                          const MessageFlags& flags, std::optional<Date>) override {
    // Logs the size and the flag bits in place of the content, for example "append Archive 120 1".
    note("append " + to.path + " " + std::to_string(raw.size()) + " " +
         std::to_string(flags.system.rawValue));
    fail("append");
    return appendOutcome;
  }
  void createFolder(const std::string& path, const std::vector<APIBackendFolder>&) override {
    note("createFolder " + path);
    fail("createFolder");
  }
  void renameFolder(const APIBackendFolder& folder, const std::string& to,
                    const std::vector<APIBackendFolder>&) override {
    note("renameFolder " + folder.path + " " + to);
    fail("renameFolder");
  }
  void deleteFolder(const APIBackendFolder& folder) override {
    note("deleteFolder " + folder.path);
    fail("deleteFolder");
  }
  std::vector<std::string> search(const APISearchQuery&, const APIBackendFolder& in) override {
    note("search " + in.path);
    fail("search");
    // The same scripted answer for every query and folder; nothing is matched against contents.
    return searchAnswer;
  }
  std::string sendRaw(const std::vector<uint8_t>& raw) override {
    note("sendRaw " + std::to_string(raw.size()));
    // One lock covers both the recording and the failure lookup. fail() cannot be called here,
    // because it would lock the same non-recursive mutex again.
    std::lock_guard guard(mutex_);
    // Recorded before a scripted failure is thrown, like a request that went out but got no good
    // answer.
    sent.push_back(std::string(raw.begin(), raw.end()));
    if (auto failure = failures.find("sendRaw"); failure != failures.end())
      throw failure->second;
    return "accepted";
  }

  /// The calls so far, one line each.
  std::vector<std::string> calls() const {
    // The log is copied under the lock, so the caller can go through it while other threads add
    // lines.
    std::lock_guard guard(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard guard(mutex_);
    calls_.clear();
  }

  std::vector<APIBackendFolder> folderList;
  std::map<std::string, std::vector<Message>> contents;
  // Ids that refresh still lists but metadata() leaves out, as when a message disappears between
  // the two calls.
  std::set<std::string> gone;
  // Keyed by operation name, with the id added for updateFlags. An entry is not used up: every
  // matching call throws until the test removes it.
  std::map<std::string, MailError> failures;
  // Replaces the default id mapping of both move and copy.
  std::optional<std::map<std::string, std::string>> transferAnswer;
  // Thrown by move and copy ahead of transferAnswer, but after an entry in failures.
  std::optional<APIPartialTransfer> partial;
  APIAppendOutcome appendOutcome{std::string("appended-id"), true};
  std::vector<std::string> searchAnswer;
  std::vector<std::string> sent;
  int64_t maxSend = 1000;
  /// Runs inside refresh (to hold an operation in the middle).
  std::function<void()> onRefresh;

private:
  // Takes the mutex itself, as fail() does, so a caller must not hold it.
  void note(const std::string& line) {
    std::lock_guard guard(mutex_);
    calls_.push_back(line);
  }
  void fail(const std::string& operation) {
    std::lock_guard guard(mutex_);
    if (auto failure = failures.find(operation); failure != failures.end())
      throw failure->second;
  }
  // Returns the first match in order of folder path, or null. The pointer leads into contents and
  // is valid only until that folder's list changes.
  const Message* find(const std::string& id) const {
    for (const auto& [path, messages] : contents)
      for (const Message& message : messages)
        if (message.id == id)
          return &message;
    return nullptr;
  }
  // Shared by move and copy; kind is the log word, the failure key and the switch for the default
  // answer.
  std::map<std::string, std::string> transfer(const std::string& kind,
                                              const std::vector<std::string>& ids,
                                              const APIBackendFolder& from,
                                              const APIBackendFolder& to) {
    std::string line = kind + " " + from.path + " " + to.path;
    for (const auto& id : ids)
      line += " " + id;
    note(line);
    fail(kind);
    if (partial)
      throw *partial;
    if (transferAnswer)
      return *transferAnswer;
    std::map<std::string, std::string> same;
    for (const auto& id : ids)
      same.emplace(id, kind == "copy" ? id + "-copy" : id);
    return same;
  }

  std::shared_ptr<APIHTTPClient> client_;
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

} // namespace zarodido::testsupport
