#include "Net/IMAP/IMAPBodyStructureReader.h"
#include "Net/IMAP/IMAPClient.h"
#include "Net/IMAP/IMAPEncoding.h"
#include "Net/IMAP/IMAPWireText.h"
#include "Support/Concurrency/TaskHandle.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

// The read operations on the selected mailbox: UID SEARCH, summary fetches in batches, the
// CONDSTORE change fetch and the fetch of a whole message or one body part under a size limit.

namespace zarodido {

namespace {

const std::string fetchHeaderItem =
    "BODY.PEEK[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC SUBJECT DATE MESSAGE-ID IN-REPLY-TO "
    "REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST AUTHENTICATION-RESULTS "
    "DISPOSITION-NOTIFICATION-TO LIST-ID PRECEDENCE AUTO-SUBMITTED RETURN-PATH)]";

MailError fetchInvalidInput(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

// The SEARCH command for one criterion. Search words never reach the trace; a Message-ID that
// cannot go out as a quoted ASCII string is refused rather than sent in another form. A session
// with UTF8=ACCEPT enabled searches in UTF-8 without naming a charset (RFC 6855 forbids it).
IMAPCommand fetchSearchCommand(const IMAPSearchCriteria& criteria, bool esearch,
                               bool utf8Accepted) {
  std::string head = esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH";
  switch (criteria.criteriaCase()) {
  case IMAPSearchCriteria::Case::since:
    return IMAPCommand::text(head + " SINCE " +
                             IMAPDate::searchDate(criteria.as<IMAPSearchCriteria::Since>()->date));
  case IMAPSearchCriteria::Case::uids:
    return IMAPCommand::text(head + " UID " +
                             criteria.as<IMAPSearchCriteria::UIDs>()->range.imapString());
  case IMAPSearchCriteria::Case::text: {
    std::string words = criteria.as<IMAPSearchCriteria::Text>()->text;
    // Every scalar at or below U+0020 is a single byte at or below 0x20 in UTF-8.
    for (char& c : words) {
      if (static_cast<unsigned char>(c) <= 0x20)
        c = ' ';
    }
    const std::string masked = "UID SEARCH TEXT <masked>";
    if (IMAPQuote::isASCIIQuotable(words)) {
      if (std::optional<std::string> quoted = IMAPQuote::quoted(words))
        return IMAPCommand::text(head + " TEXT " + *quoted, masked);
    }
    return IMAPCommand{{IMAPCommand::Part(head),
                        IMAPCommand::Part(utf8Accepted ? " TEXT " : " CHARSET UTF-8 TEXT "),
                        IMAPCommand::Part(IMAPCommand::Literal{{words.begin(), words.end()}})},
                       masked};
  }
  case IMAPSearchCriteria::Case::messageID: {
    const std::string id =
        criteria.as<IMAPSearchCriteria::MessageIDHeader>()->messageID.headerForm();
    std::optional<std::string> quoted;
    if (IMAPQuote::isASCIIQuotable(id))
      quoted = IMAPQuote::quoted(id);
    if (!quoted)
      throw fetchInvalidInput("invalid Message-ID");
    return IMAPCommand::text(head + " HEADER Message-ID " + *quoted);
  }
  case IMAPSearchCriteria::Case::all:
    return IMAPCommand::text(head + " ALL");
  case IMAPSearchCriteria::Case::unseen:
    return IMAPCommand::text(head + " UNSEEN UNDELETED");
  case IMAPSearchCriteria::Case::deleted:
    return IMAPCommand::text(head + " DELETED");
  }
  throw fetchInvalidInput("invalid search criteria");
}

MailError fetchAnswerUnreadable() {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                      "FETCH answer could not be read");
}

MailError fetchAnswerTooLarge() {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                      "FETCH answer too large");
}

bool fetchNamesOneUID(const UIDSet& batch) {
  return batch.ranges.size() == 1 && batch.ranges.front().upper &&
         *batch.ranges.front().upper == batch.ranges.front().lower;
}

bool fetchBatchContains(const UIDSet& batch, IMAPUID uid) {
  return std::any_of(batch.ranges.begin(), batch.ranges.end(), [uid](const UIDRange& range) {
    return range.lower.rawValue() <= uid.rawValue() &&
           (!range.upper || uid.rawValue() <= range.upper->rawValue());
  });
}

// The UID a FETCH response reports (the last UID attribute, as when folding), or none when it
// has none or only one outside the 32-bit range.
std::optional<IMAPUID> fetchAnsweredUID(const std::vector<IMAPFetchAttribute>& attributes) {
  std::optional<IMAPUID> uid;
  for (const IMAPFetchAttribute& attribute : attributes) {
    if (!imapwire::isNamed(attribute.name, "UID"))
      continue;
    if (std::optional<uint64_t> value = attribute.value.number();
        value && *value <= std::numeric_limits<uint32_t>::max())
      uid = IMAPUID(static_cast<uint32_t>(*value));
  }
  return uid;
}

// The value of the first BODY[...] attribute whose section (partial marker dropped) is exactly
// `section`, an upper-case ASCII section (a part number here), ignoring ASCII case; null when there
// is none.
const IMAPValue* fetchSectionValue(const std::vector<IMAPFetchAttribute>& attributes,
                                   std::string_view section) {
  for (const IMAPFetchAttribute& attribute : attributes) {
    const std::string_view name = attribute.name;
    if (!imapwire::startsWithNamed(name, "BODY["))
      continue;
    std::size_t close = name.rfind(']');
    if (close == std::string_view::npos || close < 5)
      continue;
    if (imapwire::isNamed(name.substr(5, close - 5), section))
      return &attribute.value;
  }
  return nullptr;
}

// One digit group or more, joined by single dots.
bool fetchIsValidPartID(std::string_view text) {
  if (text.empty())
    return false;
  bool groupHasDigit = false;
  for (char c : text) {
    if (c == '.') {
      if (!groupHasDigit)
        return false;
      groupHasDigit = false;
    } else if (c >= '0' && c <= '9') {
      groupHasDigit = true;
    } else {
      return false;
    }
  }
  return groupHasDigit;
}

} // namespace

std::vector<IMAPUID> IMAPClient::uidSearch(const IMAPSearchCriteria& criteria) {
  // A flat list, sorted once: a node-based set would cost ten times the UIDs' own size.
  std::vector<uint32_t> found;
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    IMAPCommand command = fetchSearchCommand(criteria, caps_.supportsESearch(), utf8Accepted_);
    IMAPCommandResult result = exec(command);
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "UID SEARCH");
    for (const IMAPUntagged& untagged : result.untagged) {
      if (const auto* search = untagged.as<IMAPUntagged::Search>())
        found.insert(found.end(), search->numbers.begin(), search->numbers.end());
      if (const auto* esearch = untagged.as<IMAPUntagged::ESearch>(); esearch && esearch->all)
        found.insert(found.end(), esearch->all->begin(), esearch->all->end());
    }
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<IMAPUID> uids;
  uids.reserve(found.size());
  for (uint32_t uid : found)
    uids.emplace_back(uid);
  return uids;
}

namespace {

// Header bytes and body structures of one batch, read into values off the session's thread while
// the next batch travels: the server never waits for the client's parsing, and commands still go
// one at a time. The parser serves any number of threads at once (MIMEParser's contract).
struct SummaryParseWork {
  struct Item {
    std::size_t index; // place in the summaries
    // Views into the response, which store keeps: nothing was copied on the session's thread.
    std::optional<std::span<const uint8_t>> headerBytes;
    std::optional<IMAPValue> bodyStructure;
    std::shared_ptr<const IMAPValueStore> store;
  };

  std::span<Item> items;

  // Reads each item straight into its summary. Works that run at once never share a summary (the
  // assembly sees to that), and the summaries do not move while they run. A structure that is
  // not one marks its summary damaged (damaged[index]).
  void run(const MIMEParser& parser, IMAPMessageSummary* summaries, char* damaged) const {
    const MIMELimits headerLimits = MIMELimits::standard();
    for (Item& item : items) {
      IMAPMessageSummary& summary = summaries[item.index];
      if (item.headerBytes) {
        summary.headers.reset();
        try {
          // Read in place, in the response's store: the fields are the only copy.
          summary.headers = parser.parseHeaders(*item.headerBytes, headerLimits);
        } catch (...) {
          // Unreadable headers leave the field absent; the rest of the summary is still good.
        }
      }
      if (item.bodyStructure) {
        summary.bodyStructure.reset();
        try {
          IMAPBodyStructureReader reader(parser, 16, 512);
          summary.bodyStructure = reader.node(*item.bodyStructure, std::nullopt, 0);
        } catch (...) {
          // An answer that cannot be read: the caller hears of it (damagedCount), it never
          // passes as a message without attachments.
          damaged[item.index] = 1;
        }
      }
      // The response's bytes go as soon as its summary has what it needs.
      item.store.reset();
    }
  }
};

// FETCH answers folded into summaries, one per UID, in the order of their first answer; header
// bytes and body structures are read on a few threads (the items cut into consecutive slices).
// The FETCH responses are folded as they come; what their headers and structures need stays in
// the responses' stores until parse().
class SummaryAssembly {
public:
  // options: what the command asks for; an answer without the header section or the structure
  // it asked for cannot be read (damaged).
  SummaryAssembly(const MIMEParser* parser, SummaryFetchOptions options)
      : parser_(parser), requiresHeaders_(options.contains(SummaryFetchOptions::headers) ||
                                          options.contains(SummaryFetchOptions::messageID)),
        requiresStructure_(options.contains(SummaryFetchOptions::bodyStructure)) {}

  // Makes room for the summaries of `batch` (its closed ranges; at most maxReserved in all), so
  // that the summaries, each several hundred bytes, are not moved again and again as they come.
  void expect(const UIDSet& batch) {
    std::size_t count = 0;
    for (const UIDRange& range : batch.ranges) {
      if (range.upper && range.upper->rawValue() >= range.lower.rawValue())
        count += static_cast<std::size_t>(range.upper->rawValue() - range.lower.rawValue()) + 1;
      if (count >= maxReserved)
        break;
    }
    const std::size_t wanted = std::min(summaries_.size() + count, maxReserved);
    if (wanted <= summaries_.capacity())
      return;
    // Never by small steps: a reservation that only just fits would move everything each time.
    const std::size_t capacity = std::max(wanted, summaries_.capacity() * 2);
    summaries_.reserve(capacity);
    items_.reserve(capacity);
    index_.reserve(capacity);
  }

  // Folds one FETCH answer into the summary of its UID when the UID lies in batch (true); leaves
  // anything else alone (false).
  bool fold(const UIDSet& batch, const IMAPUntagged::Fetch& fetch) {
    // The header bytes and structure stay in the response; the item keeps its store.
    IMAPFetchData data(fetch);
    if (!data.uid || !fetchBatchContains(batch, *data.uid))
      return false;
    auto [at, fresh] = index_.try_emplace(data.uid->rawValue(), summaries_.size());
    if (fresh) {
      summaries_.push_back(IMAPMessageSummary{*data.uid, {}, {}, {}, {}, {}, {}});
      damaged_.push_back(0);
      answeredHeaders_.push_back(0);
    }
    IMAPMessageSummary& summary = summaries_[at->second];
    if (data.bodyStructureUnreadable)
      damaged_[at->second] = 1;
    if (data.flags)
      summary.flags = std::move(data.flags);
    if (data.internalDate)
      summary.internalDate = data.internalDate;
    if (data.size)
      summary.size = data.size;
    if (data.modSeq)
      summary.modSeq = data.modSeq;
    SummaryParseWork::Item item{at->second, std::nullopt, std::nullopt, nullptr};
    auto header = std::find_if(data.sections.begin(), data.sections.end(),
                               [](const IMAPFetchData::Section& section) {
                                 return section.section.starts_with("HEADER");
                               });
    if (header != data.sections.end())
      answeredHeaders_[at->second] = 1;
    // A NIL or empty header section leaves the headers as they were.
    if (header != data.sections.end() && header->data && !header->data->empty())
      item.headerBytes = header->data;
    item.bodyStructure = data.bodyStructure;
    if (parser_ && (item.headerBytes || item.bodyStructure)) {
      item.store = std::move(data.store);
      // A second answer for the same message must be read after the first, on the same thread.
      if (!fresh)
        repeated_ = true;
      items_.push_back(std::move(item));
    }
    return true;
  }

  // Reads the header bytes and body structures folded since the last call into their summaries.
  void parse() {
    struct Clear {
      SummaryAssembly& assembly;
      ~Clear() {
        assembly.items_.clear();
        assembly.repeated_ = false;
      }
    } clear{*this};
    if (items_.empty())
      return;
    // Consecutive slices, the first parsed here and the others by helpers. The session reads
    // nothing meanwhile, so the slices are kept short. Items of one message in two slices would
    // race, so then everything is read here, in order.
    static const std::size_t cores =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxWorkers);
    const std::size_t workers = repeated_ ? 1 : cores;
    const std::size_t slice = (items_.size() + workers - 1) / workers;
    std::vector<SummaryParseWork> works;
    works.reserve(workers);
    for (std::size_t first = 0; first < items_.size(); first += slice) {
      works.push_back(SummaryParseWork{
          std::span<SummaryParseWork::Item>(items_).subspan(
              first, std::min(slice, items_.size() - first))});
    }
    std::vector<TaskHandle> helpers;
    struct Join {
      std::vector<TaskHandle>& helpers;
      ~Join() {
        for (const TaskHandle& helper : helpers)
          helper.wait();
      }
    } join{helpers};
    const MIMEParser* parser = parser_;
    IMAPMessageSummary* summaries = summaries_.data();
    char* damaged = damaged_.data();
    for (std::size_t i = 1; i < works.size(); ++i) {
      const SummaryParseWork* running = &works[i];
      try {
        helpers.push_back(TaskHandle::spawnDetached(
            [running, parser, summaries, damaged] { running->run(*parser, summaries, damaged); }));
      } catch (const std::system_error&) {
        running->run(*parser, summaries, damaged);
      }
    }
    works.front().run(*parser, summaries, damaged);
    for (const TaskHandle& helper : helpers)
      helper.wait();
  }

  // The summaries so far (after parse()) but the damaged ones, whose number goes to damaged;
  // the assembly starts again empty.
  std::vector<IMAPMessageSummary> take(int64_t& damaged) {
    index_.clear();
    items_.clear();
    repeated_ = false;
    std::vector<IMAPMessageSummary> all = std::exchange(summaries_, {});
    std::vector<char> marks = std::exchange(damaged_, {});
    std::vector<char> headers = std::exchange(answeredHeaders_, {});
    std::vector<IMAPMessageSummary> sound;
    sound.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (marks[i] || (requiresHeaders_ && !headers[i]) ||
          (requiresStructure_ && !all[i].bodyStructure))
        ++damaged;
      else
        sound.push_back(std::move(all[i]));
    }
    return sound;
  }

private:
  static constexpr std::size_t maxWorkers = 4;
  static constexpr std::size_t maxReserved = 4096;

  const MIMEParser* parser_;
  std::vector<IMAPMessageSummary> summaries_;
  const bool requiresHeaders_;
  const bool requiresStructure_;
  std::vector<char> damaged_; // by place in the summaries: the answer could not be read
  std::vector<char> answeredHeaders_; // by place: a header section came (NIL or empty too)
  std::unordered_map<uint32_t, std::size_t> index_; // UID to its place in the summaries
  std::vector<SummaryParseWork::Item> items_;
  bool repeated_ = false; // an item folded for a message that already had one
};

// Turns the answers of one batch into summaries off the session's thread, while the next batch
// travels: the server never waits for the client's parsing, and commands still go one at a time.
// Batches are taken strictly one after another (start() waits for the one before), so the
// summaries are only ever touched by one thread at a time and come out in the server's order. The
// destructor waits as well, so no worker outlives what it reads and writes.
class SummaryBatches {
public:
  SummaryBatches(const MIMEParser* parser, SummaryFetchOptions options)
      : assembly_(parser, options) {}
  ~SummaryBatches() { waitAll(); }
  SummaryBatches(const SummaryBatches&) = delete;
  SummaryBatches& operator=(const SummaryBatches&) = delete;

  void start(UIDSet batch, IMAPCommandResult result) {
    finish();
    batch_ = std::move(batch);
    result_ = std::move(result);
    try {
      main_ = TaskHandle::spawnDetached([this] { processGuarded(); });
    } catch (const std::system_error&) {
      processGuarded(); // no thread to spare: do it here
    }
  }

  // Waits for the batch in progress; throws what it failed with.
  void finish() {
    waitAll();
    if (failure_)
      std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // The summaries of every batch, in the server's order (after finish()), but the damaged ones,
  // whose number goes to damaged.
  std::vector<IMAPMessageSummary> take(int64_t& damaged) { return assembly_.take(damaged); }

private:
  void waitAll() {
    main_.wait();
    main_ = TaskHandle();
  }

  void processGuarded() {
    try {
      assembly_.expect(batch_);
      for (IMAPUntagged& untagged : result_.untagged) {
        if (const auto* fetch = untagged.as<IMAPUntagged::Fetch>())
          assembly_.fold(batch_, *fetch);
      }
      result_ = IMAPCommandResult();
      assembly_.parse();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  SummaryAssembly assembly_;
  UIDSet batch_;
  IMAPCommandResult result_;
  std::exception_ptr failure_;
  TaskHandle main_;
};

std::string summaryFetchItems(SummaryFetchOptions options, bool condstore) {
  std::string items = "UID";
  if (options.contains(SummaryFetchOptions::flags))
    items += " FLAGS";
  if (options.contains(SummaryFetchOptions::internalDate))
    items += " INTERNALDATE";
  if (options.contains(SummaryFetchOptions::size))
    items += " RFC822.SIZE";
  if (options.contains(SummaryFetchOptions::headers))
    items += " " + fetchHeaderItem;
  else if (options.contains(SummaryFetchOptions::messageID))
    items += " BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]";
  if (options.contains(SummaryFetchOptions::bodyStructure))
    items += " BODYSTRUCTURE";
  if (options.contains(SummaryFetchOptions::modSeq) && condstore)
    items += " MODSEQ";
  return items;
}

} // namespace

std::vector<IMAPMessageSummary> IMAPClient::fetchSummaries(const UIDSet& uids,
                                                           SummaryFetchOptions options) {
  return summariesOf(uids, options, nullptr);
}

IMAPSession::ReadableSummaries IMAPClient::fetchReadableSummaries(const UIDSet& uids,
                                                                  SummaryFetchOptions options) {
  ReadableSummaries readable;
  readable.summaries = summariesOf(uids, options, &readable.passedOver);
  return readable;
}

std::vector<IMAPMessageSummary>
IMAPClient::summariesOf(const UIDSet& uids, SummaryFetchOptions options, int64_t* passedOver) {
  std::vector<IMAPMessageSummary> ordered;
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    const std::string items = summaryFetchItems(options, caps_.supportsCondstore());
    SummaryBatches batches(parser_.get(), options);
    for (const UIDSet& batch : chunked(uids, limits_.maxUIDsPerCommand)) {
      OversizedAnswers oversized{fetchNamesOneUID(batch) ? oneMessageLineBytes() : 0, 0};
      IMAPCommandResult result =
          exec(IMAPCommand::text("UID FETCH " + batch.imapString() + " (" + items + ")"), {}, false,
               {}, {}, &oversized);
      if (result.status != IMAPStatus::ok)
        throw rejection(result, "UID FETCH");
      // The whole answer was read: the connection is in step.
      if (oversized.passedOver > 0 && passedOver == nullptr)
        throw ConnectionIntact(fetchAnswerTooLarge());
      if (passedOver != nullptr)
        *passedOver += oversized.passedOver;
      batches.start(batch, std::move(result));
    }
    batches.finish();
    int64_t damaged = 0;
    ordered = batches.take(damaged);
    // The whole answer was read: the connection is in step.
    if (damaged > 0 && passedOver == nullptr) throw ConnectionIntact(fetchAnswerUnreadable());
    if (passedOver != nullptr)
      *passedOver += damaged;
  });
  return ordered;
}

void IMAPClient::fetchSummarySets(const std::vector<UIDSet>& sets, SummaryFetchOptions options,
                                  const SummarySetSink& each) {
  // What `each` threw: the caller gets it as it was, not as the session's failure.
  std::exception_ptr handedFailure;
  try {
    runGated(IMAPSessionState::selected, [&] {
      const std::string items = summaryFetchItems(options, caps_.supportsCondstore());
      struct Command {
        std::size_t set;
        UIDSet batch;
      };
      std::vector<Command> commands;
      std::vector<std::size_t> unanswered(sets.size(), 0); // commands of a set not yet answered OK
      std::vector<SummaryAssembly> assemblies;
      assemblies.reserve(sets.size());
      for (std::size_t set = 0; set < sets.size(); ++set) {
        assemblies.emplace_back(parser_.get(), options);
        for (UIDSet& batch : chunked(sets[set], limits_.maxUIDsPerCommand)) {
          commands.push_back(Command{set, std::move(batch)});
          ++unanswered[set];
        }
      }

      // A command on the wire, with what its answer may still cost.
      struct Sent {
        std::string tag;
        std::size_t command;
        int64_t budget;
        IMAPParseBudget parseBudget;
        int64_t untagged = 0;
        IMAPCommandResult other; // untagged responses that are no FETCH answer
      };
      std::deque<Sent> inFlight;
      std::size_t next = 0; // commands[next...] are still to send
      // The refusal of the lowest set refused; nothing more is sent once there is one. An answer
      // too large to read refuses its set too, with the connection kept (intact).
      struct Refusal {
        std::size_t set;
        MailError error;
        bool intact;
      };
      std::optional<Refusal> refused;
      bool sawBye = false;

      auto send = [&] {
        const Command& command = commands[next];
        assemblies[command.set].expect(command.batch);
        std::string tag =
            sendText("UID FETCH " + command.batch.imapString() + " (" + items + ")");
        inFlight.push_back(Sent{std::move(tag), next, limits_.maxResponseBytes,
                                IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes), 0,
                                IMAPCommandResult()});
        ++next;
      };
      // Reads one response; what it costs is charged to the oldest command in flight (a server
      // answers in order, so that is the command the response belongs to).
      auto readOne = [&] {
        Sent& oldest = inFlight.front();
        const Command& asked = commands[oldest.command];
        OversizedAnswers oversized{fetchNamesOneUID(asked.batch) ? oneMessageLineBytes() : 0, 0};
        IMAPResponse response =
            readParsed(limits_.maxLiteralBytes, oldest.budget, oldest.parseBudget, &oversized);
        // What was passed over belongs to the oldest command: the server answers in order.
        if (oversized.passedOver > 0 && (!refused || asked.set < refused->set))
          refused.emplace(Refusal{asked.set, fetchAnswerTooLarge(), true});
        if (auto* untagged = response.as<IMAPUntagged>()) {
          if (oldest.untagged >= limits_.maxUntaggedResponses)
            throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                               "too many untagged responses");
          ++oldest.untagged;
          if (const auto* fetch = untagged->as<IMAPUntagged::Fetch>()) {
            // To the set whose command in flight asked for the UID; after a refusal the
            // answers are only read, so the connection stays in step.
            const std::optional<IMAPUID> uid = fetchAnsweredUID(fetch->attributes);
            if (!uid || refused)
              return;
            for (const Sent& sent : inFlight) {
              const Command& command = commands[sent.command];
              if (fetchBatchContains(command.batch, *uid)) {
                assemblies[command.set].fold(command.batch, *fetch);
                return;
              }
            }
            return;
          }
          absorbUntagged(std::move(*untagged), oldest.other, sawBye);
          return;
        }
        if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
          auto found = std::find_if(inFlight.begin(), inFlight.end(),
                                    [&](const Sent& sent) { return sent.tag == tagged->tag; });
          if (found == inFlight.end())
            throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                               "unexpected tag");
          if (sawBye)
            throw MailError::protocolViolation(ProtocolIssueKind::serverClosed, "server said BYE");
          const std::size_t set = commands[found->command].set;
          // A refused set stays unanswered, so that the answers still in flight are read.
          if (tagged->status == IMAPStatus::ok) {
            if (!refused || refused->set != set)
              --unanswered[set];
          } else if (!refused || set < refused->set) {
            IMAPCommandResult result;
            result.status = tagged->status;
            result.code = tagged->code;
            result.text = tagged->text;
            refused.emplace(Refusal{set, rejection(result, "UID FETCH"), false});
          }
          inFlight.erase(found);
          return;
        }
        throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                           "unexpected continuation request");
      };

      for (std::size_t set = 0; set < sets.size(); ++set) {
        withDeadline(timeouts_.command, [&] {
          while (unanswered[set] > 0 && !(refused && inFlight.empty())) {
            while (!refused && next < commands.size() && inFlight.size() < summaryPipelineDepth)
              send();
            readOne();
          }
        });
        // Commands go out in order, so every set before a refused one was answered in full.
        if (unanswered[set] > 0) {
          if (refused->intact)
            throw ConnectionIntact(refused->error);
          throw refused->error;
        }
        assemblies[set].parse();
        int64_t damaged = 0;
        std::vector<IMAPMessageSummary> summaries = assemblies[set].take(damaged);
        if (damaged > 0) {
          // An answer of the set that cannot be read refuses the set; the answers still in flight
          // are read through first, so the connection stays in step.
          refused.emplace(Refusal{set, fetchAnswerUnreadable(), true});
          withDeadline(timeouts_.command, [&] {
            while (!inFlight.empty())
              readOne();
          });
          throw ConnectionIntact(refused->error);
        }
        try {
          each(set, std::move(summaries));
        } catch (...) {
          // Later answers may still be on their way: the connection cannot be used again.
          handedFailure = std::current_exception();
          teardown();
          throw;
        }
      }
    });
  } catch (...) {
    if (handedFailure)
      std::rethrow_exception(handedFailure);
    throw;
  }
}

IMAPFlagDelta IMAPClient::fetchChanges(ModSeq since, UIDValidity knownUIDValidity) {
  IMAPFlagDelta delta;
  run(IMAPSessionState::selected, timeouts_.command,
      [&] { delta = doFetchChanges(since, knownUIDValidity); });
  return delta;
}

IMAPFlagDelta IMAPClient::doFetchChanges(ModSeq since, UIDValidity knownUIDValidity) {
  if (!caps_.supportsCondstore())
    throw MailError::unsupportedCapability("CONDSTORE");
  if (!selectedStatus_ || selectedStatus_->uidValidity != knownUIDValidity) {
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "UIDVALIDITY changed");
  }
  OversizedAnswers oversized;
  IMAPCommandResult result = exec(IMAPCommand::text("UID FETCH 1:* (FLAGS) (CHANGEDSINCE " +
                                                    std::to_string(since.rawValue()) +
                                                    (qresyncEnabled_ ? " VANISHED" : "") + ")"),
                                  {}, false, {}, {}, &oversized);
  if (result.status != IMAPStatus::ok)
    throw rejection(result, "UID FETCH CHANGEDSINCE");

  IMAPFlagDelta delta;
  delta.vanishedIncomplete = oversized.passedOver > 0;
  for (const IMAPUntagged& untagged : result.untagged) {
    if (const auto* vanished = untagged.as<IMAPUntagged::Vanished>()) {
      for (uint32_t uid : vanished->uids)
        delta.vanished.emplace_back(uid);
    } else if (const auto* fetch = untagged.as<IMAPUntagged::Fetch>()) {
      IMAPFetchData data(fetch->sequence, fetch->attributes);
      if (data.uid && data.flags)
        delta.updates.push_back(IMAPFlagDelta::Update{*data.uid, *data.flags, data.modSeq});
    }
  }
  for (const IMAPResponseCode& code : result.allCodes()) {
    if (code.name == "HIGHESTMODSEQ" && !code.args.empty()) {
      if (std::optional<uint64_t> value = code.args.front().number())
        delta.highestModSeq = ModSeq(*value);
    }
  }
  if (!delta.highestModSeq) {
    uint64_t largest = 0;
    for (const IMAPFlagDelta::Update& update : delta.updates) {
      if (update.modSeq)
        largest = std::max(largest, update.modSeq->rawValue());
    }
    if (largest > 0)
      delta.highestModSeq = ModSeq(largest);
  }
  return delta;
}

std::vector<uint8_t> IMAPClient::fetchMessage(IMAPUID uid, int64_t maxBytes) {
  std::vector<uint8_t> bytes;
  run(IMAPSessionState::selected, timeouts_.bulkCommand,
      [&] { bytes = doFetchSection(uid, "", maxBytes); });
  return bytes;
}

void IMAPClient::streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                                const FetchedMessageSink& each) {
  if (maxBytes < 1)
    throw fetchInvalidInput("maxBytes must be positive");
  if (uids.empty())
    return;
  const UIDSet all = UIDSet::fromUIDs(uids);
  // What `each` threw: the caller gets it as it was, not as the session's failure.
  std::exception_ptr handedFailure;
  try {
    run(IMAPSessionState::selected, timeouts_.bulkCommand, [&] {
      std::unordered_set<uint32_t> handed;
      for (const UIDSet& batch : chunked(all, limits_.maxUIDsPerCommand)) {
        // Every FETCH answer is judged as it comes and dropped then: the command holds no body
        // beyond the one being read.
        auto take = [&](IMAPUntagged& untagged) {
          const auto* fetch = untagged.as<IMAPUntagged::Fetch>();
          if (fetch == nullptr)
            return false;
          // As for one message: only an answer naming a UID of the batch is about that message;
          // a flags report before the body is passed over, the body itself taken once.
          const std::optional<IMAPUID> uid = fetchAnsweredUID(fetch->attributes);
          if (!uid || !fetchBatchContains(batch, *uid) || handed.contains(uid->rawValue()))
            return true;
          const IMAPValue* found = fetchSectionValue(fetch->attributes, "");
          const auto* string = found != nullptr ? found->as<IMAPValue::String>() : nullptr;
          if (string == nullptr || static_cast<int64_t>(string->bytes.size()) > maxBytes)
            return true;
          handed.insert(uid->rawValue());
          IMAPFetchedMessage message{
              *uid, std::vector<uint8_t>(string->bytes.begin(), string->bytes.end())};
          untagged = IMAPUntagged::other(std::string()); // the response's bytes go now
          try {
            each(std::move(message));
          } catch (...) {
            // The rest of the answer is still on its way: the connection cannot be used again.
            handedFailure = std::current_exception();
            teardown();
            throw;
          }
          return true;
        };
        IMAPCommandResult result =
            exec(IMAPCommand::text("UID FETCH " + batch.imapString() + " (BODY.PEEK[])"),
                 maxBytes, false, {}, take);
        if (result.status != IMAPStatus::ok)
          throw rejection(result, "UID FETCH");
      }
    });
  } catch (...) {
    if (handedFailure)
      std::rethrow_exception(handedFailure);
    throw;
  }
}

std::optional<IMAPSelectedMailbox> IMAPClient::selectedMailbox() noexcept {
  if (!gate_.tryAcquire())
    return std::nullopt;
  std::optional<IMAPSelectedMailbox> selected;
  try {
    if (state_.load() == IMAPSessionState::selected && selectedStatus_)
      selected = IMAPSelectedMailbox{selectedPath_, selectedReadOnly_, *selectedStatus_};
  } catch (...) {
    selected.reset(); // out of memory: saying nothing is always safe
  }
  gate_.release();
  return selected;
}

std::vector<uint8_t> IMAPClient::fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) {
  if (!fetchIsValidPartID(partID.rawValue()))
    throw fetchInvalidInput("invalid part id");
  std::vector<uint8_t> bytes;
  run(IMAPSessionState::selected, timeouts_.bulkCommand,
      [&] { bytes = doFetchSection(uid, partID.rawValue(), maxBytes); });
  return bytes;
}

std::vector<uint8_t> IMAPClient::doFetchSection(IMAPUID uid, const std::string& section,
                                                int64_t maxBytes) {
  if (maxBytes < 1)
    throw fetchInvalidInput("maxBytes must be positive");
  const std::string number = std::to_string(uid.rawValue());
  IMAPCommandResult result =
      exec(IMAPCommand::text("UID FETCH " + number + " (BODY.PEEK[" + section + "])"), maxBytes);
  if (result.status != IMAPStatus::ok)
    throw rejection(result, "UID FETCH");

  bool counted = false;
  for (IMAPUntagged& untagged : result.untagged) {
    auto* fetch = untagged.as<IMAPUntagged::Fetch>();
    if (fetch == nullptr)
      continue;
    // Only an answer that names the requested UID is about that message: one without a UID, or
    // with a UID that no message can have, may be an unsolicited report about any other.
    if (fetchAnsweredUID(fetch->attributes) != uid)
      continue;
    counted = true;
    if (const IMAPValue* found = fetchSectionValue(fetch->attributes, section)) {
      const auto* string = found->as<IMAPValue::String>();
      const std::span<const uint8_t> body =
          string != nullptr ? string->bytes : std::span<const uint8_t>();
      if (static_cast<int64_t>(body.size()) > maxBytes) {
        // Everything was read: the connection is in step and stays open.
        throw ConnectionIntact(MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                                            "body exceeds limit"));
      }
      // The one copy of the body out of the response (it was read into the response once).
      return std::vector<uint8_t>(body.begin(), body.end());
    }
  }
  if (counted) {
    throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "no section " + section + " in message " + number);
  }
  throw MailError::protocolViolation(ProtocolIssueKind::messageGone,
                                     "message " + number + " not found");
}

} // namespace zarodido
