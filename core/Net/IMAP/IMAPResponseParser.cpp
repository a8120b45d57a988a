/*
 * Turns the bytes of one IMAP server response into an IMAPResponse, and gathers the attributes of
 * a FETCH into an IMAPFetchData. parse chooses between untagged, continuation and tagged by the
 * first byte, and respParseUntagged then picks a reader by keyword. The readers share one
 * IMAPTokenizer and move its position forward, so each relies on where the one before left it.
 * Parsed values may point into the IMAPValueStore, which is why results that hold them carry a
 * shared pointer to it. Budgets and fixed caps bound what a response can make the parser build,
 * and malformed text is reported by throwing.
 */
#include "Net/IMAP/IMAPResponseParser.h"

#include "Net/IMAP/IMAPEncoding.h"
#include "Net/IMAP/IMAPWireText.h"
#include "Net/ServerText.h"
#include "Support/Text/CountedList.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <limits>

namespace zarodido {

namespace {

constexpr int64_t respContinuationTextLimit = 2048;
constexpr int64_t respStatusTextLimit = 200;

/// The text of a string (as server text) or of an atom; none for NIL and lists.
std::optional<std::string> respValueText(const IMAPValue& value) {
  // Callers that dereference the result first check for an atom or a string, the two kinds that
  // give text.
  if (const auto* atom = value.as<IMAPValue::Atom>())
    return std::string(atom->text);
  if (const auto* string = value.as<IMAPValue::String>())
    return decodeServerBytes(string->bytes);
  return std::nullopt;
}

/// The atom members of a list value, in order; none for any other value.
std::vector<std::string> respAtomMembers(const IMAPValue& value) {
  std::vector<std::string> atoms;
  if (const auto* elements = value.elements()) {
    // Room for the atoms taken once: a list of a million one-letter flags would otherwise hold
    // old and new buffers at once as it grows, beside the values they are read from.
    atoms.reserve(static_cast<std::size_t>(std::ranges::count_if(
        *elements, [](const IMAPValue& element) { return element.isAtom(); })));
    for (const auto& element : *elements) {
      if (const auto* atom = element.as<IMAPValue::Atom>())
        atoms.emplace_back(atom->text);
    }
  }
  return atoms;
}

/// Reads the elements of the list whose "(" is at the position one at a time, handing each to
/// visit, and moves past its ")": nothing is kept for the list itself.
template <class Visit> void respForEachListElement(IMAPTokenizer& tokenizer, Visit&& visit) {
  // Steps over the "(" without looking at it, so the caller must have seen it with peek.
  tokenizer.setPosition(tokenizer.position() + 1);
  while (true) {
    tokenizer.skipSpaces();
    const auto next = tokenizer.peek();
    if (!next)
      throw imapwire::malformed("unterminated list");
    if (*next == ')') {
      tokenizer.setPosition(tokenizer.position() + 1);
      return;
    }
    // The elements already stand inside one list, hence 1 where values outside a list are read
    // with 0.
    visit(tokenizer.parseValue(1, false));
  }
}

/// The atoms of the list at the position (as respAtomMembers), read one element at a time into a
/// list made at its size: a list of a million one-letter flags costs their strings alone.
std::vector<std::string> respFlagAtoms(IMAPTokenizer& tokenizer) {
  // A value that is no list, such as NIL, is still consumed and gives no atoms.
  if (tokenizer.peek() != uint8_t{'('})
    return respAtomMembers(tokenizer.parseValue(0, false));
  std::vector<std::string> atoms;
  const std::size_t start = tokenizer.position();
  // Counting starts behind the "(", but the walk below steps over the "(" itself, so the position
  // goes back to it afterwards. If no count can be had, nothing is reserved and the walk still
  // decides whether the list is readable.
  tokenizer.setPosition(start + 1);
  atoms.reserve(tokenizer.countListElements(0, false).value_or(0));
  tokenizer.setPosition(start);
  respForEachListElement(tokenizer, [&atoms](const IMAPValue& element) {
    if (const auto* atom = element.as<IMAPValue::Atom>())
      atoms.emplace_back(atom->text);
  });
  return atoms;
}

// The end of a SEARCH or ESEARCH response: a line end or the end of the bytes.
bool respAtStopByte(const IMAPTokenizer& tokenizer) {
  auto next = tokenizer.peek();
  return !next || *next == '\r' || *next == '\n';
}

// Only the atom's text is upper-cased, so upperName must be given in upper case already.
bool respAtomIs(const IMAPValue& value, std::string_view upperName) {
  const auto* atom = value.as<IMAPValue::Atom>();
  return atom && imapwire::upperCased(atom->text) == upperName;
}

std::string respUpperWord(IMAPTokenizer& tokenizer) {
  return imapwire::upperCased(imapwire::utf8Replacing(tokenizer.word()));
}

/// Reads "[NAME args...]" with the position on the "["; the arguments point into store.
IMAPResponseCode respParseCode(IMAPTokenizer& tokenizer,
                               const std::shared_ptr<const IMAPValueStore>& store) {
  tokenizer.setPosition(tokenizer.position() + 1);
  auto bytes = tokenizer.bytes();
  std::size_t start = tokenizer.position();
  std::size_t end = start;
  // The name ends at the first space or "]": "[ALERT]" gives ALERT without arguments, and
  // "[UIDNEXT 5]" gives UIDNEXT with one. If neither byte comes, the loop below finds the end of
  // the input and throws.
  while (end < bytes.size() && bytes[end] != ' ' && bytes[end] != ']')
    ++end;
  IMAPResponseCode code;
  // The code shares ownership of the store so that its arguments stay readable for as long as the
  // code is kept.
  code.store = store;
  code.name = imapwire::upperCased(imapwire::utf8Replacing(bytes.subspan(start, end - start)));
  tokenizer.setPosition(end);
  while (true) {
    tokenizer.skipSpaces();
    auto next = tokenizer.peek();
    if (!next)
      throw imapwire::malformed("unterminated response code");
    if (*next == ']') {
      // Moves past the "]", so the human-readable text that follows does not begin with it.
      tokenizer.setPosition(tokenizer.position() + 1);
      return code;
    }
    code.args.push_back(tokenizer.parseValue(0, true));
  }
}

/// A code if one reads cleanly at the position; otherwise none, with the position unchanged.
std::optional<IMAPResponseCode>
respOptionalCode(IMAPTokenizer& tokenizer, const std::shared_ptr<const IMAPValueStore>& store) {
  if (tokenizer.peek() != uint8_t{'['})
    return std::nullopt;
  std::size_t start = tokenizer.position();
  try {
    return respParseCode(tokenizer, store);
  } catch (const MailError& error) {
    // A spent budget is no unreadable code: it ends the response.
    if (const auto* violation = error.as<MailError::ProtocolViolation>();
        violation != nullptr && violation->kind == ProtocolIssueKind::responseTooLarge)
      throw;
    // Going back to the "[" makes the unreadable code part of the status text: for "[ALERT done"
    // without a "]", the response has no code and that whole text is shown.
    tokenizer.setPosition(start);
    return std::nullopt;
  }
}

// Reads what follows an untagged OK, NO, BAD, BYE or PREAUTH. The code has to be tried first,
// since restText takes what remains from the position on.
IMAPUntagged respParseStatusTail(IMAPStatus status, IMAPTokenizer& tokenizer,
                                 const std::shared_ptr<const IMAPValueStore>& store) {
  tokenizer.skipSpaces();
  auto code = respOptionalCode(tokenizer, store);
  std::string text = sanitizeServerText(tokenizer.restText(), respStatusTextLimit);
  return IMAPUntagged::status(status, std::move(code), std::move(text));
}

std::vector<std::string> respWords(const std::string& text) {
  // Counted first, so the list is made once at its size: a word per " a" is two bytes of text
  // and 32 of list.
  return text::collectCounted<std::string>(text.size(), [&text](auto&& visit) {
    // start is local to the lambda, so a repeated run begins at the front again and visits the
    // same words; a count and a fill can only agree because of that.
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos)
        end = text.size();
      // Neighbouring spaces, and spaces at either end, give empty stretches, which are no words.
      if (end > start)
        visit(text.substr(start, end - start));
      start = end + 1;
    }
  });
}

std::vector<IMAPFetchAttribute> respParseFetchAttributes(IMAPTokenizer& tokenizer) {
  if (tokenizer.peek() != uint8_t{'('})
    throw imapwire::malformed("FETCH without attribute list");
  tokenizer.setPosition(tokenizer.position() + 1);
  std::vector<IMAPFetchAttribute> attributes;
  attributes.reserve(8); // a summary asks for seven
  while (true) {
    tokenizer.skipSpaces();
    auto next = tokenizer.peek();
    if (!next)
      throw imapwire::malformed("unterminated FETCH");
    // The position stays on the ")". The caller builds its result from the attributes and reads no
    // further.
    if (*next == ')')
      return attributes;
    // Names and values alternate, and the name must be an atom. A section such as BODY[TEXT] comes
    // as one name, brackets included, which IMAPFetchData takes apart later.
    IMAPValue name = tokenizer.parseValue(0, false);
    const auto* atom = name.as<IMAPValue::Atom>();
    if (!atom)
      throw imapwire::malformed("bad FETCH attribute name");
    tokenizer.skipSpaces();
    IMAPValue value = tokenizer.parseValue(0, false);
    // Checked before the attribute is added, so exactly maxFetchAttributes are accepted and one
    // more ends the parse with an error, unlike LIST attributes, where the surplus is dropped.
    if (attributes.size() >= IMAPResponseParser::maxFetchAttributes)
      throw imapwire::malformed("too many FETCH attributes");
    attributes.push_back({atom->text, std::move(value)});
  }
}

// A mailbox name as the session's form writes it: modified UTF-7 decoded, or UTF-8 kept as it is.
std::string respMailboxName(const std::string& wire, IMAPMailboxNames names) {
  return names == IMAPMailboxNames::utf8 ? wire : ModifiedUTF7::decode(wire);
}

// A LIST response's attributes, read one element at a time: atoms only, each without its leading
// backslash and lower-cased, the first maxListAttributes of them kept. A list of a million
// attributes costs neither a value nor a string for each.
std::vector<std::string> respListAttributes(IMAPTokenizer& tokenizer) {
  std::vector<std::string> attributes;
  if (tokenizer.peek() != uint8_t{'('}) {
    (void)tokenizer.parseValue(0, false); // NIL or an atom: no attributes
    return attributes;
  }
  respForEachListElement(tokenizer, [&attributes](const IMAPValue& element) {
    const auto* atom = element.as<IMAPValue::Atom>();
    // Elements beyond the cap are still read, so that the position ends behind the ")" where the
    // delimiter follows. "\HasNoChildren" is kept as "hasnochildren".
    if (atom && attributes.size() < IMAPResponseParser::maxListAttributes) {
      std::string_view bare = atom->text;
      if (!bare.empty() && bare.front() == '\\')
        bare.remove_prefix(1);
      attributes.push_back(imapwire::lowerCased(bare));
    }
  });
  return attributes;
}

IMAPUntagged respParseList(IMAPTokenizer& tokenizer, IMAPMailboxNames names) {
  tokenizer.skipSpaces();
  std::vector<std::string> attributes = respListAttributes(tokenizer);
  tokenizer.skipSpaces();
  IMAPValue delimiter = tokenizer.parseValue(0, false);
  tokenizer.skipSpaces();
  IMAPValue name = tokenizer.parseValue(0, false);
  // With this check respValueText(name) is sure to hold text, so it can be dereferenced below. The
  // delimiter needs no such check: NIL simply leaves it absent.
  if (!name.isString() && !name.isAtom())
    throw imapwire::malformed("LIST without mailbox name");
  IMAPListEntry entry;
  entry.attributes = std::move(attributes);
  entry.delimiter = respValueText(delimiter);
  entry.name = respMailboxName(*respValueText(name), names);
  return IMAPUntagged::list(std::move(entry));
}

IMAPUntagged respParseStatus(IMAPTokenizer& tokenizer, IMAPMailboxNames names) {
  tokenizer.skipSpaces();
  IMAPValue name = tokenizer.parseValue(0, false);
  tokenizer.skipSpaces();
  IMAPValue items = tokenizer.parseValue(0, false);
  const auto* elements = items.elements();
  if ((!name.isString() && !name.isAtom()) || !elements)
    throw imapwire::malformed("bad STATUS");
  std::map<std::string, uint64_t> values;
  // Keys and values come in pairs, and the bound i + 1 drops a last key without a value:
  // "(MESSAGES 3 UNSEEN)" gives MESSAGES alone. A pair whose value is no number is skipped, and a
  // repeated key keeps its last number.
  for (std::size_t i = 0; i + 1 < elements->size(); i += 2) {
    const auto* key = (*elements)[i].as<IMAPValue::Atom>();
    auto number = (*elements)[i + 1].number();
    if (key && number)
      values[imapwire::upperCased(key->text)] = *number;
  }
  return IMAPUntagged::mailboxStatus(respMailboxName(*respValueText(name), names),
                                     std::move(values));
}

/// Reads a bare run of digits that forms a whole atom (the common SEARCH item) without building a
/// value; none, with the position unchanged, for anything else. The result may exceed 32 bits.
std::optional<uint64_t> respBareNumber(IMAPTokenizer& tokenizer) {
  auto bytes = tokenizer.bytes();
  std::size_t end = tokenizer.position();
  uint64_t value = 0;
  bool overflow = false;
  while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
    auto digit = static_cast<uint64_t>(bytes[end] - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap unnoticed: value * 10 +
    // digit fits exactly when value is at most (max - digit) / 10.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
    ++end;
  }
  if (end == tokenizer.position() || overflow)
    return std::nullopt;
  // The digits must be followed by a separator. In "12abc" they are part of a longer atom, so
  // nothing is taken and the general parser reads it whole.
  if (end < bytes.size()) {
    uint8_t b = bytes[end];
    if (b != ' ' && b != '\r' && b != '\n' && b != '(' && b != ')')
      return std::nullopt;
  }
  tokenizer.setPosition(end);
  return value;
}

IMAPUntagged respParseSearch(IMAPTokenizer& tokenizer, IMAPParseBudget& budget) {
  std::vector<uint32_t> numbers;
  std::optional<uint64_t> modSeq;
  // The smaller of budget.searchNumbers and the cap for one response; a negative budget counts as
  // zero.
  const auto limit = static_cast<std::size_t>(
      std::clamp<int64_t>(budget.searchNumbers, 0, IMAPResponseParser::maxSearchNumbers));
  auto tooMany = [] {
    return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                        "search result too large");
  };
  struct Spend {
    IMAPParseBudget& budget;
    std::vector<uint32_t>& numbers;
    ~Spend() { budget.searchNumbers -= static_cast<int64_t>(numbers.size()); }
  } spend{budget, numbers};
  while (true) {
    tokenizer.skipSpaces();
    if (respAtStopByte(tokenizer))
      break;
    // The quick path for plain numbers. What it declines, such as "(MODSEQ 917)", is read as a
    // full value below: "2 84 (MODSEQ 917)" gives the numbers 2 and 84 and the modSeq 917.
    if (auto bare = respBareNumber(tokenizer)) {
      // A number too large for 32 bits is consumed but not kept, as the list holds 32-bit numbers.
      if (*bare <= std::numeric_limits<uint32_t>::max())
        numbers.push_back(static_cast<uint32_t>(*bare));
      // Tested after adding, so a result of exactly limit numbers passes and the next one throws.
      if (numbers.size() > limit)
        throw tooMany();
      continue;
    }
    IMAPValue value = tokenizer.parseValue(0, false);
    if (auto number = value.number()) {
      if (*number <= std::numeric_limits<uint32_t>::max())
        numbers.push_back(static_cast<uint32_t>(*number));
    } else if (const auto* elements = value.elements();
               elements && elements->size() >= 2 && respAtomIs(elements->front(), "MODSEQ")) {
      modSeq = (*elements)[1].number();
    }
    if (numbers.size() > limit)
      throw tooMany();
  }
  return IMAPUntagged::search(std::move(numbers), modSeq);
}

// Expands a UID set within what the command may still expand (and the per-set cap), and spends it.
std::vector<uint32_t> respExpand(const std::string& set, IMAPParseBudget& budget) {
  // The clamp turns a negative budget into zero, with which expand accepts an empty set and
  // refuses one number or more. If expand throws, nothing is taken from the budget.
  std::vector<uint32_t> uids = IMAPSequenceSet::expand(
      set, std::clamp<int64_t>(budget.expandedUIDs, 0, IMAPResponseParser::maxExpandedUIDs));
  budget.expandedUIDs -= static_cast<int64_t>(uids.size());
  return uids;
}

IMAPUntagged respParseESearch(IMAPTokenizer& tokenizer, IMAPParseBudget& budget) {
  tokenizer.skipSpaces();
  if (tokenizer.peek() == uint8_t{'('})
    (void)tokenizer.parseValue(0, false); // the search correlator
  bool uid = false;
  // Stays absent unless an ALL item with text is read, so a response without ALL differs from one
  // whose set is empty.
  std::optional<std::vector<uint32_t>> all;
  while (true) {
    tokenizer.skipSpaces();
    if (respAtStopByte(tokenizer))
      break;
    IMAPValue item = tokenizer.parseValue(0, false);
    const auto* atom = item.as<IMAPValue::Atom>();
    // A string or list where a key should stand is passed over, and the next item is tried as a
    // key.
    if (!atom)
      continue;
    std::string key = imapwire::upperCased(atom->text);
    // UID stands alone, without a value. Reading one here would swallow the next key: in "UID ALL
    // 2:5" the word ALL would be lost.
    if (key == "UID") {
      uid = true;
      continue;
    }
    tokenizer.skipSpaces();
    // The value is read for unknown keys too, to keep keys and values in step: "MIN 2 ALL 2:5"
    // must get past the 2 before it can see ALL.
    IMAPValue value = tokenizer.parseValue(0, false);
    if (key == "ALL") {
      if (auto text = respValueText(value))
        all = respExpand(*text, budget);
    }
  }
  return IMAPUntagged::esearch(uid, std::move(all));
}

IMAPUntagged respParseVanished(IMAPTokenizer& tokenizer, IMAPParseBudget& budget) {
  tokenizer.skipSpaces();
  bool earlier = false;
  // The optional modifier list, as in "VANISHED (EARLIER) 41,43:45". Other modifiers in it are
  // ignored.
  if (tokenizer.peek() == uint8_t{'('}) {
    IMAPValue modifiers = tokenizer.parseValue(0, false);
    if (const auto* elements = modifiers.elements()) {
      for (const auto& element : *elements) {
        if (respAtomIs(element, "EARLIER"))
          earlier = true;
      }
    }
    tokenizer.skipSpaces();
  }
  std::string set = imapwire::utf8Replacing(tokenizer.word());
  // expand would take an empty set as no UIDs, so a VANISHED without a set has to be refused here.
  if (set.empty())
    throw imapwire::malformed("bad sequence set");
  return IMAPUntagged::vanished(earlier, respExpand(set, budget));
}

IMAPUntagged respParseUntagged(IMAPTokenizer& tokenizer, IMAPParseBudget& budget,
                               IMAPMailboxNames names,
                               const std::shared_ptr<const IMAPValueStore>& store) {
  std::string first = imapwire::utf8Replacing(tokenizer.word());
  if (first.empty())
    throw imapwire::malformed("empty untagged response");
  // A leading number marks the responses about message counts and sequence numbers, where the
  // keyword is the second word: "23 EXISTS" or "4 FETCH (...)".
  if (auto number = imapwire::parseSignedDecimal(first)) {
    tokenizer.skipSpaces();
    std::string keyword = respUpperWord(tokenizer);
    if (keyword == "EXISTS")
      return IMAPUntagged::exists(*number);
    if (keyword == "RECENT")
      return IMAPUntagged::recent(*number);
    if (keyword == "EXPUNGE")
      return IMAPUntagged::expunge(*number);
    if (keyword == "FETCH") {
      tokenizer.skipSpaces();
      // The attribute values may point into the store, so the result receives a share of it.
      return IMAPUntagged::fetch(*number, respParseFetchAttributes(tokenizer), store);
    }
    return IMAPUntagged::other(std::to_string(*number));
  }
  std::string keyword = imapwire::upperCased(first);
  // fromString compares exactly, so it relies on the upper-casing just done. The five status words
  // share the tail of a code and text; the mailbox response STATUS is a different keyword, handled
  // below.
  if (auto status = fromString<IMAPStatus>(keyword))
    return respParseStatusTail(*status, tokenizer, store);
  if (keyword == "CAPABILITY")
    return IMAPUntagged::capability(respWords(tokenizer.restText()));
  if (keyword == "ENABLED")
    return IMAPUntagged::enabled(respWords(tokenizer.restText()));
  if (keyword == "FLAGS") {
    // respFlagAtoms looks for the "(" at the very position it is given, so the spaces have to go
    // first.
    tokenizer.skipSpaces();
    return IMAPUntagged::flags(respFlagAtoms(tokenizer));
  }
  if (keyword == "LIST")
    return respParseList(tokenizer, names);
  if (keyword == "STATUS")
    return respParseStatus(tokenizer, names);
  if (keyword == "SEARCH")
    return respParseSearch(tokenizer, budget);
  if (keyword == "ESEARCH")
    return respParseESearch(tokenizer, budget);
  if (keyword == "VANISHED")
    return respParseVanished(tokenizer, budget);
  // An unknown keyword is no error: it is passed on by name, and the rest of the response is left
  // unread.
  return IMAPUntagged::other(std::move(keyword));
}

IMAPResponse respParseTagged(IMAPTokenizer& tokenizer,
                             const std::shared_ptr<const IMAPValueStore>& store) {
  std::string tag = imapwire::utf8Replacing(tokenizer.word());
  tokenizer.skipSpaces();
  auto status = fromString<IMAPStatus>(respUpperWord(tokenizer));
  // A tagged response completes a command with OK, NO or BAD. BYE and PREAUTH are known to
  // fromString as well, but are refused behind a tag. Lines that begin with neither "*" nor "+"
  // come here too, so text that is no response at all ends in this error.
  if (tag.empty() || !status ||
      (*status != IMAPStatus::ok && *status != IMAPStatus::no && *status != IMAPStatus::bad))
    throw imapwire::malformed("unrecognized response");
  tokenizer.skipSpaces();
  auto code = respOptionalCode(tokenizer, store);
  tokenizer.skipSpaces();
  auto rest = tokenizer.bytes().subspan(tokenizer.position());
  // Decoding comes first, so the length limit and the cleaning work on text and not on raw server
  // bytes.
  std::string text = sanitizeServerText(decodeServerBytes(rest), respStatusTextLimit);
  return IMAPResponse::tagged(std::move(tag), *status, std::move(code), std::move(text));
}

// ---- printing -------------------------------------------------------------------------------

template <class T> void respPrintJoined(std::ostream& out, const std::vector<T>& items) {
  bool first = true;
  for (const auto& item : items) {
    out << (first ? "" : " ") << item;
    first = false;
  }
}

} // namespace

// These spellings serve both directions: fromString finds a status by comparing against them, and
// the parser depends on that.
std::string_view toString(IMAPStatus status) {
  switch (status) {
  case IMAPStatus::ok:
    return "OK";
  case IMAPStatus::no:
    return "NO";
  case IMAPStatus::bad:
    return "BAD";
  case IMAPStatus::bye:
    return "BYE";
  case IMAPStatus::preauth:
    return "PREAUTH";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "OK";
}

template <> std::optional<IMAPStatus> fromString<IMAPStatus>(std::string_view text) {
  // A new status must be added to this list as well as to toString, or the parser will not
  // recognise it. The comparison is case-sensitive.
  for (auto status :
       {IMAPStatus::ok, IMAPStatus::no, IMAPStatus::bad, IMAPStatus::bye, IMAPStatus::preauth}) {
    if (toString(status) == text)
      return status;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, IMAPStatus status) {
  return out << toString(status);
}

std::ostream& operator<<(std::ostream& out, const IMAPResponseCode& code) {
  out << '[' << code.name;
  for (const auto& arg : code.args)
    out << ' ' << arg;
  return out << ']';
}

std::ostream& operator<<(std::ostream& out, const IMAPUntagged& untagged) {
  // Picks the branch at compile time by payload type. The last branch takes whatever is not named
  // before it, so a new payload type needs its own branch or a keyword member to compile.
  std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, IMAPUntagged::Status>) {
          out << "status " << p.status;
          if (p.code)
            out << ' ' << *p.code;
          out << " \"" << p.text << '"';
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Capability>) {
          out << "capability ";
          respPrintJoined(out, p.tokens);
        } else if constexpr (std::is_same_v<P, IMAPUntagged::List>) {
          out << "list (";
          respPrintJoined(out, p.entry.attributes);
          // A missing delimiter is printed as NIL, the way the server writes it.
          out << ") " << (p.entry.delimiter ? *p.entry.delimiter : "NIL") << " \"" << p.entry.name
              << '"';
        } else if constexpr (std::is_same_v<P, IMAPUntagged::MailboxStatus>) {
          out << "mailboxStatus \"" << p.name << "\"";
          for (const auto& [key, value] : p.items)
            out << ' ' << key << '=' << value;
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Search>) {
          out << "search ";
          respPrintJoined(out, p.numbers);
          if (p.modSeq)
            out << " modseq " << *p.modSeq;
        } else if constexpr (std::is_same_v<P, IMAPUntagged::ESearch>) {
          out << "esearch uid=" << p.uid;
          // An empty set still prints " all ", which tells it apart from a response that had no
          // ALL item.
          if (p.all) {
            out << " all ";
            respPrintJoined(out, *p.all);
          }
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Exists>) {
          out << "exists " << p.count;
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Recent>) {
          out << "recent " << p.count;
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Expunge>) {
          out << "expunge " << p.sequence;
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Fetch>) {
          out << "fetch " << p.sequence << " (";
          bool first = true;
          for (const auto& attribute : p.attributes) {
            out << (first ? "" : " ") << attribute.name << ' ' << attribute.value;
            first = false;
          }
          out << ')';
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Flags>) {
          out << "flags ";
          respPrintJoined(out, p.flags);
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Vanished>) {
          out << "vanished" << (p.earlier ? " earlier " : " ");
          respPrintJoined(out, p.uids);
        } else if constexpr (std::is_same_v<P, IMAPUntagged::Enabled>) {
          out << "enabled ";
          respPrintJoined(out, p.capabilities);
        } else {
          out << "other " << p.keyword;
        }
      },
      untagged.payload());
  return out;
}

std::ostream& operator<<(std::ostream& out, const IMAPResponse& response) {
  if (const auto* continuation = response.as<IMAPResponse::Continuation>())
    return out << "continuation \"" << continuation->text << '"';
  if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
    out << "tagged " << tagged->tag << ' ' << tagged->status;
    if (tagged->code)
      out << ' ' << *tagged->code;
    return out << " \"" << tagged->text << '"';
  }
  // The dereference relies on a response that is neither a continuation nor tagged being untagged.
  return out << "untagged " << *response.as<IMAPUntagged>();
}

IMAPFetchData::IMAPFetchData(const IMAPUntagged::Fetch& fetch)
    : IMAPFetchData(fetch.sequence, fetch.attributes) {
  // The delegated constructor sees just the attributes, so the store is added here. It keeps alive
  // the bytes that the kept values may point into.
  store = fetch.store;
}

IMAPFetchData::IMAPFetchData(int64_t sequenceNumber,
                             const std::vector<IMAPFetchAttribute>& attributes)
    : sequence(sequenceNumber) {
  // Attributes are matched by name in whatever order they come, and unknown names are ignored.
  // Sections add up, while a repeated FLAGS replaces the flags read before.
  for (const auto& attribute : attributes) {
    const IMAPValue& value = attribute.value;
    const std::string_view name = attribute.name;
    if (imapwire::isNamed(name, "UID")) {
      // A UID above 32 bits is ignored, because the cast would turn it into the number of another
      // message.
      if (auto number = value.number(); number && *number <= std::numeric_limits<uint32_t>::max())
        uid = IMAPUID(static_cast<uint32_t>(*number));
    } else if (imapwire::isNamed(name, "FLAGS")) {
      // Set even when the list is empty, so "FLAGS ()" says that the message has no flags, while a
      // FETCH without FLAGS leaves the field as it was.
      flags = MessageFlags();
      if (const auto* elements = value.elements()) {
        for (const IMAPValue& element : *elements) {
          if (const auto* atom = element.as<IMAPValue::Atom>())
            IMAPFlagCodec::addWord(*flags, atom->text);
        }
      }
    } else if (imapwire::isNamed(name, "INTERNALDATE")) {
      const auto* string = value.as<IMAPValue::String>();
      if (string && text::isValidUTF8(imapwire::asText(string->bytes)))
        internalDate = IMAPDate::parse(imapwire::asText(string->bytes)); // as it came, no copy
      else if (auto text = respValueText(value))
        internalDate = IMAPDate::parse(*text);
    } else if (imapwire::isNamed(name, "RFC822.SIZE")) {
      // A size beyond the int64_t range would not fit the signed field, so it is left out.
      if (auto number = value.number();
          number && *number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        size = static_cast<int64_t>(*number);
    } else if (imapwire::isNamed(name, "MODSEQ")) {
      // The number comes wrapped in a list, as in "MODSEQ (917)"; a value without the brackets is
      // ignored.
      if (const auto* elements = value.elements(); elements && !elements->empty()) {
        if (auto number = elements->front().number())
          modSeq = ModSeq(*number);
      }
    } else if (imapwire::isNamed(name, "BODYSTRUCTURE") || imapwire::isNamed(name, "BODY")) {
      // A structure has to be a list. Something else in its place is recorded in a flag, so that
      // it can be told from a structure that was not sent. BODY without a section is treated like
      // BODYSTRUCTURE.
      if (value.isList())
        bodyStructure = value;
      else
        bodyStructureUnreadable = true;
    } else if (imapwire::isNamed(name, "ENVELOPE")) {
      envelope = value;
    } else if (imapwire::startsWithNamed(name, "BODY[")) {
      // Searching from the back finds the bracket that closes the section, and a partial marker
      // behind it is dropped: "BODY[TEXT]<0>" gives TEXT.
      std::size_t close = name.rfind(']');
      if (close == std::string_view::npos || close < 5)
        continue;
      Section section;
      // "BODY[" takes five characters, so for "BODY[]" close is 5 and the section name is empty,
      // which stands for the whole message.
      section.section = imapwire::upperCased(name.substr(5, close - 5));
      // A value that is no string, such as NIL, supplies no data, but the section is still listed.
      if (const auto* string = value.as<IMAPValue::String>())
        section.data = string->bytes;
      sections.push_back(std::move(section));
    }
  }
}

namespace IMAPResponseParser {

IMAPResponse parse(std::span<const uint8_t> bytes) {
  // Every value takes at least one byte, so this budget never binds before the byte size does.
  IMAPParseBudget budget{static_cast<int64_t>(bytes.size()) + 1};
  return parse(bytes, budget, IMAPMailboxNames::modifiedUTF7);
}

IMAPResponse parse(std::span<const uint8_t> bytes, IMAPParseBudget& budget,
                   IMAPMailboxNames names) {
  // Copies the bytes into a store that the result can share, so the caller's buffer may go away
  // after the call.
  return parse(std::make_shared<IMAPValueStore>(std::vector<uint8_t>(bytes.begin(), bytes.end())),
               budget, names);
}

IMAPResponse parse(const std::shared_ptr<IMAPValueStore>& store, IMAPParseBudget& budget,
                   IMAPMailboxNames names) {
  const std::span<const uint8_t> bytes = store->bytes();
  // Must come before the first byte is looked at.
  if (bytes.empty())
    throw imapwire::malformed("empty response");
  IMAPTokenizer tokenizer(bytes, *store);
  // The tokenizer works on the caller's own counter, so a budget reused for several responses
  // bounds their values together.
  tokenizer.setValueBudget(&budget.values);
  const std::shared_ptr<const IMAPValueStore> kept = store;
  if (bytes[0] == '*') {
    // An untagged response is "*" and a space; the size is tested first so that bytes[1] exists.
    if (bytes.size() < 2 || bytes[1] != ' ')
      throw imapwire::malformed("bad untagged prefix");
    tokenizer.setPosition(2);
    tokenizer.skipSpaces();
    return IMAPResponse::untagged(respParseUntagged(tokenizer, budget, names, kept));
  }
  if (bytes[0] == '+') {
    // The space after "+" may be missing, and a lone "+" gives a continuation with empty text.
    tokenizer.setPosition(1);
    tokenizer.skipSpaces();
    auto rest = bytes.subspan(tokenizer.position());
    return IMAPResponse::continuation(
        sanitizeServerText(decodeServerBytes(rest), respContinuationTextLimit));
  }
  return respParseTagged(tokenizer, kept);
}

IMAPResponse parse(std::string_view bytes) {
  // Changes just the element type of the view; the overload for bytes makes the copy and sets the
  // budget.
  return parse(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace IMAPResponseParser

} // namespace zarodido
