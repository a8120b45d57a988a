// Folder management against a real Dovecot: create, rename and delete (a whole subtree), the
// name checks with their exact sentences, standard folders refused, offline refused before the
// server is asked.

#include "support/EngineErrors.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace zarodido::engine_folders_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::thrownBy;

// Builds the complete error, kind and sentence together, so the comparisons below fail on a
// changed wording and not only on a different kind of error.
MailError refusal(std::string sentence) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(sentence));
}

// The servers start once and serve both tests, so each test keeps to its own user: the Work folder
// that u2 is left with can't turn up in u1's lists.
class EngineFoldersPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() { delete servers_; }

  // The server's own folder list, as doveadm sees it.
  static std::set<std::string> serverFolders(const std::string& user) {
    std::istringstream lines(servers_->dovecot().doveadm({"mailbox", "list", "-u", user}));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) names.insert(line);
    }
    return names;
  }

  // The engine's view, to set beside serverFolders. The path must match exactly, letter case
  // included; nullopt means the engine doesn't list the folder.
  static std::optional<FolderSummary> shown(DefaultMailEngine& engine, const AccountID& id,
                                            const std::string& path) {
    for (const FolderSummary& folder : engine.folders(id)) {
      if (folder.path == path) return folder;
    }
    return std::nullopt;
  }

  static EngineServers* servers_;
};

EngineServers* EngineFoldersPeerTest::servers_ = nullptr;

TEST_F(EngineFoldersPeerTest, CreateRenameAndDeleteASubtree) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers_->request("u1")).config.id;

  // Outer whitespace is trimmed before the name is checked, so the line break at the end passes
  // here, while one inside a name ("a\nb" in the next test) is refused.
  const FolderSummary work = harness.engine->createFolder(id, "  Work \n", std::nullopt);
  EXPECT_EQ(work.path, "Work");
  EXPECT_EQ(work.name, "Work");
  EXPECT_EQ(work.role, FolderRole::custom);
  const FolderSummary plans = harness.engine->createFolder(id, "Plans", work.id);
  EXPECT_EQ(plans.path, "Work/Plans");
  EXPECT_EQ(plans.name, "Plans");
  const FolderSummary deep = harness.engine->createFolder(id, "2025", plans.id);
  EXPECT_EQ(deep.path, "Work/Plans/2025");

  // A change of letter case alone is a rename; the children move with the folder.
  const FolderSummary renamed = harness.engine->renameFolder(work.id, "work");
  EXPECT_EQ(renamed.path, "work");
  EXPECT_TRUE(serverFolders("u1").contains("work/Plans/2025"));
  EXPECT_TRUE(shown(*harness.engine, id, "work/Plans"));
  // The same name again sends nothing and answers the folder.
  const std::size_t renames = harness.trace->count("RENAME ");
  // The count was taken after the first rename, so an equal count here means this call sent no
  // RENAME of its own.
  EXPECT_EQ(harness.engine->renameFolder(renamed.id, "work").path, "work");
  EXPECT_EQ(harness.trace->count("RENAME "), renames);

  // Only the top folder is named; its two descendants have to go with it, both on the server and
  // in the engine's list.
  harness.engine->deleteFolder(renamed.id);
  const std::set<std::string> left = serverFolders("u1");
  EXPECT_FALSE(left.contains("work"));
  EXPECT_FALSE(left.contains("work/Plans"));
  EXPECT_FALSE(left.contains("work/Plans/2025"));
  EXPECT_FALSE(shown(*harness.engine, id, "work/Plans"));
  // An empty folder list would also satisfy the check before this one; INBOX still being there
  // rules that out.
  EXPECT_TRUE(shown(*harness.engine, id, "INBOX"));
}

TEST_F(EngineFoldersPeerTest, NameChecksStandardFoldersAndOffline) {
  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers_->request("u2")).config.id;
  harness.engine->createFolder(id, "Work", std::nullopt);
  const FolderSummary inbox = *shown(*harness.engine, id, "INBOX");
  const FolderSummary sent = *shown(*harness.engine, id, "Sent");

  // Trimming leaves nothing of this name, so it counts as empty and the line break in it is not
  // what gets reported.
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, " \n ", std::nullopt); }),
            refusal("Enter a folder name."));
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, "a/b", std::nullopt); }),
            refusal("Folder names can't contain \u201C/\u201D on this account."));
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, "a\nb", std::nullopt); }),
            refusal("Folder names can't contain line breaks."));
  // The reserved name is matched in any letter case and also below a parent folder; the sentence
  // spells it INBOX, not as typed.
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, "Inbox", inbox.id); }),
            refusal("\u201CINBOX\u201D is reserved."));
  // Clashes with the existing "Work", as siblings are compared without regard to case, and the
  // sentence quotes the name as typed. Renaming Work to work passes in the first test, so a folder
  // doesn't clash with itself.
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, "work", std::nullopt); }),
            refusal("A folder named \u201Cwork\u201D already exists here."));
  for (const FolderSummary& standard : {inbox, sent}) {
    EXPECT_EQ(thrownBy([&] { harness.engine->renameFolder(standard.id, "Other"); }),
              refusal("Standard folders can't be renamed or deleted."));
    EXPECT_EQ(thrownBy([&] { harness.engine->deleteFolder(standard.id); }),
              refusal("Standard folders can't be renamed or deleted."));
  }
  // An unknown id is reported as a storage error, not as a refused name.
  EXPECT_EQ(thrownBy([&] { harness.engine->renameFolder(FolderID(987654), "x"); }),
            MailError::storage(StorageFailureKind::notFound, "folder not found"));

  // Creating Work has already sent a CREATE, so the test compares counts instead of expecting
  // zero.
  const std::size_t creates = harness.trace->count("CREATE ");
  harness.reachability->set(false);
  EXPECT_EQ(thrownBy([&] { harness.engine->createFolder(id, "Later", std::nullopt); }),
            MailError::offline());
  EXPECT_EQ(harness.trace->count("CREATE "), creates);
  EXPECT_FALSE(serverFolders("u2").contains("Later"));
}

} // namespace zarodido::engine_folders_peer
