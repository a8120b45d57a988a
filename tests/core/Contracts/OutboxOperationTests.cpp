/*
 * Fixes the JSON form of outbox operations, along with their kinds, equality and the hash of their
 * message references. Small builders make the references and the message, and the encode and
 * decode helpers turn an operation into compact text and back. Table tests compare that text byte
 * for byte, then read it again and compare the operations. The later tests work on the values
 * directly, without JSON, apart from the one for kinds, which also writes and reads a kind by
 * itself.
 */
#include "Contracts/OutboxOperation.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// The smallest reference: message 12 in folder 3, with neither a UID nor an internet message ID.
// The last two members stay empty, and the encoded text then has no keys for them.
OutboxMessageRef outboxPlainTarget() {
  return OutboxMessageRef{MessageID(12), FolderID(3), {}, {}};
}

// The same message and folder as the plain target, with both optional members set, so the two
// differ in nothing else.
OutboxMessageRef outboxFullTarget() {
  return OutboxMessageRef{MessageID(12), FolderID(3), IMAPUID(77), InternetMessageID("a@b")};
}

// As a reset of folder 3 leaves the full target's reference.
OutboxMessageRef outboxClearedTarget(std::optional<UIDValidity> former) {
  // The reference itself has no UID; the old one, 77, is kept only inside clearedUID, with the
  // folder it belonged to. An empty former stands for a numbering that was not known, and its key
  // is then left out of the JSON.
  OutboxMessageRef ref = outboxPlainTarget();
  ref.clearedUID = OutboxClearedUID{FolderID(3), IMAPUID(77), former};
  return ref;
}

OutgoingMessage outboxSampleMessage() {
  OutgoingMessage message;
  message.messageID = InternetMessageID("m1@example.org");
  message.from = MailAddress("me@example.org");
  message.to = {MailAddress("you@example.org")};
  message.subject = "Hello";
  message.textBody = "Body";
  // The half second is exact in binary, so the date can go through JSON text and still compare
  // equal.
  message.date = Date(700000000.5);
  return message;
}

// Gives the text as it would be stored, so tests can compare key order and spacing as well as
// content.
std::string encodedOutboxOperation(const OutboxOperation& operation) {
  json::Value value;
  to_json(value, operation);
  return json::write(value);
}

// Parses first and decodes second. The bad payloads in this file are all well-formed JSON, so the
// errors they raise come from the decoding step.
OutboxOperation decodedOutboxOperation(const std::string& text) {
  return json::decode<OutboxOperation>(json::parse(text));
}

// One operation and its exact JSON, used in both directions. The name appears only in failure
// output.
struct OutboxStoredFormCase {
  const char* name;
  OutboxOperation operation;
  const char* json;
};

// Each operation is an object with one key naming its case. Keys are sorted at every level, so
// destination comes before target and folderID before messageID. An unnamed value goes under "_0",
// as in saveDraft, and the flagged flag is written as the number 4 while keywords stay a list of
// texts.
TEST(OutboxOperationJSON, WritesTheStoredFormWithSortedKeys) {
  const OutboxStoredFormCase cases[] = {
      {"setFlags",
       OutboxOperation::setFlags(outboxPlainTarget(), FlagOperation::add,
                                 MessageFlags(MessageFlags::System::flagged, {"$Label1"})),
       R"({"setFlags":{"flags":{"keywords":["$Label1"],"system":4},"operation":"add",)"
       R"("target":{"folderID":3,"messageID":12}}})"},
      {"move with a full target", OutboxOperation::move(outboxFullTarget(), FolderID(9)),
       R"({"move":{"destination":9,"target":{"folderID":3,"internetMessageID":{"value":"a@b"},)"
       R"("messageID":12,"uid":77}}})"},
      {"delete", OutboxOperation::delete_(outboxPlainTarget()),
       R"({"delete":{"target":{"folderID":3,"messageID":12}}})"},
      {"saveDraft", OutboxOperation::saveDraft(DraftID("D-1")), R"({"saveDraft":{"_0":"D-1"}})"},
      {"delete whose UID a reset cleared",
       OutboxOperation::delete_(outboxClearedTarget(UIDValidity(41))),
       R"({"delete":{"target":{"clearedUID":{"folderID":3,"uid":77,"uidValidity":41},)"
       R"("folderID":3,"messageID":12}}})"},
      {"move whose UID a reset cleared, its numbering unknown",
       OutboxOperation::move(outboxClearedTarget(std::nullopt), FolderID(9)),
       R"({"move":{"destination":9,"target":{"clearedUID":{"folderID":3,"uid":77},)"
       R"("folderID":3,"messageID":12}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodedOutboxOperation(c.operation), c.json);
    // Reading the expected text, not the text just written, keeps this check meaningful when the
    // line above fails.
    EXPECT_EQ(decodedOutboxOperation(c.json), c.operation);
  }
}

// The message payload is checked by its shape and a round trip, not by exact text. The draft is
// the one optional part: without it the key is missing altogether, not null.
TEST(OutboxOperationJSON, SendKeepsTheMessageAndLeavesOutAnAbsentDraft) {
  const auto withoutDraft = OutboxOperation::send(OutboxSend{outboxSampleMessage(), {}, true});
  json::Value value;
  to_json(value, withoutDraft);
  ASSERT_TRUE(value.contains("send"));
  const auto& payload = value["send"]["_0"];
  EXPECT_FALSE(payload.contains("draftID"));
  EXPECT_EQ(payload["saveToSent"], true);
  EXPECT_TRUE(payload["message"].is_object());
  EXPECT_EQ(decodedOutboxOperation(json::write(value)), withoutDraft);

  const auto withDraft =
      OutboxOperation::send(OutboxSend{outboxSampleMessage(), DraftID("D-2"), false});
  // Overwrites the value that payload refers into, so payload must not be used from here on; the
  // next check looks the draft up through value again.
  to_json(value, withDraft);
  EXPECT_EQ(value["send"]["_0"]["draftID"], "D-2");
  EXPECT_EQ(decodedOutboxOperation(json::write(value)), withDraft);
}

// An extra member beside the case key does not count as a second case, so "note" next to "delete"
// still reads. A null optional reads the same as a missing one.
TEST(OutboxOperationJSON, ReadsIgnoringUnknownMembersAndNullOptionals) {
  EXPECT_EQ(
      decodedOutboxOperation(R"({"delete":{"target":{"folderID":3,"messageID":12}},"note":1})"),
      OutboxOperation::delete_(outboxPlainTarget()));

  const auto nullUID = decodedOutboxOperation(
      R"({"delete":{"target":{"folderID":3,"messageID":12,"uid":null,"internetMessageID":null}}})");
  EXPECT_EQ(nullUID, OutboxOperation::delete_(outboxPlainTarget()));
  // Writing the result again drops the nulls, so both spellings end in the same stored text.
  EXPECT_EQ(encodedOutboxOperation(nullUID),
            R"({"delete":{"target":{"folderID":3,"messageID":12}}})");
}

// The number of known case keys must be exactly one: two known keys, none, or only an unknown one
// such as "archive" all give the same message. The other rows fail further in, on a wrong type, a
// missing member, a negative UID or an operation name in the wrong case, and there the wording is
// left open.
TEST(OutboxOperationJSON, RefusesMalformedPayloads) {
  struct Case {
    const char* name;
    const char* json;
    const char* message; // nullptr: any decoding error
  };
  const Case cases[] = {
      {"two case keys",
       R"({"move":{"target":{"folderID":3,"messageID":12},"destination":9},)"
       R"("delete":{"target":{"folderID":3,"messageID":12}}})",
       "Invalid number of keys found, expected one."},
      {"no case key", R"({})", "Invalid number of keys found, expected one."},
      {"only unknown keys", R"({"archive":{}})", "Invalid number of keys found, expected one."},
      {"not an object", R"(["delete"])", nullptr},
      {"case payload not an object", R"({"saveDraft":"D-1"})", nullptr},
      {"move without destination", R"({"move":{"target":{"folderID":3,"messageID":12}}})", nullptr},
      {"target without folder", R"({"delete":{"target":{"messageID":12}}})", nullptr},
      {"flag operation in another case",
       R"({"setFlags":{"flags":{"keywords":[],"system":1},"operation":"Add",)"
       R"("target":{"folderID":3,"messageID":12}}})",
       nullptr},
      {"negative UID", R"({"delete":{"target":{"folderID":3,"messageID":12,"uid":-1}}})", nullptr},
      {"cleared UID without its UID",
       R"({"delete":{"target":{"folderID":3,"messageID":12,"clearedUID":{"folderID":3}}}})",
       nullptr},
      {"draft id as a number", R"({"saveDraft":{"_0":5}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A try block is used because the message text matters for some rows. ADD_FAILURE does not end
    // the test, so the remaining rows still run after one that wrongly decodes.
    try {
      decodedOutboxOperation(c.json);
      ADD_FAILURE() << "decodedOutboxOperation";
    } catch (const json::DecodeError& error) {
      if (c.message) {
        // Both sides are C strings, and EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(error.what(), c.message);
      }
    }
  }
}

TEST(OutboxOperationJSON, SendWithoutSaveToSentDoesNotRead) {
  json::Value value;
  to_json(value, OutboxOperation::send(OutboxSend{outboxSampleMessage(), {}, true}));
  // Starts from a valid encoding and removes one key, so the missing key is the only possible
  // cause of the error. Unlike draftID, saveToSent has no default when reading.
  value["send"]["_0"].erase("saveToSent");
  EXPECT_THROW(json::decode<OutboxOperation>(value), json::DecodeError);
}

// The enumerator is delete_ because delete is a C++ keyword, but its text is "delete", and
// "delete_" is refused. Kind texts match the case keys of the stored operations.
TEST(OutboxOperationKind, MatchesTheCaseAndItsExactName) {
  EXPECT_EQ(OutboxOperation::move(outboxPlainTarget(), FolderID(1)).kind(),
            OutboxOperation::Kind::move);
  EXPECT_EQ(OutboxOperation::saveDraft(DraftID("x")).kind(), OutboxOperation::Kind::saveDraft);
  EXPECT_EQ(toString(OutboxOperation::Kind::delete_), "delete");
  EXPECT_EQ(fromString<OutboxOperation::Kind>("setFlags"), OutboxOperation::Kind::setFlags);
  EXPECT_EQ(fromString<OutboxOperation::Kind>("delete"), OutboxOperation::Kind::delete_);
  for (const char* text : {"SetFlags", "save_draft", "delete_", ""}) {
    EXPECT_EQ(fromString<OutboxOperation::Kind>(text), std::nullopt) << text;
  }
  const json::Value kindJSON = OutboxOperation::Kind::delete_;
  EXPECT_EQ(json::write(kindJSON), R"("delete")");
  EXPECT_EQ(json::decode<OutboxOperation::Kind>(json::Value("saveDraft")),
            OutboxOperation::Kind::saveDraft);
  EXPECT_THROW(json::decode<OutboxOperation::Kind>(json::Value("SetFlags")), json::DecodeError);
}

// Each pair differs in one respect: the optional parts of the target, the destination folder, or
// one field deep inside the message.
TEST(OutboxOperationEquality, ComparesCaseAndEveryValue) {
  EXPECT_NE(OutboxOperation::delete_(outboxPlainTarget()),
            OutboxOperation::delete_(outboxFullTarget()));
  EXPECT_NE(OutboxOperation::move(outboxPlainTarget(), FolderID(3)),
            OutboxOperation::move(outboxPlainTarget(), FolderID(4)));
  // A copy with only the subject changed, so the difference has to be found through the operation,
  // the send payload and the message.
  auto other = outboxSampleMessage();
  other.subject = "Changed";
  EXPECT_NE(OutboxOperation::send(OutboxSend{outboxSampleMessage(), {}, true}),
            OutboxOperation::send(OutboxSend{other, {}, true}));
}

// The cleared UID tells of the reference only while it names no copy and starts where the reset
// was: a reference moved on to another folder, or given a UID in the new numbering, is not one
// the reset left.
TEST(OutboxMessageRefClearedByReset, HoldsOnlyWhileTheReferenceHasNoUIDInTheResetFolder) {
  struct Case {
    const char* name;
    std::optional<IMAPUID> uid;
    FolderID folder;
    bool cleared;
  };
  const Case cases[] = {
      {"as the reset left it", std::nullopt, FolderID(3), true},
      {"given a UID since", IMAPUID(5), FolderID(3), false},
      {"started from another folder since", std::nullopt, FolderID(4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row keeps clearedUID and changes only the UID and folder. A null result in the second
    // and third rows therefore comes from the conditions in clearedByReset, not from a missing
    // record. For example, UID 5 in folder 3 gives null although the record still names UID 77.
    OutboxMessageRef ref = outboxClearedTarget(UIDValidity(41));
    ref.uid = c.uid;
    ref.folderID = c.folder;
    EXPECT_EQ(ref.clearedByReset() != nullptr, c.cleared);
  }
  // With no clearedUID at all, and a UID present, the result is null as well.
  EXPECT_EQ(outboxFullTarget().clearedByReset(), nullptr);
}

// Unequal values may share a hash in general, so these checks depend on the hash mixing in whether
// a member is present. If an absent UID were hashed as 0, the first pair would be equal; an absent
// ID hashed as empty text would do the same to the second.
TEST(OutboxMessageRefHash, KeepsAbsentApartFromPresentValues) {
  const std::hash<OutboxMessageRef> hash;
  auto withZeroUID = outboxPlainTarget();
  withZeroUID.uid = IMAPUID(0);
  auto withEmptyID = outboxPlainTarget();
  withEmptyID.internetMessageID = InternetMessageID("");
  EXPECT_NE(hash(outboxPlainTarget()), hash(withZeroUID));
  EXPECT_NE(hash(outboxPlainTarget()), hash(withEmptyID));
  EXPECT_NE(hash(withZeroUID), hash(withEmptyID));
  EXPECT_NE(hash(outboxPlainTarget()), hash(outboxClearedTarget(std::nullopt)));
  // An unknown numbering must stay apart from a numbering of 0, one level further down inside the
  // cleared record.
  EXPECT_NE(hash(outboxClearedTarget(std::nullopt)), hash(outboxClearedTarget(UIDValidity(0))));
  EXPECT_EQ(hash(outboxFullTarget()), hash(outboxFullTarget()));
}

} // namespace
} // namespace zarodido
