/*
 * Reads and writes the JSON form of outbox operations and the records inside them, and hashes
 * message references. Writing visits the variant to fill a payload object, then wraps it under the
 * name of its kind. Reading runs the other way: outboxOperationCase finds the single case key and
 * its payload, and a switch rebuilds the operation through the class's factories. The nested
 * records have their own converter pairs, which the operation's converters reach through the JSON
 * layer. One table of kind names serves both directions.
 */
#include "Contracts/OutboxOperation.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <functional>
#include <string>

namespace zarodido {

namespace {
// These texts are the member names of stored operations, so changing one makes rows already
// written under the old name unreadable. Only "delete" differs from its enumerator, because delete
// is a C++ keyword.
constexpr std::array<std::pair<OutboxOperation::Kind, std::string_view>, 5> outboxKindNames{{
    {OutboxOperation::Kind::setFlags, "setFlags"},
    {OutboxOperation::Kind::move, "move"},
    {OutboxOperation::Kind::delete_, "delete"},
    {OutboxOperation::Kind::send, "send"},
    {OutboxOperation::Kind::saveDraft, "saveDraft"},
}};

/// The one case key of a stored operation, with its payload object. Members with other names
/// are ignored, so that a later version may add members beside the case.
std::pair<OutboxOperation::Kind, const json::Value*> outboxOperationCase(const json::Value& value) {
  if (!value.is_object())
    throw json::DecodeError("OutboxOperation: expected an object");
  // The pointer leads into value itself, so the caller has to keep value alive for as long as it
  // uses the payload.
  std::optional<std::pair<OutboxOperation::Kind, const json::Value*>> found;
  int count = 0;
  // The scan goes on after a hit so that a second case key is noticed: {"move": {}, "send": {}}
  // ends with a count of 2 and is refused, whereas stopping early would silently run the move.
  for (const auto& [kind, name] : outboxKindNames) {
    const auto it = value.find(std::string(name));
    if (it == value.end())
      continue;
    ++count;
    found = {kind, &*it};
  }
  // A count of 0 fails here too, so from this point found holds a value and can be dereferenced.
  if (count != 1)
    throw json::DecodeError("Invalid number of keys found, expected one.");
  // Checked here once for all kinds, so the switch in from_json can look up named fields in the
  // payload without testing its type.
  if (!found->second->is_object()) {
    throw json::DecodeError("\"" + std::string(toString(found->first)) +
                            "\": typeMismatch: expected an object");
  }
  return *found;
}
} // namespace

std::string_view toString(OutboxOperation::Kind kind) {
  for (const auto& [candidate, name] : outboxKindNames) {
    if (candidate == kind)
      return name;
  }
  return "";
}

template <>
std::optional<OutboxOperation::Kind> fromString<OutboxOperation::Kind>(std::string_view text) {
  for (const auto& [kind, name] : outboxKindNames) {
    if (name == text)
      return kind;
  }
  return std::nullopt;
}

void to_json(json::Value& value, const OutboxOperation::Kind& kind) {
  value = std::string(toString(kind));
}

void from_json(const json::Value& value, OutboxOperation::Kind& kind) {
  kind = json::decodeRawValue<OutboxOperation::Kind>(value, "Kind",
                                                     &fromString<OutboxOperation::Kind>);
}

void to_json(json::Value& value, const OutboxClearedUID& cleared) {
  value = json::Value::object();
  value["folderID"] = cleared.folderID;
  value["uid"] = cleared.uid;
  json::putOptional(value, "uidValidity", cleared.uidValidity);
}

void from_json(const json::Value& value, OutboxClearedUID& cleared) {
  // The fields are assigned one after another into the caller's record. If a later one throws, the
  // earlier ones are already overwritten, so a record whose decoding failed must be dropped.
  cleared.folderID = json::decodeField<FolderID>(value, "folderID");
  cleared.uid = json::decodeField<IMAPUID>(value, "uid");
  cleared.uidValidity = json::decodeOptionalField<UIDValidity>(value, "uidValidity");
}

void to_json(json::Value& value, const OutboxMessageRef& ref) {
  value = json::Value::object();
  value["messageID"] = ref.messageID;
  value["folderID"] = ref.folderID;
  json::putOptional(value, "uid", ref.uid);
  json::putOptional(value, "internetMessageID", ref.internetMessageID);
  json::putOptional(value, "clearedUID", ref.clearedUID);
}

void from_json(const json::Value& value, OutboxMessageRef& ref) {
  ref.messageID = json::decodeField<MessageID>(value, "messageID");
  ref.folderID = json::decodeField<FolderID>(value, "folderID");
  ref.uid = json::decodeOptionalField<IMAPUID>(value, "uid");
  ref.internetMessageID = json::decodeOptionalField<InternetMessageID>(value, "internetMessageID");
  ref.clearedUID = json::decodeOptionalField<OutboxClearedUID>(value, "clearedUID");
}

void to_json(json::Value& value, const OutboxSend& send) {
  value = json::Value::object();
  value["message"] = send.message;
  json::putOptional(value, "draftID", send.draftID);
  value["saveToSent"] = send.saveToSent;
}

void from_json(const json::Value& value, OutboxSend& send) {
  send.message = json::decodeField<OutgoingMessage>(value, "message");
  send.draftID = json::decodeOptionalField<DraftID>(value, "draftID");
  send.saveToSent = json::decodeField<bool>(value, "saveToSent");
}

void to_json(json::Value& value, const OutboxOperation& operation) {
  json::Value payload = json::Value::object();
  std::visit(
      [&payload](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, OutboxOperation::SetFlags>) {
          payload["target"] = body.target;
          payload["operation"] = body.operation;
          payload["flags"] = body.flags;
        } else if constexpr (std::is_same_v<T, OutboxOperation::Move>) {
          payload["target"] = body.target;
          payload["destination"] = body.destination;
        } else if constexpr (std::is_same_v<T, OutboxOperation::Delete>) {
          payload["target"] = body.target;
          // Written only when true, so an ordinary delete keeps the same form as rows stored
          // before the member existed.
          if (body.forGood) payload["forGood"] = true;
        } else if constexpr (std::is_same_v<T, OutboxOperation::Send>) {
          payload["_0"] = body.send;
        } else {
          // The last branch takes whatever the tests above did not, which today is SaveDraft
          // alone. A new alternative needs its own branch before this one.
          payload["_0"] = body.draftID;
        }
      },
      operation.payload());
  // kind() is the variant's index cast to Kind. Payload and Kind must therefore list their cases
  // in the same order, or this body would be stored under another case's name.
  value = json::encodeCase(toString(operation.kind()), std::move(payload));
}

// The new operation is fully built before it is assigned, so when a field fails to decode, the
// caller's operation keeps its former value.
void from_json(const json::Value& value, OutboxOperation& operation) {
  const auto [kind, payload] = outboxOperationCase(value);
  switch (kind) {
  case OutboxOperation::Kind::setFlags:
    operation = OutboxOperation::setFlags(json::decodeField<OutboxMessageRef>(*payload, "target"),
                                          json::decodeField<FlagOperation>(*payload, "operation"),
                                          json::decodeField<MessageFlags>(*payload, "flags"));
    return;
  case OutboxOperation::Kind::move:
    operation = OutboxOperation::move(json::decodeField<OutboxMessageRef>(*payload, "target"),
                                      json::decodeField<FolderID>(*payload, "destination"));
    return;
  case OutboxOperation::Kind::delete_:
    // A missing "forGood" reads as false, the counterpart of to_json leaving it out.
    operation = OutboxOperation::delete_(
        json::decodeField<OutboxMessageRef>(*payload, "target"),
        json::decodeOptionalField<bool>(*payload, "forGood").value_or(false));
    return;
  case OutboxOperation::Kind::send:
    operation = OutboxOperation::send(json::decodeField<OutboxSend>(*payload, "_0"));
    return;
  case OutboxOperation::Kind::saveDraft:
    operation = OutboxOperation::saveDraft(json::decodeField<DraftID>(*payload, "_0"));
    return;
  }
}

} // namespace zarodido

// Covers the same fields as the defaulted equality, so equal references hash alike. A field added
// to the struct joins the equality by itself but has to be mixed in here by hand; until then,
// references differing only in it collide.
std::size_t std::hash<zarodido::OutboxMessageRef>::operator()(
    const zarodido::OutboxMessageRef& ref) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t h) {
    // The shifted seed makes the result depend on order, so the same two hashes mixed the other
    // way round generally give another seed.
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<zarodido::MessageID>{}(ref.messageID));
  mix(std::hash<zarodido::FolderID>{}(ref.folderID));
  // A tag before each optional keeps "absent" apart from every present value.
  mix(ref.uid ? 1 : 0);
  if (ref.uid)
    mix(std::hash<zarodido::IMAPUID>{}(*ref.uid));
  // Suppose one reference has only a UID and another only a Message-ID, both hashing to 7. The
  // tags make the optional parts 1, 7, 0, 0 and 0, 1, 7, 0; without them both would be just 7.
  mix(ref.internetMessageID ? 1 : 0);
  if (ref.internetMessageID)
    mix(std::hash<zarodido::InternetMessageID>{}(*ref.internetMessageID));
  mix(ref.clearedUID ? 1 : 0);
  if (ref.clearedUID) {
    mix(std::hash<zarodido::FolderID>{}(ref.clearedUID->folderID));
    mix(std::hash<zarodido::IMAPUID>{}(ref.clearedUID->uid));
    mix(ref.clearedUID->uidValidity ? 1 : 0);
    if (ref.clearedUID->uidValidity)
      mix(std::hash<zarodido::UIDValidity>{}(*ref.clearedUID->uidValidity));
  }
  return seed;
}
