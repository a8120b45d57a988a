#pragma once

// Makes short texts safe to keep in the activity log: masks agent tokens, bearer tokens, common
// API-key forms, e-mail addresses and long encoded runs, flattens line breaks and tabs, drops
// control characters and caps the length.

#include <cstddef>
#include <string>
#include <string_view>

namespace mcpkit {

struct MCPRedactor {
  /// The text with, in this order: agent tokens ("bmt_" and 8 or more token characters) and
  /// bearer tokens as "[token]"; keys of outside services ("sk", "pk", "ghp", "gho" or "xox" and
  /// a letter, at a word boundary, then "-" or "_" and 12 or more key characters) as "[secret]";
  /// e-mail addresses as "[email]"; runs of 32 or more base64 characters (with up to two "=") as
  /// "[redacted]"; each run of CR, LF and tab as one space; then every remaining C0 control
  /// character and DEL removed. When more than `limit` characters (grapheme clusters) remain, the
  /// first `limit` followed by "..." (so at most limit + 3). Pure, thread-safe; never fails.
  /// Reads only a prefix of the text: one that ends at a byte no mask can run across and that
  /// gives at least limit + 2 characters (about 4 * limit bytes for ordinary text); time is linear
  /// in that prefix (every rule runs on the linear engine), also for a megabyte tool name.
  static std::string scrub(std::string_view text, std::size_t limit);
};

} // namespace mcpkit
