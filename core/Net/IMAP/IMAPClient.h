#pragma once

#include "Contracts/ByteStream.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/FolderStatus.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/MIMEParser.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/ProtocolTracing.h"
#include "Contracts/SASLResponseBuilding.h"
#include "Contracts/ServerEndpoint.h"
#include "Net/IMAP/IMAPResponseParser.h"
#include "Net/StreamReader.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

class TimerThread;

/// One IMAP command as the client sends it: text parts go out as they are (the builder does all
/// quoting), literal parts as IMAP literals. The client adds the tag in front and CRLF at the end.
struct IMAPCommand {
  struct Literal {
    std::vector<uint8_t> bytes;
    /// Sent as a literal8 ("~{N}", RFC 4466), always synchronising: the form of RFC 6855's UTF8
    /// APPEND data.
    bool literal8 = false;
  };
  using Part = std::variant<std::string, Literal>;

  std::vector<Part> parts;
  /// What the trace shows instead of the command (commands carrying secrets or search text).
  std::optional<std::string> masked;

  static IMAPCommand text(std::string text, std::optional<std::string> masked = std::nullopt) {
    return IMAPCommand{{Part(std::move(text))}, std::move(masked)};
  }

  /// `masked` when present; otherwise the parts joined, each literal as "<literal N bytes>".
  std::string traceText() const;
};

/// Everything a command drew from the server: its untagged responses in arrival order and its
/// tagged completion. NO and BAD completions are results too; the caller judges them.
struct IMAPCommandResult {
  std::vector<IMAPUntagged> untagged;
  IMAPStatus status = IMAPStatus::ok;
  std::optional<IMAPResponseCode> code;
  std::string text;

  /// The code of every untagged status response that has one, in order, then the tagged code.
  std::vector<IMAPResponseCode> allCodes() const;
};

/// The IMAP client session: one object per server connection, reusable across connects.
///
/// Every public operation holds the session's own gate from start to end, so one command at a time
/// is on the wire (never pipelined; fetchSummarySets alone keeps a few summary FETCH commands,
/// which cannot affect each other, in flight), and runs under one deadline: connect the connect +
/// read time-outs, bulk transfers bulkCommand, everything else command, logout a fixed 5 s. A
/// deadline that passes closes the stream, leaves the session disconnected and always fails the
/// operation with network / timeout "command deadline exceeded", also when its work after the last
/// read finished afterwards. Network, TLS and cancellation failures and the protocol violations
/// malformedResponse, unexpectedResponse, responseTooLarge and serverClosed close the connection;
/// refusals, auth errors, rate limits, missing capabilities and bad input keep it.
///
/// Responses are bounded by ProtocolLimits: a line by maxLineBytes (a first SEARCH or ESEARCH line
/// by maxSearchResultBytes; a line of the answer to a summary fetch of one message by
/// oneMessageLineBytes()), a literal by maxLiteralBytes, all bytes one command reads by
/// maxResponseBytes, and the untagged responses of one command by maxUntaggedResponses. What the
/// parser builds is bounded per command too (IMAPParseBudget): one value per 32 bytes of
/// maxResponseBytes ("too many values in response"), 4,000,000 UIDs expanded from ESEARCH ALL and
/// VANISHED sets ("sequence set too large") and 5,000,000 SEARCH numbers, however many responses
/// they come in. Each bound fails the command with protocolViolation / responseTooLarge and drops
/// the connection, with one exception: the summary fetches, fetchChanges and select read an
/// untagged response with a line over its bound through to its end without keeping it (its bytes
/// still count against maxResponseBytes; a line is never held beyond what the reader buffers) and
/// go on with the command, so that one oversized answer costs that command, not the connection;
/// what each then does is said with it.
/// The tracer never sees a credential, message data, mailbox name (commands that carry one are
/// traced with "<masked>" in its place) or search result.
class IMAPClient final : public IMAPSession {
public:
  /// Returns a fresh, unopened stream for the same endpoint; called at every connect(), from the
  /// connecting thread.
  using StreamProvider = std::function<std::unique_ptr<ByteStream>()>;
  /// Answers one continuation request (its text) with the bytes to send, or none to fail.
  using ContinuationHandler =
      std::function<std::optional<std::vector<uint8_t>>(const std::string&)>;

  /// Stores its arguments; does no input or output. Without a streamProvider every connect()
  /// reuses `stream`, which a closed stream refuses. `timers` runs the deadlines (the process-wide
  /// timer thread when null) and must outlive the client.
  IMAPClient(std::shared_ptr<ByteStream> stream, ServerEndpoint endpoint,
             std::shared_ptr<const MIMEParser> parser,
             std::shared_ptr<const SASLResponseBuilding> sasl, ProtocolLimits limits,
             ConnectionTimeouts timeouts, std::shared_ptr<ProtocolTracing> trace,
             StreamProvider streamProvider, TimerThread* timers = nullptr);
  ~IMAPClient() override;
  IMAPClient(const IMAPClient&) = delete;
  IMAPClient& operator=(const IMAPClient&) = delete;

  IMAPSessionState state() noexcept override;

  /// See IMAPSession. Errors: protocolViolation / unexpectedResponse "connect() while connected"
  /// (connection untouched), "expected a server greeting", "bad greeting"; serverClosed "server
  /// refused connection: " + text for a BYE greeting; tls / startTLSUnavailable "server does not
  /// offer STARTTLS" or "server refused STARTTLS"; stream and deadline errors. Every failure after
  /// the gate was taken tears the connection down.
  IMAPCapabilities connect() override;

  /// See IMAPSession. OAuth goes through AUTHENTICATE XOAUTH2; a password through AUTHENTICATE
  /// PLAIN when offered, else the LOGIN command (quoted, or literals for non-ASCII or control
  /// characters; a NUL gives protocolViolation / invalidInput "invalid credentials", nothing sent).
  /// BAD gives commandRejected; NO gives auth, needsReauth false for UNAVAILABLE, SERVERBUG,
  /// INUSE or a text about a temporary failure. Once signed in: protocolViolation /
  /// unexpectedResponse "already authenticated", which drops the connection.
  void authenticate(const std::string& username, const Credentials& credentials) override;

  /// See IMAPSession. Always sends CAPABILITY; never answers from the cache.
  IMAPCapabilities capabilities() override;

  /// See IMAPSession. LIST asks for special-use attributes when the server offers LIST-EXTENDED
  /// and SPECIAL-USE; every entry is returned, in the server's order. NO or BAD give the
  /// rejection for "LIST".
  std::vector<IMAPFolder> listFolders() override;
  /// See IMAPSession. Sends NOOP first while a mailbox is selected. Errors: invalidInput "invalid
  /// mailbox name" (nothing sent); missingRequiredData "no STATUS data" or "STATUS without
  /// UIDVALIDITY/UIDNEXT"; the rejection for "NOOP" or "STATUS".
  FolderStatus status(const std::string& path) override;
  /// See IMAPSession. The first SELECT or EXAMINE of a connection is preceded by ENABLE QRESYNC
  /// (or CONDSTORE) when offered, its answer not judged. Until the answer the session is
  /// authenticated with no mailbox; a rejection (named "SELECT" for EXAMINE too) or a missing
  /// UIDVALIDITY or UIDNEXT (missingRequiredData "SELECT without UIDVALIDITY/UIDNEXT") leaves it
  /// so. An untagged response too large to read (the FLAGS and PERMANENTFLAGS lists of a mailbox
  /// with thousands of keywords) is passed over: without PERMANENTFLAGS, permanentFlags is absent.
  FolderStatus select(const std::string& path, bool readOnly) override;
  /// See IMAPSession. An invalid name fails before the gate. NO [ALREADYEXISTS] counts as success.
  void createFolder(const std::string& path) override;
  /// See IMAPSession. Leaves a selected mailbox first (UNSELECT, or an EXAMINE of a name that
  /// exists nowhere; never CLOSE, which would expunge), so the session ends authenticated.
  void renameFolder(const std::string& path, const std::string& to) override;
  /// As renameFolder; NO [NONEXISTENT] counts as success.
  void deleteFolder(const std::string& path) override;

  /// See IMAPSession. Sends UID SEARCH (with RETURN (ALL) under ESEARCH); words of a text search
  /// go quoted when printable ASCII, else as a UTF-8 literal, and are masked in the trace. Errors:
  /// invalidInput "invalid Message-ID" (nothing sent); the rejection for "UID SEARCH".
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) override;
  /// See IMAPSession. One UID FETCH per maxUIDsPerCommand UIDs, one after the other, one deadline
  /// for all; responses for UIDs outside the batch are dropped; unreadable headers leave that
  /// field absent, while an answer without the header section or the BODYSTRUCTURE asked for, or
  /// with a BODYSTRUCTURE that is not one, ends the call once the batch's answer has been read with
  /// protocolViolation / malformedResponse "FETCH answer could not be read" (the connection stays:
  /// fewer UIDs or fewer items can be asked for). A batch's answers are turned into summaries on up to four
  /// threads of their own while the next batch's command runs (the parser serves any number of
  /// threads); all have ended when the call returns or fails. The rejection for "UID FETCH"
  /// discards earlier batches. An answer too large to read (see the class comment; a set of one
  /// UID reads lines up to oneMessageLineBytes()) ends the call, once the batch's answer has been
  /// read to its end, with protocolViolation / responseTooLarge "FETCH answer too large": the
  /// connection stays, so the caller can ask again for fewer messages or fewer items.
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids,
                                                 SummaryFetchOptions options) override;
  /// See IMAPSession. fetchSummaries with each answer too large to read, or that cannot be read
  /// (see fetchSummaries), passed over (read through, not kept) and counted; the summaries of the other
  /// answers are kept.
  ReadableSummaries fetchReadableSummaries(const UIDSet& uids,
                                           SummaryFetchOptions options) override;
  /// See IMAPSession. The commands of fetchSummaries for every set, in order, with up to
  /// summaryPipelineDepth of them on the wire at once: the next ones go out while an answer is
  /// read. Each FETCH answer goes to the set whose command in flight asked for its UID (dropped
  /// when none did). Every bound of one command holds per command: its UIDs (maxUIDsPerCommand),
  /// literals, bytes, parse budget and untagged responses (what is read while it is the oldest
  /// command in flight counts against it), and the `command` deadline, which runs for one set at
  /// a time from the moment the set before it was handed over up to its own last answer (the
  /// handing over and `each` are outside it). A NO or BAD ends the call after the answers still
  /// in flight were read and the sets before the refused one were handed over (the connection
  /// stays); the rejection for "UID FETCH". An answer too large to read ends it the same way, with
  /// the error of fetchSummaries, and so does an answer of a set that cannot be read (malformedResponse "FETCH answer could not be read", once the answers in flight were read);
  /// a command of one UID reads lines up to oneMessageLineBytes(). A
  /// BYE, a lost connection or any other failure ends it at once, after the sets completed before
  /// it. When `each` throws, the connection is dropped and what it threw is thrown.
  void fetchSummarySets(const std::vector<UIDSet>& sets, SummaryFetchOptions options,
                        const SummarySetSink& each) override;
  /// Commands of fetchSummarySets on the wire at once.
  static constexpr std::size_t summaryPipelineDepth = 3;
  /// The longest line of the answer to a summary fetch of one message: maxResponseBytes / 32
  /// (3 MiB as the app configures the limits), but no more than a line may take in memory
  /// (maxSearchResultBytes) and never less than maxLineBytes. One message may carry a long
  /// structure (a digest, a thousand attachments) or flag list (thousands of keywords); many may
  /// not. Its bytes count against the command's maxResponseBytes like any other, and a line of
  /// that length holds at most half the values the command's parse budget allows, so one such
  /// line can always be read.
  int64_t oneMessageLineBytes() const;
  /// See IMAPSession. UID FETCH 1:* (FLAGS) (CHANGEDSINCE n [VANISHED]); "UIDVALIDITY changed"
  /// drops the connection; the rejection for "UID FETCH CHANGEDSINCE". vanishedIncomplete is true
  /// only when an answer too large to read was passed over (see the class comment): that
  /// message's change is then missing, and a flag resync finds it.
  IMAPFlagDelta fetchChanges(ModSeq since, UIDValidity knownUIDValidity) override;
  /// See IMAPSession. BODY.PEEK[] with maxBytes as the literal cap: a longer literal fails with
  /// responseTooLarge "literal too large" and drops the connection, a longer quoted body gives
  /// "body exceeds limit" and keeps it. Only a FETCH answer that names the requested UID counts
  /// (one without a UID, or with another or an impossible one, may be about any message). Errors
  /// also messageGone "message N not found", missingRequiredData "no section S in message N", the
  /// rejection for "UID FETCH".
  std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t maxBytes) override;
  /// See IMAPSession. One UID FETCH (BODY.PEEK[]) per maxUIDsPerCommand UIDs, one deadline
  /// (bulkCommand) for all; maxBytes caps each literal as for fetchMessage. Each FETCH answer is
  /// judged as soon as it has been read and dropped once judged, so a command never holds more
  /// than the answer being read: only answers that name a UID of their batch count, each UID
  /// once; an answer with NIL, no body or a quoted body above maxBytes leaves its UID out. The
  /// rejection for "UID FETCH" ends the call after the messages of earlier batches were handed
  /// over. When `each` throws, the connection is dropped (the rest of the answer is never read)
  /// and what it threw is thrown.
  void streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                      const FetchedMessageSink& each) override;
  /// See IMAPSession. The mailbox of the last successful SELECT or EXAMINE while the session is
  /// still selected; none while an operation runs (the answer could change under the caller).
  std::optional<IMAPSelectedMailbox> selectedMailbox() noexcept override;
  /// As fetchMessage for BODY.PEEK[part]; a part id that is not dot-separated digit groups fails
  /// with invalidInput "invalid part id" before the gate.
  std::vector<uint8_t> fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) override;
  /// See IMAPSession. The flag list is built (invalidInput "invalid keyword") before an empty set
  /// returns without the gate. The rejection for "UID STORE"; earlier batches stay done.
  void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                  bool silent) override;
  /// See IMAPSession. UID MOVE, else UID COPY + UID STORE \Deleted + UID EXPUNGE per batch; an
  /// invalid name fails ("invalid mailbox name") before an empty set returns absent. A batch's
  /// mapping comes from the first COPYUID with a 32-bit validity, and only that one is expanded:
  /// sets that name more UIDs than the batch, differ in length or cannot be read leave the
  /// mapping absent.
  std::optional<IMAPUIDMapping> move(const UIDSet& uids, const std::string& to) override;
  /// See IMAPSession. UID COPY per batch; the mapping as for move.
  std::optional<IMAPUIDMapping> copy(const UIDSet& uids, const std::string& to) override;
  /// See IMAPSession. A message above the server's APPENDLIMIT is not sent (responseTooLarge
  /// "message exceeds APPENDLIMIT", connection kept). The rejection for "APPEND".
  ///
  /// An internationalised message (UTF-8 in its header, RFC 6532) goes to a server that offers
  /// UTF8=ACCEPT (or UTF8=ONLY) and ENABLE as RFC 6855's UTF8 data, after ENABLE UTF8=ACCEPT.
  /// ENABLE needs no mailbox selected, so a selected mailbox is left first (UNSELECT, or an
  /// EXAMINE of a name that exists nowhere) and the session ends authenticated; from then on the
  /// session writes and reads mailbox names in UTF-8 and searches without CHARSET. Elsewhere, or
  /// when the server does not confirm the ENABLE (asked once per connection), the message goes as
  /// an ordinary literal (8-bit message data, which RFC 3501 allows); a server that refuses it
  /// answers NO.
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>& message, const std::string& to,
                                       const MessageFlags& flags,
                                       std::optional<Date> internalDate) override;
  /// See IMAPSession. Without a set EXPUNGE; with one UID EXPUNGE per batch (an empty set sends
  /// nothing but still needs UIDPLUS).
  void expunge(const std::optional<UIDSet>& uids) override;

  /// [connected] Sends NOOP; untagged data it draws in is read and dropped. NO or BAD give the
  /// rejection for "NOOP".
  void noop() override;

  /// Events waiting for the IDLE consumer may hold at most this many bytes (a VANISHED event
  /// counts 4 per UID); an event that does not fit is replaced by eventsDropped.
  static constexpr int64_t maxIdleBufferedBytes = 16 << 20;

  /// See IMAPSession. The stream keeps the newest 1,000 events and at most maxIdleBufferedBytes.
  ///
  /// A running IDLE is ended with DONE and issued again (a new tag) at the first read time-out
  /// that comes idleRenewal seconds after its "+" or idleSilenceLimit seconds after the last byte
  /// the server sent (whichever is first): servers send keep-alive notices while idling, so a
  /// server silent for that long is probably gone, and DONE asks it. DONE must be answered within
  /// 15 s (or the command time-out, if shorter): otherwise the connection is dropped and the
  /// stream ends with network / timeout "command deadline exceeded". Both intervals are measured
  /// on the timer thread's clock; a read that times out sooner than the read time-out (a
  /// transport failing at once) waits out the rest before the next read.
  ///
  /// It ends with unsupportedCapability "IDLE" or the state-check error before anything is sent;
  /// with the mapped error when the server refuses IDLE, says BYE, answers with another tag or the
  /// connection fails; normally when the consumer goes away or logout() ends it, after DONE was
  /// answered (15 s at most; when that fails the connection is dropped and the stream ends with
  /// cancelled). The IDLE holds the gate for its whole life.
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override;

  /// The silence of the server after which a running IDLE is ended (see idle()): two read
  /// time-outs, 120 s with a 60 s read time-out.
  static double idleSilenceLimit(const ConnectionTimeouts& timeouts);

  /// Sends LOGOUT when connected (5 s at most; reply and errors ignored), closes the stream and
  /// sets the state to loggedOut. On a session without a connection it only closes the stream.
  /// Runs to its end even when the calling task was cancelled.
  void logout() noexcept override;

  // ---- Pure helpers of response reading, public for their tests -----------------------------

  /// The length a line (without CRLF) announces with a final "{N}" or "{N+}" (1 to 10 digits).
  static std::optional<int64_t> literalLength(std::span<const uint8_t> line);
  /// Whether a response's first line may announce a literal: false for an empty line, a
  /// continuation request and a status response (second word OK, NO, BAD, BYE or PREAUTH).
  static bool mayEndWithLiteral(std::span<const uint8_t> line);
  /// Whether an unparseable raw response may be dropped: untagged and not a status response.
  static bool isSkippableData(std::span<const uint8_t> raw);
  /// The trace line of a parsed response (no data, codes, lists or continuation texts).
  static std::string traceSummary(const IMAPResponse& response, int64_t rawCount);
  /// The error for a completion that was not OK: UNAVAILABLE gives network / other
  /// "<command>: server unavailable", THROTTLED or LIMIT rateLimited, anything else
  /// protocolViolation / commandRejected "<command> <status>: <text>".
  static MailError rejection(const IMAPCommandResult& result, std::string_view command);
  /// The error for a rejected AUTHENTICATE or LOGIN (see authenticate()).
  static MailError authFailure(const IMAPCommandResult& result);
  /// A LIST entry's role: its first special-use attribute in the server's order, else inbox for
  /// the name INBOX in any letter case, else custom. No guessing from other names.
  static FolderRole role(const IMAPListEntry& entry);

private:
  // Thrown by an operation body whose failure leaves the connection in a known, usable state
  // (nothing unread, nothing half sent): the failure mapping passes the error on and keeps it.
  class ConnectionIntact : public std::exception {
  public:
    explicit ConnectionIntact(MailError error) : error(std::move(error)) {}
    const char* what() const noexcept override { return error.what(); }
    MailError error;
  };

  struct RawPartial {
    std::vector<uint8_t> out;
    bool first = true;
    std::optional<int64_t> pendingLiteral;
    int64_t consumed = 0;
  };

  // Gate, state check, deadline and failure mapping around body.
  void run(IMAPSessionState minimum, double deadline, const std::function<void()>& body);
  // run() without the deadline, for a body that runs its steps under deadlines of their own.
  void runGated(IMAPSessionState minimum, const std::function<void()>& body);
  void checkState(IMAPSessionState minimum) const;
  void withDeadline(double seconds, const std::function<void()>& body);
  MailError failure(std::exception_ptr error);
  void teardown() noexcept;
  std::shared_ptr<ByteStream> currentStream() const;
  void traceLine(ProtocolTraceDirection direction, const std::string& line) const;

  // Takes an untagged response of the running command as soon as it has been read (true), or
  // leaves it to the command's result (false). Responses it takes count against
  // maxUntaggedResponses all the same.
  using UntaggedSink = std::function<bool(IMAPUntagged&)>;
  // How a command that opts in reads untagged responses too large to keep: lines up to lineBytes
  // (0: maxLineBytes); one with a longer line is read through without being kept and counted in
  // passedOver instead of failing the command.
  struct OversizedAnswers {
    int64_t lineBytes = 0;
    int64_t passedOver = 0;
  };
  IMAPCommandResult exec(const IMAPCommand& command, std::optional<int64_t> literalCap = {},
                         bool expectBye = false, const ContinuationHandler& continuation = {},
                         const UntaggedSink& sink = {}, OversizedAnswers* oversized = nullptr);
  // Sends one command without literals under the next tag and returns the tag; its answer is
  // the caller's to read.
  std::string sendText(const std::string& text);
  // The next response; with `oversized`, untagged ones too large to keep are passed over (and
  // counted there) and the one after them is returned.
  IMAPResponse readParsed(int64_t literalCap, int64_t& budget, IMAPParseBudget& parseBudget,
                          OversizedAnswers* oversized = nullptr);
  // One raw response. With `oversized`, an untagged one with a line over its bound is read to its
  // end without being kept: passedBytes then gets what it took and the result is empty.
  std::vector<uint8_t> readRawResponse(int64_t literalCap, int64_t& budget,
                                       const OversizedAnswers* oversized = nullptr,
                                       int64_t* passedBytes = nullptr);
  void absorbUntagged(IMAPUntagged untagged, IMAPCommandResult& result, bool& sawBye);
  // Moves the session to `to` unless the running operation's deadline has fired (its tear-down
  // has the last word: a session it disconnected never becomes usable again by itself).
  void advanceState(IMAPSessionState to);

  IMAPCapabilities doConnect();
  void refreshCapabilities();
  void doAuthenticate(const std::string& username, const Credentials& credentials);
  IMAPCommandResult authenticateSASL(const std::string& mechanism, const std::string& initial);
  static IMAPCommand loginCommand(const std::string& username, const std::string& password);
  void setCapabilitiesFromCode(const IMAPResponseCode& code);
  void leaveSelectedMailbox();
  // The quoted wire form of a mailbox name in the session's current form (see append()).
  std::string mailboxArgument(const std::string& path) const;
  IMAPMailboxNames mailboxNames() const;
  // Enables UTF8=ACCEPT when the server offers it (leaving a selected mailbox first); true when
  // the session has it enabled.
  bool acceptUTF8();

  // fetchSummaries; with passedOver, answers too large to read are counted there instead of
  // failing the call.
  std::vector<IMAPMessageSummary> summariesOf(const UIDSet& uids, SummaryFetchOptions options,
                                              int64_t* passedOver);
  IMAPFlagDelta doFetchChanges(ModSeq since, UIDValidity knownUIDValidity);
  std::vector<uint8_t> doFetchSection(IMAPUID uid, const std::string& section, int64_t maxBytes);
  std::optional<IMAPUIDMapping> doMove(const UIDSet& uids, const std::string& box);

  using IdleSender = ChannelSender<IMAPIdleEvent>;
  void runIdle(const IdleSender& sender, std::weak_ptr<Channel<IMAPIdleEvent>> channel);
  std::string issueIdle();
  // Reads up to the IDLE's "+" (nothing returned) or its early completion (returned).
  std::optional<IMAPCommandResult> awaitIdleContinuation(const std::string& tag,
                                                         const IdleSender& sender);
  // Sends DONE unless doneSent (which it sets once DONE has gone out), then reads up to the
  // IDLE's completion.
  void completeIdle(const std::string& tag, const IdleSender& sender, bool& doneSent);
  void completeIdleQuietly(const std::string& tag, const IdleSender& sender,
                           bool awaitingContinuation, bool doneSent) noexcept;
  // Reads one response while idling; none when the read timed out. A time-out that came sooner
  // than the read time-out (a transport that fails every read at once) waits out the rest on the
  // client's clock first, so a broken connection cannot make the IDLE spin.
  std::optional<IMAPResponse> readIdleResponse();
  void yieldIdle(const IMAPUntagged& untagged, const IdleSender& sender);
  void emitIdle(IMAPIdleEvent event, const IdleSender& sender);
  // Ends a running IDLE's stream so that the IDLE completes and gives the gate up (logout).
  void finishIdleStream() noexcept;
  // Cancels every IDLE task and waits for it (destruction).
  void stopIdleTasks() noexcept;

  // Replaced only by connect() under the gate; read by the deadline's tear-down on the timer
  // thread and by logout()'s early exit, hence the leaf lock.
  mutable LeafMutex streamLock_;
  std::shared_ptr<ByteStream> stream_;
  std::unique_ptr<StreamReader> reader_;

  const ServerEndpoint endpoint_;
  const std::shared_ptr<const MIMEParser> parser_;
  const std::shared_ptr<const SASLResponseBuilding> sasl_;
  const ProtocolLimits limits_;
  const ConnectionTimeouts timeouts_;
  const std::shared_ptr<ProtocolTracing> trace_;
  const StreamProvider streamProvider_;
  TimerThread& timers_;

  // Set by the deadline's tear-down from the timer thread as well; written under stateLock_ by
  // advanceState() and the deadline, so that the two never cross.
  std::atomic<IMAPSessionState> state_{IMAPSessionState::disconnected};
  mutable LeafMutex stateLock_;
  bool deadlineFired_ = false;
  IMAPCapabilities caps_;
  std::optional<FolderStatus> selectedStatus_;
  // The name and mode of the selected mailbox; meaningful while selectedStatus_ is set.
  std::string selectedPath_;
  bool selectedReadOnly_ = true;
  bool extensionsEnabled_ = false;
  bool qresyncEnabled_ = false;
  // Set by the server's ENABLED UTF8=ACCEPT; cleared by connect().
  bool utf8Accepted_ = false;
  // Whether ENABLE UTF8=ACCEPT was sent on this connection; cleared by connect().
  bool utf8EnableAsked_ = false;
  int64_t tagCounter_ = 0;
  AsyncGate gate_;
  std::optional<RawPartial> rawPartial_;
  // The size of the last response read whole, the first guess at the size of the next.
  std::size_t responseBytesHint_ = 0;

  // The running IDLE's producer handle: set and cleared by the IDLE task under the gate, read by
  // logout() from any thread. The tasks are kept so that destruction can wait for them.
  mutable LeafMutex idleLock_;
  std::optional<IdleSender> idleContinuation_;
  std::vector<TaskHandle> idleTasks_;
  // Touched only by the IDLE task that holds the gate: the loss flag, the running IDLE's stream
  // (to learn how many events wait in it) and the sizes of the events most recently added to it,
  // newest last, so that what waits for the consumer is bounded in bytes as well as in events.
  bool idleDropped_ = false;
  std::weak_ptr<Channel<IMAPIdleEvent>> idleChannel_;
  std::deque<int64_t> idleEventBytes_;
  int64_t idleBufferedBytes_ = 0;
};

} // namespace zarodido
