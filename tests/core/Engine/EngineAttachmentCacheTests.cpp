// The attachment cache on disk: relative paths from the store, files and folders reached only
// without symbolic links, owner-only modes, and downloads that never write outside the cache or
// under an account id of a foreign form.

#include "Engine/AttachmentCacheFiles.h"
#include "support/EngineErrors.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zarodido::engine_attachment_cache_test {

using testsupport::SyncFixture;
using testsupport::thrownBy;

// Drives the attachment cache at two levels: the static file helpers are called directly with
// component lists, and whole downloads then run through an engine over the scripted server. For a
// download, the message is appended first and synced next, because downloadAttachment takes the id
// that the store gave the message. Refusals are caught with thrownBy and compared with the
// expected MailError, followed where it matters by a look at the disk. modeOf uses lstat, so a
// link would show its own mode and not its target's.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
  // with st_mode 0100600 compares as 0600.
  return status.st_mode & 07777;
}

TEST(EngineAttachmentCache, RelativePathsFromTheStore) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> components;
  };
  // One empty, "." or ".." component refuses the whole path; nothing is normalised. "/etc/passwd"
  // has an empty component at the start, "acc//file" in the middle and "acc/file/" at the end.
  const std::vector<Case> cases = {
      {"acc/42/2-1-report.pdf", std::vector<std::string>{"acc", "42", "2-1-report.pdf"}},
      {"file", std::vector<std::string>{"file"}},
      {"acc/../../etc/passwd", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"acc//file", std::nullopt},
      {"acc/./file", std::nullopt},
      {"acc/file/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttachmentCacheFiles::components(c.text), c.components) << c.text;
}

TEST(EngineAttachmentCache, NoLinkIsFollowedAndModesAreOwnerOnly) {
  SyncFixture fixture;
  const std::filesystem::path root = fixture.attachments;
  const std::filesystem::path outside = fixture.EngineFixture::folder / "outside";
  std::filesystem::create_directories(outside);
  // Made in advance and opened to 0755, so that the write meets a folder it did not create and has
  // to tighten it to 0700.
  std::filesystem::create_directories(root / "acc");
  ::chmod((root / "acc").c_str(), 0755);

  const std::vector<uint8_t> bytes{1, 2, 3};
  const std::filesystem::path file = AttachmentCacheFiles::writeAtomically(
      root, {"acc", "7", "2-a.bin"}, bytes, "Brisvane", Date::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(file, root / "acc" / "7" / "2-a.bin");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(root / "acc" / "7"), 0700u);
  EXPECT_EQ(modeOf(root / "acc"), 0700u) << "a folder that existed with another mode";
  EXPECT_EQ(modeOf(root), 0700u);
  // Found through real folders, so the refusals further down are due to the links and not to a
  // wrong root or name.
  EXPECT_TRUE(AttachmentCacheFiles::touchIfPresent(root, {"acc", "7", "2-a.bin"}, Date::now()));

  // A folder of the cache swapped for a link to elsewhere: never written through, never served.
  std::filesystem::create_symlink(outside, root / "linked");
  EXPECT_EQ(thrownBy([&] {
              AttachmentCacheFiles::writeAtomically(root, {"linked", "x.bin"}, bytes, "Brisvane",
                                                    Date::now());
            }),
            MailError::storage(StorageFailureKind::ioError, "cannot write attachment"));
  // The error alone would not show this: a write could fail after leaving a file behind the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // With the target in place, a false answer below cannot come from a missing file.
  std::ofstream(outside / "x.bin") << "secret";
  EXPECT_FALSE(AttachmentCacheFiles::touchIfPresent(root, {"linked", "x.bin"}, Date::now()));
  // A file swapped for a link is not served either.
  std::filesystem::create_symlink(outside / "x.bin", root / "acc" / "7" / "3-b.bin");
  EXPECT_FALSE(AttachmentCacheFiles::touchIfPresent(root, {"acc", "7", "3-b.bin"}, Date::now()));
  // The components arrive as a ready list, so this refusal of ".." is writeAtomically's own and
  // does not rest on components() having run before.
  EXPECT_EQ(thrownBy([&] {
              AttachmentCacheFiles::writeAtomically(root, {"acc", "..", "x.bin"}, bytes, "Brisvane",
                                                    Date::now());
            }),
            MailError::storage(StorageFailureKind::ioError, "path escapes cache"));
}

// Both headers carry the climbing name, so it does not matter which of them the file name is taken
// from.
const std::string attachmentMessage =
    "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Data\r\n"
    "Message-ID: <data@x>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=\"../../evil.sh\"\r\n"
    "Content-Disposition: attachment; filename=\"../../evil.sh\"\r\nContent-Transfer-Encoding: "
    "base64\r\n\r\n"
    "aGVsbG8=\r\n--b--\r\n";

TEST(EngineAttachmentCache, DownloadsStayInsideTheCache) {
  SyncFixture fixture;
  fixture.imap->append("INBOX", attachmentMessage, fixture.clock->now(), MessageFlags(),
                       {{"2", "aGVsbG8="}});
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  const MessageID message =
      fixture.store->localEntries(fixture.folder(id, "INBOX").id, std::nullopt).at(0).id;

  // A sender's file name cannot climb out of the message's folder.
  const std::filesystem::path file = fixture.engine->downloadAttachment(message, PartID("2"));
  // The folder is account id, then message id. The file name joins the part id and the last
  // component of the sender's name: "2" and "../../evil.sh" give "2-evil.sh".
  EXPECT_EQ(file.parent_path(), fixture.attachments / id.rawValue() / message.description());
  EXPECT_EQ(file.filename(), "2-evil.sh");
  EXPECT_EQ(modeOf(file) & 0111, 0u);

  // A stored path that would lead outside is not used; offline, nothing else can serve it.
  fixture.store->setAttachmentCachedPath(std::string("../outside.bin"), PartID("2"), message);
  // Set after the first download, which needed the server. Online, a fresh fetch could hide that
  // the stored path had been turned down.
  fixture.reachability->set(false);
  EXPECT_EQ(thrownBy([&] { fixture.engine->downloadAttachment(message, PartID("2")); }),
            MailError::offline());
  // A valid cached path is served offline.
  fixture.store->setAttachmentCachedPath(id.rawValue() + "/" + message.description() + "/" +
                                             file.filename().string(),
                                         PartID("2"), message);
  EXPECT_EQ(fixture.engine->downloadAttachment(message, PartID("2")), file);
}

TEST(EngineAttachmentCache, AnAccountIDOfAForeignFormNeverBecomesAFolder) {
  SyncFixture fixture;
  fixture.imap->append("INBOX", attachmentMessage, fixture.clock->now(), MessageFlags(),
                       {{"2", "aGVsbG8="}});
  AddAccountRequest fields = fixture.request("eve");
  // The account is stored by hand, with its folders, before the engine starts, because the id has
  // to be "../eve".
  const AccountConfig config =
      AccountsUnit::accountConfig(fields, AccountID("../eve"), fixture.clock->now());
  fixture.store->saveAccount(config);
  fixture.store->reconcileFolders(config.id, SyncUnit::upserts(fixture.imap->folders()));
  fixture.engine->start();
  fixture.engine->core().sync().syncAndWait(config.id, SyncScope::allFolders());
  const MessageID message =
      fixture.store->localEntries(fixture.folder(config.id, "INBOX").id, std::nullopt).at(0).id;
  // The sync accepts the id; the refusal comes when it would become the first component of a cache
  // path.
  EXPECT_EQ(thrownBy([&] { fixture.engine->downloadAttachment(message, PartID("2")); }),
            MailError::storage(StorageFailureKind::ioError, "path escapes cache"));
  EXPECT_FALSE(std::filesystem::exists(fixture.EngineFixture::folder / "eve"));
}

} // namespace zarodido::engine_attachment_cache_test
