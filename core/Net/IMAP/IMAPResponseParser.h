#pragma once

// Typed IMAP server responses and the parser that makes them from the bytes of one complete
// response (the line without its final CR LF, literals spliced in). Pure value code.

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"
#include "Net/IMAP/IMAPEncoding.h"
#include "Net/IMAP/IMAPTokenizer.h"
#include "Support/Time/Date.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

/// Raw values "OK", "NO", "BAD", "BYE", "PREAUTH".
enum class IMAPStatus { ok, no, bad, bye, preauth };

std::string_view toString(IMAPStatus status);
/// The status whose raw value is exactly text (callers upper-case first); none otherwise.
template <> std::optional<IMAPStatus> fromString<IMAPStatus>(std::string_view text);
std::ostream& operator<<(std::ostream& out, IMAPStatus status);

/// A bracketed response code such as [UIDVALIDITY 42] or [PERMANENTFLAGS (\Seen \*)].
struct IMAPResponseCode {
  /// Upper-cased; empty for "[]".
  std::string name;
  /// Views into store.
  std::vector<IMAPValue> args;
  /// What args point into, kept with them wherever the code is copied.
  std::shared_ptr<const IMAPValueStore> store;

  /// Name and arguments; not where they are kept.
  friend bool operator==(const IMAPResponseCode& a, const IMAPResponseCode& b) {
    return a.name == b.name && a.args == b.args;
  }
};

/// One LIST response.
struct IMAPListEntry {
  /// Each without its leading backslash, lower-cased: \HasNoChildren is "hasnochildren".
  std::vector<std::string> attributes;
  /// Absent for NIL.
  std::optional<std::string> delimiter;
  /// Already decoded from modified UTF-7.
  std::string name;

  friend bool operator==(const IMAPListEntry&, const IMAPListEntry&) = default;
};

/// One name and value of a FETCH response; the name exactly as received. Both are views into the
/// store of the response they came in (IMAPUntagged::Fetch keeps it).
struct IMAPFetchAttribute {
  std::string_view name;
  IMAPValue value;

  friend bool operator==(const IMAPFetchAttribute&, const IMAPFetchAttribute&) = default;
};

/// The untagged responses the client acts on; everything else is `other`.
class IMAPUntagged {
public:
  struct Status {
    IMAPStatus status;
    std::optional<IMAPResponseCode> code;
    std::string text;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Capability {
    std::vector<std::string> tokens;
    friend bool operator==(const Capability&, const Capability&) = default;
  };
  struct List {
    IMAPListEntry entry;
    friend bool operator==(const List&, const List&) = default;
  };
  struct MailboxStatus {
    std::string name;
    /// Item names upper-cased.
    std::map<std::string, uint64_t> items;
    friend bool operator==(const MailboxStatus&, const MailboxStatus&) = default;
  };
  struct Search {
    std::vector<uint32_t> numbers;
    std::optional<uint64_t> modSeq;
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct ESearch {
    bool uid = false;
    std::optional<std::vector<uint32_t>> all;
    friend bool operator==(const ESearch&, const ESearch&) = default;
  };
  struct Exists {
    int64_t count;
    friend bool operator==(const Exists&, const Exists&) = default;
  };
  struct Recent {
    int64_t count;
    friend bool operator==(const Recent&, const Recent&) = default;
  };
  struct Expunge {
    int64_t sequence;
    friend bool operator==(const Expunge&, const Expunge&) = default;
  };
  struct Fetch {
    int64_t sequence;
    std::vector<IMAPFetchAttribute> attributes;
    /// What the attributes point into: the response's bytes (literals, atoms, strings) and its
    /// lists. Kept by whatever keeps the attributes or views taken from them.
    std::shared_ptr<const IMAPValueStore> store;
    /// Sequence number and attributes; not where they are kept.
    friend bool operator==(const Fetch& a, const Fetch& b) {
      return a.sequence == b.sequence && a.attributes == b.attributes;
    }
  };
  struct Flags {
    std::vector<std::string> flags;
    friend bool operator==(const Flags&, const Flags&) = default;
  };
  struct Vanished {
    bool earlier = false;
    std::vector<uint32_t> uids;
    friend bool operator==(const Vanished&, const Vanished&) = default;
  };
  struct Enabled {
    std::vector<std::string> capabilities;
    friend bool operator==(const Enabled&, const Enabled&) = default;
  };
  struct Other {
    std::string keyword;
    friend bool operator==(const Other&, const Other&) = default;
  };

  /// In declaration order (the index of the payload).
  enum class Case {
    status,
    capability,
    list,
    mailboxStatus,
    search,
    esearch,
    exists,
    recent,
    expunge,
    fetch,
    flags,
    vanished,
    enabled,
    other,
  };
  using Payload = std::variant<Status, Capability, List, MailboxStatus, Search, ESearch, Exists,
                               Recent, Expunge, Fetch, Flags, Vanished, Enabled, Other>;

  explicit IMAPUntagged(Payload payload) : payload_(std::move(payload)) {}

  static IMAPUntagged status(IMAPStatus status, std::optional<IMAPResponseCode> code,
                             std::string text) {
    return IMAPUntagged(Status{status, std::move(code), std::move(text)});
  }
  static IMAPUntagged capability(std::vector<std::string> tokens) {
    return IMAPUntagged(Capability{std::move(tokens)});
  }
  static IMAPUntagged list(IMAPListEntry entry) { return IMAPUntagged(List{std::move(entry)}); }
  static IMAPUntagged mailboxStatus(std::string name, std::map<std::string, uint64_t> items) {
    return IMAPUntagged(MailboxStatus{std::move(name), std::move(items)});
  }
  static IMAPUntagged search(std::vector<uint32_t> numbers, std::optional<uint64_t> modSeq) {
    return IMAPUntagged(Search{std::move(numbers), modSeq});
  }
  static IMAPUntagged esearch(bool uid, std::optional<std::vector<uint32_t>> all) {
    return IMAPUntagged(ESearch{uid, std::move(all)});
  }
  static IMAPUntagged exists(int64_t count) { return IMAPUntagged(Exists{count}); }
  static IMAPUntagged recent(int64_t count) { return IMAPUntagged(Recent{count}); }
  static IMAPUntagged expunge(int64_t sequence) { return IMAPUntagged(Expunge{sequence}); }
  static IMAPUntagged fetch(int64_t sequence, std::vector<IMAPFetchAttribute> attributes,
                            std::shared_ptr<const IMAPValueStore> store = nullptr) {
    return IMAPUntagged(Fetch{sequence, std::move(attributes), std::move(store)});
  }
  static IMAPUntagged flags(std::vector<std::string> flags) {
    return IMAPUntagged(Flags{std::move(flags)});
  }
  static IMAPUntagged vanished(bool earlier, std::vector<uint32_t> uids) {
    return IMAPUntagged(Vanished{earlier, std::move(uids)});
  }
  static IMAPUntagged enabled(std::vector<std::string> capabilities) {
    return IMAPUntagged(Enabled{std::move(capabilities)});
  }
  static IMAPUntagged other(std::string keyword) { return IMAPUntagged(Other{std::move(keyword)}); }

  Case untaggedCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the response is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }
  template <class P> P* as() { return std::get_if<P>(&payload_); }

  friend bool operator==(const IMAPUntagged&, const IMAPUntagged&) = default;

private:
  Payload payload_;
};

/// One server response.
class IMAPResponse {
public:
  /// A continuation request: the text after "+", sanitised (at most 2048 scalars).
  struct Continuation {
    std::string text;
    friend bool operator==(const Continuation&, const Continuation&) = default;
  };
  /// A tagged completion; status is only ever ok, no or bad.
  struct Tagged {
    std::string tag;
    IMAPStatus status;
    std::optional<IMAPResponseCode> code;
    /// Sanitised, at most 200 scalars.
    std::string text;
    friend bool operator==(const Tagged&, const Tagged&) = default;
  };

  enum class Case { continuation, tagged, untagged };
  using Payload = std::variant<Continuation, Tagged, IMAPUntagged>;

  explicit IMAPResponse(Payload payload) : payload_(std::move(payload)) {}
  static IMAPResponse continuation(std::string text) {
    return IMAPResponse(Continuation{std::move(text)});
  }
  static IMAPResponse tagged(std::string tag, IMAPStatus status,
                             std::optional<IMAPResponseCode> code, std::string text) {
    return IMAPResponse(Tagged{std::move(tag), status, std::move(code), std::move(text)});
  }
  static IMAPResponse untagged(IMAPUntagged untagged) { return IMAPResponse(std::move(untagged)); }

  Case responseCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }
  template <class P> P* as() { return std::get_if<P>(&payload_); }

  friend bool operator==(const IMAPResponse&, const IMAPResponse&) = default;

private:
  Payload payload_;
};

/// A readable one-line form for test output.
std::ostream& operator<<(std::ostream& out, const IMAPResponseCode& code);
std::ostream& operator<<(std::ostream& out, const IMAPUntagged& untagged);
std::ostream& operator<<(std::ostream& out, const IMAPResponse& response);

/// The fields of one FETCH response that the client uses. Built from the attributes in order; a
/// later attribute of the same name overrides an earlier one. The body structure, envelope and
/// section bytes are views into the response, valid as long as store (or, for data made from
/// bare attributes, as long as what those point into): nothing is copied.
struct IMAPFetchData {
  struct Section {
    /// The upper-cased text between "BODY[" and the name's last "]" ("" for BODY[]).
    std::string section;
    /// The value's bytes when it was a string; absent for NIL or any other kind.
    std::optional<std::span<const uint8_t>> data;
  };

  int64_t sequence = 0;
  std::optional<IMAPUID> uid;
  std::optional<MessageFlags> flags;
  std::optional<Date> internalDate;
  std::optional<int64_t> size;
  std::optional<ModSeq> modSeq;
  /// The BODYSTRUCTURE (or plain BODY) list, read by IMAPBodyStructureReader.
  std::optional<IMAPValue> bodyStructure;
  /// A BODYSTRUCTURE (or BODY) attribute came whose value is not a list: it cannot be read.
  bool bodyStructureUnreadable = false;
  std::optional<IMAPValue> envelope;
  std::vector<Section> sections;
  /// The response's store, shared with the FETCH response this was made from.
  std::shared_ptr<const IMAPValueStore> store;

  /// Folds the attributes; never fails: what it cannot use it ignores (a UID of 2^32 or more, a
  /// size above the signed 64-bit range, a quoted size, an unparsable date that then reads absent).
  IMAPFetchData(int64_t sequence, const std::vector<IMAPFetchAttribute>& attributes);
  /// The same for a FETCH response, keeping its store.
  explicit IMAPFetchData(const IMAPUntagged::Fetch& fetch);
};

/// Turns one complete response into a typed value; holds nothing.
namespace IMAPResponseParser {

/// Every SEARCH result beyond this many numbers fails the parse (responseTooLarge).
inline constexpr std::size_t maxSearchNumbers = 5'000'000;
/// ESEARCH ALL and VANISHED sets expand to at most this many UIDs.
inline constexpr int64_t maxExpandedUIDs = 4'000'000;
/// A FETCH response carries at most this many attributes.
inline constexpr std::size_t maxFetchAttributes = 64;
/// A LIST response keeps at most this many mailbox attributes (the first); the rest are read and
/// dropped.
inline constexpr std::size_t maxListAttributes = 64;

} // namespace IMAPResponseParser

/// What the responses of one command may still cost the parser, counted down as it builds them,
/// so that many small answers cannot add up to more than one command may take. A budget that
/// runs out fails the parse with protocolViolation of kind responseTooLarge: "too many values in
/// response" (IMAPValues, list elements included), "sequence set too large" (UIDs that ESEARCH
/// ALL and VANISHED expand to), "search result too large" (SEARCH numbers).
struct IMAPParseBudget {
  int64_t values;
  int64_t expandedUIDs = IMAPResponseParser::maxExpandedUIDs;
  int64_t searchNumbers = static_cast<int64_t>(IMAPResponseParser::maxSearchNumbers);

  /// The budget of a command whose responses may take maxResponseBytes on the wire: one value per
  /// 32 of those bytes (a value takes 40 bytes or more in memory and as little as 2 on the wire),
  /// the expansion and SEARCH caps once for the whole command.
  static IMAPParseBudget forResponseBytes(int64_t maxResponseBytes) {
    return IMAPParseBudget{std::max<int64_t>(maxResponseBytes / 32, 1024)};
  }
};

namespace IMAPResponseParser {

/// As parse(bytes) below, spending from budget (see IMAPParseBudget) instead of the per-response
/// caps alone; budget is left reduced by what this response took, also when the parse fails.
/// Mailbox names are read in the given form (UTF-8 names are kept as the tokenizer decoded them).
/// The values of the response point into store, which holds its bytes; FETCH responses and
/// response codes keep it, so the bytes are never copied.
IMAPResponse parse(const std::shared_ptr<IMAPValueStore>& store, IMAPParseBudget& budget,
                   IMAPMailboxNames names = IMAPMailboxNames::modifiedUTF7);
/// The same for bytes that are copied into a store of the response's own.
IMAPResponse parse(std::span<const uint8_t> bytes, IMAPParseBudget& budget,
                   IMAPMailboxNames names = IMAPMailboxNames::modifiedUTF7);

/// Classifies and reads one response. Bytes after what a response kind reads are ignored. Throws
/// MailError protocolViolation (malformedResponse unless noted) with the detail "empty response",
/// "bad untagged prefix", "unrecognized response" (empty tag, or a tagged status other than OK, NO,
/// BAD), "empty untagged response", "FETCH without attribute list", "unterminated FETCH", "bad
/// FETCH attribute name", "too many FETCH attributes", "LIST without mailbox name", "bad STATUS",
/// "search result too large" (responseTooLarge), or an error of the tokenizer or of
/// IMAPSequenceSet::expand. A response code that fails to read inside a tagged or status response
/// is not an error (the code is dropped and the text starts at "["), unless it failed because the
/// budget ran out. Memory is bounded by the input
/// size and the count limits above.
/// The budget of this one response is as large as its bytes allow. The bytes are copied into a
/// store of the response's own.
IMAPResponse parse(std::span<const uint8_t> bytes);
IMAPResponse parse(std::string_view bytes);

} // namespace IMAPResponseParser

} // namespace zarodido
