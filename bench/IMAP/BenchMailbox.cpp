/*
 * Builds mail messages as CRLF text from a message index, with no input but that index.
 * benchMessage seeds a generator of its own, writes the header fields, then draws a size and
 * appends either a plain text body or a multipart one with a base64 attachment. The variations
 * come partly from the index (i % 3, i % 4 and so on) and partly from the generator. Each draw
 * advances the shared state, so adding, removing or reordering one changes what follows in that
 * message.
 */
#include "BenchMailbox.h"

#include <algorithm>
#include <cstdint>

namespace zarodido::bench {

namespace {

// A small deterministic generator (xorshift), so every run fetches the same bytes.
class BenchRandom {
public:
  // The + 1 keeps seed 0 from giving state 0, from which the shifts and XORs could never leave.
  explicit BenchRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives 0 to bound - 1; bound must not be 0, as it is the divisor.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
  uint64_t state_;
};

const char* const benchWords[] = {
    "report",  "meeting", "project", "weekly", "update",  "invoice", "release", "review",
    "please",  "thanks",  "schedule", "budget", "design", "notes",   "draft",   "question",
    "server",  "account", "order",   "shipping", "team",  "quarter", "numbers", "agenda"};

std::string benchSentence(BenchRandom& random, std::size_t words) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0)
      text += ' ';
    text += benchWords[random.below(std::size(benchWords))];
  }
  return text;
}

// Adds whole lines of 8 to 13 words until the size is reached, so the result may run over `bytes`
// by part of a line but always ends in CRLF.
std::string benchLines(BenchRandom& random, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += benchSentence(random, 8 + random.below(6)) + ".\r\n";
  return text;
}

// Each line is 76 characters plus CRLF, 78 bytes, and only whole lines are added: a request for
// 300 bytes yields 4 lines, 312 bytes.
std::string benchBase64Lines(BenchRandom& random, std::size_t bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  while (text.size() < bytes) {
    for (int i = 0; i < 76; ++i)
      text += alphabet[random.below(64)];
    text += "\r\n";
  }
  return text;
}

std::string benchMessage(std::size_t i) {
  // Seeding from the index alone makes message i the same whatever the mailbox size, so a smaller
  // mailbox is a prefix of a larger one. Index 0 uses seed 1.
  BenchRandom random(i + 1);
  const std::string n = std::to_string(i);
  std::string headers;
  // The bound is drawn anew at each test. Hops 0 and 1 always pass and hop 5 never does, so a
  // message gets 2 to 5 Received fields.
  for (std::size_t hop = 0; hop < 2 + random.below(4); ++hop) {
    headers += "Received: from mx" + std::to_string(hop) + ".example.net (mx" +
               std::to_string(hop) +
               ".example.net [192.0.2." + std::to_string(hop + 10) +
               "])\r\n\tby mail.example.org with ESMTPS id " + std::to_string(random.next()) +
               "\r\n\tfor <reader@example.org>; Tue, 5 Mar 2024 10:00:00 +0000\r\n";
  }
  headers += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel;\r\n"
             "\th=from:to:subject:date:message-id; bh=" +
             benchBase64Lines(random, 40).substr(0, 44) + ";\r\n\tb=" +
             benchBase64Lines(random, 300);
  headers += "From: Sender " + n + " <sender" + std::to_string(i % 700) + "@example.net>\r\n";
  headers += "To: Reader <reader@example.org>\r\n";
  if (i % 3 == 0)
    headers += "Cc: team-" + std::to_string(i % 40) + "@example.org, boss@example.org\r\n";
  headers += "Subject: " + std::string(i % 4 == 0 ? "Re: " : "") + benchSentence(random, 5) +
             " #" + n + "\r\n";
  // 10 + i % 50 stays within 10 to 59, so the minutes need no zero padding.
  headers += "Date: Tue, 5 Mar 2024 10:" + std::to_string(10 + i % 50) + ":00 +0000\r\n";
  headers += "Message-ID: <m" + n + ".bench@example.net>\r\n";
  // Without i > 0, message 0 would compute i - 1 on an unsigned value and wrap around.
  if (i % 4 == 0 && i > 0) {
    headers += "In-Reply-To: <m" + std::to_string(i - 1) + ".bench@example.net>\r\n";
    headers += "References:";
    // The cap at i keeps i - r from going below 0: message 4 refers back to m0 at the furthest.
    // Each ID after the first starts its line with a space, which folds it into the same field.
    for (std::size_t r = 1; r <= std::min<std::size_t>(i, 1 + random.below(8)); ++r)
      headers += " <m" + std::to_string(i - r) + ".bench@example.net>\r\n";
  }
  if (i % 5 == 0) {
    headers += "List-ID: Project list <project.example.net>\r\n"
               "List-Unsubscribe: <https://example.net/unsubscribe?u=" +
               n + ">, <mailto:leave@example.net>\r\nList-Unsubscribe-Post: "
               "List-Unsubscribe=One-Click\r\nPrecedence: list\r\n";
  }
  headers += "Authentication-Results: mail.example.org; dkim=pass header.d=example.net; "
             "spf=pass smtp.mailfrom=example.net\r\nMIME-Version: 1.0\r\n";

  // Usually 1500 to 13499 bytes; about one message in 50 gets 60000 to 299999 instead. A multipart
  // message uses size / 3 for its text and the full size for the attachment, so its body comes to
  // roughly 4/3 of this.
  std::size_t size = 1500 + random.below(12000);
  if (random.below(50) == 0)
    size = 60000 + random.below(240000); // the odd large message
  if (i % 6 == 0) {
    // Neither the word list nor the base64 alphabet contains a hyphen, so no body line can look
    // like a delimiter. Both body generators end in CRLF, which puts each following delimiter at
    // the start of a line.
    const std::string boundary = "=_bench_" + n;
    return headers + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
           boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           benchLines(random, size / 3) + "--" + boundary +
           "\r\nContent-Type: application/pdf; name=\"report-" + n +
           ".pdf\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"report-" +
           n + ".pdf\"\r\n\r\n" + benchBase64Lines(random, size) + "--" + boundary + "--\r\n";
  }
  return headers + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + benchLines(random, size);
}

} // namespace

std::vector<std::string> generatedMailbox(std::size_t count) {
  std::vector<std::string> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    messages.push_back(benchMessage(i));
  return messages;
}

} // namespace zarodido::bench
