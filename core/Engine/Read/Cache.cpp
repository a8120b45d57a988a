// Cache usage and trimming: attachment files past an age, then the oldest files while over the
// cap, then the least recently read bodies. Files a draft or a queued send uses, and files
// changed within the last minute, stay. Symbolic links are neither counted, followed nor removed.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Percent.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace zarodido {

struct DefaultReadUnit::CacheFile {
  std::filesystem::path path;
  int64_t size = 0;
  Date modified;
};

namespace {

constexpr double trimInterval = 3600;
constexpr double recentFileSeconds = 60;
constexpr std::string_view fileURLPrefix = "file://";

int64_t readOrZero(const std::function<int64_t()>& read) {
  try {
    return read();
  } catch (...) {
    return 0;
  }
}

// The path of a file URL with symbolic links resolved, or none when it is not a local file URL.
std::optional<std::string> resolvedFilePath(const std::string& url) {
  if (!url.starts_with(fileURLPrefix)) return std::nullopt;
  std::optional<std::string> path = text::percentDecodedUTF8(url.substr(fileURLPrefix.size()));
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(*path, error);
  if (error) resolved = std::filesystem::path(*path).lexically_normal();
  return resolved.string();
}

std::string resolvedPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal().string() : resolved.string();
}

} // namespace

std::vector<DefaultReadUnit::CacheFile> DefaultReadUnit::attachmentCacheFiles() const {
  std::vector<CacheFile> files;
  const std::filesystem::path root = deps().attachmentDirectory.lexically_normal();
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return files;
  for (auto end = std::filesystem::recursive_directory_iterator(); walk != end;
       walk.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = walk->path();
    if (path.filename().string().starts_with(".")) {
      if (walk->is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    struct stat status {};
    // lstat: a symbolic link is not a cache file, whatever it points to.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    files.push_back(CacheFile{path.lexically_normal(), static_cast<int64_t>(status.st_size),
                              Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                                    status.st_mtim.tv_nsec / 1e9)});
  }
  return files;
}

std::optional<std::set<std::string>> DefaultReadUnit::attachmentFilesInUse() {
  std::vector<DraftRecord> drafts;
  std::vector<OutboxItem> items;
  try {
    drafts = store().drafts(std::nullopt);
    items = store().items(std::nullopt);
  } catch (...) {
    return std::nullopt; // which files are in use cannot be told
  }
  std::set<std::string> inUse;
  auto note = [&](const OutgoingMessage& message) {
    for (const OutgoingAttachment& attachment : message.attachments) {
      if (const auto* file = attachment.source.asFile()) {
        if (auto path = resolvedFilePath(file->url)) inUse.insert(*path);
      }
    }
  };
  for (const DraftRecord& draft : drafts) note(draft.message);
  for (const OutboxItem& item : items) {
    if (const auto* send = item.operation.as<OutboxOperation::Send>()) note(send->send.message);
  }
  return inUse;
}

CacheUsage DefaultReadUnit::cacheUsage() noexcept {
  Uninterruptible measuring; // a measurement is bookkeeping: it finishes even when cancelled
  CacheUsage usage;
  usage.bodyBytes = readOrZero([&] { return store().bodyBytes(); });
  usage.evictableBodyBytes = readOrZero([&] { return store().evictableBodyBytes(); });
  for (const CacheFile& file : attachmentCacheFiles()) usage.attachmentBytes += file.size;
  return usage;
}

CacheTrimResult DefaultReadUnit::trimCache(const CachePolicy& policy) noexcept {
  Uninterruptible trimming;
  const CacheUsage before = cacheUsage();
  const Date now = deps().now();
  const std::filesystem::path root = deps().attachmentDirectory.lexically_normal();
  auto sortedFiles = [&] {
    std::vector<CacheFile> files = attachmentCacheFiles();
    std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
      return a.modified < b.modified;
    });
    return files;
  };
  std::vector<CacheFile> files = sortedFiles();
  int64_t total = before.bodyBytes + before.attachmentBytes;
  CacheTrimResult result;
  const std::optional<std::set<std::string>> inUse = attachmentFilesInUse();

  auto removable = [&](const CacheFile& file) {
    return inUse && !inUse->contains(resolvedPath(file.path)) &&
           file.modified.timeIntervalSinceReferenceDate <
               now.timeIntervalSinceReferenceDate - recentFileSeconds;
  };
  auto remove = [&](const CacheFile& file) {
    // unlink never follows a link: a file swapped for a link meanwhile loses only the link.
    if (::unlink(file.path.c_str()) != 0) return;
    const std::filesystem::path relative = file.path.lexically_relative(root);
    try {
      store().clearAttachmentCachedPath(relative.string());
    } catch (...) {
      // The row keeps a path to a missing file; the next download fetches it again.
    }
    ++result.attachmentFilesRemoved;
    result.bytesFreed += file.size;
    total -= file.size;
  };

  if (policy.attachmentMaxAge) {
    for (const CacheFile& file : files) {
      if (now.timeIntervalSinceReferenceDate - file.modified.timeIntervalSinceReferenceDate >
              *policy.attachmentMaxAge &&
          removable(file))
        remove(file);
    }
    files = sortedFiles();
  }
  for (const CacheFile& file : files) {
    if (total <= policy.maxTotalBytes) break;
    if (removable(file)) remove(file);
  }
  if (total > policy.maxTotalBytes) {
    const int64_t bodyBytes = readOrZero([&] { return store().bodyBytes(); });
    const int64_t evictable = readOrZero([&] { return store().evictableBodyBytes(); });
    const int64_t attachmentsLeft = std::max<int64_t>(total - bodyBytes, 0);
    const int64_t pinnedBodies = std::max<int64_t>(bodyBytes - evictable, 0);
    const int64_t budget =
        std::max<int64_t>(policy.maxTotalBytes - attachmentsLeft - pinnedBodies, 0);
    result.bodiesRemoved =
        readOrZero([&] { return store().evictBodies(BodyEvictionPolicy{std::nullopt, budget}); });
    try {
      const int64_t after = store().bodyBytes();
      result.bytesFreed += std::max<int64_t>(bodyBytes - after, 0);
    } catch (...) {
      // The body share of the freed bytes is left out.
    }
  }
  result.usage = cacheUsage();
  return result;
}

void DefaultReadUnit::trimCacheIfDue() {
  const Date now = deps().now();
  const bool due = isolated([&](const Held& held) {
    if (lastCacheTrim_(held) && now.timeIntervalSinceReferenceDate <
                              lastCacheTrim_(held)->timeIntervalSinceReferenceDate + trimInterval)
      return false;
    lastCacheTrim_(held) = now; // recorded first: a second call during the trim returns at once
    return true;
  });
  if (due) trimCache(tuning().cachePolicy);
}

} // namespace zarodido
