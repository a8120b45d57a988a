/*
 * Answers workflow questions with substring search, three regular expressions and fixed wording.
 * The four methods do not call one another and read only their arguments and constants built on
 * first use, so they may be called in any order. A category is widened through the hint table
 * before the search, while drafts and digests are put together from message fields. When nothing
 * is found the result is false, a fallback text or an empty value rather than an error.
 */
#include "Workflows/PrototypeWorkflowAssistant.h"

#include "Support/Text/Unicode.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace brisvane {
using zarodido::WorkflowMessage;

namespace {

/// Hint words per category key, in the order they are tried.
const std::array<std::pair<const char*, std::array<const char*, 9>>, 4>& hintTable() {
  // Rows with fewer than nine hints are filled up with null pointers, which a reader of the table
  // has to skip.
  static const std::array<std::pair<const char*, std::array<const char*, 9>>, 4> table{{
      {"scheduling", {"meeting", "schedule", "booked", "book", "calendar", "call", "reschedule", "room", "thursday"}},
      {"newsletter", {"newsletter", "digest", "unsubscribe", "issue", "statement", "confirmed", "booking"}},
      {"notification", {"statement", "confirmed", "booking", "available", "download"}},
      {"invoice", {"invoice", "receipt", "payment", "due"}},
  }};
  return table;
}

/// The first piece of `text` split at spaces, or the whole text when it has none.
QString firstName(const std::string& text) {
  const QString whole = QString::fromStdString(text);
  // Skipping empty parts keeps a leading or doubled space from giving an empty name: "  Ann Lee"
  // gives "Ann".
  const QStringList pieces = whole.split(' ', Qt::SkipEmptyParts);
  return pieces.isEmpty() ? whole : pieces.front();
}

/// Trims spaces and tabs, not line breaks.
QString trimSpaces(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start].category() == QChar::Separator_Space))
    ++start;
  // Stopping at start keeps the length from going negative when the text is all spaces.
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1].category() == QChar::Separator_Space))
    --end;
  return text.mid(start, end - start);
}

/// The first match of `pattern` in `text`, or "". The patterns' repeats are possessive, so a
/// long run of digits or letters in a hostile message is scanned once, never backtracked over.
std::string firstMatch(const QRegularExpression& pattern, const QString& text) {
  const QRegularExpressionMatch match = pattern.match(text);
  return match.hasMatch() ? match.captured(0).toStdString() : std::string();
}

} // namespace

// True when the lowercased subject or body contains a category word or one of its hints, even
// inside a longer word. A category without a run of four letters yields no terms and matches
// nothing.
bool PrototypeWorkflowAssistant::classify(const WorkflowMessage& message, const std::string& category,
                                          const std::string&) const {
  const QString text = QString::fromStdString(message.subject + " " + message.body).toLower();
  QStringList words;
  QString word;
  const QString lowered = QString::fromStdString(category).toLower();
  // Runs one step past the end so that a word ending the category is also stored.
  for (qsizetype i = 0; i <= lowered.size(); ++i) {
    if (i < lowered.size() && lowered[i].isLetter()) {
      word += lowered[i];
      continue;
    }
    // The minimum length drops fillers such as "and", and the empty words between neighbouring
    // separators, which would count as a prefix of every key below.
    if (word.size() >= 4) words << word;
    word.clear();
  }
  QStringList terms = words;
  for (const QString& kept : words)
    for (const auto& [key, hints] : hintTable()) {
      const QString k = QString::fromUtf8(key);
      // A prefix in either direction counts: "news" finds "newsletter", and "invoices" finds
      // "invoice" and so adds "receipt", "payment" and "due".
      if (!k.startsWith(kept) && !kept.startsWith(k)) continue;
      // The null check matters: a null hint would become an empty term, and every text contains
      // that.
      for (const char* hint : hints)
        if (hint != nullptr) terms << QString::fromUtf8(hint);
      // One table row per word, so the row order decides when a word fits several keys.
      break;
    }
  for (const QString& term : terms)
    if (text.contains(term)) return true;
  return false;
}

// Only the instruction picks the middle sentence: "Propose a slot" gets the meeting times, "Say
// thanks" the general promise. Of the message, just the sender's name is used.
std::string PrototypeWorkflowAssistant::draftReply(const WorkflowMessage& message, const std::string& instruction,
                                                   const std::string& myName) const {
  const QString asked = QString::fromStdString(instruction).toLower();
  const QString middle = asked.contains("time") || asked.contains("propose")
                             ? QStringLiteral("Would Tuesday at 10am or Wednesday at 2pm next week work for you? "
                                              "Happy to adjust if neither suits.")
                             : QStringLiteral("I'll take a look and get back to you shortly.");
  return ("Hi " + firstName(message.fromName) + ",\n\nThanks for your message. " + middle + "\n\nBest,\n" +
          firstName(myName))
      .toStdString();
}

std::string PrototypeWorkflowAssistant::summarize(const std::vector<WorkflowMessage>& messages,
                                                  const std::string&) const {
  static const QRegularExpression breaks(QStringLiteral("[\\n.]"));
  QStringList lines;
  for (const WorkflowMessage& message : messages) {
    // The subject stands in as the gist when no piece of the body is long enough.
    QString gist = QString::fromStdString(message.subject);
    for (const QString& piece : QString::fromStdString(message.body).split(breaks, Qt::SkipEmptyParts)) {
      const QString trimmed = trimSpaces(piece);
      // Passes over greetings: in "Hi Ann.\nThe room is booked for Thursday." the first piece has
      // 6 characters, the second 31, so the second is the gist.
      if (zarodido::text::characterCount(trimmed.toStdString()) > 20) {
        gist = trimmed;
        break;
      }
    }
    // The split removed the full stop, so one is added back here.
    lines << QString::fromUtf8("\u2022 ") + QString::fromStdString(message.fromName) + ": " +
                 QString::fromStdString(message.subject) + QString::fromUtf8(" \u2014 ") + gist + ".";
  }
  return lines.join('\n').toStdString();
}

std::map<std::string, std::string> PrototypeWorkflowAssistant::extract(const std::vector<std::string>& fields,
                                                                       const WorkflowMessage& message) const {
  constexpr auto options = QRegularExpression::CaseInsensitiveOption;
  // The decimals need exactly two digits: "$1,250.00" is taken whole, but "$12.5" gives "$12".
  static const QRegularExpression amount(QString::fromUtf8("[$\u20ac\u00a3]\\s?\\d[\\d,]*+(\\.\\d{2})?"), options);
  // The word boundaries leave out digits joined to letters: "INV-20481" gives "20481", "INV20481"
  // gives nothing.
  static const QRegularExpression number(QStringLiteral("\\b\\d{4,}+\\b"), options);
  // Month first, then the day: "Sept. 3" is found, "3 Sept" is not.
  static const QRegularExpression date(
      QStringLiteral("\\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]*+\\.? \\d{1,2}\\b"), options);
  // The subject comes first, so a match there wins over one in the body.
  const QString text = QString::fromStdString(message.subject + "\n" + message.body);
  std::map<std::string, std::string> found;
  for (const std::string& name : fields) {
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    std::string value;
    // The order settles names that fit several tests: "invoice_total" is read as an amount, not as
    // a number. The comparison is case-sensitive.
    if (has("amount") || has("total"))
      value = firstMatch(amount, text);
    else if (has("number") || has("order") || has("invoice"))
      value = firstMatch(number, text);
    else if (has("date") || has("due"))
      value = firstMatch(date, text);
    // Stored even when empty, so the result has an entry for every requested field.
    found[name] = value;
  }
  return found;
}

} // namespace brisvane
