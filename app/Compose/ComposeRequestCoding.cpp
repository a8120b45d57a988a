/*
 * Converts a compose request to JSON text and back, and names the window it opens. encode leaves
 * unset optional fields out, and decode takes an absent or null one as unset, while a missing
 * required field or a wrong type rejects the whole text. The helpers signal this by throwing
 * Invalid, which decode turns into no result. ComposeRecovery stores this text in its files, so
 * keys and kind words must stay readable across launches.
 */
#include "Compose/ComposeRequestCoding.h"

#include "MIME/ReplyQuote.h"

#include <nlohmann/json.hpp>

namespace brisvane {

std::string_view toString(ComposeKind kind) {
  switch (kind) {
  case ComposeKind::reply:
    return "reply";
  case ComposeKind::replyAll:
    return "replyAll";
  case ComposeKind::forward:
    return "forward";
  case ComposeKind::new_:
    break;
  }
  return "new";
}

// The inverse of toString, and the two must change together. The match is exact: "replyAll" is
// known, "replyall" is not and makes decode refuse the request.
std::optional<ComposeKind> composeKind(std::string_view raw) {
  if (raw == "new") return ComposeKind::new_;
  if (raw == "reply") return ComposeKind::reply;
  if (raw == "replyAll") return ComposeKind::replyAll;
  if (raw == "forward") return ComposeKind::forward;
  return std::nullopt;
}

std::string uuidString(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string ComposeRequestCoding::encode(const ComposeRequest& r) {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = uuidString(r.id);
  j["kind"] = std::string(toString(r.kind));
  if (r.emailID) j["emailID"] = *r.emailID;
  j["prefilledText"] = r.prefilledText;
  j["attachmentPaths"] = r.attachmentPaths;
  j["to"] = r.to;
  if (r.subject) j["subject"] = *r.subject;
  if (r.messageIndex) j["messageIndex"] = *r.messageIndex;
  if (r.fromAccount) j["fromAccount"] = *r.fromAccount;
  j["cc"] = r.cc;
  if (r.editingDraftID) j["editingDraftID"] = *r.editingDraftID;
  if (r.prefilledHTML) j["prefilledHTML"] = *r.prefilledHTML;
  if (r.carriedQuote) j["carriedQuote"] = *r.carriedQuote;
  j["bcc"] = r.bcc;
  if (r.fromAddress) j["fromAddress"] = *r.fromAddress;
  if (r.restoredDraftID) j["restoredDraftID"] = *r.restoredDraftID;
  if (r.engineDraftID) j["engineDraftID"] = *r.engineDraftID;
  if (r.recovered) j["recovered"] = *r.recovered;
  // Invalid UTF-8 in a field is written as the replacement character; the default handler would
  // throw and the message would not be saved.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

struct Invalid {};

std::string requiredString(const nlohmann::json& j, const char* key) {
  auto found = j.find(key);
  if (found == j.end() || !found->is_string()) throw Invalid{};
  return found->get<std::string>();
}

// An empty array is fine, but a single item that is not a string rejects the list and with it the
// request.
std::vector<std::string> requiredStrings(const nlohmann::json& j, const char* key) {
  auto found = j.find(key);
  if (found == j.end() || !found->is_array()) throw Invalid{};
  std::vector<std::string> out;
  for (const auto& item : *found) {
    if (!item.is_string()) throw Invalid{};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The pointer leads into `j`, so it is valid only while that object lives unchanged.
const nlohmann::json* optionalValue(const nlohmann::json& j, const char* key) {
  auto found = j.find(key);
  if (found == j.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
  const auto* value = optionalValue(j, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Invalid{};
  return value->get<std::string>();
}

std::optional<int64_t> optionalInteger(const nlohmann::json& j, const char* key) {
  const auto* value = optionalValue(j, key);
  if (!value) return std::nullopt;
  // A number written as 3 passes, while 3.0 is a floating-point value to the parser and is
  // refused.
  if (!value->is_number_integer()) throw Invalid{};
  return value->get<int64_t>();
}

} // namespace

std::optional<ComposeRequest> ComposeRequestCoding::decode(std::string_view text) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object()) return std::nullopt;
    ComposeRequest r;
    const QUuid id = QUuid::fromString(QString::fromStdString(requiredString(j, "id")));
    // QUuid::fromString gives the null id for malformed text, so this one test refuses both that
    // and an explicit null id.
    if (id.isNull()) return std::nullopt;
    r.id = id;
    auto kind = composeKind(requiredString(j, "kind"));
    if (!kind) return std::nullopt;
    r.kind = *kind;
    r.emailID = optionalString(j, "emailID");
    r.prefilledText = requiredString(j, "prefilledText");
    r.attachmentPaths = requiredStrings(j, "attachmentPaths");
    r.to = requiredStrings(j, "to");
    r.subject = optionalString(j, "subject");
    r.messageIndex = optionalInteger(j, "messageIndex");
    r.fromAccount = optionalString(j, "fromAccount");
    // Required like `to`: encode writes the address lists even when they are empty. A field added
    // later should be read as optional, or files saved before it would no longer decode.
    r.cc = requiredStrings(j, "cc");
    r.editingDraftID = optionalInteger(j, "editingDraftID");
    r.prefilledHTML = optionalString(j, "prefilledHTML");
    r.carriedQuote = optionalString(j, "carriedQuote");
    r.bcc = requiredStrings(j, "bcc");
    r.fromAddress = optionalString(j, "fromAddress");
    r.restoredDraftID = optionalString(j, "restoredDraftID");
    r.engineDraftID = optionalString(j, "engineDraftID");
    if (const auto* recovered = optionalValue(j, "recovered")) {
      if (!recovered->is_boolean()) return std::nullopt;
      r.recovered = recovered->get<bool>();
    }
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

// A listed conversation's subject replaces the request's own, even when it is empty; the request's
// is used when no email has that id. Replies and forwards then get their subject from ReplyQuote,
// whether or not a draft is being edited.
std::string ComposeRequestCoding::title(const ComposeRequest& request, const std::vector<zarodido::Email>& emails) {
  std::string subject = request.subject.value_or("");
  if (request.emailID) {
    for (const auto& email : emails) {
      if (std::to_string(email.id) == *request.emailID) {
        subject = email.subject;
        break;
      }
    }
  }
  switch (request.kind) {
  case ComposeKind::reply:
  case ComposeKind::replyAll:
    return zarodido::ReplyQuote::replySubject(subject);
  case ComposeKind::forward:
    return zarodido::ReplyQuote::forwardSubject(subject);
  case ComposeKind::new_:
    break;
  }
  // A new message is titled "New Mail" even if it carries a subject. Only an edited draft shows
  // its subject: "Lunch" gives "Lunch", and an empty one gives "Draft".
  if (!request.editingDraftID) return "New Mail";
  return subject.empty() ? "Draft" : subject;
}

} // namespace brisvane
