#include "MCPKit/TOMLBlock.h"

#include "Support/Text/Hex.h"
#include "Support/Text/Unicode.h"

namespace mcpkit {
namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view trim(std::string_view line) {
  return zarodido::text::trimmedView(line, zarodido::text::isWhiteSpace);
}

enum class LineKind { header, arrayHeader, other };

struct Line {
  LineKind kind = LineKind::other;
  std::string_view header;
};

Line classify(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.starts_with("[["))
    return {LineKind::arrayHeader, {}};
  if (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos)
      return {LineKind::header, trim(line.substr(1, close - 1))};
  }
  return {LineKind::other, {}};
}

} // namespace

bool TOMLBlock::isOurs(std::string_view header, std::string_view name) {
  const std::string plain = "mcp_servers." + std::string(name);
  const std::string quoted = "mcp_servers.\"" + std::string(name) + "\"";
  return header == plain || header == plain + ".env" || header == quoted ||
         header == quoted + ".env";
}

std::string TOMLBlock::quote(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        const auto code = static_cast<unsigned>(static_cast<unsigned char>(c));
        out += "\\u00";
        out += zarodido::text::hexDigit(code >> 4, zarodido::text::HexCase::upper);
        out += zarodido::text::hexDigit(code & 15, zarodido::text::HexCase::upper);
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::optional<std::string> TOMLBlock::unquote(std::string_view value) {
  if (!value.starts_with('"'))
    return std::nullopt;
  const std::size_t last = value.rfind('"');
  if (last == 0)
    return std::nullopt;
  const std::string_view inner = value.substr(1, last - 1);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    if (++i >= inner.size())
      break;
    switch (inner[i]) {
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    default:
      out += inner[i];
    }
  }
  return out;
}

std::vector<std::string> TOMLBlock::stringArray(std::string_view value) {
  std::vector<std::string> out;
  if (!value.starts_with('[') || !value.ends_with(']') || value.size() < 2)
    return out;
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] != '"') {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    bool closed = false;
    while (end < inner.size()) {
      if (inner[end] == '\\') {
        end += 2;
        continue;
      }
      if (inner[end] == '"') {
        closed = true;
        break;
      }
      ++end;
    }
    if (!closed)
      break;
    if (std::optional<std::string> text = unquote(inner.substr(i, end - i + 1)))
      out.push_back(std::move(*text));
    i = end + 1;
  }
  return out;
}

std::string TOMLBlock::block(const MCPServerEntry& entry, std::string_view name) {
  const std::string table = "mcp_servers." + std::string(name);
  std::string out = "[" + table + "]\ncommand = " + quote(entry.command) + "\nargs = [";
  for (std::size_t i = 0; i < entry.args.size(); ++i)
    out += (i ? ", " : "") + quote(entry.args[i]);
  out += "]\n";
  if (!entry.env.empty()) {
    out += "\n[" + table + ".env]\n";
    for (const auto& [variable, value] : entry.env)
      out += variable + " = " + quote(value) + "\n";
  }
  return out;
}

std::string TOMLBlock::removing(std::string_view name, std::string_view from) {
  std::string out;
  bool inside = false;
  bool first = true;
  for (const std::string_view line : splitLines(from)) {
    const Line kind = classify(line);
    bool keep = true;
    if (kind.kind == LineKind::header && isOurs(kind.header, name)) {
      inside = true;
      keep = false;
    } else if (kind.kind != LineKind::other) {
      inside = false;
    } else if (inside) {
      keep = false;
    }
    if (!keep)
      continue;
    if (!first)
      out += '\n';
    out += line;
    first = false;
  }
  while (out.ends_with("\n\n"))
    out.pop_back();
  return out;
}

std::string TOMLBlock::installing(const MCPServerEntry& entry, std::string_view name,
                                  std::string_view into) {
  std::string text = removing(name, into);
  if (!text.empty()) {
    if (!text.ends_with('\n'))
      text += '\n';
    text += '\n';
  }
  return text + block(entry, name);
}

std::optional<MCPServerEntry> TOMLBlock::parse(std::string_view text, std::string_view name) {
  std::optional<std::string> current;
  bool found = false;
  std::optional<std::string> command;
  MCPServerEntry entry;
  for (const std::string_view raw : splitLines(text)) {
    const Line kind = classify(raw);
    if (kind.kind == LineKind::header) {
      if (isOurs(kind.header, name)) {
        current = std::string(kind.header);
        found = true;
      } else {
        current.reset();
      }
      continue;
    }
    if (kind.kind == LineKind::arrayHeader) {
      current.reset();
      continue;
    }
    if (!current)
      continue;
    const std::size_t equals = raw.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view key = trim(raw.substr(0, equals));
    const std::string_view value = trim(raw.substr(equals + 1));
    if (current->ends_with(".env")) {
      if (std::optional<std::string> text = unquote(value))
        entry.env[std::string(key)] = std::move(*text);
    } else if (key == "command") {
      command = unquote(value);
    } else if (key == "args") {
      entry.args = stringArray(value);
    }
  }
  if (!found)
    return std::nullopt;
  entry.command = command.value_or("");
  return entry;
}

} // namespace mcpkit
