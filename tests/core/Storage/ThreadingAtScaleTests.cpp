// Threading in the shapes that real and hostile mail take: subjects shared by many threads,
// threads of hundreds of automated messages, correspondents with a long history, subjects made
// of thousands of prefixes. Which thread a message joins is checked against the plain reading of
// the rule (one statement over every message of the account); what it costs is counted in SQLite
// steps at two mailbox sizes, under any table statistics.

#include "MailStoreTestSupport.h"
#include "QueryCostSupport.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::PlannerStatistics;
using storage_test::usePlannerStatistics;
using storage_test::virtualMachineSteps;

constexpr double scaleDay = 86400;

// ---- The subject key against its plain reading ----------------------------------------------------

bool referenceIsWhiteSpace(std::string_view character) {
  return text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar);
}

std::string referenceCollapse(std::string_view subject) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::string_view character : text::characters(subject)) {
    if (referenceIsWhiteSpace(character)) {
      if (!piece.empty())
        pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(character);
    }
  }
  if (!piece.empty())
    pieces.push_back(std::move(piece));
  std::string joined;
  for (const std::string& p : pieces)
    joined += (joined.empty() ? "" : " ") + p;
  return joined;
}

std::string referenceJoin(const std::vector<std::string_view>& characters, std::size_t from,
                          std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < characters.size(); ++i)
    text.append(characters[i]);
  return text;
}

// The key read step by step as the rule is written: every step segments the text anew.
std::string referenceSubjectKey(std::string_view subject) {
  const std::vector<std::string> prefixes = {"antw", "fwd", "re", "fw", "aw",
                                             "sv",   "vs",  "wg", "tr", "rv"};
  std::string s = referenceCollapse(text::lowercased(subject));
  while (true) {
    const std::vector<std::string_view> c = text::characters(s);
    auto is = [&](std::size_t i, std::string_view ascii) {
      return i < c.size() && c[i] == ascii;
    };
    auto startsWith = [&](std::size_t at, std::string_view ascii) {
      for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (!is(at + i, ascii.substr(i, 1)))
          return false;
      }
      return true;
    };
    bool stripped = false;
    for (const std::string& p : prefixes) {
      if (!startsWith(0, p))
        continue;
      std::size_t rest = p.size();
      if (is(rest, "[")) {
        std::size_t close = rest + 1;
        while (close < c.size() && c[close] != "]")
          ++close;
        bool numeric = close < c.size() && close > rest + 1;
        for (std::size_t i = rest + 1; numeric && i < close; ++i)
          numeric = text::isNumber(text::decodeScalar(c[i], 0).scalar);
        if (numeric)
          rest = close + 1;
      }
      while (is(rest, " "))
        ++rest;
      if (is(rest, ":")) {
        s = referenceCollapse(referenceJoin(c, rest + 1, c.size()));
        stripped = true;
        break;
      }
    }
    if (stripped)
      continue;
    if (is(0, "[")) {
      std::size_t close = 1;
      while (close < c.size() && c[close] != "]")
        ++close;
      if (close < c.size() && close <= 32) {
        std::string t = referenceCollapse(referenceJoin(c, close + 1, c.size()));
        if (!t.empty()) {
          s = std::move(t);
          continue;
        }
      }
    }
    if (c.size() >= 5 && startsWith(c.size() - 5, "(fwd)")) {
      s = referenceCollapse(referenceJoin(c, 0, c.size() - 5));
      continue;
    }
    return s;
  }
}

TEST(SubjectKeyAtScale, AgreesWithThePlainReadingOnRandomSubjects) {
  // Pieces that meet every branch of the rule, and characters whose segmentation depends on what
  // stands beside them: combining marks, joiners, flags, prepended and spacing marks, controls.
  const std::vector<std::string> pieces = {
      "re", "Re", "RE", "fwd", "FW", "aw", "sv", "antw", "wg", "tr", "rv", "vs", ":", " ", "  ",
      "\t", "\n", "[", "]", "1", "23", "\u0663", "(fwd)", "(FWD)", "x", "Hello", "\u00e9",
      "e\u0301", "\u0301", " \u0301", "\U0001F1E9\U0001F1EA", "\U0001F1E9", "\U0001F44D\u200D",
      "\u200D", "\u00A0", "\u2003", "R\u00e9", "[list]", "[a-list-name-longer-than-thirty-three]",
      "\u00DF", "\u0130", "\u0600", "\u0E01\u0E33", "\x01", "\u0085", "(", ")", "f", "w", "d"};
  std::mt19937 random(20260501);
  for (int round = 0; round < 4000; ++round) {
    std::string subject;
    const int count = static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i)
      subject += pieces[random() % pieces.size()];
    ASSERT_EQ(Threading::normalizeSubject(subject), referenceSubjectKey(subject))
        << "subject: " << subject;
  }
}

TEST(SubjectKeyAtScale, HostileSubjectsOfThousandsOfPrefixesKeepTheirKey) {
  std::string replies;
  for (int i = 0; i < 8192; ++i)
    replies += "Re: ";  // 32 KB
  std::string forwards = "Re[" + std::string(16000, '7') + "x";
  for (int i = 0; i < 3000; ++i)
    forwards += " (fwd)";
  std::string tags;
  for (int i = 0; i < 4000; ++i)
    tags += "[t" + std::to_string(i % 10) + "] re[2]: ";
  struct Case {
    std::string subject;
    std::string key;
  };
  const std::vector<Case> cases = {
      {replies + "Budget", "budget"},
      {replies, ""},
      {forwards, "re[" + std::string(16000, '7') + "x"},
      {tags + "x (fwd)", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Threading::normalizeSubject(c.subject), c.key) << c.subject.substr(0, 40);
}

// ---- Which thread a message joins, at scale ----------------------------------------------------

/// A store with one account, its inbox and an empty folder for probes.
class ScaleMailbox {
public:
  ScaleMailbox() {
    store.saveAccount(mailstore_test::makeAccount("acct", "me@example.org"));
    store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                     mailstore_test::listedFolder("Probe")});
    inbox = store.folders(account)[0].id;
    probeFolder = store.folders(account)[1].id;
  }

  MessageIndexFields message(const std::string& subject, std::vector<std::string> from,
                             double day, std::vector<std::string> refs = {},
                             std::string messageID = "") {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = inbox;
    fields.uid = IMAPUID(++nextUID);
    if (!messageID.empty())
      fields.threading.messageID = InternetMessageID(messageID);
    for (const std::string& ref : refs)
      fields.threading.references.emplace_back(ref);
    fields.subject = subject;
    fields.threading.normalizedSubject = Threading::normalizeSubject(subject);
    for (const std::string& email : from)
      fields.from.push_back(MailAddress(std::nullopt, email));
    fields.to = {MailAddress(std::nullopt, "me@example.org")};
    fields.date = Date(700000000.0 + day * scaleDay);
    return fields;
  }

  // The subject fallback as one statement over every message of the account: the reading the
  // store's stepwise search must agree with.
  std::optional<ThreadID> plainSubjectFallback(const MessageIndexFields& fields) {
    const std::set<std::string> own{"me@example.org"};
    std::vector<std::string> others;
    for (const std::string& email : Threading::participantEmails(fields)) {
      if (!own.contains(email) && others.size() < Threading::participantTestLimit)
        others.push_back(email);
    }
    if (others.empty() || fields.threading.normalizedSubject.empty())
      return std::nullopt;
    SQLArguments args{fields.accountID, fields.threading.normalizedSubject, fields.accountID};
    std::string in;
    for (const std::string& email : others) {
      in += in.empty() ? "?" : ",?";
      args.emplace_back(email);
    }
    args.emplace_back(fields.date);
    return store.read([&](SQLiteDatabase& db) -> std::optional<ThreadID> {
      const auto found = db.scalarInt(
          "SELECT m.thread_id FROM messages m WHERE m.account_id = ? AND m.norm_subject = ? "
          "AND m.thread_id IN (SELECT pm.thread_id FROM participants p JOIN messages pm ON pm.id "
          "= p.message_id WHERE pm.account_id = ? AND p.email IN (" +
              in +
              ")) GROUP BY m.thread_id HAVING ABS(MAX(m.date) - ?) <= 2592000 ORDER BY "
              "MAX(m.date) DESC, m.thread_id DESC LIMIT 1",
          args);
      return found ? std::optional<ThreadID>(ThreadID(*found)) : std::nullopt;
    });
  }

  SQLiteMailStore store{StoreLocation::inMemory()};
  AccountID account{"acct"};
  FolderID inbox;
  FolderID probeFolder;
  uint32_t nextUID = 0;
};

class ThreadingAtScale : public testing::Test {
protected:
  ScaleMailbox mail;
};

TEST_F(ThreadingAtScale, SubjectFallbackJoinsTheThreadThePlainReadingNames) {
  SQLiteMailStore& store = mail.store;
  // Shapes mixed at random: a subject shared by more than sixty-four threads (one new sender
  // each), automated threads of hundreds of messages, the account's own address, dates spread so
  // that the thirty-day window both holds and cuts.
  std::mt19937 random(7);
  const std::vector<std::string> subjects = {"Status", "Re: status", "Hello", "AW: Hello",
                                             "Nightly backup", "Invoice"};
  int strangers = 0;
  for (int step = 0; step < 1500; ++step) {
    std::vector<std::string> from;
    switch (random() % 4) {
    case 0:
      from = {"stranger" + std::to_string(++strangers) + "@x.org"};
      break;
    case 1:
      from = {"cron@x.org"};
      break;
    case 2:
      from = {"me@example.org"};
      break;
    default:
      from = {"peer" + std::to_string(random() % 5) + "@x.org"};
      break;
    }
    // The automated sender keeps to one subject within a few weeks: one thread of hundreds.
    const bool automated = from[0] == "cron@x.org";
    const double day = static_cast<double>(random() % (automated ? 40 : 400)) / 2.0;
    const MessageIndexFields fields = mail.message(
        automated ? "Nightly backup" : subjects[random() % subjects.size()], from, day);
    const std::optional<ThreadID> expected = mail.plainSubjectFallback(fields);
    const std::set<int64_t> before = store.read([](SQLiteDatabase& db) {
      const std::vector<int64_t> ids =
          db.query("SELECT id FROM threads", {}, [](const SQLRow& row) { return row.int_(0); });
      return std::set<int64_t>(ids.begin(), ids.end());
    });
    const ThreadID joined = store.upsertMessages({fields}).at(0).threadID;
    if (expected) {
      ASSERT_EQ(joined, *expected) << "step " << step;
    } else {
      ASSERT_FALSE(before.contains(joined.rawValue())) << "step " << step << " joined " << joined;
    }
  }
  // The run met the shapes it is meant to.
  const int64_t widestSubject = store.read([](SQLiteDatabase& db) {
    return db.scalarInt("SELECT max(n) FROM (SELECT count(DISTINCT thread_id) AS n FROM messages "
                        "GROUP BY norm_subject)")
        .value_or(0);
  });
  const int64_t longestThread = store.read([](SQLiteDatabase& db) {
    return db.scalarInt(
               "SELECT max(n) FROM (SELECT count(*) AS n FROM messages GROUP BY thread_id)")
        .value_or(0);
  });
  EXPECT_GT(widestSubject, 64);
  EXPECT_GT(longestThread, 200);
}

// ---- What choosing a thread costs, at two sizes -------------------------------------------------

struct CostShape {
  const char* name;
  /// The i-th message of the mailbox stored before the probe.
  std::function<MessageIndexFields(ScaleMailbox&, int)> message;
  /// The new message whose thread is chosen, in a mailbox of size messages.
  std::function<MessageIndexFields(ScaleMailbox&, int)> probe;
  /// Every message of the mailbox has the probe's subject key: the subject fallback reads them
  /// all (the layout's subject index names no thread or date), so the cost grows with them, in
  /// proportion and no faster.
  bool everyMessageHasTheProbesSubject = false;
};

// A mailbox of one shape and size, stored once, on which the probe's thread is chosen under each
// kind of statistics in turn.
class CostMailbox {
public:
  CostMailbox(const CostShape& shape, int size) : shape_(shape), size_(size) {
    std::vector<MessageIndexFields> batch;
    for (int i = 0; i < size; ++i) {
      batch.push_back(shape.message(mail_, i));
      if (batch.size() == 500 || i + 1 == size) {
        mail_.store.upsertMessages(batch);
        batch.clear();
      }
    }
  }

  /// The steps of choosing the probe's thread; whatever the choice wrote is rolled back.
  int64_t assignmentSteps(PlannerStatistics statistics) {
    mail_.store.write([&](SQLiteDatabase& db) { usePlannerStatistics(db, statistics); });
    MessageIndexFields probe = shape_.probe(mail_, size_);
    probe.folderID = mail_.probeFolder;
    int64_t steps = 0;
    struct RollBack {};
    try {
      mail_.store.write([&](SQLiteDatabase& db) {
        steps = virtualMachineSteps(db, [&] {
          Threading::assignThread(db, probe, Threading::participantEmails(probe));
        });
        throw RollBack{};
      });
    } catch (const MailError&) {
      // The rollback, as the store reports a foreign exception.
    }
    return steps;
  }

private:
  const CostShape& shape_;
  int size_;
  ScaleMailbox mail_;
};

const std::vector<CostShape> costShapes = {
    {"a correspondent with a long history writes again on an old subject",
     [](ScaleMailbox& t, int i) {
       return t.message("Topic " + std::to_string(i), {"ann@x.org"}, i * 0.01);
     },
     [](ScaleMailbox& t, int size) {
       return t.message("Re: topic " + std::to_string(size - 3), {"ann@x.org"}, size * 0.01);
     }},
    {"one automated sender, one subject, hourly",
     [](ScaleMailbox& t, int i) { return t.message("Nightly backup", {"cron@x.org"}, i / 24.0); },
     [](ScaleMailbox& t, int size) {
       return t.message("Nightly backup", {"cron@x.org"}, size / 24.0);
     },
     true},
    {"a stranger on the subject of a long thread he never wrote to",
     [](ScaleMailbox& t, int i) { return t.message("Status", {"cron@x.org"}, i / 24.0); },
     [](ScaleMailbox& t, int size) {
       return t.message("Re: Status", {"bob@x.org"}, size / 24.0);
     },
     true},
    {"a reply by reference in a large mailbox",
     [](ScaleMailbox& t, int i) {
       return t.message("Subject " + std::to_string(i % 50),
                        {"p" + std::to_string(i % 7) + "@x.org"}, i * 0.05, {},
                        "m" + std::to_string(i) + "@x.org");
     },
     [](ScaleMailbox& t, int size) {
       const int parent = size - 47;
       return t.message("Re: Subject 3", {"p" + std::to_string(parent % 7) + "@x.org"},
                        size * 0.05, {"m" + std::to_string(parent) + "@x.org"}, "probe@x.org");
     }},
};

TEST(ThreadingCost, DoesNotGrowWithTheMailboxUnderAnyStatistics) {
  for (const CostShape& shape : costShapes) {
    SCOPED_TRACE(shape.name);
    CostMailbox small(shape, 200);
    CostMailbox large(shape, 1600);
    // In this order: statistics, once gathered, stay until others replace them.
    for (PlannerStatistics statistics : storage_test::allPlannerStatistics) {
      SCOPED_TRACE(storage_test::plannerStatisticsName(
          testing::TestParamInfo<PlannerStatistics>(statistics, 0)));
      const int64_t atSmall = small.assignmentSteps(statistics);
      const int64_t atLarge = large.assignmentSteps(statistics);
      if (shape.everyMessageHasTheProbesSubject) {
        // Eight times the subject's messages: at most eight times the steps (a look-up per
        // stored message of the subject would take far more).
        EXPECT_LE(atLarge, 8 * atSmall + 200)
            << "steps at 200: " << atSmall << ", at 1600: " << atLarge;
        continue;
      }
      // Eight times the mail; the same few index steps (a scan would take eight times as many).
      EXPECT_LE(atLarge, 2 * atSmall + 200)
          << "steps at 200: " << atSmall << ", at 1600: " << atLarge;
    }
  }
}

}  // namespace
}  // namespace zarodido
