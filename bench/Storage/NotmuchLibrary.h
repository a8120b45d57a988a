#pragma once

// notmuch searched in this process through its C library (libnotmuch.so.5, which the notmuch
// package installs), loaded at run time so that the benchmarks need no development package: the
// same first page as the store's search (the newest 50 messages matching, each read for its
// Message-ID, subject and From), without the program's start-up and output.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zarodido::bench {

class NotmuchLibrary {
public:
  /// The library and the database of the maildir at root opened read only with the configuration
  /// file config; none when the library or one of its functions is missing, or the database does
  /// not open (error says why).
  static std::unique_ptr<NotmuchLibrary> open(const std::filesystem::path& root,
                                              const std::filesystem::path& config,
                                              std::string& error);
  ~NotmuchLibrary();
  NotmuchLibrary(const NotmuchLibrary&) = delete;
  NotmuchLibrary& operator=(const NotmuchLibrary&) = delete;

  /// The first `limit` messages of the query, newest first, each read for its Message-ID, subject
  /// and From; how many were read, none when the query fails.
  std::optional<std::size_t> firstPage(const std::string& query, std::size_t limit);

private:
  struct Functions;
  NotmuchLibrary() = default;
  void* handle_ = nullptr;
  void* database_ = nullptr;
  std::unique_ptr<Functions> functions_;
  // What the last page's texts held, so that reading them is not left out.
  std::size_t readBytes_ = 0;
};

} // namespace zarodido::bench
