#pragma once

#include "Contracts/Identifiers.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The numbers of one mailbox, as status or select reports them.
struct FolderStatus {
  UIDValidity uidValidity;
  /// The UID the next arriving message will get.
  IMAPUID uidNext;
  /// Present only when the server supports CONDSTORE or QRESYNC.
  std::optional<ModSeq> highestModSeq;
  /// The number of messages.
  int64_t exists = 0;
  /// Messages without the seen flag; status fills it, select leaves it absent.
  std::optional<int64_t> unseen;
  /// The flags and keywords the server keeps for good, as written (backslash and case included,
  /// such as "\Seen" or "\*"); select fills it when reported, status leaves it absent.
  std::optional<std::vector<std::string>> permanentFlags;

  /// Whether a keyword set on a message will stick: true when permanentFlags is absent (nothing
  /// known), holds "\*", or holds keyword ignoring ASCII letter case; false otherwise (an empty
  /// list included).
  bool keepsKeyword(const std::string& keyword) const;

  friend bool operator==(const FolderStatus&, const FolderStatus&) = default;
};

/// An object keyed by the field names, absent optionals left out, identifiers as raw numbers.
/// Nothing stores this form. Decoding throws json::DecodeError on a missing or mistyped required
/// key.
void to_json(json::Value& value, const FolderStatus& status);
void from_json(const json::Value& value, FolderStatus& status);

} // namespace zarodido
