/*
 * Decides whether a mailbox keeps a keyword and converts its status numbers to and from JSON.
 */
#include "Contracts/FolderStatus.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

namespace {

// Folds only A to Z, independent of locale; other bytes must match exactly. Passing both end
// iterators makes texts of different length unequal.
bool folderStatusEqualsIgnoringASCIICase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

} // namespace

bool FolderStatus::keepsKeyword(const std::string& keyword) const {
  if (!permanentFlags)
    return true;
  // An empty list gives false here, unlike an absent one. With the list "\Seen", "$Forwarded", the
  // keyword "$forwarded" matches the second entry; "\*" accepts any keyword.
  return std::any_of(permanentFlags->begin(), permanentFlags->end(), [&](const std::string& flag) {
    return flag == "\\*" || folderStatusEqualsIgnoringASCIICase(flag, keyword);
  });
}

void to_json(json::Value& value, const FolderStatus& status) {
  value = json::Value::object();
  value["uidValidity"] = status.uidValidity;
  value["uidNext"] = status.uidNext;
  json::putOptional(value, "highestModSeq", status.highestModSeq);
  value["exists"] = status.exists;
  json::putOptional(value, "unseen", status.unseen);
  json::putOptional(value, "permanentFlags", status.permanentFlags);
}

// Decodes into a local and assigns it last, so a throw leaves status as it was.
void from_json(const json::Value& value, FolderStatus& status) {
  FolderStatus result;
  result.uidValidity = json::decodeField<UIDValidity>(value, "uidValidity");
  result.uidNext = json::decodeField<IMAPUID>(value, "uidNext");
  result.highestModSeq = json::decodeOptionalField<ModSeq>(value, "highestModSeq");
  result.exists = json::decodeField<int64_t>(value, "exists");
  result.unseen = json::decodeOptionalField<int64_t>(value, "unseen");
  // An absent list stays absent rather than becoming empty, since keepsKeyword answers differently
  // for the two.
  if (const json::Value* flags = json::optionalField(value, "permanentFlags")) {
    result.permanentFlags = json::decodeArray<std::string>(*flags);
  }
  status = std::move(result);
}

} // namespace zarodido
