// Header blocks: the raw field list and the parsed top-level header.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::MIMEHeaderCodec {

namespace {

std::vector<std::string_view> headerLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

// The first character of the line is exactly a space or a tab (not one carrying a combining mark).
bool headerIsContinuation(std::string_view line) {
  if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
    return false;
  if (line.size() == 1 || static_cast<uint8_t>(line[1]) < 0x80)
    return true;
  return mimetext::characters(line.substr(0, std::min<std::size_t>(line.size(), 64)))
             .front()
             .size() == 1;
}

// Byte offset of the first character that is exactly ":", if any.
std::optional<std::size_t> headerColon(std::string_view line) {
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos)
    return std::nullopt;
  const bool ascii =
      std::all_of(line.begin(), line.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii)
    return first;
  std::size_t offset = 0;
  for (auto ch : mimetext::characters(line)) {
    if (ch == ":")
      return offset;
    offset += ch.size();
  }
  return std::nullopt;
}

bool headerIsValidName(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x21 || b > 0x7E)
      return false;
  }
  return true;
}

std::vector<std::string_view> headerValues(const std::vector<RawHeader>& headers,
                                           std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& h : headers) {
    if (text::asciiEqualsIgnoringCase(h.name, name))
      values.push_back(h.value);
  }
  return values;
}

std::vector<MailAddress> headerAddresses(const std::vector<RawHeader>& headers,
                                         std::string_view name) {
  std::vector<MailAddress> out;
  for (auto value : headerValues(headers, name)) {
    auto list = parseAddressList(value);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

std::vector<InternetMessageID> headerIdentifiers(const std::vector<RawHeader>& headers,
                                                 std::string_view name) {
  std::vector<InternetMessageID> out;
  for (auto value : headerValues(headers, name)) {
    auto list = parseMessageIDs(value);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

} // namespace

std::vector<RawHeader> parseRawHeaders(std::string_view bytes) {
  std::string decoded = MIMECharset::decodeUTF8(bytes, MIMECharset::InvalidByte::windows1252);
  std::string_view textView = decoded;
  if (textView.starts_with("\xEF\xBB\xBF"))
    textView.remove_prefix(3);

  std::vector<RawHeader> result;
  std::optional<RawHeader> current;
  auto finish = [&] {
    if (current) {
      current->value = text::trimmingWhiteSpace(current->value);
      result.push_back(std::move(*current));
      current.reset();
    }
  };
  for (std::string_view line : headerLines(textView)) {
    if (line.empty())
      break;
    if (headerIsContinuation(line)) {
      if (current)
        current->value.append(line);
      continue;
    }
    finish();
    auto colon = headerColon(line);
    if (!colon)
      continue;
    std::string name = text::trimmingWhiteSpace(line.substr(0, *colon));
    if (!headerIsValidName(name))
      continue;
    current = RawHeader{std::move(name), std::string(line.substr(*colon + 1))};
  }
  finish();
  return result;
}

std::vector<RawHeader> parseRawHeaders(std::span<const uint8_t> bytes) {
  return parseRawHeaders(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ParsedHeaders buildParsedHeaders(const std::vector<RawHeader>& headers) {
  ParsedHeaders parsed;
  parsed.raw.fields.reserve(headers.size());
  for (const auto& h : headers)
    parsed.raw.fields.push_back(HeaderField{h.name, decodeWords(h.value)});

  parsed.from = headerAddresses(headers, "From");
  for (auto value : headerValues(headers, "Sender")) {
    auto list = parseAddressList(value);
    if (!list.empty()) {
      parsed.sender = list.front();
      break;
    }
  }
  parsed.replyTo = headerAddresses(headers, "Reply-To");
  parsed.to = headerAddresses(headers, "To");
  parsed.cc = headerAddresses(headers, "Cc");
  parsed.bcc = headerAddresses(headers, "Bcc");

  auto subjects = headerValues(headers, "Subject");
  if (!subjects.empty())
    parsed.subject = decodeWords(subjects.front());
  auto dates = headerValues(headers, "Date");
  if (!dates.empty())
    parsed.date = parseDate(dates.front());
  for (auto value : headerValues(headers, "Message-ID")) {
    auto ids = parseMessageIDs(value);
    if (!ids.empty()) {
      parsed.messageID = ids.front();
      break;
    }
  }
  parsed.inReplyTo = headerIdentifiers(headers, "In-Reply-To");
  parsed.references = headerIdentifiers(headers, "References");
  return parsed;
}

} // namespace zarodido::MIMEHeaderCodec
