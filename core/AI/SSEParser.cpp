/*
 * Splits a byte stream into lines and gathers the lines into server-sent events. feed takes chunks
 * cut at any byte: the unfinished line, a carriage return just seen and the check for a byte order
 * mark are kept in members from one call to the next. Finished lines go to processLine, which
 * stores fields until an empty line makes dispatch build the event. finish has to follow the last
 * feed, or an event without its closing empty line is lost.
 */
#include "AI/SSEParser.h"

#include "Contracts/MailError.h"
#include "Support/Text/UTF8.h"

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::ostream& printOptional(std::ostream& out, const std::optional<std::string>& text) {
  return text ? out << '"' << *text << '"' : out << '-';
}

} // namespace

std::ostream& operator<<(std::ostream& out, const SSEEvent& event) {
  out << "SSEEvent(event: ";
  printOptional(out, event.event) << ", data: \"" << event.data << "\", id: ";
  return printOptional(out, event.id) << ")";
}

SSEParser::SSEParser(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

void SSEParser::appendToLine(std::string_view run) {
  // Comparing with the room left avoids an overflowing sum, and min keeps the subtraction from
  // going below zero. With a limit of 10 and 8 bytes collected, 2 more fit and 3 throw.
  if (run.size() > maxLineBytes_ - std::min(maxLineBytes_, lineBuffer_.size()))
    throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "SSE line too long");
  lineBuffer_.append(run);
}

void SSEParser::feed(std::string_view bytes, const std::function<void(SSEEvent&&)>& onEvent) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char byte = bytes[i];
    if (checkingBOM_) {
      // While the mark is being checked, the size of lineBuffer_ is also the number of mark bytes
      // matched so far, so a mark split over several chunks is still found.
      if (lineBuffer_.size() < byteOrderMark.size() && byte == byteOrderMark[lineBuffer_.size()]) {
        lineBuffer_.push_back(byte);
        ++i;
        if (lineBuffer_.size() == byteOrderMark.size()) {
          lineBuffer_.clear();
          checkingBOM_ = false;
        }
        continue;
      }
      // A partial mark stays in the line as ordinary bytes.
      checkingBOM_ = false;
    }
    // A line feed right after a carriage return belongs to the same line end, even when it opens
    // the next chunk. Counted separately it would be an empty line and dispatch the event too
    // early.
    if (pendingCR_) {
      pendingCR_ = false;
      if (byte == '\n') {
        ++i;
        continue;
      }
    }
    if (byte == '\r' || byte == '\n') {
      pendingCR_ = byte == '\r';
      if (auto event = processCollectedLine())
        onEvent(std::move(*event));
      ++i;
      continue;
    }
    // A run of ordinary bytes up to the next line end: a whole line is handled where it lies,
    // the start of one is collected.
    const std::size_t end = std::min(bytes.find_first_of("\r\n", i), bytes.size());
    const std::string_view run = bytes.substr(i, end - i);
    // A run over the limit does not take this path and reaches appendToLine, which throws. A run
    // that continues a collected line goes there too, and its line end is handled in the next
    // round.
    if (end < bytes.size() && lineBuffer_.empty() && run.size() <= maxLineBytes_) {
      pendingCR_ = bytes[end] == '\r';
      if (auto event = processLine(run))
        onEvent(std::move(*event));
      i = end + 1;
      continue;
    }
    appendToLine(run);
    i = end;
  }
}

void SSEParser::finish(const std::function<void(SSEEvent&&)>& onEvent) {
  // The last line may be a data field, so it is processed before the check for waiting data.
  if (!lineBuffer_.empty())
    if (auto event = processCollectedLine())
      onEvent(std::move(*event));
  if (!dataLines_.empty())
    if (auto event = dispatch())
      onEvent(std::move(*event));
}

std::optional<SSEEvent> SSEParser::dispatch() {
  std::optional<SSEEvent> event;
  // A block without data gives no event, yet its event name is still cleared below so that it
  // cannot attach to the next block. The last id is kept on purpose of the carry-over between
  // blocks.
  if (!dataLines_.empty()) {
    SSEEvent made;
    made.event = eventName_;
    for (std::size_t i = 0; i < dataLines_.size(); ++i) {
      // Two data lines "a" and "b" become "a\nb", with no line feed at the end.
      if (i > 0)
        made.data.push_back('\n');
      made.data += dataLines_[i];
    }
    made.id = lastEventID_;
    event = std::move(made);
  }
  eventName_.reset();
  dataLines_.clear();
  return event;
}

std::optional<SSEEvent> SSEParser::processCollectedLine() {
  std::optional<SSEEvent> event = processLine(lineBuffer_);
  // Cleared only now, because processLine reads the buffer through a view; the fields it keeps are
  // copies.
  lineBuffer_.clear();
  return event;
}

std::optional<SSEEvent> SSEParser::processLine(std::string_view raw) {
  if (raw.empty())
    return dispatch();
  if (raw.front() == ':')
    return std::nullopt; // a comment
  // Declared outside the branch because line may point into it for the rest of the method.
  std::string repaired;
  std::string_view line = raw;
  if (!text::isValidUTF8(raw)) {
    repaired = text::repairedUTF8(raw);
    line = repaired;
  }
  // Without a colon the whole line is the name and the value is empty. Only one blank after the
  // colon is removed, so two blanks before x leave one in the value.
  const std::size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
  }
  if (name == "event") {
    eventName_ = std::string(value);
  } else if (name == "data") {
    dataLines_.emplace_back(value);
  } else if (name == "id") {
    // An id containing a NUL character is ignored and the earlier id stays in force.
    if (value.find('\0') == std::string_view::npos)
      lastEventID_ = std::string(value);
  }
  return std::nullopt;
}

} // namespace zarodido
