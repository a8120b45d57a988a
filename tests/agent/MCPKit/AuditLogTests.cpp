/*
 * Checks how the audit log loads, records, trims, prunes, clears, reports changes, filters and
 * exports its entries, one JSON object per line. Most tests open a log on a temporary file and
 * compare the entries in memory with the lines on disk. The inode number shows how a write was
 * done: it stays when a line is appended and changes when the file is replaced. A manual clock
 * sets the entry times, so age limits are tested to the second. Prepared contents must be in place
 * before the log is opened, because it loads its earlier entries from them.
 */
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPRecordFile.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Files/Files.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

ino_t inode(const fs::path& file) {
  // Zeroed first, so a missing file gives 0 rather than a stray value.
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

// The last digit completes the UUID, so ids repeat every ten lines: s3 and s13 share one. Tell
// entries apart by summary, which holds the full number. The default time is the instant at which
// Log's clock starts.
std::string line(int n, const std::string& time = "2025-03-01T10:00:00Z") {
  return R"({"account":"a","harness":"h","id":"6F9619FF-8B86-D011-B42D-00C04FC9640)" +
         std::to_string(n % 10) + R"(","result":"ok","summary":"s)" + std::to_string(n) +
         R"(","time":")" + time + R"(","tool":"t"})";
}

// Summaries run from s0 to s(count - 1), oldest first, so after a trim the number in the first
// summary equals how many entries were dropped.
void writeLines(const fs::path& file, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line(i) + "\n";
  zarodido::files::writeFileAtomically(file, text);
}

struct Log {
  TempDir temp;
  fs::path file = temp / "mcp" / "audit.jsonl";
  std::shared_ptr<zarodido::ManualClock> clock =
      std::make_shared<zarodido::ManualClock>(zarodido::Date::fromUnixSeconds(1740823200));
  std::unique_ptr<MCPAuditLog> log;

  Log() { fs::create_directories(file.parent_path()); }
  // Another call destroys the earlier log, so references from a previous open() are dead
  // afterwards.
  MCPAuditLog& open() {
    log = std::make_unique<MCPAuditLog>(file, clock);
    return *log;
  }
};

TEST(MCPAuditLogLoading, KeepsOnlyDecodableLinesInFileOrder) {
  Log fixture;
  fs::create_directories(fixture.file.parent_path());
  // Three lines survive: the first, the rate_limited one and the timed_out one. A missing time, a
  // missing or unknown result, or fractions of a second drop the whole line, while a malformed id
  // or a tool that isn't a string costs only that field. 12:00 at +02:00 is 10:00 UTC, the same
  // instant as in the other lines.
  const std::string text =
      line(1) + "\n" + "not json\n" +
      R"({"result":"ok","tool":"no time"})" "\n" +
      R"({"time":"2025-03-01T10:00:00Z","tool":"no result"})" "\n" +
      R"({"time":"2025-03-01T10:00:00Z","result":"unknown"})" "\n" +
      R"({"time":"2025-03-01T10:00:00.5Z","result":"ok"})" "\n" +
      R"({"time":"2025-03-01T12:00:00+02:00","result":"rate_limited","id":"nope","mail_influenced":false})" "\n" +
      R"({"time":"2025-03-01T10:00:00Z","result":"timed_out","mail_influenced":true,"tool":7})" "\n\n";
  zarodido::files::writeFileAtomically(fixture.file, text);
  const std::vector<MCPAuditEntry> entries = fixture.open().entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].summary, "s1");
  EXPECT_EQ(entries[0].id.uuidString(), "6F9619FF-8B86-D011-B42D-00C04FC96401");
  EXPECT_EQ(entries[1].result, MCPResult::rateLimited);
  EXPECT_EQ(entries[1].time, zarodido::Date::fromUnixSeconds(1740823200));
  EXPECT_EQ(entries[1].mailInfluenced, std::optional<bool>(false));
  EXPECT_NE(entries[1].id, zarodido::UUID{}); // a malformed id gets a new one
  EXPECT_EQ(entries[2].result, MCPResult::timedOut);
  EXPECT_EQ(entries[2].tool, "");
  EXPECT_EQ(entries[2].mailInfluenced, std::optional<bool>(true));
}

TEST(MCPAuditLogLoading, AnUnreadableFileGivesAnEmptyLogAndIsLeftAlone) {
  Log fixture;
  // The byte FF never occurs in UTF-8, so this can't be read as text. Opening the log must not
  // overwrite what it could not load.
  zarodido::files::writeFileAtomically(fixture.file, "\xFF\xFE not utf-8\n");
  EXPECT_TRUE(fixture.open().entries().empty());
  EXPECT_EQ(zarodido::files::readFile(fixture.file), "\xFF\xFE not utf-8\n");
}

TEST(MCPAuditLogRecording, WritesOneScrubbedLinePerEntryWithAPrivateFile) {
  Log fixture;
  MCPAuditLog& log = fixture.open();
  int changes = 0;
  log.setOnChange([&] {
    ++changes;
    // The counter goes up before this check, so on the second call both sides are 2: an entry must
    // be in the log before the callback runs.
    EXPECT_EQ(log.entries().size(), static_cast<std::size_t>(changes)); // no lock held
  });
  // This account is one character over the limit of 120; the next call is exactly at it and must
  // keep its account whole. The line break in the harness name becomes a space, and the token is
  // masked both in the returned entry and on disk.
  const MCPAuditEntry first = log.record("Agent\nOne", "read_message", std::string(121, 'a'),
                                         MCPResult::ok, "token bmt_abcdefghij", true);
  const MCPAuditEntry second =
      log.record("Agent", "tools/list", std::string(120, 'b'), MCPResult::refused, "x", {});
  EXPECT_EQ(first.harness, "Agent One");
  EXPECT_EQ(first.account, std::string(120, 'a'));
  EXPECT_EQ(second.account, std::string(120, 'b'));
  EXPECT_EQ(first.summary, "token [token]");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(lines(fixture.file),
            (std::vector<std::string>{MCPAuditLog::encode(first), MCPAuditLog::encode(second)}));
  EXPECT_EQ(test::modeOf(fixture.file), 0600u);
  EXPECT_EQ(test::modeOf(fixture.file.parent_path()), 0700u);
  // An unset flag leaves the key out, which keeps it distinct from false.
  EXPECT_EQ(MCPAuditLog::encode(second).find("mail_influenced"), std::string::npos);
  EXPECT_NE(MCPAuditLog::encode(first).find(R"("mail_influenced":true)"), std::string::npos);
  // What was written reads back as the same entry (times are whole seconds here).
  EXPECT_EQ(MCPAuditLog(fixture.file).entries(), log.entries());
}

TEST(MCPAuditLogRecording, BelowTheCapEachRecordAppendsToTheSameFile) {
  Log fixture;
  // One short of the cap of 20000, so the next record fills the log without setting off a trim.
  writeLines(fixture.file, 19999);
  MCPAuditLog& log = fixture.open();
  const ino_t before = inode(fixture.file);
  log.record("h", "t", "a", MCPResult::ok, "the 20000th", {});
  EXPECT_EQ(inode(fixture.file), before);
  EXPECT_EQ(lines(fixture.file).size(), 20000u);
  EXPECT_EQ(log.entries().size(), 20000u);
}

TEST(MCPAuditLogRecording, AtTheCapTrimsABatchOnceThenAppendsAgain) {
  Log fixture;
  writeLines(fixture.file, 20000);
  MCPAuditLog& log = fixture.open();
  const ino_t before = inode(fixture.file);
  // Entry 20001 crosses the cap and cuts the log to 20000 - 1000 = 19000. So 1001 entries go, s0
  // to s1000. The 1000 appends further down bring it back to 20000, and one more trims again.
  log.record("h", "t", "a", MCPResult::ok, "over the cap", {});
  const std::size_t kept = MCPAuditLog::maxEntries - MCPAuditLog::trimBatch;
  std::vector<MCPAuditEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), kept);
  EXPECT_EQ(entries.front().summary, "s1001"); // the oldest 1001 went
  EXPECT_EQ(entries.back().summary, "over the cap");
  const std::vector<std::string> written = lines(fixture.file);
  ASSERT_EQ(written.size(), kept);
  EXPECT_EQ(written.back(), MCPAuditLog::encode(entries.back()));
  const ino_t trimmed = inode(fixture.file);
  EXPECT_NE(trimmed, before);

  // The room the batch made is filled by appends, not by rewrites.
  for (std::size_t i = 0; i < MCPAuditLog::trimBatch; ++i)
    log.record("h", "t", "a", MCPResult::ok, "again", {});
  EXPECT_EQ(inode(fixture.file), trimmed);
  EXPECT_EQ(lines(fixture.file).size(), MCPAuditLog::maxEntries);
  log.record("h", "t", "a", MCPResult::ok, "next trim", {});
  EXPECT_NE(inode(fixture.file), trimmed);
  EXPECT_EQ(log.entries().size(), kept);
}

TEST(MCPAuditLogRecording, ALoadedLogBeyondTheCapIsCutAtTheNextRecord) {
  Log fixture;
  writeLines(fixture.file, 25000);
  MCPAuditLog& log = fixture.open();
  // Loading doesn't apply the cap. The next record does, taking 25001 entries down to 19000 in one
  // cut.
  EXPECT_EQ(log.entries().size(), 25000u);
  log.record("h", "t", "a", MCPResult::ok, "cut", {});
  EXPECT_EQ(log.entries().size(), MCPAuditLog::maxEntries - MCPAuditLog::trimBatch);
  EXPECT_EQ(lines(fixture.file).size(), MCPAuditLog::maxEntries - MCPAuditLog::trimBatch);
}

TEST(MCPAuditLogRecording, AFileThatCannotBeOpenedForAppendingIsNeverRewrittenFromEmpty) {
  Log fixture;
  const fs::path real = fixture.temp / "mcp" / "kept.jsonl";
  zarodido::files::writeFileAtomically(real, line(1) + "\n" + line(2) + "\n");
  fs::create_symlink(real, fixture.file); // opening for appending refuses the link
  MCPAuditLog& log = fixture.open();
  // Reading follows the link, so both lines load. The append below is refused, so the new entry
  // stays in memory while the file behind the link keeps its two lines.
  ASSERT_EQ(log.entries().size(), 2u);
  log.record("h", "t", "a", MCPResult::ok, "kept in memory", {});
  EXPECT_TRUE(fs::is_symlink(fixture.file));
  EXPECT_EQ(lines(real).size(), 2u);
  // The next full write puts every entry in memory in place, the new one included.
  log.clear();
  EXPECT_FALSE(fs::is_symlink(fixture.file));
}

TEST(MCPRecordFile, WritersRacingToCreateAFileLoseNoLine) {
  TempDir temp;
  const fs::path file = temp / "records.jsonl";
  constexpr int writers = 16;
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while the threads run. The joins below must
  // come before the file is read.
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] {
      const auto outcome = MCPRecordFile::appendLine(file, "line " + std::to_string(i) + "\n");
      EXPECT_NE(outcome, MCPRecordFile::Outcome::failed);
    });
  for (std::thread& thread : threads)
    thread.join();
  std::vector<std::string> written = lines(file);
  // std::unique compares only neighbours, so the sort comes first. A lost line, or two run
  // together, would bring the count below 16.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written.size(), static_cast<std::size_t>(writers));
  EXPECT_EQ(std::unique(written.begin(), written.end()), written.end());
  EXPECT_EQ(test::modeOf(file), 0600u);
}

TEST(MCPAuditLogPruning, RemovesOnlyEntriesBeforeTheCutOff) {
  Log fixture;
  MCPAuditLog& log = fixture.open();
  const zarodido::Date now = fixture.clock->now();
  // When prune(2) runs, this entry is 172801 seconds old and the next one 172800, exactly two
  // days. Only the first lies before the cut-off.
  fixture.clock->set(now.addingTimeInterval(-2 * 86400 - 1));
  log.record("h", "t", "a", MCPResult::ok, "old", {});
  fixture.clock->set(now.addingTimeInterval(-2 * 86400));
  log.record("h", "t", "a", MCPResult::ok, "at the cut-off", {});
  fixture.clock->set(now);
  int changes = 0;
  log.setOnChange([&] { ++changes; });

  // Without a number of days nothing is removed. The single change counted after the next prune
  // shows that this call made no callback either.
  log.prune(std::nullopt);
  EXPECT_EQ(log.entries().size(), 2u);
  log.prune(2);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries().front().summary, "at the cut-off");
  EXPECT_EQ(lines(fixture.file).size(), 1u);
  EXPECT_EQ(changes, 1);

  const ino_t before = inode(fixture.file);
  log.prune(2); // nothing to remove: no write, no callback
  EXPECT_EQ(inode(fixture.file), before);
  EXPECT_EQ(changes, 1);
}

TEST(MCPAuditLogClearing, LeavesAnEmptyPrivateFile) {
  Log fixture;
  MCPAuditLog& log = fixture.open();
  log.record("h", "t", "a", MCPResult::ok, "x", {});
  ::chmod(fixture.file.c_str(), 0644);
  // The mode was loosened just before, so 0600 afterwards shows that clear() sets it again.
  log.clear();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(zarodido::files::readFile(fixture.file), "");
  EXPECT_EQ(test::modeOf(fixture.file), 0600u);
}

// A reader that keeps a copy up to date through changesSince gets the appended entries alone, and
// the whole log after anything was removed, so its copy always equals the log.
TEST(MCPAuditLogChanges, AReadersCopyFollowsAppendsTrimsPrunesAndClears) {
  Log fixture;
  writeLines(fixture.file, 19998);
  MCPAuditLog& log = fixture.open();
  std::vector<MCPAuditEntry> copy;
  uint64_t removals = 0;
  // Asks with the length of the copy and the removal count from the last answer. The length alone
  // is not enough: after a clear and six new records, a copy of five would seem to be one entry
  // behind, though none of its entries remain.
  auto follow = [&] {
    MCPAuditLog::Changes changes = log.changesSince(copy.size(), removals);
    removals = changes.removals;
    const bool appended = changes.appended;
    if (appended)
      copy.insert(copy.end(), changes.entries.begin(), changes.entries.end());
    else
      copy = std::move(changes.entries);
    return appended;
  };
  follow();
  ASSERT_EQ(copy.size(), 19998u);
  struct Step {
    const char* name;
    std::function<void()> change;
    bool appended;
    std::size_t entriesGiven;
  };
  const std::size_t kept = MCPAuditLog::maxEntries - MCPAuditLog::trimBatch;
  // The steps build on each other and can't be reordered. From 19998 entries, two calls reach
  // 20000, the third trims to 19000 and the fourth makes 19001.
  const Step steps[] = {
      {"nothing changed", [] {}, true, 0},
      {"two calls", [&] {
         log.record("h", "t", "a", MCPResult::ok, "one", {});
         log.record("h", "t", "a", MCPResult::ok, "two", {});
       }, true, 2},
      {"a call past the cap trims", [&] { log.record("h", "t", "a", MCPResult::ok, "three", {}); }, false, kept},
      {"a call after the trim", [&] { log.record("h", "t", "a", MCPResult::ok, "four", {}); }, true, 1},
      {"a prune", [&] {
         // After this jump the earlier entries are three days old, so prune(1) leaves just the one
         // recorded next.
         fixture.clock->advance(3 * 86400);
         log.record("h", "t", "a", MCPResult::ok, "five", {});
         log.prune(1);
       }, false, 1},
      {"a clear", [&] { log.clear(); }, false, 0},
      {"a call after the clear", [&] { log.record("h", "t", "a", MCPResult::ok, "six", {}); }, true, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const std::size_t before = copy.size();
    EXPECT_EQ(follow(), step.appended);
    // After an append, the growth of the copy is what was given; otherwise the copy was replaced
    // and its whole size counts.
    EXPECT_EQ(step.appended ? copy.size() - before : copy.size(), step.entriesGiven);
    EXPECT_EQ(copy, log.entries());
  }
  // A reader that holds more than the log (its copy from before a cut) gets the whole log.
  copy.resize(5);
  // The removal count is current, so the 10 entries claimed against the 1 in the log are the only
  // sign that the copy is stale.
  const MCPAuditLog::Changes stale = log.changesSince(10, removals);
  EXPECT_FALSE(stale.appended);
  EXPECT_EQ(stale.entries, log.entries());
}

TEST(MCPAuditLogExport, WritesCSVWithDefusedAndQuotedFields) {
  MCPAuditLog log(std::nullopt,
                  std::make_shared<zarodido::ManualClock>(zarodido::Date::fromUnixSeconds(0)));
  // The three records cover the states of the flag: false is written as no, unset as an empty
  // field, true as yes. A summary starting with = or - gets an apostrophe in front, so that a
  // spreadsheet takes it as text, and inner quotes are doubled.
  log.record("Agent", "send_message", "a@b", MCPResult::declined, "=cmd|' /C calc'!A0", false);
  log.record("Agent", "tool", "", MCPResult::ok, "said \"hi\"", {});
  log.record("Other", "tool", "", MCPResult::refused, "-1", true);
  const std::string time = MCPAuditLog::timeString(zarodido::Date::fromUnixSeconds(0));
  EXPECT_EQ(log.export_({}, MCPAuditLog::ExportFormat::csv),
            "time,harness,tool,account,result,summary,mail_influenced\n"
            "\"" + time + "\",\"Agent\",\"send_message\",\"a@b\",\"declined\",\"'=cmd|' /C calc'!A0\",\"no\"\n"
            "\"" + time + "\",\"Agent\",\"tool\",\"\",\"ok\",\"said \"\"hi\"\"\",\"\"\n"
            "\"" + time + "\",\"Other\",\"tool\",\"\",\"refused\",\"'-1\",\"yes\"\n");
  MCPAuditFilter refused;
  refused.result = MCPResult::refused;
  EXPECT_EQ(log.filtered(refused).size(), 1u);
  MCPAuditFilter nobody;
  nobody.harness = "agent"; // exact, case-sensitive
  // Without a match the CSV still has its header line, while JSON lines give an empty string.
  EXPECT_EQ(log.export_(nobody, MCPAuditLog::ExportFormat::csv),
            "time,harness,tool,account,result,summary,mail_influenced\n");
  EXPECT_EQ(log.export_(nobody, MCPAuditLog::ExportFormat::jsonLines), "");
  const std::vector<MCPAuditEntry> all = log.entries();
  EXPECT_EQ(log.export_({}, MCPAuditLog::ExportFormat::jsonLines),
            MCPAuditLog::encode(all[0]) + "\n" + MCPAuditLog::encode(all[1]) + "\n" +
                MCPAuditLog::encode(all[2]) + "\n");
}

TEST(MCPAuditFilter, SinceIsInclusive) {
  MCPAuditEntry entry;
  entry.time = zarodido::Date(100);
  MCPAuditFilter filter;
  filter.since = zarodido::Date(100);
  EXPECT_TRUE(filter.matches(entry));
  filter.since = zarodido::Date(100.5);
  EXPECT_FALSE(filter.matches(entry));
}

TEST(MCPAuditLogTime, WritesTheLocalOffsetAndReadsBackTheSameInstant) {
  const zarodido::Date date = zarodido::Date::fromUnixSeconds(1740823200);
  const std::string text = MCPAuditLog::timeString(date);
  // The machine's time zone decides the form. 2025-03-01T10:00:00Z has 20 characters; +02:00 in
  // place of Z makes 25, with the sign at 19 and the colon at 22. Testing the length first keeps
  // those indexes in range.
  const bool utc = text.size() == 20 && text.back() == 'Z';
  const bool offset = text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':';
  EXPECT_TRUE(utc || offset) << text;
  MCPAuditEntry entry;
  entry.time = date;
  const std::optional<MCPAuditEntry> back = MCPAuditLog::decode(MCPAuditLog::encode(entry));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time, date);
}

} // namespace
} // namespace mcpkit
