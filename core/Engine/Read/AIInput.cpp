// A message or a thread as bounded plain text for the AI layer: single-line sender, recipients and
// subject, the body with quoted replies and signatures stripped and cut to the user's context
// budget, the names of real attachments with a kind label, and whether the user sent it. Bodies
// never fetched are fetched first while online (for a thread, only its eight newest).

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

// Floor for the user's context setting in both aiInput methods: a setting of 0 or 50 counts as
// 200, so the budget is never zero or negative.
constexpr int64_t smallestBudget = 200;
// Flat charge for what the thread budget does not measure, such as names, date and attachment
// labels. It also bounds the message count, even when bodies are empty: a budget of 8000 admits at
// most 40.
constexpr int64_t perMessageAllowance = 200;
constexpr std::size_t threadFetchWindow = 8;

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

PlainTextOptions bodyOptions(int64_t budget) { return PlainTextOptions{budget, true, true, 4'194'304, 128}; }

std::string displayName(const MailAddress& address) {
  return address.name && !address.name->empty() ? *address.name : address.email;
}

// Asks for the same uid and synced state that bodyTarget demands, so a message without a server
// copy is not put through a fetch that must throw.
bool mayFetchBody(const StoredMessage& message) {
  return message.bodyState == BodyState::notFetched && message.fields.uid &&
         message.localState == MessageLocalState::synced;
}

} // namespace

// Folds text to one line: the pieces between line breaks are joined by single spaces, so
// "a\r\n\r\nb" becomes "a b". The limit is applied again at the end, where a negative one counts
// as 0 instead of wrapping to a huge size.
std::string DefaultReadUnit::cleanLine(std::string_view text, int64_t limit) const {
  const SanitizedText cleaned = deps().plainTextSanitizer->plainText(
      text, PlainTextOptions{limit, false, false, 4'194'304, 128});
  std::string line;
  std::string piece;
  auto flush = [&] {
    // An empty piece adds nothing, so leading breaks and the second half of a CRLF leave no stray
    // space.
    if (piece.empty()) return;
    if (!line.empty()) line.push_back(' ');
    line += piece;
    piece.clear();
  };
  std::size_t offset = 0;
  while (offset < cleaned.text.size()) {
    const text::DecodedScalar scalar = text::decodeScalar(cleaned.text, offset);
    offset += scalar.length;
    if (isLineBreak(scalar.scalar)) {
      flush();
      continue;
    }
    text::appendScalar(piece, scalar.scalar);
  }
  // The last piece has no break after it and would be lost without this.
  flush();
  return std::string(text::prefixCharacters(line, static_cast<std::size_t>(std::max<int64_t>(limit, 0))));
}

// Prefers the file name's extension and falls back on the MIME type: "report.pdf" gives "PDF",
// while "notes.backup" has six characters after the dot, so "application/zip" decides and gives
// "ZIP".
std::string DefaultReadUnit::kindLabel(const AttachmentInfo& attachment) {
  std::string_view name = attachment.filename;
  // The folder part goes first, or a dot in "a.b/c" would yield "b/c" as the extension.
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    if (!extension.empty() && text::characterCount(extension) <= 5) return text::uppercased(extension);
  }
  std::string_view type = attachment.mimeType;
  std::string_view last;
  std::size_t start = 0;
  // start may equal the size after a trailing slash: "image/" then reads one empty piece, and last
  // stays "image".
  while (start <= type.size()) {
    const std::size_t slash = type.find('/', start);
    const std::string_view piece =
        type.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return text::uppercased(last.empty() ? type : last);
}

// Reads only the store, so callers fetch first; without a stored body the snippet stands in for
// it.
AIMessageInput DefaultReadUnit::messageInput(const StoredMessage& message, int64_t maxCharacters) {
  const std::optional<StoredBody> body = engine::converted([&] { return store().body(message.id); });
  const std::vector<AttachmentInfo> attachments =
      engine::converted([&] { return store().attachments(message.id); });
  const SanitizedText text =
      body ? displayedPlainText(body->html, body->text, bodyOptions(maxCharacters))
           : deps().plainTextSanitizer->plainText(
                 std::string_view(message.fields.snippet.value_or("")), bodyOptions(maxCharacters));
  AIMessageInput input;
  const MessageIndexFields& fields = message.fields;
  if (!fields.from.empty()) input.from = cleanLine(displayName(fields.from.front()), 200);
  for (const MailAddress& recipient : fields.to) input.to.push_back(cleanLine(displayName(recipient), 200));
  input.date = fields.date;
  input.subject = cleanLine(fields.subject, 300);
  input.body = text.text;
  // True for a cut made here and also for a body that was already incomplete when stored.
  input.bodyWasTruncated = text.wasTruncated || (body && body->isTruncated);
  for (const AttachmentInfo& attachment : attachments) {
    if (attachment.isInline) continue;
    input.attachmentNames.push_back(cleanLine(attachment.filename, 120) + " (" +
                                    kindLabel(attachment) + ")");
  }
  if (!fields.from.empty())
    input.isFromUser = core().userAddresses().contains(text::lowercased(fields.from.front().email));
  return input;
}

AIMessageInput DefaultReadUnit::aiInput(const MessageID& id) {
  StoredMessage message = requireStored(id);
  if (mayFetchBody(message) && core().isOnline()) {
    try {
      fetchAndStoreBody(id, std::nullopt);
    } catch (...) {
      // Built from what is stored.
    }
    // The fetch may have changed the row, or removed it when the server no longer had the message,
    // so the earlier copy is stale.
    message = requireStored(id);
  }
  const int64_t budget = std::max(aiSettingsHolder_->current().maxContextCharacters, smallestBudget);
  return messageInput(message, budget);
}

AIThreadInput DefaultReadUnit::aiInput(const ThreadID& id) {
  std::vector<StoredMessage> messages = engine::converted([&] { return store().thread(id); });
  if (messages.empty()) throw MailError::storage(StorageFailureKind::notFound, "thread not found");
  if (core().isOnline()) {
    // With 12 messages this gives 4, so indexes 4 to 11 are tried; the comparison keeps the
    // unsigned subtraction from wrapping. Each fetch has its own try, so one failure does not stop
    // the rest.
    const std::size_t first = messages.size() > threadFetchWindow ? messages.size() - threadFetchWindow : 0;
    for (std::size_t i = first; i < messages.size(); ++i) {
      if (!mayFetchBody(messages[i])) continue;
      try {
        fetchAndStoreBody(messages[i].id, std::nullopt);
      } catch (...) {
        // Built from what is stored.
      }
    }
    messages = store().thread(id);
  }
  const int64_t budget = std::max(aiSettingsHolder_->current().maxContextCharacters, smallestBudget);
  AIThreadInput thread;
  // The fetches can remove rows, so a thread that had messages above may be empty now; front()
  // below needs at least one.
  if (messages.empty()) return thread;

  int64_t used = 0;
  std::vector<AIMessageInput> included;
  // Walks from the newest back and stops at the first message that does not fit, so the result has
  // no gaps. With a budget of 1000 and costs of 400 each, two are kept (800) and the third ends
  // the walk, even if an older one would fit.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    AIMessageInput input = messageInput(*message, budget);
    const auto subjectLength = static_cast<int64_t>(text::characterCount(input.subject));
    const int64_t cost = subjectLength + static_cast<int64_t>(text::characterCount(input.body)) +
                         perMessageAllowance;
    if (used + cost <= budget) {
      used += cost;
      thread.wasTruncated = thread.wasTruncated || input.bodyWasTruncated;
      included.push_back(std::move(input));
      continue;
    }
    if (included.empty()) {
      // The newest message alone is over the budget: its body is cut so that it fits.
      const int64_t room = budget - subjectLength - perMessageAllowance;
      input.body = room <= 0 ? std::string()
                             : std::string(text::prefixCharacters(input.body, static_cast<std::size_t>(room)));
      input.bodyWasTruncated = true;
      included.push_back(std::move(input));
    }
    thread.wasTruncated = true;
    break;
  }
  thread.subject = cleanLine(messages.front().fields.subject, 300);
  // Collected newest first, handed over in the stored order again.
  thread.messages.assign(included.rbegin(), included.rend());
  return thread;
}

} // namespace zarodido
