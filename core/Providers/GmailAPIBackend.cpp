// The Gmail backend: requests, labels as folders, and the label membership rule.

#include "Providers/GmailAPIBackend.h"

#include "Providers/APIJSONReading.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zarodido {

namespace {

// The inbox and custom roles fall to the default, so INBOX and IMPORTANT get an empty set.
std::set<std::string> attributesOf(FolderRole role) {
  switch (role) {
  case FolderRole::sent:
    return {"sent"};
  case FolderRole::drafts:
    return {"drafts"};
  case FolderRole::trash:
    return {"trash"};
  case FolderRole::junk:
    return {"junk"};
  case FolderRole::all:
    return {"all"};
  case FolderRole::flagged:
    return {"flagged"};
  default:
    return {};
  }
}

} // namespace

std::optional<std::string> GmailAPIBackend::string(const json::Value* value) {
  if (!value)
    return std::nullopt;
  if (value->is_string())
    return value->get<std::string>();
  // Unsigned numbers are taken first, so a value above the int64_t range keeps its digits instead
  // of passing through the signed branch.
  if (value->is_number_unsigned())
    return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer())
    return std::to_string(value->get<int64_t>());
  if (value->is_number_float()) {
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double. That text may carry an
    // exponent, which decimal accepts as well.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value->get<double>());
    if (error == std::errc())
      return std::string(buffer, end);
  }
  return std::nullopt;
}

namespace {

// Reads the whole text as one finite number or gives nothing: "12.5" gives 12.5, while "12x",
// "inf" and an empty text give none.
std::optional<double> decimal(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars does not accept a leading plus sign, so one is stepped over here.
  if (begin != end && *begin == '+')
    ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error != std::errc() || stop != end || begin == end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

} // namespace

GmailAPIBackend::GmailAPIBackend(std::shared_ptr<APIHTTPClient> client)
    : client_(std::move(client)) {}

const std::map<std::string, GmailAPIBackend::SystemLabel>& GmailAPIBackend::systemLabels() {
  static const std::map<std::string, SystemLabel> labels = {
      {"INBOX", {"INBOX", FolderRole::inbox}},
      {"SENT", {"[Gmail]/Sent Mail", FolderRole::sent}},
      {"DRAFT", {"[Gmail]/Drafts", FolderRole::drafts}},
      {"TRASH", {"[Gmail]/Trash", FolderRole::trash}},
      {"SPAM", {"[Gmail]/Spam", FolderRole::junk}},
      {"STARRED", {"[Gmail]/Starred", FolderRole::flagged}},
      {"IMPORTANT", {"[Gmail]/Important", FolderRole::custom}},
  };
  return labels;
}

// Only the id is percent-encoded. The suffix goes in as given, so it must already be valid in a
// URL path.
std::string GmailAPIBackend::messagePath(const std::string& id, std::string_view suffix) const {
  std::string path = "messages/" + APIHTTPClient::percentEncoded(id);
  if (!suffix.empty()) {
    path += '/';
    path += suffix;
  }
  return path;
}

// The reply is dropped; what counts is that the request did not throw.
void GmailAPIBackend::validate() {
  client_->getJSON(client_->url("profile"));
}

std::vector<APIBackendFolder> GmailAPIBackend::folders() {
  const json::Value reply = client_->getJSON(client_->url("labels"));
  std::vector<APIBackendFolder> result;
  for (const json::Value* label : apijson::objects(reply, "labels")) {
    const auto id = apijson::string(*label, "id");
    const auto name = apijson::string(*label, "name");
    if (!id || !name)
      continue;
    // A label in the table takes its path and role from there, whatever name the reply gives it.
    // Others are kept only with type "user", so the remaining system labels do not show up as
    // folders.
    if (auto system = systemLabels().find(*id); system != systemLabels().end()) {
      result.push_back({system->second.path, *id, system->second.role,
                        attributesOf(system->second.role)});
    } else if (apijson::string(*label, "type") == "user") {
      result.push_back({*name, *id, FolderRole::custom, {}});
    }
  }
  result.push_back({"[Gmail]/All Mail", std::string(allMailID), FolderRole::all, {"all"}});
  if (std::none_of(result.begin(), result.end(),
                   [](const APIBackendFolder& folder) { return folder.providerID == "INBOX"; }))
    result.push_back({"INBOX", "INBOX", FolderRole::inbox, {}});

  sortInboxFirst(result);
  return result;
}

std::optional<GmailAPIBackend::MessageSummary> GmailAPIBackend::message(const json::Value& object) {
  auto id = apijson::string(object, "id");
  if (!id)
    return std::nullopt;
  MessageSummary summary;
  summary.id = std::move(*id);
  for (std::string& label : apijson::strings(object, "labelIds"))
    summary.labels.insert(std::move(label));
  // A missing or unreadable date leaves the field empty and keeps the summary; only a missing id
  // discards the message.
  if (const auto text = string(apijson::member(object, "internalDate")))
    if (const auto milliseconds = decimal(*text))
      summary.date = Date::fromFractionalUnixMilliseconds(*milliseconds);
  summary.size = apijson::integer(object, "sizeEstimate");
  return summary;
}

// Works out the flags once, then visits each folder and adds, updates or removes the message by
// its labels. For example, INBOX and STARRED without UNREAD give seen and flagged, and the message
// belongs to the inbox, the starred folder and All Mail. Once TRASH is added it belongs to Trash
// alone and is removed from those three.
void GmailAPIBackend::apply(const MessageSummary& message, APIAccountState& state) {
  const auto has = [&](const char* label) { return message.labels.contains(label); };
  int64_t bits = 0;
  if (!has("UNREAD"))
    bits |= MessageFlags::System::seen.rawValue;
  if (has("STARRED"))
    bits |= MessageFlags::System::flagged.rawValue;
  if (has("DRAFT"))
    bits |= MessageFlags::System::draft.rawValue;
  const bool trashedOrSpam = has("SPAM") || has("TRASH");

  // The paths are copied first because upsert and remove change the state inside the loop, and
  // that must not disturb a running iteration over its folders.
  std::vector<std::string> paths;
  paths.reserve(state.folders.size());
  for (const auto& [path, folder] : state.folders)
    paths.push_back(path);
  for (const std::string& path : paths) {
    const APIFolderMap& folder = state.folders.at(path);
    const std::string& label = folder.providerID;
    // Without a provider id there is no label to compare, so the folder's entries are left alone.
    if (label.empty())
      continue;
    bool belongs = false;
    if (label == "TRASH" || label == "SPAM")
      belongs = message.labels.contains(label);
    else if (!trashedOrSpam)
      belongs = label == allMailID || message.labels.contains(label);
    const bool known = folder.idToUID.contains(message.id);
    if (belongs) {
      // A folder not yet listed in full takes no new ids from single messages; the full listing
      // brings them in. Ids it already knows are still updated.
      if (!known && !folder.enumerated)
        continue;
      MessageFlags flags(MessageFlags::System(bits), {});
      // Labels say nothing about bits such as answered or about keywords, so the new flags are
      // merged into the stored ones; a plain overwrite would lose those.
      if (const APIMessageEntry* stored = state.entryForID(path, message.id); stored && stored->flags)
        flags = APIAccountState::mergingProviderFlags(*stored->flags, flags);
      state.upsert(path, message.id, flags, message.date, message.size);
    } else if (known) {
      state.remove(path, message.id);
    }
  }
}

void GmailAPIBackend::record(const json::Value& reply, APIAccountMailbox& box) const {
  // A reply without the label list must not reach apply: the empty set would read as seen,
  // unflagged and carrying no label, and would take the message out of its label folders.
  if (!apijson::hasKey(reply, "labelIds"))
    return;
  const auto summary = message(reply);
  if (!summary)
    return;
  // apply expects the mailbox lock to be held, hence the call from inside mutate.
  box.mutate([&](APIAccountState& state) { apply(*summary, state); });
}

} // namespace zarodido
