// The Graph backend: requests, validation and the folder tree.

#include "Providers/GraphAPIBackend.h"

#include "Providers/APIPageGuard.h"
#include "Providers/APIJSONReading.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

// The top level is depth 0, so 16 levels are listed. The limit also bounds the recursion in
// collect.
constexpr int maxFolderDepth = 15;

struct GraphWellKnown {
  std::string name;
  std::string id;
};

// The slash separates levels in a path, so one inside a name would look like an extra level. "A/B"
// becomes "A∕B" with U+2215. Going byte by byte is fine for UTF-8, where the slash byte never
// occurs inside a longer character.
std::string withoutSlashes(const std::string& name) {
  std::string result;
  for (const char c : name) {
    if (c == '/')
      result += "\u2215";
    else
      result += c;
  }
  return result;
}

} // namespace

GraphAPIBackend::GraphAPIBackend(std::shared_ptr<APIHTTPClient> client) : client_(std::move(client)) {}

const std::vector<GraphAPIBackend::WellKnown>& GraphAPIBackend::wellKnown() {
  static const std::vector<WellKnown> table = {
      {"inbox", FolderRole::inbox},          {"sentitems", FolderRole::sent},
      {"drafts", FolderRole::drafts},        {"deleteditems", FolderRole::trash},
      {"junkemail", FolderRole::junk},       {"archive", FolderRole::archive},
  };
  return table;
}

// The slash before the suffix is always added: id "abc" with "childFolders" gives
// "mailFolders/abc/childFolders".
std::string GraphAPIBackend::folderPath(const std::string& id, std::string_view suffix) const {
  return "mailFolders/" + APIHTTPClient::percentEncoded(id) + "/" + std::string(suffix);
}

std::string GraphAPIBackend::messagePath(const std::string& id) const {
  return "messages/" + APIHTTPClient::percentEncoded(id);
}

// Both preferences travel in one Prefer value, so a request for a page size keeps asking for
// immutable ids as well.
APIHTTPClient::Headers GraphAPIBackend::pageHeaders() const {
  return {{"Prefer", "IdType=\"ImmutableId\", odata.maxpagesize=" +
                         std::to_string(client_->policy().pageSize)}};
}

// Separates flags that are not mentioned from flags that are off: an object with isRead false
// gives a value with no bits, one without the three keys gives none.
std::optional<MessageFlags> GraphAPIBackend::flags(const json::Value& message) {
  if (!apijson::hasKey(message, "isRead") && !apijson::hasKey(message, "flag") &&
      !apijson::hasKey(message, "isDraft"))
    return std::nullopt;
  int64_t bits = 0;
  // Comparing the optional with true makes a missing value count as false.
  if (apijson::boolean(message, "isRead") == true)
    bits |= MessageFlags::System::seen.rawValue;
  if (const json::Value* flag = apijson::member(message, "flag");
      flag && apijson::string(*flag, "flagStatus") == "flagged")
    bits |= MessageFlags::System::flagged.rawValue;
  if (apijson::boolean(message, "isDraft") == true)
    bits |= MessageFlags::System::draft.rawValue;
  return MessageFlags(MessageFlags::System(bits), {});
}

void GraphAPIBackend::validate() {
  // The reply is not looked at; the check passes when getJSON does not throw.
  client_->getJSON(client_->url("mailFolders/inbox", {{"$select", "id"}}));
}

// First asks for the id behind each well-known name, then walks the tree and matches roles by id,
// since a listed folder's display name need not be its well-known name.
std::vector<APIBackendFolder> GraphAPIBackend::folders() {
  const auto& table = wellKnown();
  std::vector<std::size_t> indices(table.size());
  for (std::size_t i = 0; i < table.size(); ++i)
    indices[i] = i;
  const auto resolved =
      client_->concurrentMap(indices, [&](std::size_t index) -> std::optional<GraphWellKnown> {
        int status = 0;
        json::Value reply;
        try {
          reply = client_->getJSON(client_->url("mailFolders/" + table[index].name,
                                                {{"$select", "id"}}),
                                   {404}, {}, &status);
        } catch (const MailError& error) {
          const auto* violation = error.as<MailError::ProtocolViolation>();
          // An account may lack some of these folders, so a refusal only costs the role and the
          // folder, if listed, appears as custom. An oversized reply and errors of other kinds
          // still end the call.
          if (violation && violation->kind != ProtocolIssueKind::responseTooLarge)
            return std::nullopt;
          throw;
        }
        auto id = apijson::string(reply, "id");
        if (status == 404 || !id)
          return std::nullopt;
        return GraphWellKnown{table[index].name, std::move(*id)};
      });
  std::map<std::string, FolderRole> roles;
  for (const GraphWellKnown& known : resolved)
    for (const WellKnown& row : table)
      if (row.name == known.name)
        roles.try_emplace(known.id, row.role);

  std::vector<APIBackendFolder> result;
  collect(std::nullopt, client_->url("mailFolders", {{"$top", "250"}}), roles, result, 0);

  sortInboxFirst(result);
  return result;
}

// Adds each folder before descending into it, so children follow their parent directly even when
// the parent's own list has more pages. Each call has its own page guard and url.
void GraphAPIBackend::collect(const std::optional<std::string>& parentPath, std::string url,
                              const std::map<std::string, FolderRole>& roles,
                              std::vector<APIBackendFolder>& into, int depth) {
  if (depth > maxFolderDepth)
    return;
  APIPageGuard pages;
  for (;;) {
    const json::Value page = client_->getJSON(url);
    for (const json::Value* object : apijson::objects(page, "value")) {
      const auto id = apijson::string(*object, "id");
      if (!id)
        continue;
      const auto role = roles.find(*id);
      const FolderRole folderRole = role == roles.end() ? FolderRole::custom : role->second;
      // Without a display name the id stands in, so the path is never left without a last part.
      const std::string name = withoutSlashes(apijson::string(*object, "displayName").value_or(*id));
      std::string path;
      // The fixed name applies only at the top level; a child called Work then gets "INBOX/Work".
      if (folderRole == FolderRole::inbox && !parentPath)
        path = "INBOX";
      else if (parentPath)
        path = *parentPath + "/" + name;
      else
        path = name;
      into.push_back({path, *id, folderRole, {}});
      // A missing or zero count saves the request for children.
      if (const auto children = apijson::integer(*object, "childFolderCount"); children && *children > 0)
        collect(path, client_->url(folderPath(*id, "childFolders"), {{"$top", "250"}}), roles, into,
                depth + 1);
    }
    const auto next = apijson::string(page, "@odata.nextLink");
    if (!next)
      return;
    pages.follow(*next);
    // The next link is a complete URL from the reply, so it goes through trustedLink and is not
    // built with url.
    url = client_->trustedLink(*next);
  }
}

} // namespace zarodido
