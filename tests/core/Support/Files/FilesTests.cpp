/*
 * Checks the file helpers against a real file system: atomic writes with an exact mode, private
 * folders, capped reads and the names allowed for files. Tests that touch the disk each work in a
 * fresh temporary folder that is removed afterwards. Failure cases sit in tables that compare the
 * failed step and the errno value carried by FileError, so a call that fails for another reason
 * does not pass.
 */
#include "Support/Files/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zarodido::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the string
    // then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may leave the folder without owner rights, and then its entries could not be removed.
    // Errors are ignored so that cleaning up does not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    // lstat describes a symbolic link itself instead of its target. The mask below drops the file
    // type and keeps the permission and special bits.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static void put(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string get(const fs::path& p) { return readFile(p); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Restores the process's file mode creation mask.
struct FilesUmaskScope {
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so it must be put back.
  explicit FilesUmaskScope(mode_t mask) : old(::umask(mask)) {}
  ~FilesUmaskScope() { ::umask(old); }
  mode_t old;
};

TEST_F(FilesTest, AtomicWriteCreatesTheFileWithExactlyItsMode) {
  struct Case {
    mode_t mode;
    mode_t umask;
  };
  // A mode passed at creation is cut down by the mask: 0644 under 077 would give 0600, and 0600
  // under 0277 would give 0400. The expected modes are therefore out of reach for creation alone.
  const Case cases[] = {{0600, 022}, {0644, 077}, {0600, 0277}, {0640, 0}};
  int i = 0;
  for (const auto& c : cases) {
    FilesUmaskScope scope(c.umask);
    const fs::path target = dir_ / ("f" + std::to_string(i++));
    writeFileAtomically(target, "secret", c.mode);
    EXPECT_EQ(modeOf(target), c.mode) << std::oct << c.mode << " umask " << c.umask;
    EXPECT_EQ(get(target), "secret");
  }
  writeFileAtomically(dir_ / "default", "x");
  EXPECT_EQ(modeOf(dir_ / "default"), 0600u);
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "state.json";
  // The old content is longer than the new, so overwriting without truncation would leave a
  // visible tail.
  put(target, "old content that is longer");
  ::chmod(target.c_str(), 0644);
  writeFileAtomically(target, "new");
  EXPECT_EQ(get(target), "new");
  // The mode is the default one; the 0644 of the replaced file is not carried over.
  EXPECT_EQ(modeOf(target), 0600u);
  writeFileAtomically(target, "");
  EXPECT_EQ(get(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, AtomicWriteReplacesASymlinkInsteadOfFollowingIt) {
  const fs::path elsewhere = dir_ / "elsewhere";
  put(elsewhere, "untouched");
  const fs::path link = dir_ / "link";
  fs::create_symlink(elsewhere, link);
  writeFileAtomically(link, "new");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(get(link), "new");
  EXPECT_EQ(get(elsewhere), "untouched");
}

TEST_F(FilesTest, AtomicWriteFailuresNameTheStepAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    fs::path target;
    std::string operation;
    int error;
  };
  fs::create_directory(dir_ / "occupied");
  put(dir_ / "occupied" / "inner", "keep");
  // The missing folder already fails at the first step. The folder in the way is noticed only at
  // the rename, after the data was written, so the temporary file has to be removed on that path.
  const Case cases[] = {
      {"missing folder", dir_ / "missing" / "file", "open", ENOENT},
      {"a folder in the way", dir_ / "occupied", "rename", EISDIR},
  };
  for (const auto& c : cases) {
    try {
      writeFileAtomically(c.target, "data");
      // Reached only when no exception came; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.operation(), c.operation) << c.name;
      EXPECT_EQ(e.code().value(), c.error) << c.name << ": " << e.what();
    }
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});
  EXPECT_EQ(get(dir_ / "occupied" / "inner"), "keep");
}

TEST_F(FilesTest, PrivateDirectoryIsCreatedOrTightened) {
  const fs::path nested = dir_ / "a" / "b" / "c";
  ensurePrivateDirectory(nested);
  EXPECT_EQ(modeOf(nested), 0700u);
  // Parents created on the way get the private mode too, not just the last folder.
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  ensurePrivateDirectory(nested);  // existing and fine

  const fs::path loose = dir_ / "loose";
  fs::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  // A folder with too open a mode is corrected to 0700, not refused.
  ensurePrivateDirectory(loose);
  EXPECT_EQ(modeOf(loose), 0700u);
}

TEST_F(FilesTest, PrivateDirectoryRefusesWhatIsNotAFolderOfOurs) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  put(dir_ / "file", "x");
  struct Case {
    const char* name;
    fs::path path;
    int error;
  };
  // The link points to a proper folder and is still refused: the check looks at the path itself.
  std::vector<Case> cases = {
      {"symbolic link to a folder", dir_ / "link", ELOOP},
      {"regular file", dir_ / "file", ENOTDIR},
  };
  // Giving a folder to another user normally takes root rights, so this case is added only when
  // the tests run as root.
  if (::geteuid() == 0) {
    fs::create_directory(dir_ / "foreign");
    ASSERT_EQ(::chown((dir_ / "foreign").c_str(), 4242, 4242), 0);
    cases.push_back({"owned by another user", dir_ / "foreign", EPERM});
  }
  for (const auto& c : cases) {
    try {
      ensurePrivateDirectory(c.path);
      ADD_FAILURE() << c.name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.operation(), "check") << c.name;
      EXPECT_EQ(e.code().value(), c.error) << c.name << ": " << e.what();
    }
  }
}

TEST_F(FilesTest, ReadsWholeFilesWithinTheCap) {
  const fs::path file = dir_ / "ten";
  put(file, "0123456789");
  // The cap is inclusive: ten bytes pass with a cap of 10, while the table below expects EFBIG for
  // a cap of 9.
  EXPECT_EQ(readFile(file, {.maxBytes = 10}), "0123456789");
  struct Case {
    const char* name;
    fs::path path;
    ReadOptions options;
    std::string operation;
    int error;
  };
  fs::create_symlink(file, dir_ / "link");
  // A folder can be opened for reading and fails only at the read, so its step differs from that
  // of the missing file and the refused link.
  const Case cases[] = {
      {"one byte over the cap", file, {.maxBytes = 9}, "read", EFBIG},
      {"missing", dir_ / "nope", {}, "open", ENOENT},
      {"symbolic link refused", dir_ / "link", {.refuseSymlink = true}, "open", ELOOP},
      {"a folder", dir_, {}, "read", EISDIR},
  };
  for (const auto& c : cases) {
    try {
      readFile(c.path, c.options);
      ADD_FAILURE() << c.name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.operation(), c.operation) << c.name;
      EXPECT_EQ(e.code().value(), c.error) << c.name;
      EXPECT_EQ(e.isNotFound(), c.error == ENOENT) << c.name;
    }
  }
  EXPECT_EQ(readFile(dir_ / "link"), "0123456789");  // links are followed unless refused
}

TEST(FileNames, AcceptOnlySingleSafeComponents) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Three dots are an ordinary name, unlike one or two. The name with a zero byte needs its length
  // of 3 spelled out, or the string would end at "a" and count as safe.
  const Case cases[] = {
      {"report.pdf", true}, {".hidden", true}, {"...", true},   {"a b", true},
      {"", false},          {".", false},      {"..", false},   {"/", false},
      {"a/b", false},       {"../x", false},   {"/etc", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isSafeFileName(c.name), c.safe) << c.name;
  EXPECT_EQ(childPath("/data", "x.json"), fs::path("/data/x.json"));
  // An unsafe name is reported as an invalid argument, not as a FileError.
  EXPECT_THROW(childPath("/data", ".."), std::invalid_argument);
}

}  // namespace
}  // namespace zarodido::files
