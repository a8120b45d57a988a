/*
 * Turns sender-chosen names into usable file names, takes execute permission from saved files, and
 * builds and removes account folders. A name is cleaned, shortened when too long and then checked
 * against the reserved stems, in that order, because each step works on the result of the one
 * before. The set of reserved stems is the only thing kept between calls, and it never changes
 * once built.
 */
#include "Engine/AttachmentSafety.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/UUID.h"
#include "Support/Text/Unicode.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>

namespace zarodido::AttachmentSafety {

namespace {

constexpr std::size_t maxNameBytes = 120;
constexpr std::size_t keptStemCharacters = 80;
constexpr std::size_t longestKeptExtension = 12;

// Direction overrides such as U+202E can make a name display with another ending than it really
// has, and zero-width characters make two different names look alike.
bool isRemoved(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
         c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

std::string clean(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char32_t c : text::decodeScalars(name)) {
    if (isRemoved(c)) continue;
    // Replaced rather than dropped, so the name stays one path component and its pieces stay
    // apart: "a/b" becomes "a_b".
    if (c == '/' || c == '\\' || c == ':') c = '_';
    text::appendScalar(out, c);
  }
  // Trimming runs last, so dots and spaces uncovered by a dropped character go too. "../x" first
  // becomes ".._x" and then "_x"; ".." becomes empty, which callers must handle.
  return std::string(text::trimmedView(
      out, [](char32_t c) { return c == '.' || text::isWhiteSpaceOrLineBreak(c); }));
}

std::string shortened(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string_view stem = name;
  std::string_view extension;
  if (dot != std::string::npos) {
    stem = std::string_view(name).substr(0, dot);
    extension = std::string_view(name).substr(dot + 1);
  }
  // A stem of 200 ASCII letters with ".pdf" becomes 80 letters plus ".pdf", 84 bytes. A longer
  // extension than the limit is dropped whole, not cut.
  std::string result(text::prefixCharacters(stem, keptStemCharacters));
  if (!extension.empty() && text::characterCount(extension) <= longestKeptExtension)
    result += "." + std::string(extension);
  // The cut can leave a space or dot at the new end, so the result is cleaned again.
  result = clean(result);
  return result.empty() ? "attachment" : result;
}

} // namespace

const std::set<std::string>& reservedStems() {
  static const std::set<std::string> stems = [] {
    std::set<std::string> names{"con", "prn", "aux", "nul", "clock$"};
    for (char digit = '1'; digit <= '9'; ++digit) {
      names.insert(std::string("com") + digit);
      names.insert(std::string("lpt") + digit);
    }
    return names;
  }();
  return stems;
}

std::string leafName(std::string_view name, std::string_view fallback) {
  std::string result = clean(name);
  if (result.empty()) result = clean(fallback);
  if (result.empty()) result = "attachment";
  if (result.size() > maxNameBytes) result = shortened(result);
  // The stem ends at the first dot, unlike in shortened, which splits at the last: "con.tar.gz"
  // has the stem "con" and becomes "_con.tar.gz".
  const std::string_view beforeDot = std::string_view(result).substr(0, result.find('.'));
  const std::string stem = text::lowercased(text::trimmingWhiteSpace(beforeDot));
  if (reservedStems().contains(stem)) return "_" + result;
  return result;
}

std::string quarantineValue(std::string_view agent, Date now, std::string_view uuid) {
  double seconds = now.unixSeconds();
  // The negated comparison also catches NaN, which must not reach the integer cast below. A time
  // of 255.9 seconds is truncated to 255 and written as "ff".
  if (!(seconds > 0)) seconds = 0;
  const auto whole = static_cast<unsigned long long>(std::trunc(seconds));
  return fmt::format("0083;{:x};{};{}", whole, agent, uuid);
}

bool markQuarantined(const std::filesystem::path& file, std::string_view agent, Date now) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The type check and the mode change both use
  // this descriptor, so they concern the same file even if the path is replaced meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  bool marked = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // The set-user-ID and set-group-ID bits go as well: 04755 becomes 0644.
    const mode_t mode = status.st_mode & 07777 & ~mode_t{0111} & ~mode_t{S_ISUID | S_ISGID};
    marked = ::fchmod(fd, mode) == 0;
    if (marked) {
      const std::string value = quarantineValue(agent, now, UUID::random().uuidString());
      // Best effort: many file systems keep no user attributes; the mode is what protects.
      (void)::fsetxattr(fd, "user.quarantine", value.data(), value.size(), 0);
    }
  }
  ::close(fd);
  return marked;
}

bool isAccountIDForm(std::string_view raw) {
  if (raw.size() != 36) return false;
  auto parsed = UUID::parse(raw);
  // Parsing alone would not fix the letter case; comparing with the printed form does, so one UUID
  // cannot lead to two folder names.
  return parsed && parsed->uuidString() == raw;
}

std::optional<std::filesystem::path> accountFolder(const std::filesystem::path& root,
                                                   const AccountID& accountID) {
  if (!isAccountIDForm(accountID.rawValue())) return std::nullopt;
  return root / accountID.rawValue();
}

bool removeTree(const std::filesystem::path& path) noexcept {
  // std::filesystem::remove_all removes a symbolic link itself and never descends through one.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // After a failure part of the tree may already be gone.
  return !error;
}

} // namespace zarodido::AttachmentSafety
