#pragma once

// Small helpers shared by the store's tests: a private temporary folder, and reading the error a
// call throws.

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zarodido::storage_test {

/// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "storage-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

/// The MailError that body throws, or no value when it returns normally. Any other exception
/// propagates and fails the test.
template <class Body>
std::optional<MailError> thrownMailError(Body&& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace zarodido::storage_test
