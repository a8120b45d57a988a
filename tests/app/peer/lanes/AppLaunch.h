// The app's launch as the program makes it, over a data folder of its own, for the tests of what a
// quit or a kill leaves owed; and what the server holds of a message, for their checks.

#pragma once

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Main/AppServices.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/lanes/ProgramFolder.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"
#include "support/ScopedVariable.h"
#include "support/ServerCopies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brisvane::quitkillpeer {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::folderFree;
using brisvane::testsupport::ProgramFolder;
using brisvane::testsupport::spinUntil;

/// The app's launch as the program makes it, over the folder at `at` and with the program's own
/// variables (its secrets and settings), in this process.
struct AppLaunch {
  ScopedVariable config;
  ScopedVariable trust;
  std::shared_ptr<EngineBridge> bridge;
  std::unique_ptr<EngineStoreFixture> fixture;
  std::unique_ptr<AppStore> store;

  explicit AppLaunch(const std::filesystem::path& at)
      : config("XDG_CONFIG_HOME", (at / "config").string()), trust("SSL_CERT_FILE", (at / "authority.pem").string()) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    bridge = EngineBridge::build(ProgramFolder::options(at), "send");
    bridge->engine()->start();
  }
  void show() {
    fixture = std::make_unique<EngineStoreFixture>(bridge);
    store = fixture->make();
  }
  AccountID account() const { return bridge->accountStore()->accounts().at(0).id; }
  /// The first launch's account, added; once `rows` rows are listed in the inbox.
  ::testing::AssertionResult addAccountAndList(const AddAccountRequest& request, int rows) {
    bridge->engine()->addAccount(request);
    show();
    const bool shown = fixture->settleUntil(*store, [&] {
      int listed = 0;
      for (const auto& e : store->visible()) listed += e.folder == "inbox";
      return listed == rows;
    });
    if (!shown) return ::testing::AssertionFailure() << "the inbox never listed " << rows << " rows";
    return ::testing::AssertionSuccess();
  }
  /// The row of each message of the inbox, by its subject (a conversation's messages each).
  std::map<std::string, int64_t> inboxMessages() {
    std::map<std::string, int64_t> rows;
    for (const FolderSummary& shown : bridge->engine()->folders(account())) {
      if (shown.role != FolderRole::inbox) continue;
      MessageQuery query;
      query.scope = MessageQuery::Scope::folder(shown.id);
      query.limit = 500;
      for (const MessageListRow& listed : bridge->engine()->messages(query).rows)
        rows[listed.subject] = bridge->adapter().emailID(listed.id);
    }
    return rows;
  }
  /// Once no move runs and the outbox is empty.
  bool movesDone() {
    const AccountID id = account();
    return spinUntil([&] { return store->driver().movesRunning() == 0 && bridge->engine()->outbox(id).empty(); });
  }
  /// Once nothing is owed, running or queued (but failed), every folder synced.
  ::testing::AssertionResult settled() {
    const AccountID id = account();
    const auto waiting = [&] {
      int left = 0;
      for (const OutboxItem& item : bridge->engine()->outbox(id)) left += item.state != OutboxState::failed;
      return left;
    };
    if (!spinUntil([&] { return store->driver().movesOwed() == 0 && store->driver().movesRunning() == 0 && waiting() == 0; }))
      return ::testing::AssertionFailure() << waiting() << " still queued";
    for (const FolderSummary& shown : bridge->engine()->folders(id)) {
      auto synced = bridge->engine()->sync(id, SyncScope::folder(shown.id));
      while (synced->next()) {
      }
    }
    return ::testing::AssertionSuccess();
  }
  /// The copies of the message of this subject in each of the store's folders.
  std::map<std::string, int> inStore(const std::string& subject) {
    std::map<std::string, int> copies;
    for (const FolderSummary& shown : bridge->engine()->folders(account())) {
      MessageQuery query;
      query.scope = MessageQuery::Scope::folder(shown.id);
      query.limit = 500;
      for (const MessageListRow& listed : bridge->engine()->messages(query).rows)
        if (listed.subject == subject) ++copies[shown.path];
    }
    return copies;
  }
  /// No outbox item failed.
  void nothingFailed() {
    for (const OutboxItem& item : bridge->engine()->outbox(account()))
      EXPECT_NE(item.state, OutboxState::failed) << item.lastError.value_or(MailError()).errorDescription();
  }
  /// The program's quit; the launch's store is closed once this returns true.
  bool quit(const std::filesystem::path& dataDir) {
    AppServices::quit(*store, {});
    store.reset();
    fixture.reset();
    const std::weak_ptr<MailEngine> engine = bridge->engine();
    bridge.reset();
    const bool closed = spinUntil([&] { return engine.expired() && folderFree(dataDir / "mail.sqlite"); });
    // A new process has a stop token that has not fired.
    appStopSource() = std::stop_source();
    return closed;
  }
};

/// A conversation delivered to the user's inbox: "Talk", its reply "Re: Talk" and, with `three`,
/// the answer "Re: Re: Talk".
inline void deliverTalk(EngineServers& servers, const std::string& user, bool three) {
  servers.deliver(user, "From: Bo <bo@example.test>\r\nTo: someone@example.test\r\nSubject: Talk\r\n"
                        "Message-ID: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 09:00:00 +0000\r\n\r\nShall we?\r\n");
  servers.deliver(user, "From: Ann <ann@example.test>\r\nTo: bo@example.test\r\nSubject: Re: Talk\r\n"
                        "Message-ID: <talk-2@example.test>\r\nIn-Reply-To: <talk-1@example.test>\r\n"
                        "References: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 10:00:00 +0000\r\n\r\nYes.\r\n");
  if (three)
    servers.deliver(user, "From: Bo <bo@example.test>\r\nTo: ann@example.test\r\nSubject: Re: Re: Talk\r\n"
                          "Message-ID: <talk-3@example.test>\r\nIn-Reply-To: <talk-2@example.test>\r\n"
                          "References: <talk-1@example.test> <talk-2@example.test>\r\n"
                          "Date: Thu, 7 Mar 2024 11:00:00 +0000\r\n\r\nGood.\r\n");
}

/// The user's folders on the server.
inline std::vector<std::string> serverFolders(EngineServers& servers, const std::string& user) {
  std::vector<std::string> paths;
  std::istringstream listed(servers.dovecot().doveadm({"mailbox", "list", "-u", user}));
  for (std::string line; std::getline(listed, line);)
    if (!line.empty()) paths.push_back(line);
  return paths;
}

/// The copies of the message of this subject in each of the user's folders on the server.
inline std::map<std::string, int> onServer(EngineServers& servers, const std::string& user, const std::string& subject) {
  std::map<std::string, int> copies;
  for (const std::string& path : serverFolders(servers, user))
    if (const int found = static_cast<int>(serverCopies(servers.dovecot(), user, path, subject).size()))
      copies[path] = found;
  return copies;
}

} // namespace brisvane::quitkillpeer
