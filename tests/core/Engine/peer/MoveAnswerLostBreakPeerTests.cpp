// Hostile probes of the retry of a move (or a delete into Trash) whose command went out and whose
// answer was lost, against Dovecot with the answers swapped inside TLS
// (tests/support/EngineFaultyAnswers.h), and with a command cut off as it was written (it never
// reaches the server, the connection ends or stays silent: the client cannot know which). The
// shapes: another message carrying the moved message's Message-ID (or an exact twin without
// one) arriving in the destination between the command and the look; the app quitting and
// starting again meanwhile; the destination renumbered after the note of where it stood was
// kept; another client expunging the copy; every look refused past the attempt cap; two moves
// of one message queued back to back; a group of 50; two messages of the same bytes moved in one
// group; the reading of whole messages refused during the look; a message archived and put
// straight back; 100 one-message archives to one folder queued back to back; a server that
// refuses the search for a Message-ID in UTF-8; a move on queued behind an archive that fails
// for good; a message without a Message-ID archived with its exact twin, each in its own group.
// On a server with MOVE and on one without
// (whose move is a COPY, a STORE and an EXPUNGE). Each case ends with a sync of every folder and
// the end check of MoveAnswerLostProbe.h: each message held once where the user last put it,
// rows bound to the server's copies with their flags, nothing left in the outbox, another
// message never read by what the user did to this one, and the app never told a message is gone
// that is still on the server.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace zarodido::move_answer_lost_break_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::ProbeEnd;

/// A command cut off as the client writes it: the first line a predicate names (and everything
/// after it on that connection) never reaches the server; the connection then ends at once, or
/// stays silent until released or closed (the wait is a FaultyAnswers' that faults nothing).
/// Thread-safe.
class CutCommand {
public:
  CutCommand(std::function<bool(const std::string&)> matches, bool holds)
      : matches_(std::move(matches)), holds_(holds) {}
  bool cut() const { return cut_.load(); }
  void release() { silence_.release(); }
  // ---- used by the streams ----
  bool takes(const std::string& line) {
    if (cut_.load() || !matches_(line)) return false;
    return !cut_.exchange(true);
  }
  bool holds() const { return holds_; }
  void awaitRelease(const std::function<bool()>& closing) { silence_.awaitRelease(closing); }
  void wake() { silence_.wake(); }

private:
  std::function<bool(const std::string&)> matches_;
  bool holds_;
  std::atomic<bool> cut_ = false;
  FaultyAnswers silence_{FaultyAnswers::Rule{[](const std::string&) { return false; },
                                             [](int) { return false; }, "", false, false, false}};
};

class CutStream final : public ByteStream {
public:
  CutStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<CutCommand> cut)
      : inner_(std::move(inner)), cut_(std::move(cut)) {}
  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void close() noexcept override {
    closing_ = true;
    cut_->wake();
    inner_->close();
  }
  void write(const std::vector<uint8_t>& bytes) override {
    if (dead_) return;
    sent_.append(bytes.begin(), bytes.end());
    std::string through;
    for (std::size_t end; (end = sent_.find("\r\n")) != std::string::npos;) {
      const std::string line = sent_.substr(0, end);
      if (cut_->takes(line)) {
        dead_ = true;
        sent_.clear();
        break;
      }
      through += sent_.substr(0, end + 2);
      sent_.erase(0, end + 2);
    }
    if (!through.empty()) inner_->write(std::vector<uint8_t>(through.begin(), through.end()));
  }
  std::vector<uint8_t> read(int64_t maxLength) override {
    if (dead_) {
      if (cut_->holds()) cut_->awaitRelease([this] { return closing_.load(); });
      return {};
    }
    return inner_->read(maxLength);
  }

private:
  std::unique_ptr<ByteStream> inner_;
  std::shared_ptr<CutCommand> cut_;
  std::string sent_;
  std::atomic<bool> dead_ = false;
  std::atomic<bool> closing_ = false;
};

/// A server that counts a large message's size otherwise than its bytes: every RFC822.SIZE of
/// 100000 or more it answers is given as 4096. The size shows in the stored row and in every
/// summary alike; the text the server gives is whole. Thread-safe (nothing shared changes).
struct SizeCount {};

class UnderstatedSizes final : public testsupport::answerscanning::ScanningStream {
public:
  UnderstatedSizes(std::unique_ptr<ByteStream> inner, std::shared_ptr<SizeCount>)
      : ScanningStream(std::move(inner)) {}

private:
  void onCommand(const std::string&) override {}
  void scan() override {
    while (std::optional<Piece> piece = nextPiece()) {
      if (!piece->inLiteral) understate(piece->bytes);
      ready_ += piece->bytes;
    }
  }
  static void understate(std::string& line) {
    static const std::string key = "RFC822.SIZE ";
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      const std::size_t digits = at + key.size();
      const std::size_t end = line.find_first_not_of("0123456789", digits);
      const std::string number = line.substr(digits, end - digits);
      if (number.size() >= 6) line.replace(digits, number.size(), "4096");
    }
  }
};

/// How the move's command (its first UID MOVE, or UID COPY without MOVE) fares.
enum class Fault {
  /// The server does it; the client gets a garbled completion, nothing of the server's answer.
  garbled,
  /// The server does it; the client gets a BYE, then silence until the app quits.
  droppedHeld,
  /// The command never reaches the server; the connection ends as it is written.
  cut,
  /// The command never reaches the server; the connection stays silent until the app quits.
  cutHeld,
  /// None: the command and its answer go through (what the shape does without a lost answer).
  none,
};

/// What another client does as the move's command is written (before it reaches the server).
enum class AtCommand {
  nothing,
  /// Delivers another message ("alpha-other", another subject and body) with alpha's Message-ID
  /// into the destination.
  namesakeArrives,
  /// Moves an exact copy of alpha (kept in "Other", no Message-ID) into the destination.
  twinArrives,
  /// Gives the destination another UIDVALIDITY (the note kept names the old one).
  renumbersDestination,
  /// Expunges the messages from the inbox's 71st on (m170 on, of a group of 100).
  expungesPart,
  /// Moves into the destination alpha's copy kept in "Other" whose body was changed, length
  /// kept: the same Message-ID, headers, size and internal date, another text.
  alteredTwinArrives,
  /// Moves alpha from the inbox into "Other" (another client acting on it at the same time).
  otherClientMovesAway,
  /// Moves alpha from the inbox into the destination (another client doing the same).
  otherClientMovesAlike,
  /// Moves the last alike message (alpha itself, the highest UID of them) from the inbox into
  /// the destination.
  otherClientMovesLastAlike,
};

/// What another client does while the app is down (cases with a restart).
enum class AtRestart {
  nothing,
  /// Expunges the copy the lost command made in the destination.
  expungesCopy,
};

struct Case {
  const char* name;
  const char* user;
  bool noMove;
  Fault fault;
  AtCommand atCommand;
  /// Whether the app quits and starts again after the fault (once the command was cut, or the
  /// server holds the copy).
  bool restart;
  AtRestart atRestart;
  /// Whether a read mark is queued behind the move.
  bool markRead;
  /// How many messages the move takes (alpha; with more, alpha and m01...).
  int messages = 1;
  /// Whether alpha carries a Message-ID.
  bool withID = true;
  /// Whether the destination holds "alpha-other" (alpha's Message-ID) from the start.
  bool namesakeHeld = false;
  /// Whether the first SELECTs of the destination after the command (the looks) are refused, 12
  /// of them: past the attempt cap.
  bool looksRefused = false;
  /// Whether a move on to "Other" is queued behind the archive.
  bool movedOn = false;
  /// Where alpha should end ("" for the default: Archive, or Other when moved on).
  const char* alphaEndsIn = "";
  /// How many copies of the subject alpha the destination should hold at the end.
  int alphaCopies = 1;
  /// Whether the move is a delete into Trash (else an archive).
  bool deletion = false;
  /// How many of the looks' SELECTs are refused (looksRefused); 0: every one until the clock has
  /// gone well past the attempt cap's back-offs, then none.
  int refusals = 12;
  /// alpha's Message-ID header as written after "Message-ID:" (none: the peer's own form).
  const char* alphaIDHeader = nullptr;
  /// How many copies of "alpha-other" the destination holds from the start (namesakeHeld).
  int namesakeCopies = 1;
  /// Whether alpha is written without a Date header.
  bool undated = false;
  /// What the looks refused are (looksRefused): SELECTs of the destination, or every UID SEARCH.
  bool searchRefused = false;
  /// Whether the server (without MOVE) lists neither ESEARCH nor CONDSTORE/QRESYNC.
  bool lean = false;
  /// Whether "Other" holds a copy of alpha that the user moves with it (its own group, after
  /// alpha's).
  bool twinQueued = false;
  /// Whether the destination is given another UIDVALIDITY again once the look has read it (as
  /// the look selects the inbox after it).
  bool renumbersAfterLook = false;
  /// How many messages with alpha's bytes, byte for byte, the inbox holds (moved in one group).
  int alphas = 1;
  /// Whether what the looks refuse (looksRefused) is the reading of whole messages (a FETCH of
  /// BODY.PEEK[]), not SELECTs.
  bool bodyRefused = false;
  /// Where the move queued behind the archive (movedOn) takes the messages.
  const char* movedOnTo = "Other";
  /// How many one-message archives to the destination are queued one after another (m101...),
  /// each its own item; every one's answer lost (garbled).
  int queued = 0;
  /// Whether the user discards the move's item once its looks were refused past the cap (before
  /// the server answers them again).
  bool discarded = false;
  /// Whether alpha's text is some 200 KB and the server gives its RFC822.SIZE as 4096 (see
  /// UnderstatedSizes): more than twice smaller than its bytes.
  bool understated = false;
  /// Whether what the looks refuse (looksRefused) is only the look's own search by Message-ID (and
  /// the reading of Message-ID fields it falls back on): the folders' syncs go through meanwhile.
  bool idSearchRefused = false;
  /// The completion the server gives, in place of its own, to every search of a text in UTF-8
  /// (none: its own answer): a server that refuses the charset, or cannot read the search.
  const char* utf8SearchAnswer = nullptr;
  /// Whether the answer of every move command is lost (garbled or dropped), not the first's alone.
  bool everyAnswerLost = false;
  /// The flags alpha carries in the inbox before the move, as doveadm spells them (none: none);
  /// at the end the copy alpha's row is bound to carries these (and \\Seen with markRead).
  const char* alphaFlags = nullptr;
  /// The flags alpha's copy in "Other" (twinArrives, twinQueued) is given once made (none: as
  /// copied, alpha's).
  const char* twinFlags = nullptr;
  /// Whether the alike messages (alphas) differ in their body, the length kept: "alpha." for
  /// alpha, "alphb.", "alphc." for the others.
  bool bodiesDiffer = false;
  /// Whether the read mark (markRead) is queued for alpha alone (the last alike), not the others.
  bool markAlphaOnly = false;
  /// Whether alpha is flagged on the server from the start and the other alike messages read.
  bool flagsDiffer = false;
  /// The completion the server gives, in place of its own, to every search for a Message-ID
  /// header (none: its own answer).
  const char* idSearchAnswer = nullptr;
  /// Whether nothing tells the move's copies from others in the destination: the read mark is
  /// done to none of the copies (any may be another message's), and the app is told so.
  bool markUntold = false;
  /// Whether the user discards every item of the move (discarded) back to back, as they click,
  /// the outbox turning meanwhile: none may be refused.
  bool discardedAtOnce = false;
  /// Whether the server answers the looks again (looksRefused) just before the discard.
  bool looksOpenAtDiscard = false;
  /// Whether the discard cannot tell whether the copy in the destination is alpha's (its looks
  /// still refused): alpha stays in the inbox, the copies stay in the destination, each listed,
  /// and the app is told that a copy may be there.
  bool copyMayStay = false;
  /// The largest body the engine reads (0: its own), with alpha's text some 200 KB.
  int64_t bodyFetchMaxBytes = 0;
  /// Text the error of the move's item holds once it failed for good (none: it never fails); the
  /// user then discards the failed item.
  const char* failsWith = nullptr;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* garbled = "$T ZZZ garbled beyond reading";
constexpr const char* dropped = "* BYE shutting down";
constexpr const char* refused = "$T NO [SERVERBUG] internal error";

class MoveAnswerLostBreakPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& serversFor(const Case& c) {
    if (c.lean)
      return servers_.get(32, testsupport::DovecotHarness::hidingCapabilities(
                                  {"MOVE", "ESEARCH", "CONDSTORE", "QRESYNC"}));
    return servers_.get(
        32, c.noMove ? testsupport::DovecotHarness::hidingCapabilities({"MOVE"}) : "");
  }
  static void TearDownTestSuite() { servers_.clear(); }
  static testsupport::ServersOnFirstUse servers_;
};

testsupport::ServersOnFirstUse MoveAnswerLostBreakPeerTest::servers_;

std::string messageText(const OutboxPeer& peer, const std::string& subject,
                        const std::optional<std::string>& idOf, const std::string& body,
                        const char* idHeader = nullptr, bool dated = true) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     subject + "\r\n";
  if (idHeader) {
    text += std::string("Message-ID:") + idHeader + "\r\n";
  } else if (idOf) {
    text += "Message-ID: <" + peer.messageID(*idOf) + ">\r\n";
  }
  if (dated) text += "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n";
  return text + "\r\n" + body + "\r\n";
}

/// Changes "alpha." in the body of the message file of `uid` (sdbox) to "alphx.", its length
/// kept: a file of its own (the copy may share the original's by a hard link).
void alterBody(const testsupport::DovecotHarness& dovecot, const std::string& user,
               const std::string& mailbox, uint32_t uid) {
  const std::filesystem::path file = dovecot.home(user) / "sdbox" / "mailboxes" / mailbox /
                                     "dbox-Mails" / ("u." + std::to_string(uid));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find("there, alpha.");
  ASSERT_NE(at, std::string::npos) << file;
  bytes.replace(at, 13, "there, alphx.");
  struct stat owner {};
  ASSERT_EQ(::stat(file.c_str(), &owner), 0);
  std::filesystem::remove(file);
  std::ofstream(file, std::ios::binary) << bytes;
  ASSERT_EQ(::chown(file.c_str(), owner.st_uid, owner.st_gid), 0);
  ASSERT_EQ(::chmod(file.c_str(), owner.st_mode & 07777), 0);
}

/// The flags of each server copy in the user's folders whose body holds `text`.
std::vector<std::string> flagsOfBody(const testsupport::DovecotHarness& dovecot,
                                     const std::string& user, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(dovecot.doveadm(
      {"-f", "flow", "fetch", "-u", user, "flags", "mailbox", "*", "body", text}));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("flags=", 0) == 0) found.push_back(line.substr(6));
  return found;
}

TEST_P(MoveAnswerLostBreakPeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  EngineServers& servers = serversFor(c);
  const std::string user = c.user;
  auto& dovecot = servers.dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string destination = c.deletion ? "Trash" : "Archive";
  const std::string moving = c.noMove || c.lean ? " UID COPY " : " UID MOVE ";

  const AtCommand atCommand = c.atCommand;
  auto commandSeen = std::make_shared<std::atomic<bool>>(false);
  const int lastAlike = c.alphas;
  std::function<void()> atCommandDo = [&servers, user, destination, atCommand, lastAlike] {
    auto& server = servers.dovecot();
    switch (atCommand) {
    case AtCommand::nothing:
      break;
    case AtCommand::namesakeArrives:
      server.deliver(user, destination,
                     "From: Bob <bob@example.test>\r\nTo: someone@example.test\r\nSubject: "
                     "alpha-other\r\nMessage-ID: <alpha." +
                         user +
                         "@example.test>\r\nDate: Wed, 6 Mar 2024 11:00:00 +0000\r\n\r\n"
                         "Another message, same Message-ID.\r\n");
      break;
    case AtCommand::twinArrives:
    case AtCommand::alteredTwinArrives:
      server.doveadm({"move", "-u", user, destination, "mailbox", "Other", "all"});
      break;
    case AtCommand::renumbersDestination:
      server.setUIDValidity(user, destination, 4747);
      break;
    case AtCommand::otherClientMovesAway:
      server.doveadm({"move", "-u", user, "Other", "mailbox", "INBOX", "subject", "alpha"});
      break;
    case AtCommand::otherClientMovesAlike:
      server.doveadm({"move", "-u", user, destination, "mailbox", "INBOX", "subject", "alpha"});
      break;
    case AtCommand::otherClientMovesLastAlike:
      server.doveadm(
          {"move", "-u", user, destination, "mailbox", "INBOX", "uid", std::to_string(lastAlike)});
      break;
    case AtCommand::expungesPart:
      server.doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "INBOX", "uid", "71:*"});
      server.doveadm({"expunge", "-u", user, "mailbox", "INBOX", "deleted"});
      break;
    }
  };
  const bool heard = c.fault == Fault::garbled || c.fault == Fault::droppedHeld;
  const bool everyAnswerLost = c.queued > 0 || c.everyAnswerLost;
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=](const std::string& command) {
        if (command.find(moving) == std::string::npos) return false;
        if (commandSeen->exchange(true)) return everyAnswerLost;
        atCommandDo();
        return true;
      },
      [heard, everyAnswerLost](int n) { return heard && (n == 1 || everyAnswerLost); },
      c.fault == Fault::garbled ? garbled : dropped, true, c.fault == Fault::droppedHeld,
      c.fault == Fault::droppedHeld});
  auto cut = std::make_shared<CutCommand>(
      [moving, cuts = c.fault == Fault::cut || c.fault == Fault::cutHeld](const std::string& line) {
        return cuts && line.find(moving) != std::string::npos;
      },
      c.fault == Fault::cutHeld);
  const bool looksRefused = c.looksRefused;
  auto looksOpen = std::make_shared<std::atomic<bool>>(false);
  auto renumbered = std::make_shared<std::atomic<bool>>(false);
  const bool renumbersAfterLook = c.renumbersAfterLook;
  auto looks = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=, &servers, searchRefused = c.searchRefused, bodyRefused = c.bodyRefused,
       idSearchRefused = c.idSearchRefused](const std::string& command) {
        if (renumbersAfterLook && commandSeen->load() &&
            command.find(" SELECT ") != std::string::npos &&
            command.find("INBOX") != std::string::npos && !renumbered->exchange(true))
          servers.dovecot().setUIDValidity(user, destination, 5858);
        if (!looksRefused || looksOpen->load() || !commandSeen->load()) return false;
        if (searchRefused) return command.find(" UID SEARCH ") != std::string::npos;
        // The search, and the reading of each message's Message-ID field that a refused search
        // falls back on.
        if (idSearchRefused)
          return (command.find(" UID SEARCH ") != std::string::npos &&
                  command.find("HEADER Message-ID") != std::string::npos) ||
                 command.find("HEADER.FIELDS (MESSAGE-ID)]") != std::string::npos;
        if (bodyRefused)
          return command.find(" UID FETCH ") != std::string::npos &&
                 command.find("BODY.PEEK[]") != std::string::npos;
        return command.find(" SELECT ") != std::string::npos &&
               command.find(destination) != std::string::npos;
      },
      [refusals = c.refusals](int n) { return refusals == 0 || n <= refusals; }, refused, true,
      false, false});
  // A search of a text in UTF-8 goes out with its text as a literal; every other search quotes.
  auto utf8Searches = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [refuses = c.utf8SearchAnswer != nullptr](const std::string& command) {
        return refuses && command.find(" UID SEARCH ") != std::string::npos &&
               command.find(" TEXT {") != std::string::npos;
      },
      [](int) { return true; }, c.utf8SearchAnswer ? c.utf8SearchAnswer : "", true, false,
      false});
  EngineTuning tuning = testsupport::noBackgroundBodies();
  if (c.bodyFetchMaxBytes) tuning.bodyFetchMaxBytes = c.bodyFetchMaxBytes;
  auto idSearches = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [refuses = c.idSearchAnswer != nullptr](const std::string& command) {
        return refuses && command.find(" UID SEARCH ") != std::string::npos &&
               command.find("HEADER Message-ID") != std::string::npos;
      },
      [](int) { return true; }, c.idSearchAnswer ? c.idSearchAnswer : "", true, false, false});
  OutboxPeer peer(servers, user, tuning,
                  [answers, cut, looks, utf8Searches, idSearches, understated = c.understated](
                      std::shared_ptr<const ByteStreamFactory> inner) {
                    auto cutting = std::make_shared<testsupport::answerscanning::Factory<
                        CutStream, CutCommand>>(std::move(inner), cut);
                    auto faulty = testsupport::faultyStreams(
                        testsupport::faultyStreams(
                            testsupport::faultyStreams(
                                testsupport::faultyStreams(std::move(cutting), answers), looks),
                            utf8Searches),
                        idSearches);
                    if (!understated) return faulty;
                    return std::shared_ptr<const ByteStreamFactory>(std::make_shared<
                        testsupport::answerscanning::Factory<UnderstatedSizes, SizeCount>>(
                        std::move(faulty), std::make_shared<SizeCount>()));
                  });

  std::string alphaBody = "Hello there, alpha.";
  for (int line = 0; (c.understated || c.bodyFetchMaxBytes) && line < 2600; ++line)
    alphaBody += "\r\n" + std::string(76, static_cast<char>('a' + line % 26));
  std::vector<std::string> subjects = {"alpha"};
  for (int i = 1; i < c.messages; ++i) subjects.push_back("m" + std::to_string(100 + i));
  std::vector<std::string> inbox;
  for (int twin = 1; twin < c.alphas; ++twin)
    inbox.push_back(messageText(peer, "alpha", c.withID ? std::optional<std::string>("alpha")
                                                         : std::nullopt,
                                c.bodiesDiffer ? "Hello there, alph" +
                                                     std::string(1, char('a' + twin)) + "."
                                               : alphaBody,
                                c.alphaIDHeader, !c.undated));
  for (int i = 1; i <= c.queued; ++i) subjects.push_back("m" + std::to_string(100 + i));
  for (const std::string& subject : subjects)
    inbox.push_back(messageText(peer, subject,
                                subject == "alpha" && !c.withID
                                    ? std::nullopt
                                    : std::optional<std::string>(subject),
                                subject == "alpha" ? alphaBody : "Hello there, " + subject + ".",
                                subject == "alpha" ? c.alphaIDHeader : nullptr,
                                subject != "alpha" || !c.undated));
  dovecot.deliverAll(user, "INBOX", inbox);
  if (c.namesakeHeld)
    dovecot.deliverCopies(user, destination,
                          messageText(peer, "alpha-other", std::string("alpha"), "Another message."),
                          static_cast<std::size_t>(c.namesakeCopies));
  if (c.alphaFlags)
    dovecot.doveadm({"flags", "add", "-u", user, c.alphaFlags, "mailbox", "INBOX", "subject",
                     "alpha"});
  if (c.atCommand == AtCommand::twinArrives || c.atCommand == AtCommand::alteredTwinArrives ||
      c.twinQueued)
    dovecot.doveadm({"copy", "-u", user, "Other", "mailbox", "INBOX", "subject", "alpha"});
  if (c.twinFlags)
    dovecot.doveadm({"flags", "replace", "-u", user, c.twinFlags, "mailbox", "Other", "subject",
                     "alpha"});
  if (c.atCommand == AtCommand::alteredTwinArrives) alterBody(dovecot, user, "Other", 1);
  if (c.flagsDiffer) {
    dovecot.doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "INBOX", "uid",
                     std::to_string(c.alphas)});
    if (c.alphas > 1)
      dovecot.doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "uid",
                       "1:" + std::to_string(c.alphas - 1)});
  }
  peer.start();
  auto runtime = peer.harness.engine->core().runtime(peer.account);
  std::vector<MessageID> ids;
  const auto listed = testsupport::rowsBySubjects(peer, {"INBOX"});
  for (const std::string& subject : subjects)
    if (const auto found = listed.find(subject); found != listed.end())
      for (const StoredMessage& row : found->second) ids.push_back(row.id);
  ASSERT_EQ(ids.size(), subjects.size() + c.alphas - 1);
  if (c.understated) {
    for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"INBOX"}, "alpha")) {
      ASSERT_EQ(row.fields.size, 4096) << "the size the server gives for alpha";
    }
  }
  std::vector<MessageID> queuedIDs(ids.end() - c.queued, ids.end());
  ids.resize(ids.size() - c.queued);
  if (c.twinQueued)
    for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"Other"}, "alpha"))
      ids.push_back(row.id);
  ASSERT_EQ(ids.size(), subjects.size() + c.alphas - 1 - c.queued + c.twinQueued);
  auto events = peer.harness.engine->events();
  while (events->tryNext()) {
  }

  // alpha itself (the last alike delivered), for a read mark queued for it alone.
  std::optional<StoredMessage> last;
  for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"INBOX"}, "alpha"))
    if (!last || (row.fields.uid && last->fields.uid && *row.fields.uid > *last->fields.uid))
      last = row;
  if (c.markAlphaOnly) {
    ASSERT_TRUE(last && last->fields.uid == std::optional<IMAPUID>(IMAPUID(c.alphas)));
  }
  {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    if (c.deletion) {
      peer.harness.engine->delete_(ids);
    } else {
      peer.harness.engine->archive(ids);
    }
    ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
    for (const MessageID& id : queuedIDs) peer.harness.engine->archive({id});
    if (c.markRead && c.markAlphaOnly) {
      peer.harness.engine->markRead({last->id}, true);
    } else if (c.markRead) {
      std::vector<MessageID> all = ids;
      all.insert(all.end(), queuedIDs.begin(), queuedIDs.end());
      peer.harness.engine->markRead(all, true);
    }
    if (c.movedOn) peer.harness.engine->move(ids, peer.folder(c.movedOnTo).id);
  }
  if (c.restart) {
    if (heard) {
      ASSERT_TRUE(awaitUntil([&] {
        return !testsupport::serverCopies(dovecot, user, destination, subjects.back()).empty();
      })) << "the server never made the copy";
    } else {
      ASSERT_TRUE(awaitUntil([&] { return cut->cut(); })) << "the command never went out";
    }
    while (events->tryNext()) {
    }
    runtime.reset();
    events.reset();
    peer.harness.restart();
    if (c.atRestart == AtRestart::expungesCopy) {
      dovecot.doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", destination, "subject",
                       "alpha"});
      dovecot.doveadm({"expunge", "-u", user, "mailbox", destination, "deleted"});
    }
    events = peer.harness.engine->events();
    peer.harness.engine->start();
  }
  testsupport::settleOutbox(peer);
  if (c.failsWith) {
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    ASSERT_EQ(items.size(), 1u) << "the move's item";
    EXPECT_EQ(items.front().state, OutboxState::failed) << "the move's item";
    ASSERT_TRUE(items.front().lastError) << "the move's item failed with no error";
    EXPECT_NE(items.front().lastError->errorDescription().find(c.failsWith), std::string::npos)
        << items.front().lastError->errorDescription();
    peer.harness.engine->discardOutboxItem(items.front().id);
    peer.settle();
  }
  if (c.looksOpenAtDiscard) {
    // Once every item waits for a later time (an attempt at the last back-off would find the
    // copy itself): the clock stands still, so none is taken up before the discard.
    ASSERT_TRUE(awaitUntil([&] {
      for (const OutboxItem& item : peer.harness.store->items(peer.account))
        if (item.state != OutboxState::queued || item.notBefore <= peer.harness.clock->now())
          return false;
      return true;
    }));
    looksOpen->store(true);
  }
  if (c.discardedAtOnce) {
    // The move's items (one a message), looked for past the cap, discarded one after another.
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    ASSERT_EQ(items.size(), static_cast<std::size_t>(c.alphas)) << "the move's items";
    for (const OutboxItem& item : items) peer.harness.engine->discardOutboxItem(item.id);
    peer.settle();
    peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  } else if (c.discarded) {
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    ASSERT_EQ(items.size(), 1u) << "the move's item, looked for past the cap";
    // A turn of the outbox may have the item in flight (looked for again at the last back-off):
    // the app refuses the discard then, and the user tries again once the turn is over.
    const std::string inFlight =
        MailError::protocolViolation(ProtocolIssueKind::invalidInput, "item is in flight")
            .errorDescription();
    for (int attempt = 1;; ++attempt) {
      try {
        peer.harness.engine->discardOutboxItem(items.front().id);
        break;
      } catch (const MailError& error) {
        if (attempt == 20 || error.errorDescription() != inFlight) throw;
      }
      ASSERT_TRUE(awaitUntil([&] { return !testsupport::outboxInFlight(peer); }));
    }
    peer.settle();
    // A sync run begun before the discard (and past the inbox) ends first: the end check's sync
    // of every folder begins after the discard.
    peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  }
  if (c.looksRefused && c.refusals == 0 && !c.looksOpenAtDiscard) {
    // The server answers the looks again, long past the last back-off of the attempt cap.
    looksOpen->store(true);
    for (int round = 0; round < 10 && !peer.harness.store->items(peer.account).empty(); ++round) {
      peer.harness.clock->advance(3600);
      peer.settle();
    }
  }
  // Whether every row of the subjects shows read once the outbox is done.
  const bool allRead = c.markRead && !c.markAlphaOnly && !c.markUntold &&
                       c.atCommand != AtCommand::alteredTwinArrives &&
                       c.atCommand != AtCommand::otherClientMovesAway;
  if (allRead) {
    // What the user did shows as soon as the outbox is done, before any later sync: a row a sync
    // stored for the move's copy, folded into the message's own, keeps the read mark.
    // A move that failed leaves the copy its command made a row of its own, the read mark done
    // where the message stayed. The row of a twin another client moved out of "Other" is that
    // client's message, listed there until the folder's next sync.
    std::vector<std::string> shown =
        c.failsWith ? std::vector<std::string>{c.alphaEndsIn} : testsupport::probeMailboxes();
    if (c.atCommand == AtCommand::twinArrives) std::erase(shown, std::string("Other"));
    const auto rows = testsupport::rowsBySubjects(peer, shown);
    for (const std::string& subject : subjects)
      if (const auto found = rows.find(subject); found != rows.end()) {
        for (const StoredMessage& row : found->second) {
          EXPECT_TRUE(row.fields.flags.isSeen())
              << subject << " shows unread once the outbox is done";
        }
      }
  }
  EXPECT_TRUE(commandSeen->load()) << "the move's command never went out";
  if (c.renumbersAfterLook) {
    EXPECT_TRUE(renumbered->load()) << "the destination was not renumbered after the look";
  }
  if (heard) {
    if (everyAnswerLost) {
      // The archives go out in a few commands (the outbox groups them), each one's answer lost.
      EXPECT_GE(answers->faulted(), 2) << "the moves' answers lost";
      EXPECT_EQ(answers->faulted(), answers->matched()) << "the moves' answers were not all lost";
    } else {
      EXPECT_EQ(answers->faulted(), 1) << "the move's answer was not lost";
    }
  } else if (c.fault != Fault::none) {
    EXPECT_TRUE(cut->cut()) << "the move's command was not cut";
  }
  if (c.utf8SearchAnswer) {
    EXPECT_GE(utf8Searches->faulted(), 1) << "the look's search in UTF-8 was not refused";
  }
  if (c.bodyRefused) {
    // Only the reads of a copy beside its message are refused: one or two a look.
    EXPECT_GE(looks->faulted(), 1) << "reads of whole messages refused";
    if (c.refusals) {
      EXPECT_LE(looks->faulted(), c.refusals) << "reads of whole messages refused";
    }
  } else if (c.looksRefused && c.refusals) {
    EXPECT_EQ(looks->faulted(), c.refusals) << "looks refused";
  } else if (c.looksRefused) {
    EXPECT_GT(looks->faulted(), c.bodyRefused ? 8 : 24) << "looks refused, past the cap";
  }

  const std::string alphaWhere =
      *c.alphaEndsIn ? c.alphaEndsIn : (c.movedOn ? c.movedOnTo : destination.c_str());
  std::vector<ProbeEnd> ends;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const std::string& subject = subjects[i];
    const bool expunged = c.atCommand == AtCommand::expungesPart && i >= 70;
    ends.push_back(ProbeEnd{subject,
                            expunged ? ""
                            : subject == "alpha"
                                ? alphaWhere
                                : (c.movedOn ? c.movedOnTo : destination),
                            expunged ? 0 : (subject == "alpha" ? c.alphaCopies : 1),
                            c.markUntold ? std::optional<bool>(false)
                            : allRead && !expunged ? std::optional<bool>(true)
                                                   : std::nullopt,
                            subject == "alpha" && c.copyMayStay ? destination : ""});
  }
  if (c.namesakeHeld || c.atCommand == AtCommand::namesakeArrives)
    ends.push_back(ProbeEnd{"alpha-other", destination,
                            (c.namesakeHeld ? c.namesakeCopies : 0) +
                                (c.atCommand == AtCommand::namesakeArrives),
                            false});
  // What the app is told is gathered here (and printed), across the end check's sync.
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends, {nullptr, true});
  const std::string gone =
      MailError::storage(StorageFailureKind::notFound, "message no longer on the server")
          .errorDescription();
  int goneNotices = 0;
  std::ostringstream told;
  while (auto event = events->tryNext())
    if (const auto* failure = event->as<EngineEvent::SyncError>()) {
      goneNotices += failure->error.errorDescription() == gone;
      told << failure->error << "; ";
    }
  std::cout << "TOLD " << c.name << ": " << told.str() << std::endl;
  if (c.markUntold) {
    EXPECT_NE(told.str().find("cannot be told apart"), std::string::npos)
        << "the app was not told the read mark was not done";
  }
  if (c.idSearchAnswer) {
    EXPECT_GE(idSearches->faulted(), 1) << "the look's Message-ID search was not refused";
  }
  if (c.bodiesDiffer) {
    // Each text held once, with what was set on it and what the user did to it alone.
    for (int alike = 0; alike < c.alphas; ++alike) {
      const bool own = alike == 0; // alpha itself, the last delivered
      const std::string body = "there, alph" + std::string(1, char('a' + alike)) + ".";
      const std::vector<std::string> found = flagsOfBody(dovecot, user, body);
      SCOPED_TRACE(body);
      ASSERT_EQ(found.size(), 1u) << "copies of the text";
      const bool flagged = own && c.flagsDiffer;
      const bool seen = own ? c.markRead : (c.flagsDiffer || (c.markRead && !c.markAlphaOnly));
      EXPECT_EQ(found.front().find("\\Flagged") != std::string::npos, flagged) << found.front();
      EXPECT_EQ(found.front().find("\\Seen") != std::string::npos, seen) << found.front();
    }
  }
  if (c.copyMayStay && !c.failsWith) {
    EXPECT_NE(told.str().find("a copy may be in the folder it was moved to"), std::string::npos)
        << "the app was not told that a copy may be in the destination";
  }
  if (c.atCommand == AtCommand::alteredTwinArrives) {
    // Both texts are kept, and what the user did is done to theirs, not to the other message.
    const std::vector<std::string> own = flagsOfBody(dovecot, user, "there, alpha.");
    const std::vector<std::string> other = flagsOfBody(dovecot, user, "there, alphx.");
    ASSERT_EQ(own.size(), 1u) << "copies of alpha's own text";
    ASSERT_EQ(other.size(), 1u) << "copies of the other text";
    if (c.markRead) {
      EXPECT_NE(own.front().find("\\Seen"), std::string::npos) << "alpha read";
      EXPECT_EQ(other.front().find("\\Seen"), std::string::npos) << "the other message read";
    }
  }
  if (c.alphaFlags) {
    // What the user set on alpha is on the copy its row is bound to, whatever copy that is.
    const std::optional<StoredMessage> row = peer.harness.store->message(ids.front());
    ASSERT_TRUE(row && row->fields.uid) << "alpha's row, bound";
    ASSERT_EQ(row->fields.folderID, peer.folder(alphaWhere).id) << "alpha's row";
    std::set<std::string> wanted;
    std::istringstream words(std::string(c.alphaFlags) + (c.markRead ? " \\Seen" : ""));
    for (std::string word; words >> word;) wanted.insert(word);
    std::optional<std::string> flags;
    for (const testsupport::ServerCopy& copy :
         testsupport::serverCopies(dovecot, user, alphaWhere, "alpha"))
      if (copy.uid == row->fields.uid->rawValue()) flags = copy.flags;
    ASSERT_TRUE(flags) << "no copy of alpha at its row's UID";
    std::set<std::string> carried;
    std::istringstream held(*flags);
    for (std::string word; held >> word;)
      if (word != "\\Recent") carried.insert(word);
    EXPECT_EQ(carried, wanted) << "the flags of alpha's copy";
    for (const std::string& word : wanted) {
      if (word.front() != '\\') {
        EXPECT_TRUE(row->fields.flags.keywords.contains(word)) << "alpha's row lacks " << word;
      }
    }
  }
  if (c.atCommand == AtCommand::otherClientMovesAway) {
    EXPECT_LE(goneNotices, 1) << "times the app was told a message is no longer on the server";
  } else if (c.atCommand == AtCommand::expungesPart) {
    EXPECT_LE(goneNotices, 30) << "times the app was told a message is no longer on the server";
  } else if (c.atRestart != AtRestart::expungesCopy) {
    EXPECT_EQ(goneNotices, 0) << "times the app was told a message is no longer on the server";
  }
}

using F = Fault;
using A = AtCommand;
using R = AtRestart;

// Another message carrying the moved message's Message-ID is told from the move's copy by its
// fit to the stored row (size, internal date, subject, date): it is never bound to the user's
// row nor given the user's follow-ups, and the user's message is never expunged for it.

INSTANTIATE_TEST_SUITE_P(
    Breaks, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        // Another message with alpha's Message-ID arrives in the destination as the command goes
        // out; the command never reaches the server: the look finds one "new" copy with the
        // Message-ID, and it is not alpha's.
        Case{"moveCutNamesakeArrivesReadMark", "u1", false, F::cut, A::namesakeArrives, false,
             R::nothing, true},
        Case{"moveCutHeldNamesakeArrivesRestartReadMark", "u2", false, F::cutHeld,
             A::namesakeArrives, true, R::nothing, true},
        Case{"copyCutNamesakeArrivesReadMark", "u3", true, F::cut, A::namesakeArrives, false,
             R::nothing, true},
        Case{"copyCutHeldNamesakeArrivesRestartReadMark", "u4", true, F::cutHeld,
             A::namesakeArrives, true, R::nothing, true},
        // ... the command carried out, its answer lost: two copies with the Message-ID.
        Case{"copyDroppedNamesakeArrivesRestartReadMark", "u5", true, F::droppedHeld,
             A::namesakeArrives, true, R::nothing, true},
        Case{"moveGarbledNamesakeArrivesReadMark", "u6", false, F::garbled, A::namesakeArrives,
             false, R::nothing, true},
        // The note is stale: the destination renumbered as the command went out, another
        // message with alpha's Message-ID held there from before.
        Case{"copyGarbledRenumberedNamesakeHeldReadMark", "u7", true, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, true},
        Case{"copyDroppedRenumberedNamesakeHeldRestart", "u8", true, F::droppedHeld,
             A::renumbersDestination, true, R::nothing, false, 1, true, true},
        // Another client expunges the lost command's copy while the app is down: the message is
        // still in the inbox, never lost.
        Case{"copyDroppedRestartCopyExpunged", "u9", true, F::droppedHeld, A::nothing, true,
             R::expungesCopy, false},
        // Every look refused, past the attempt cap: never left in both folders.
        Case{"copyGarbledLooksRefusedPastCap", "u10", true, F::garbled, A::nothing, false,
             R::nothing, false, 1, true, false, true},
        Case{"moveGarbledLooksRefusedPastCapReadMark", "u11", false, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true},
        // Archived, then moved on, queued back to back; the archive's answer lost and a restart.
        Case{"copyDroppedMovedOnRestart", "u12", true, F::droppedHeld, A::nothing, true,
             R::nothing, false, 1, true, false, false, true},
        Case{"moveCutHeldMovedOnRestart", "u13", false, F::cutHeld, A::nothing, true, R::nothing,
             false, 1, true, false, false, true},
        // A group of 50, the answer lost, a restart.
        Case{"copyDroppedGroupOf50RestartReadMark", "u14", true, F::droppedHeld, A::nothing, true,
             R::nothing, true, 50},
        Case{"copyCutHeldGroupOf50Restart", "u15", true, F::cutHeld, A::nothing, true, R::nothing,
             false, 50},
        // An exact twin without a Message-ID arrives as the command, cut, goes out. Nothing tells
        // it from the move's copy (byte for byte the same, flags aside): it is taken for it and
        // the message finished in the source, one copy left, the message whole.
        Case{"copyCutBareTwinArrives", "u16", true, F::cut, A::twinArrives, false, R::nothing,
             false, 1, false, false, false, false, "", 1},
        // The same into Trash (a delete).
        Case{"trashCopyCutNamesakeArrivesReadMark", "u17", true, F::cut, A::namesakeArrives,
             false, R::nothing, true, 1, true, false, false, false, "Trash", 1, true},
        Case{"trashMoveCutNamesakeArrivesReadMark", "u17", false, F::cut, A::namesakeArrives,
             false, R::nothing, true, 1, true, false, false, false, "Trash", 1, true},
        // Another message with alpha's Message-ID arrives; the command is cut, nothing queued
        // behind it: is the message moved at all, and where is it listed?
        Case{"moveCutNamesakeArrivesAlone", "u18", false, F::cut, A::namesakeArrives, false,
             R::nothing, false},
        Case{"copyCutHeldNamesakeArrivesRestartAlone", "u18", true, F::cutHeld,
             A::namesakeArrives, true, R::nothing, false},
        // A stale note with nothing arriving: the command cut, the destination renumbered as it
        // went out, another message with alpha's Message-ID held there from before (a row of
        // its own): under the new numbering every copy with the Message-ID may be alpha's.
        Case{"copyCutRenumberedNamesakeHeldReadMark", "u19", true, F::cut, A::renumbersDestination,
             false, R::nothing, true, 1, true, true},
        Case{"moveCutRenumberedNamesakeHeldReadMark", "u19", false, F::cut,
             A::renumbersDestination, false, R::nothing, true, 1, true, true},
        Case{"copyCutRenumberedReadMark", "u20", true, F::cut, A::renumbersDestination, false,
             R::nothing, true},
        // Controls: the same arrivals with nothing lost.
        Case{"moveNoFaultNamesakeArrivesReadMark", "u21", false, F::none, A::namesakeArrives,
             false, R::nothing, true},
        Case{"copyNoFaultNamesakeArrivesReadMark", "u21", true, F::none, A::namesakeArrives,
             false, R::nothing, true},
        Case{"copyNoFaultRenumberedNamesakeHeldReadMark", "u22", true, F::none,
             A::renumbersDestination, false, R::nothing, true, 1, true, true},
        // Every look refused until the clock is long past the attempt cap's back-offs: the
        // server may hold the copy, so the move is never failed for good (its row put back in
        // the source with the copy left in the destination, the read mark done on neither).
        Case{"copyGarbledLooksRefusedBeyondCapReadMark", "u23", true, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true, false, "", 1, false, 0},
        Case{"moveGarbledLooksRefusedBeyondCapReadMark", "u24", false, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true, false, "", 1, false, 0},
        // Real-shaped Message-IDs: one in UTF-8 (internationalised mail), one with quoting and
        // a backslash, one of 900 characters, one folded onto the next line.
        Case{"moveGarbledUTF8MessageIDReadMark", "u25", false, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             " <\u00e5lpha.\u00fc@example.test>"},
        Case{"copyDroppedUTF8MessageIDRestartReadMark", "u26", true, F::droppedHeld, A::nothing,
             true, R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             " <\u00e5lpha.\u00fc@example.test>"},
        Case{"copyGarbledQuotedMessageIDReadMark", "u27", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             " <\"al\\\"pha(x)\"@[example.test]>"},
        Case{"moveGarbledLongMessageIDReadMark", "u28", false, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             " <alpha.0123456789012345678901234567890123456789012345678901234567890123456789"
             "012345678901234567890123456789012345678901234567890123456789012345678901234567890"
             "123456789012345678901234567890123456789012345678901234567890123456789012345678901"
             "234567890123456789012345678901234567890123456789012345678901234567890123456789012"
             "345678901234567890123456789012345678901234567890123456789012345678901234567890123"
             "456789012345678901234567890123456789012345678901234567890123456789012345678901234"
             "567890123456789012345678901234567890123456789012345678901234567890123456789012345"
             "678901234567890123456789012345678901234567890123456789012345678901234567890123456"
             "789012345678901234567890123456789012345678901234567890123456789012345678901234567"
             "890123456789012345678901234567890123456789012345678901234567890123456789012345678"
             "901234567890123456789012345678901234567890123456789@example.test>"},
        Case{"copyCutHeldFoldedMessageIDRestartReadMark", "u29", true, F::cutHeld, A::nothing,
             true, R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             "\r\n\t<alpha.folded@example.test>"},
        // Without a Date header.
        Case{"copyDroppedUndatedRestartReadMark", "u30", true, F::droppedHeld, A::nothing, true,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12, nullptr, 1, true},
        Case{"moveCutUndatedBareReadMark", "u30", false, F::cut, A::nothing, false, R::nothing,
             true, 1, false, false, false, false, "", 1, false, 12, nullptr, 1, true},
        // The destination holds 200 other messages with alpha's Message-ID (a sender that puts
        // one on all it sends): more than a Message-ID search reads.
        Case{"moveGarbledManyNamesakesHeldReadMark", "u31", false, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, true, false, false, "", 1, false, 12, nullptr, 200},
        Case{"copyCutManyNamesakesHeldReadMark", "u32", true, F::cut, A::nothing, false,
             R::nothing, true, 1, true, true, false, false, "", 1, false, 12, nullptr, 200},
        // A server that lists neither ESEARCH nor CONDSTORE, its searches refused in the looks:
        // a few (within the cap), or all until long past the cap.
        Case{"leanGarbledSearchRefusedReadMark", "u1", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, true, false, "", 1, false, 6, nullptr, 1, false,
             true, true},
        Case{"leanGarbledSearchRefusedBeyondCapReadMark", "u2", true, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true, false, "", 1, false, 0, nullptr, 1,
             false, true, true},
        Case{"leanDroppedBareRestartReadMark", "u3", true, F::droppedHeld, A::nothing, true,
             R::nothing, true, 1, false, false, false, false, "", 1, false, 12, nullptr, 1, false,
             false, true},
        // A group of 100, another client expunging 30 of them from the inbox as the command goes
        // out.
        Case{"moveGarbledGroupOf100PartGoneReadMark", "u4", false, F::garbled, A::expungesPart,
             false, R::nothing, true, 100},
        Case{"copyCutGroupOf100PartGoneReadMark", "u5", true, F::cut, A::expungesPart, false,
             R::nothing, true, 100},
        // A copy of alpha with another text of the same length (same Message-ID, headers, size,
        // internal date) arrives in the destination as the command goes out.
        Case{"copyCutAlteredTwinArrivesReadMark", "u6", true, F::cut, A::alteredTwinArrives,
             false, R::nothing, true, 1, true, false, false, false, "", 2},
        Case{"moveCutAlteredTwinArrivesReadMark", "u6", false, F::cut, A::alteredTwinArrives,
             false, R::nothing, true, 1, true, false, false, false, "", 2},
        Case{"copyGarbledAlteredTwinArrivesReadMark", "u7", true, F::garbled,
             A::alteredTwinArrives, false, R::nothing, true, 1, true, false, false, false, "", 2},
        // alpha and a copy of it in "Other" archived together: alpha's answer lost and its looks
        // refused, the copy's move lands meanwhile, then alpha's look.
        Case{"moveGarbledTwinQueuedLooksRefusedReadMark", "u8", false, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true, false, "", 2, false, 2, nullptr, 1,
             false, false, false, true},
        Case{"copyGarbledTwinQueuedLooksRefusedReadMark", "u8", true, F::garbled, A::nothing,
             false, R::nothing, true, 1, true, false, true, false, "", 2, false, 2, nullptr, 1,
             false, false, false, true},
        // Another client moves alpha at the same time: away into "Other" (the user's move and
        // what was queued behind it have nothing left to act on), or into the same destination.
        Case{"moveCutOtherClientMovesAwayReadMark", "u9", false, F::cut, A::otherClientMovesAway,
             false, R::nothing, true, 1, true, false, false, false, "Other"},
        Case{"copyGarbledOtherClientMovesAwayReadMark", "u9", true, F::garbled,
             A::otherClientMovesAway, false, R::nothing, true, 1, true, false, false, false,
             "Other"},
        Case{"moveCutOtherClientMovesAlikeReadMark", "u10", false, F::cut,
             A::otherClientMovesAlike, false, R::nothing, true},
        Case{"copyGarbledOtherClientMovesAlikeReadMark", "u10", true, F::garbled,
             A::otherClientMovesAlike, false, R::nothing, true},
        Case{"moveDroppedOtherClientMovesAlikeRestartReadMark", "u11", false, F::droppedHeld,
             A::otherClientMovesAlike, true, R::nothing, true},
        // The destination renumbered as the command goes out, and again once the look read it.
        Case{"moveGarbledRenumberedTwiceReadMark", "u12", false, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, false, false, false, "",
             1, false, 12, nullptr, 1, false, false, false, false, true},
        Case{"copyGarbledRenumberedTwiceReadMark", "u12", true, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, false, false, false, "",
             1, false, 12, nullptr, 1, false, false, false, false, true},
        Case{"leanGarbledGroupOf100PartGoneReadMark", "u4", true, F::garbled, A::expungesPart,
             false, R::nothing, true, 100, true, false, false, false, "", 1, false, 12, nullptr,
             1, false, false, true},
        // Two messages of the same bytes in the inbox, archived in one group, the command cut.
        Case{"copyCutTwoAlikeReadMark", "u5", true, F::cut, A::nothing, false, R::nothing, true,
             1, true, false, false, false, "", 2, false, 12, nullptr, 1, false, false, false,
             false, false, 2},
        // The reading of whole messages (what tells a copy beside its message) refused in the
        // look a few times: the look failed, the move is not copied again.
        Case{"copyGarbledBodyRefusedReadMark", "u6", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, true, false, "", 1, false, 4, nullptr, 1, false,
             false, false, false, false, 1, true},
        Case{"copyGarbledMovedBackLooksRefusedBeyondCap", "u8", true, F::garbled, A::nothing,
             false, R::nothing, false, 1, true, false, true, true, "", 1, false, 0, nullptr, 1,
             false, false, false, false, false, 1, false, "INBOX"},
        Case{"moveGarbledMovedBackLooksRefusedBeyondCap", "u9", false, F::garbled, A::nothing,
             false, R::nothing, false, 1, true, false, true, true, "", 1, false, 0, nullptr, 1,
             false, false, false, false, false, 1, false, "INBOX"},
        Case{"copyGarbledMovedBackBodyRefusedBeyondCap", "u10", true, F::garbled, A::nothing,
             false, R::nothing, false, 1, true, false, true, true, "", 1, false, 0, nullptr, 1,
             false, false, false, false, false, 1, true, "INBOX"},
        // 100 archives of one message each to the same folder, queued back to back, every answer
        // lost.
        Case{"copyGarbled100QueuedReadMark", "u11", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12, nullptr, 1, false,
             false, false, false, false, 1, false, "Other", 100},
        Case{"moveGarbled100QueuedReadMark", "u12", false, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12, nullptr, 1, false,
             false, false, false, false, 1, false, "Other", 100}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two messages of the same bytes in the inbox (a Message-ID, or none), archived (or deleted into
// Trash) in one group. Nothing but their UIDs tells them apart, and either binding is right.
INSTANTIATE_TEST_SUITE_P(
    Alike, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        // The answer lost: each copy in the destination fits both.
        Case{"copyGarbledTwoAlikeReadMark", "u13", true, F::garbled, A::nothing, false, R::nothing,
             true, 1, true, false, false, false, "", 2, false, 12, nullptr, 1, false, false, false,
             false, false, 2},
        Case{"copyGarbledTwoAlikeBareReadMark", "u14", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, false, false, false, false, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"moveGarbledTwoAlikeReadMark", "u15", false, F::garbled, A::nothing, false, R::nothing,
             true, 1, true, false, false, false, "", 2, false, 12, nullptr, 1, false, false, false,
             false, false, 2},
        Case{"copyGarbledThreeAlikeReadMark", "u24", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 3, false, 12, nullptr, 1, false,
             false, false, false, false, 3},
        Case{"trashCopyGarbledTwoAlikeReadMark", "u21", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "Trash", 2, true, 12, nullptr, 1,
             false, false, false, false, false, 2},
        // ... and the app quits and starts again before the look (a group of 50 with them).
        Case{"copyDroppedTwoAlikeRestartReadMark", "u16", true, F::droppedHeld, A::nothing, true,
             R::nothing, true, 1, true, false, false, false, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"moveDroppedTwoAlikeRestartReadMark", "u19", false, F::droppedHeld, A::nothing, true,
             R::nothing, true, 1, true, false, false, false, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"copyDroppedTwoAlikeBareRestartReadMark", "u20", true, F::droppedHeld, A::nothing,
             true, R::nothing, true, 1, false, false, false, false, "", 2, false, 12, nullptr, 1,
             false, false, false, false, false, 2},
        Case{"trashMoveDroppedTwoAlikeBareRestartReadMark", "u1", false, F::droppedHeld, A::nothing,
             true, R::nothing, true, 1, false, false, false, false, "Trash", 2, true, 12, nullptr,
             1, false, false, false, false, false, 2},
        Case{"copyDroppedTwoAlikeGroupOf50RestartReadMark", "u27", true, F::droppedHeld, A::nothing,
             true, R::nothing, true, 50, true, false, false, false, "", 2, false, 12, nullptr, 1,
             false, false, false, false, false, 2},
        // ... and moved on to "Other" behind the archive.
        Case{"copyGarbledTwoAlikeMovedOnReadMark", "u17", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, true, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"moveGarbledTwoAlikeBareMovedOnReadMark", "u18", false, F::garbled, A::nothing, false,
             R::nothing, true, 1, false, false, false, true, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"copyDroppedTwoAlikeMovedOnRestart", "u29", true, F::droppedHeld, A::nothing, true,
             R::nothing, false, 1, true, false, false, true, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        Case{"moveCutHeldTwoAlikeMovedOnRestart", "u32", false, F::cutHeld, A::nothing, true,
             R::nothing, false, 1, true, false, false, true, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2},
        // ... the destination renumbered as the command goes out (and again once the look read
        // it: the read marks then find both copies under a numbering the store never saw).
        Case{"copyGarbledTwoAlikeRenumberedReadMark", "u22", true, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, false, false, false, "", 2,
             false, 12, nullptr, 1, false, false, false, false, false, 2},
        Case{"moveGarbledTwoAlikeRenumberedBareReadMark", "u28", false, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, false, false, false, false, "", 2,
             false, 12, nullptr, 1, false, false, false, false, false, 2},
        Case{"copyGarbledTwoAlikeRenumberedMovedOnReadMark", "u30", true, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, false, false, true, "", 2,
             false, 12, nullptr, 1, false, false, false, false, false, 2},
        Case{"moveGarbledTwoAlikeRenumberedTwiceReadMark", "u31", false, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, true, false, false, false, "", 2,
             false, 12, nullptr, 1, false, false, false, false, true, 2},
        Case{"copyGarbledTwoAlikeRenumberedTwiceBareReadMark", "u2", true, F::garbled,
             A::renumbersDestination, false, R::nothing, true, 1, false, false, false, false, "", 2,
             false, 12, nullptr, 1, false, false, false, false, true, 2},
        // ... the command cut: no copy made.
        Case{"moveCutTwoAlikeReadMark", "u25", false, F::cut, A::nothing, false, R::nothing, true,
             1, true, false, false, false, "", 2, false, 12, nullptr, 1, false, false, false, false,
             false, 2},
        Case{"copyCutHeldTwoAlikeRestartReadMark", "u26", true, F::cutHeld, A::nothing, true,
             R::nothing, true, 1, true, false, false, false, "", 2, false, 12, nullptr, 1, false,
             false, false, false, false, 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

constexpr const char* badCharset = "$T NO [BADCHARSET (US-ASCII)] charset not supported";
constexpr const char* unreadable = "$T BAD search could not be read";
constexpr const char* utf8MessageID = " <\u00e5lpha.\u00fc@example.test>";

// A Message-ID in UTF-8 is looked for by a search of the text in UTF-8, which this server
// refuses (the charset, or the search itself): the look reads the destination's Message-IDs
// instead, or it would fail every time and the move stay queued until the user discards it.
INSTANTIATE_TEST_SUITE_P(
    UTF8SearchRefused, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "moveGarbledUTF8SearchBadCharsetReadMark", .user = "u32", .noMove = false,
             .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .alphaIDHeader = utf8MessageID,
             .utf8SearchAnswer = badCharset},
        Case{.name = "copyGarbledUTF8SearchBadCharsetReadMark", .user = "u31", .noMove = true,
             .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .alphaIDHeader = utf8MessageID,
             .utf8SearchAnswer = badCharset},
        Case{.name = "copyDroppedUTF8SearchBadRestartReadMark", .user = "u28", .noMove = true,
             .fault = F::droppedHeld, .atCommand = A::nothing, .restart = true,
             .atRestart = R::nothing, .markRead = true, .alphaIDHeader = utf8MessageID,
             .utf8SearchAnswer = unreadable},
        // The command never reached the server: the look must find no copy, and the move is
        // done again, once.
        Case{.name = "moveCutUTF8SearchBadCharsetReadMark", .user = "u29", .noMove = false,
             .fault = F::cut, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .alphaIDHeader = utf8MessageID,
             .utf8SearchAnswer = badCharset},
        Case{.name = "copyCutHeldUTF8SearchBadCharsetRestartReadMark", .user = "u25",
             .noMove = true, .fault = F::cutHeld, .atCommand = A::nothing, .restart = true,
             .atRestart = R::nothing, .markRead = true, .alphaIDHeader = utf8MessageID,
             .utf8SearchAnswer = badCharset}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The archive's command cut, the looks at the destination refused, then answered: alpha is
// still in the inbox only, and every retry's command is cut until the attempt cap. Failed for
// good there, the archive hands alpha over to the move on to "Other" queued behind it, from the
// inbox where the look found it: alpha ends where the user last put it, read, the app not told
// it is gone, nothing left in the outbox.
INSTANTIATE_TEST_SUITE_P(
    RowBoundElsewhere, MoveAnswerLostBreakPeerTest,
    ::testing::Values(Case{.name = "copyCutLooksRefusedPastCapMovedOnReadMark", .user = "u24",
                           .noMove = true, .fault = F::cut, .atCommand = A::nothing,
                           .restart = false, .atRestart = R::nothing, .markRead = true,
                           .looksRefused = true, .movedOn = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// alpha without a Message-ID, archived with its exact twin from "Other" (each its own group):
// alpha's answer lost and its first looks refused, the twin's move lands and is bound meanwhile.
// alpha's moved row has no UID yet: the look tells its copy by its fit to the row, beside the
// twin's copy the store holds.
INSTANTIATE_TEST_SUITE_P(
    BareRowUnbound, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyGarbledBareTwinQueuedLooksRefusedReadMark", .user = "u13",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true},
        Case{.name = "moveGarbledBareTwinQueuedLooksRefusedReadMark", .user = "u27",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Looks refused until long past the attempt cap, then answered again: on a server without MOVE
// the reading of whole messages (the copy beside its message is never compared meanwhile), and on
// one with MOVE every look, the user discarding the item meanwhile.
INSTANTIATE_TEST_SUITE_P(
    CapBreaks, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{"copyGarbledBodyRefusedBeyondCapReadMark", "u28", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, true, false, "", 1, false, 0, nullptr, 1, false,
             false, false, false, false, 1, true},
        Case{"moveGarbledLooksRefusedBeyondCapDiscarded", "u27", false, F::garbled, A::nothing,
             false, R::nothing, false, 1, true, false, true, false, "", 1, false, 0, nullptr, 1,
             false, false, false, false, false, 1, false, "Other", 0, true},
        // A server that gives a large message's size as far smaller than its bytes: the text of
        // the copy beside its message is compared whole all the same, not taken for another's.
        Case{"copyGarbledUnderstatedSizeReadMark", "u31", true, F::garbled, A::nothing, false,
             R::nothing, true, 1, true, false, false, false, "", 1, false, 12, nullptr, 1, false,
             false, false, false, false, 1, false, "Other", 0, false, true},
        Case{"copyDroppedUnderstatedSizeRestartReadMark", "u24", true, F::droppedHeld,
             A::nothing, true, R::nothing, true, 1, true, false, false, false, "", 1, false, 12,
             nullptr, 1, false, false, false, false, false, 1, false, "Other", 0, false, true},
        // Discarded while only the looks' searches are refused: the destination's sync bound the
        // row to the copy meanwhile, and the row stays there, bound.
        Case{"moveGarbledIDSearchRefusedBeyondCapDiscarded", "u14", false, F::garbled,
             A::nothing, false, R::nothing, false, 1, true, false, true, false, "", 1, false, 0,
             nullptr, 1, false, false, false, false, false, 1, false, "Other", 0, true, false,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// alpha archived with its exact twin from "Other" (each its own group), the answer of both
// commands lost and the looks refused: two copies in the destination fit each item, and the
// items went out in order to one folder.
INSTANTIATE_TEST_SUITE_P(
    TwinsEveryAnswerLost, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyGarbledBareTwinQueuedBothLostLooksRefusedReadMark", .user = "u31",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true, .everyAnswerLost = true},
        Case{.name = "moveGarbledBareTwinQueuedBothLostLooksRefusedReadMark", .user = "u32",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true, .everyAnswerLost = true},
        Case{.name = "copyGarbledBareTwinQueuedBothLostLooksRefused4ReadMark", .user = "u28",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 4, .twinQueued = true, .everyAnswerLost = true},
        // ... the two with one Message-ID.
        Case{.name = "copyGarbledTwinQueuedBothLostLooksRefusedReadMark", .user = "u29",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = true, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true, .everyAnswerLost = true},
        Case{.name = "moveGarbledTwinQueuedBothLostLooksRefusedReadMark", .user = "u30",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = true, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true, .everyAnswerLost = true},
        Case{.name = "copyGarbledTwinQueuedBothLostLooksRefused4ReadMark", .user = "u27",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = true, .looksRefused = true,
             .alphaCopies = 2, .refusals = 4, .twinQueued = true, .everyAnswerLost = true},
        // ... deleted into Trash.
        Case{.name = "trashCopyGarbledBareTwinQueuedBothLostLooksRefusedReadMark", .user = "u26",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .looksRefused = true,
             .alphaCopies = 2, .deletion = true, .refusals = 2, .twinQueued = true,
             .everyAnswerLost = true},
        Case{.name = "trashMoveGarbledTwinQueuedBothLostLooksRefusedReadMark", .user = "u25",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = true, .looksRefused = true,
             .alphaCopies = 2, .deletion = true, .refusals = 2, .twinQueued = true,
             .everyAnswerLost = true},
        // ... each look right after its command (the other's copy not made yet).
        Case{.name = "copyGarbledBareTwinQueuedBothLostReadMark", .user = "u24", .noMove = true,
             .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = true, .withID = false, .alphaCopies = 2,
             .twinQueued = true, .everyAnswerLost = true},
        // ... the app quits and starts again once the server holds a copy (the looks after it).
        Case{.name = "copyGarbledBareTwinQueuedBothLostRestartLooksRefusedReadMark",
             .user = "u23", .noMove = true, .fault = F::garbled, .atCommand = A::nothing,
             .restart = true, .atRestart = R::nothing, .markRead = true, .withID = false,
             .looksRefused = true, .alphaCopies = 2, .refusals = 2, .twinQueued = true,
             .everyAnswerLost = true},
        Case{.name = "moveGarbledTwinQueuedBothLostRestartLooksRefusedReadMark", .user = "u22",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = true,
             .atRestart = R::nothing, .markRead = true, .withID = true, .looksRefused = true,
             .alphaCopies = 2, .refusals = 2, .twinQueued = true, .everyAnswerLost = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An exact copy of alpha moved into the destination by another client as the command goes out
// on a server without MOVE, the answer lost: both copies hold alpha's bytes, so the move takes
// one of them and alpha leaves the inbox; nothing is left there unlisted.
INSTANTIATE_TEST_SUITE_P(
    TwinArrivesAnswerLost, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyGarbledTwinArrives", .user = "u1", .noMove = true, .fault = F::garbled,
             .atCommand = A::twinArrives, .restart = false, .atRestart = R::nothing,
             .markRead = false, .alphaCopies = 2},
        Case{.name = "copyGarbledBareTwinArrives", .user = "u2", .noMove = true,
             .fault = F::garbled, .atCommand = A::twinArrives, .restart = false,
             .atRestart = R::nothing, .markRead = false, .withID = false, .alphaCopies = 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two messages of the same bytes and no Message-ID archived in one group on a lean server (no
// MOVE, ESEARCH or CONDSTORE), the answer lost.
INSTANTIATE_TEST_SUITE_P(
    AlikeLean, MoveAnswerLostBreakPeerTest,
    ::testing::Values(Case{.name = "leanGarbledTwoAlikeBareReadMark", .user = "u3", .noMove = true,
                           .fault = F::garbled, .atCommand = A::nothing, .restart = false,
                           .atRestart = R::nothing, .markRead = true, .withID = false,
                           .alphaCopies = 2, .lean = true, .alphas = 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An exact copy of alpha that another client keeps (with its own flags) moved into the
// destination as the command goes out on a server without MOVE: the look takes a copy of alpha's
// bytes for the move's and expunges alpha from the inbox. Whichever copy it takes, what the user
// set on alpha stays on it: the command never carried out (the app quitting and starting again),
// or carried out, the twin's copy beside it.
INSTANTIATE_TEST_SUITE_P(
    TwinTakenKeepsFlags, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyCutHeldTwinArrivesRestartFlagsDiffer", .user = "u1", .noMove = true,
             .fault = F::cutHeld, .atCommand = A::twinArrives, .restart = true,
             .atRestart = R::nothing, .markRead = false, .alphaFlags = "\\Flagged $Work",
             .twinFlags = "\\Seen"},
        Case{.name = "copyCutHeldTwinArrivesRestartFlagsDifferReadMark", .user = "u2",
             .noMove = true, .fault = F::cutHeld, .atCommand = A::twinArrives, .restart = true,
             .atRestart = R::nothing, .markRead = true, .alphaFlags = "\\Flagged $Work",
             .twinFlags = "\\Answered"},
        Case{.name = "copyCutTwinArrivesFlagsDiffer", .user = "u3", .noMove = true,
             .fault = F::cut, .atCommand = A::twinArrives, .restart = false,
             .atRestart = R::nothing, .markRead = false, .alphaFlags = "\\Seen $Work",
             .twinFlags = "\\Flagged"},
        Case{.name = "copyGarbledTwinArrivesFlagsDiffer", .user = "u4", .noMove = true,
             .fault = F::garbled, .atCommand = A::twinArrives, .restart = false,
             .atRestart = R::nothing, .markRead = false, .alphaCopies = 2,
             .alphaFlags = "\\Flagged $Work", .twinFlags = "\\Answered"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The destination renumbered as the command goes out on a server without MOVE, 1,001 other
// messages with alpha's Message-ID held there: more copies carrying it than the look compares by
// Message-ID. The move's copy is still told from them (their texts differ from alpha's), alpha
// ends archived once, with the read mark queued behind the move, and every other message keeps
// its row.
INSTANTIATE_TEST_SUITE_P(
    NamesakesBeyondTheCompareLimit, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyGarbledRenumberedNamesakesBeyondLimitReadMark", .user = "u5",
             .noMove = true, .fault = F::garbled, .atCommand = A::renumbersDestination,
             .restart = false, .atRestart = R::nothing, .markRead = true, .namesakeHeld = true,
             .namesakeCopies = 1001},
        Case{.name = "copyDroppedRenumberedNamesakesBeyondLimitRestartReadMark", .user = "u6",
             .noMove = true, .fault = F::droppedHeld, .atCommand = A::renumbersDestination,
             .restart = true, .atRestart = R::nothing, .markRead = true, .namesakeHeld = true,
             .namesakeCopies = 1001}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Alike messages (the same Message-ID, headers, size and dates) archived in one group, their
// answer lost, while another client moves one of them (alpha) into the destination: the copies
// are told apart by what proves a copy not a message's (on a server that moves whole, a message
// still in the inbox has none; on one that copies, a copy of another text is not its copy), and
// what the user did lands on the right text. Where nothing tells them apart (the destination
// also holds exact copies another client put there), the read mark is done to none of them and
// the app is told. The destination renumbered while holding 200 other messages with alpha's
// Message-ID: the copy is still told from them. The destination renumbered again once the alike
// messages were bound there: the read mark behind finds alpha's copy by its text.
INSTANTIATE_TEST_SUITE_P(
    AlikeToldApart, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "moveGarbledTwoAlikeBodiesDifferOtherMovesOneMarkAlpha", .user = "u1",
             .noMove = false, .fault = F::garbled, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .alphas = 2, .bodiesDiffer = true, .markAlphaOnly = true},
        Case{.name = "moveCutTwoAlikeBodiesDifferOtherMovesOneMarkAlpha", .user = "u2",
             .noMove = false, .fault = F::cut, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .alphas = 2, .bodiesDiffer = true, .markAlphaOnly = true},
        // The retry after the restart moves the other one, its answer heard: the copy it names
        // is the other's, not alpha's.
        Case{.name = "moveDroppedTwoAlikeBodiesDifferOtherMovesOneRestartMarkAlpha",
             .user = "u3", .noMove = false, .fault = F::droppedHeld,
             .atCommand = A::otherClientMovesLastAlike, .restart = true,
             .atRestart = R::nothing, .markRead = true, .alphaCopies = 2, .alphas = 2,
             .bodiesDiffer = true, .markAlphaOnly = true},
        Case{.name = "moveGarbledTwoAlikeBodiesDifferOtherMovesOneFlagsDiffer", .user = "u4",
             .noMove = false, .fault = F::garbled, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = false, .alphaCopies = 2,
             .alphas = 2, .bodiesDiffer = true, .flagsDiffer = true},
        Case{.name = "copyGarbledTwoAlikeBodiesDifferOtherMovesOneMarkAlpha", .user = "u5",
             .noMove = true, .fault = F::garbled, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .alphas = 2, .bodiesDiffer = true, .markAlphaOnly = true},
        Case{.name = "copyCutTwoAlikeBodiesDifferOtherMovesOneMarkAlpha", .user = "u6",
             .noMove = true, .fault = F::cut, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .alphas = 2, .bodiesDiffer = true, .markAlphaOnly = true},
        Case{.name = "copyDroppedTwoAlikeBodiesDifferOtherMovesOneRestartFlagsDiffer",
             .user = "u7", .noMove = true, .fault = F::droppedHeld,
             .atCommand = A::otherClientMovesLastAlike, .restart = true,
             .atRestart = R::nothing, .markRead = false, .alphaCopies = 2, .alphas = 2,
             .bodiesDiffer = true, .flagsDiffer = true},
        Case{.name = "leanGarbledTwoAlikeBodiesDifferOtherMovesOneMarkAlpha", .user = "u8",
             .noMove = true, .fault = F::garbled, .atCommand = A::otherClientMovesLastAlike,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .lean = true, .alphas = 2, .bodiesDiffer = true, .markAlphaOnly = true},
        // Exact copies of both moved into the destination by another client as the command
        // goes out: four copies of the same bytes, two of them other messages.
        Case{.name = "moveGarbledTwoAlikeOtherClientsCopiesArriveMarkUntold", .user = "u9",
             .noMove = false, .fault = F::garbled, .atCommand = A::twinArrives,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 4,
             .alphas = 2, .markUntold = true},
        Case{.name = "moveGarbledRenumberedManyNamesakesHeldReadMark", .user = "u10",
             .noMove = false, .fault = F::garbled, .atCommand = A::renumbersDestination,
             .restart = false, .atRestart = R::nothing, .markRead = true, .namesakeHeld = true,
             .namesakeCopies = 200},
        Case{.name = "moveGarbledIDSearchRefusedRenumberedManyNamesakesHeldReadMark",
             .user = "u11", .noMove = false, .fault = F::garbled,
             .atCommand = A::renumbersDestination, .restart = false, .atRestart = R::nothing,
             .markRead = true, .namesakeHeld = true, .namesakeCopies = 200,
             .idSearchAnswer = refused},
        Case{.name = "copyGarbledRenumberedManyNamesakesHeldReadMark", .user = "u12",
             .noMove = true, .fault = F::garbled, .atCommand = A::renumbersDestination,
             .restart = false, .atRestart = R::nothing, .markRead = true, .namesakeHeld = true,
             .namesakeCopies = 200},
        // The destination renumbered as the command goes out and again once the look has read
        // it: the read mark queued behind finds the two copies fitting both messages.
        Case{.name = "moveGarbledTwoAlikeBodiesDifferRenumberedTwiceMarkAlpha", .user = "u13",
             .noMove = false, .fault = F::garbled, .atCommand = A::renumbersDestination,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .renumbersAfterLook = true, .alphas = 2, .bodiesDiffer = true,
             .markAlphaOnly = true},
        Case{.name = "copyGarbledTwoAlikeBodiesDifferRenumberedTwiceMarkAlpha", .user = "u14",
             .noMove = true, .fault = F::garbled, .atCommand = A::renumbersDestination,
             .restart = false, .atRestart = R::nothing, .markRead = true, .alphaCopies = 2,
             .renumbersAfterLook = true, .alphas = 2, .bodiesDiffer = true,
             .markAlphaOnly = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The user discards a move whose answer was lost and whose looks were refused past the attempt
// cap. Where the server answers the look at the discard, the message is held once: without MOVE
// its copy, proven alpha's by its text, is the move's, and the move is finished. Where the looks
// are still refused, nothing proves the copy alpha's: both stay, each listed, and the app is told
// that a copy may be in the destination. Alike messages (one item each) discarded back to back
// as the outbox turns: none is refused.
INSTANTIATE_TEST_SUITE_P(
    DiscardBreaks, MoveAnswerLostBreakPeerTest,
    ::testing::Values(
        Case{.name = "copyGarbledLooksRefusedBeyondCapDiscardedUnproven", .user = "u1",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true,
             .alphaEndsIn = "INBOX", .refusals = 0, .discarded = true, .copyMayStay = true},
        Case{.name = "copyGarbledLooksRefusedBeyondCapOpenDiscarded", .user = "u2",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true, .refusals = 0,
             .discarded = true, .looksOpenAtDiscard = true},
        Case{.name = "trashCopyGarbledLooksRefusedBeyondCapOpenDiscarded", .user = "u3",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true, .deletion = true,
             .refusals = 0, .discarded = true, .looksOpenAtDiscard = true},
        Case{.name = "moveGarbledTwoAlikeLooksRefusedBeyondCapDiscardedAtOnce", .user = "u4",
             .noMove = false, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 0, .alphas = 2, .discarded = true,
             .discardedAtOnce = true},
        Case{.name = "copyGarbledTwoAlikeLooksRefusedBeyondCapDiscardedAtOnce", .user = "u5",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true,
             .alphaEndsIn = "INBOX", .alphaCopies = 2, .refusals = 0, .alphas = 2,
             .discarded = true, .discardedAtOnce = true, .copyMayStay = true},
        Case{.name = "copyGarbledTwoAlikeLooksRefusedBeyondCapOpenDiscardedAtOnce", .user = "u6",
             .noMove = true, .fault = F::garbled, .atCommand = A::nothing, .restart = false,
             .atRestart = R::nothing, .markRead = false, .looksRefused = true,
             .alphaCopies = 2, .refusals = 0, .alphas = 2, .discarded = true,
             .discardedAtOnce = true, .looksOpenAtDiscard = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A message above the largest body the engine reads (here 100 KB, alpha some 200 KB) whose move's
// answer was lost on a server without MOVE: its text cannot be compared with the copy's, so no
// look can settle the move. After the attempt cap it fails for good, its row back in the inbox
// where the server holds it, the item saying why and that a copy may be in the destination.
INSTANTIATE_TEST_SUITE_P(
    UncomparableBreaks, MoveAnswerLostBreakPeerTest,
    ::testing::Values(Case{.name = "copyGarbledAboveBodyLimit", .user = "u7", .noMove = true,
                           .fault = F::garbled, .atCommand = A::nothing, .restart = false,
                           .atRestart = R::nothing, .markRead = false, .alphaEndsIn = "INBOX",
                           .copyMayStay = true, .bodyFetchMaxBytes = 100000,
                           .failsWith = "too large to be compared"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_answer_lost_break_peer
