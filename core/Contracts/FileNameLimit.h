#pragma once

// The byte limit of file names, applied where a file is written under a name taken from mail.
// Parsed messages keep the names their senders gave (a name of 200 three-byte characters is shown
// whole); only a writer, which names a file on disk, needs the cut. The engine's attachment cache
// and the save command pass every leaf name through fittingFileName before creating the file.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarodido {

/// The longest file name Linux file systems accept (NAME_MAX), in bytes.
inline constexpr std::size_t maxFileNameBytes = 255;

/// name cut to at most maxFileNameBytes UTF-8 bytes without splitting a user-perceived character
/// (a single character longer than the limit is cut between scalars instead, so a non-empty name
/// never comes back empty). A name that fits comes back unchanged. Makes no other change: the
/// caller passes a name already made safe (no separators, no "." or ".."). Never fails; reads at
/// most a bounded prefix of the name.
std::string fittingFileName(std::string_view name);

} // namespace zarodido
