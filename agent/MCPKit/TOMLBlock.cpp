#include "MCPKit/TOMLBlock.h"

#include "MCPKit/TOMLLines.h"

#include "Support/Text/CountedList.h"
#include "Support/Text/Hex.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace mcpkit {
namespace {

std::string_view trim(std::string_view line) {
  return zarodido::text::trimmedView(line, zarodido::text::isWhiteSpace);
}

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// One path is the other or lies inside it.
bool related(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return startsWith(a, b) || startsWith(b, a);
}

// The statement lines of the text, each passed to consume, refused when they define our table in
// a way that the exact header forms would not replace: another spelling of our header, an array
// of tables on our path, or keys that define our table (or the whole "mcp_servers" table) from
// outside it. Editing such a file would leave our table defined twice. The text is read through
// once before anything is passed on, so that a fault in reading it is what is reported, whatever
// stands before it; no line is kept.
void readLines(std::string_view text, std::string_view name,
               const std::function<void(const TOMLLine&)>& consume) {
  visitTOMLLines(text, [](const TOMLLine&) {});
  const std::vector<std::string> ours{"mcp_servers", std::string(name)};
  const std::vector<std::string> ourEnv{"mcp_servers", std::string(name), "env"};
  std::vector<std::string> table;
  visitTOMLLines(text, [&](const TOMLLine& line) {
    const std::size_t number = line.number + 1;
    switch (line.kind) {
    case TOMLLine::Kind::header:
      if ((line.key == ours || line.key == ourEnv) && !TOMLBlock::isOurs(line.header, name))
        throw TOMLUnreadable(number, "our table's header is written in another form");
      table = line.key;
      break;
    case TOMLLine::Kind::arrayHeader:
      if (related(line.key, ours))
        throw TOMLUnreadable(number, "an array of tables lies on our table's path");
      table = line.key;
      break;
    case TOMLLine::Kind::keyValue: {
      if (startsWith(table, ours))
        break; // our table, its env, or a sub-table of ours that is kept as it is
      // Kept parts suffice: our path is shorter than the parts a key keeps.
      std::vector<std::string> path = table;
      path.insert(path.end(), line.key.begin(), line.key.end());
      if (related(path, ours))
        throw TOMLUnreadable(number, "a key defines our table");
      break;
    }
    case TOMLLine::Kind::other:
      break;
    }
    consume(line);
  });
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

namespace {

// Hands the strings of a one-line array's inside to visit, in order.
template <class Visit> void tomlForEachArrayString(std::string_view inner, Visit&& visit) {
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
    if (std::optional<std::string> text = TOMLBlock::unquote(inner.substr(i, end - i + 1)))
      visit(std::move(*text));
    i = end + 1;
  }
}

} // namespace

std::vector<std::string> TOMLBlock::stringArray(std::string_view value) {
  if (!value.starts_with('[') || !value.ends_with(']') || value.size() < 2)
    return {};
  const std::string_view inner = value.substr(1, value.size() - 2);
  // Counted first, so the list is made once at its size (32 bytes a string, for "\"\"," many
  // times the text).
  return zarodido::text::collectCounted<std::string>(
      inner.size(), [inner](auto&& visit) { tomlForEachArrayString(inner, visit); });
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
  // The header lines, and whether each opens our table: every line from one of ours up to the
  // next header goes.
  std::vector<std::pair<std::size_t, bool>> headers;
  readLines(from, name, [&](const TOMLLine& line) {
    if (line.kind == TOMLLine::Kind::header || line.kind == TOMLLine::Kind::arrayHeader)
      headers.emplace_back(line.number,
                           line.kind == TOMLLine::Kind::header && isOurs(line.header, name));
  });
  std::string out;
  bool inside = false;
  bool first = true;
  std::size_t nextHeader = 0;
  std::size_t start = 0;
  for (std::size_t number = 0;; ++number) {
    const std::size_t end = from.find('\n', start);
    const std::string_view text =
        from.substr(start, end == std::string_view::npos ? end : end - start);
    if (nextHeader < headers.size() && headers[nextHeader].first == number)
      inside = headers[nextHeader++].second;
    if (!inside) {
      if (!first)
        out += '\n';
      out += text;
      first = false;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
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
  readLines(text, name, [&](const TOMLLine& line) {
    if (line.kind == TOMLLine::Kind::header || line.kind == TOMLLine::Kind::arrayHeader) {
      current.reset();
      if (line.kind == TOMLLine::Kind::header && isOurs(line.header, name)) {
        current = std::string(line.header);
        found = true;
      }
      return;
    }
    // Only the first line of a pair: the lines of a value that spans lines are no keys.
    if (!current || line.kind != TOMLLine::Kind::keyValue)
      return;
    const std::size_t equals = line.text.find('=');
    const std::string_view key = trim(line.text.substr(0, equals));
    const std::string_view value = trim(line.text.substr(equals + 1));
    if (current->ends_with(".env")) {
      if (std::optional<std::string> text = unquote(value))
        entry.env[std::string(key)] = std::move(*text);
    } else if (key == "command") {
      command = unquote(value);
    } else if (key == "args") {
      entry.args = stringArray(value);
    }
  });
  if (!found)
    return std::nullopt;
  entry.command = command.value_or("");
  return entry;
}

} // namespace mcpkit
