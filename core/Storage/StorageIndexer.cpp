#include "Storage/StorageIndexer.h"

#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Support/Text/UTF8.h"

#include <optional>

namespace zarodido::StorageIndexer {

namespace {

std::vector<MailAddress> indexerAddresses(const std::string& json) {
  try {
    return StorageCodec::decode<std::vector<MailAddress>>(json);
  } catch (const MailError&) {
    return {};
  }
}

struct IndexerRow {
  int64_t id = 0;
  std::string subject;
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::optional<std::string> snippet;
  std::string body;
};

const std::string indexerInsertSQL =
    "INSERT INTO message_search(rowid, subject, sender, recipients, snippet, body) "
    "VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

std::string addressText(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (const MailAddress& address : addresses) {
    if (!out.empty()) out += ' ';
    if (address.name) {
      out += *address.name;
      out += ' ';
    }
    out += address.email;
  }
  return out;
}

std::string capped(std::string_view text) {
  if (text.size() <= bodyTextLimit) return std::string(text);
  return text::repairedUTF8(text.substr(0, bodyTextLimit));
}

void rebuildAll(SQLiteDatabase& db) {
  db.execute("DELETE FROM message_search");
  const std::vector<IndexerRow> rows = db.query(
      "SELECT m.id, m.subject, m.from_json, m.to_json, m.cc_json, m.snippet, COALESCE(b.text, '')\n"
      "FROM messages m LEFT JOIN bodies b ON b.message_id = m.id",
      {}, [](const SQLRow& row) {
        return IndexerRow{row.int_(0),
                          row.text(1),
                          indexerAddresses(row.text(2)),
                          indexerAddresses(row.text(3)),
                          indexerAddresses(row.text(4)),
                          row.optText(5),
                          row.text(6)};
      });
  for (const IndexerRow& row : rows) {
    std::vector<MailAddress> recipients = row.to;
    recipients.insert(recipients.end(), row.cc.begin(), row.cc.end());
    db.run(indexerInsertSQL, {row.id, row.subject, addressText(row.from), addressText(recipients),
                              row.snippet.value_or(""), capped(row.body)});
  }
}

}  // namespace zarodido::StorageIndexer
