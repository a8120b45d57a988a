/*
 * Turns rows selected from the messages table into a StoredMessage or a MessageListRow, reading
 * each value by its position. Each select list is paired with one decoder: callers put the list
 * straight after SELECT, and the decoder's numbers count from the list's first column. Both
 * decoders share the helpers for addresses and local state, so a damaged value reads the same in a
 * full message and in a list row. Nothing is kept between rows.
 */
#include "Storage/MessageIndexColumns.h"

#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido::MessageColumns {

// A column added or moved here shifts the numbers decode uses for those after it; m.uid, for
// example, must stay at 4.
const char* const storedColumns =
    "m.id, m.thread_id, m.account_id, m.folder_id, m.uid, m.message_id_value, m.in_reply_to, "
    "m.refs, m.norm_subject, m.subject, m.from_json, m.to_json, m.cc_json, m.reply_to_json, "
    "m.date, m.internal_date, m.flags_system, m.flags_keywords, m.size, m.has_attachments, "
    "m.snippet, m.mod_seq, m.body_state, m.local_state";

// The unread test in MessageList.cpp also reads m.flags_system at position 8 itself, so moving
// that column affects more than decodeList.
const char* const listColumns =
    "m.id, m.thread_id, m.account_id, m.folder_id, m.from_json, m.subject, m.snippet, m.date, "
    "m.flags_system, m.flags_keywords, m.has_attachments, m.local_state";

namespace {

std::vector<MailAddress> columnsAddresses(const SQLRow& row, int column) {
  try {
    return StorageCodec::decode<std::vector<MailAddress>>(row.text(column));
  } catch (const MailError&) {
    return {};
  }
}

// List filters compare the stored text, so a row with an unknown state can still be listed, and
// then reads as synced.
MessageLocalState columnsLocalState(const SQLRow& row, int column) {
  return fromString<MessageLocalState>(row.text(column)).value_or(MessageLocalState::synced);
}

} // namespace

StoredMessage decode(const SQLRow& row) {
  StoredMessage message;
  message.id = MessageID(row.int_(0));
  message.threadID = ThreadID(row.int_(1));
  MessageIndexFields& fields = message.fields;
  fields.accountID = AccountID(row.text(2));
  fields.folderID = FolderID(row.int_(3));
  if (const auto uid = row.optInt(4)) {
    // Clamped before the cast, which would wrap: 4294967296 would become UID 0, but here gives
    // 4294967295.
    const int64_t clamped = std::clamp<int64_t>(*uid, 0, std::numeric_limits<uint32_t>::max());
    fields.uid = IMAPUID(static_cast<uint32_t>(clamped));
  }
  if (const auto value = row.optText(5))
    fields.threading.messageID = InternetMessageID::normalizing(*value);
  fields.threading.inReplyTo = StorageCodec::messageIDs(row.text(6));
  fields.threading.references = StorageCodec::messageIDs(row.text(7));
  fields.threading.normalizedSubject = row.text(8);
  fields.subject = row.text(9);
  fields.from = columnsAddresses(row, 10);
  fields.to = columnsAddresses(row, 11);
  fields.cc = columnsAddresses(row, 12);
  fields.replyTo = columnsAddresses(row, 13);
  fields.date = row.date(14);
  if (!row.isNull(15))
    fields.internalDate = row.date(15);
  fields.flags =
      MessageFlags(MessageFlags::System(row.int_(16)), StorageCodec::stringSet(row.text(17)));
  fields.size = row.int_(18);
  fields.hasAttachments = row.bool_(19);
  fields.snippet = row.optText(20);
  // Without the floor at 0, a stored -1 would turn into 18446744073709551615, the highest
  // mod-sequence of all.
  if (const auto modSeq = row.optInt(21))
    fields.modSeq = ModSeq(static_cast<uint64_t>(std::max<int64_t>(*modSeq, 0)));
  message.bodyState = fromString<BodyState>(row.text(22)).value_or(BodyState::notFetched);
  message.localState = columnsLocalState(row, 23);
  return message;
}

MessageListRow decodeList(const SQLRow& row, int64_t threadMessageCount,
                          int64_t threadUnreadCount) {
  MessageListRow list;
  list.id = MessageID(row.int_(0));
  list.threadID = ThreadID(row.int_(1));
  list.accountID = AccountID(row.text(2));
  list.folderID = FolderID(row.int_(3));
  std::vector<MailAddress> from = columnsAddresses(row, 4);
  if (!from.empty())
    list.from = std::move(from.front());
  list.subject = row.text(5);
  list.snippet = row.optText(6);
  list.date = row.date(7);
  list.flags =
      MessageFlags(MessageFlags::System(row.int_(8)), StorageCodec::stringSet(row.text(9)));
  list.hasAttachments = row.bool_(10);
  // The counts are taken as given; a thread's list passes 0 and fills them in once all its rows
  // are read.
  list.threadMessageCount = threadMessageCount;
  list.threadUnreadCount = threadUnreadCount;
  list.localState = columnsLocalState(row, 11);
  return list;
}

} // namespace zarodido::MessageColumns
