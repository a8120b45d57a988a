#pragma once

// An exclusive advisory lock (flock) on a lock file, shared by every process and thread that
// opens the same file: each call opens the file anew, so two threads of one process exclude each
// other as two processes do.

#include "Platform/Secrets/SecretStore.h"

#include <filesystem>
#include <memory>

namespace zarodido {

/// Opens (creating it with mode 0600 when missing, never through a symbolic link) and locks
/// lockFile, blocking until the lock is free; the lock is released when the result is destroyed.
/// The folder must exist. Throws MailError storage ioError when the file cannot be opened or
/// locked.
std::unique_ptr<SecretStoreLock> lockSecretFile(const std::filesystem::path& lockFile);

} // namespace zarodido
