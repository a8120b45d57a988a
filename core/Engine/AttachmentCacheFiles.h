#pragma once

// The files of the attachment cache, reached without following symbolic links: every folder
// below the cache root is opened with O_NOFOLLOW relative to its parent, so a link planted in the
// cache (or a cached path holding "..") can never make the engine read, touch or write a file
// outside it. Only the root itself is taken as given (the app's own data folder).
//
// A relative path is a list of components; each must be non-empty, without "/" or NUL, and
// neither "." nor "..".

#include "Support/Time/Date.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::AttachmentCacheFiles {

/// The components of a relative path written with "/" (as the store keeps cached paths), or none
/// when a component is unusable (empty, ".", "..") or the path is absolute.
std::optional<std::vector<std::string>> components(const std::string& relative);

/// Whether every component is usable (see the file comment).
bool usable(const std::vector<std::string>& components);

/// When root/components is a regular file reached without links, sets its modification time to
/// now and returns true (a failure to set the time is ignored); false otherwise. Never throws.
bool touchIfPresent(const std::filesystem::path& root, const std::vector<std::string>& components,
                    Date now) noexcept;

/// Writes bytes to root/components atomically (a temporary file in the same folder, renamed over
/// the target): missing folders are created, every folder from the file's up to the root gets mode
/// 0700 (also when it existed with another mode), the file is created with mode 0600 and never
/// keeps an execute bit; the agent's quarantine mark is recorded (best effort). Returns the file's
/// path. Throws MailError storage/ioError "path escapes cache" for unusable components (nothing
/// written) and "cannot write attachment" when a folder or the file cannot be made (a folder on
/// the way that is a symbolic link counts as such).
std::filesystem::path writeAtomically(const std::filesystem::path& root,
                                      const std::vector<std::string>& components,
                                      const std::vector<uint8_t>& bytes, std::string_view agent,
                                      Date now);

} // namespace zarodido::AttachmentCacheFiles
