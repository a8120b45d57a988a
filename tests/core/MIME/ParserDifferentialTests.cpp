#include "Contracts/FileNameLimit.h"
#include "MIME/DefaultMIMEParser.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "support/PythonRunner.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;

// Python's email package (default policy) as an independent reader. For each message file it
// prints one record of lines:
//   subject|<hex>                     the decoded Subject
//   from|to|cc|<hex name>|<hex email> one line per address
//   date|<unix seconds>               or "date|" when unreadable or absent
//   msgid|<value>                     without angle brackets
//   node|<depth>|<type>|<hex name>    the part tree in pre-order, with each part's file name
//   text|<hex>, html|<hex>            the text and HTML bodies shown, line ends made LF
// Texts go as hex so that any byte survives the pipe.
//
// Intended differences, applied on Python's side so that everything else must agree exactly:
//  1. File names are made safe here (controls become spaces, no directory part, invisible and
//     direction-changing characters dropped, ends trimmed, no leading dots, a name of more than
//     255 bytes cut to 255 characters) so that they can never name a path outside the folder
//     they are saved in; Python keeps them as sent. safe_name does the same to Python's names,
//     counting a combining mark with the character before it.
//  2. Header text with raw 8-bit bytes is read as UTF-8 (Windows-1252 when not valid UTF-8)
//     here; Python keeps such bytes as escapes. redecode reads Python's escapes the same way.
//  3. A message/rfc822 part whose message is multipart has that message's parts as its own
//     children here (IMAP numbers them 2.1, 2.2, ...); Python has the message's multipart node in
//     between. The walk below leaves that node out.
//  4. Python shows the first text/plain anywhere in a multipart/mixed message; this parser takes
//     the body from the first child that offers one and adds later inline-marked parts. Every
//     mixed message of the corpus opens with its body, where both agree; the corpus file
//     mixed-charsets.eml records how the later inline part joins (see knownDifferences).
//  5. Header values lose their surrounding white space here once unfolded; Python keeps a
//     trailing space of the Subject. The reader strips it.
constexpr const char* differentialReader = R"PY(
import sys, unicodedata
from email import message_from_binary_file, policy

def hx(s):
    return s.encode('utf-8', 'surrogateescape').hex()

def redecode(s):
    if not any(0xDC80 <= ord(c) <= 0xDCFF for c in s):
        return s
    raw = s.encode('utf-8', 'surrogateescape')
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode('cp1252', 'replace')

def safe_name(n):
    if n is None:
        return ''
    n = ''.join(' ' if (ord(c) < 0x20 and c != '\t') or 0x7F <= ord(c) <= 0x9F
                or c in '\u2028\u2029' else c for c in n)
    n = n.replace('\\', '/').split('/')[-1]
    n = ''.join(c for c in n if unicodedata.category(c) != 'Cf' and (ord(c) >= 0x20 or c == '\t'))
    n = n.strip(' \t\r\n\x0b\x0c\x85\u2028\u2029\u00a0\u3000').lstrip('.')
    if len(n.encode('utf-8', 'surrogateescape')) > 255:
        kept, count = [], 0
        for c in n:
            if kept and unicodedata.category(c) in ('Mn', 'Mc', 'Me'):
                kept.append(c)
                continue
            if count == 255:
                break
            kept.append(c)
            count += 1
        n = ''.join(kept)
    return n

def walk(part, depth):
    print('node|%d|%s|%s' % (depth, part.get_content_type(), hx(safe_name(part.get_filename()))))
    if part.get_content_type() == 'message/rfc822':
        for inner in part.get_payload():
            if inner.is_multipart():
                for sub in inner.get_payload():
                    walk(sub, depth + 1)
            else:
                walk(inner, depth + 1)
    elif part.is_multipart():
        for sub in part.get_payload():
            walk(sub, depth + 1)

def body(m, kind):
    b = m.get_body(preferencelist=(kind,))
    if b is None:
        return ''
    return b.get_content().replace('\r\n', '\n')

for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        m = message_from_binary_file(f, policy=policy.default)
    print('subject|' + hx(redecode(str(m['subject'] or '')).strip(' \t')))
    for field in ('from', 'to', 'cc'):
        header = m[field]
        for a in (header.addresses if header is not None else ()):
            if not a.addr_spec or a.addr_spec == '<>':
                continue
            print('%s|%s|%s' % (field, hx(redecode(a.display_name)), hx(redecode(a.addr_spec))))
    date = m['date']
    stamp = ''
    if date is not None and date.datetime is not None:
        stamp = str(int(date.datetime.timestamp()))
    print('date|' + stamp)
    msgid = str(m['message-id'] or '').strip().strip('<>')
    print('msgid|' + msgid)
    walk(m, 0)
    print('text|' + hx(body(m, 'plain')))
    print('html|' + hx(body(m, 'html')))
    print('end')
)PY";

std::string pdHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

void pdTree(const BodyPart& part, int depth, std::string& out) {
  out += "node|" + std::to_string(depth) + "|" + part.mimeType() + "|" +
         pdHex(part.filename.value_or("")) + "\n";
  for (const auto& child : part.children)
    pdTree(child, depth + 1, out);
}

std::string pdOurs(const ParsedMessage& parsed) {
  const auto& h = parsed.headers;
  std::string out = "subject|" + pdHex(h.subject) + "\n";
  const auto addresses = [&](const char* field, const std::vector<MailAddress>& list) {
    for (const auto& a : list)
      out += std::string(field) + "|" + pdHex(a.name.value_or("")) + "|" + pdHex(a.email) + "\n";
  };
  addresses("from", h.from);
  addresses("to", h.to);
  addresses("cc", h.cc);
  out += "date|";
  if (h.date)
    out += std::to_string(static_cast<int64_t>(std::floor(h.date->unixSeconds())));
  out += "\nmsgid|" + (h.messageID ? h.messageID->value() : std::string()) + "\n";
  pdTree(parsed.structure, 0, out);
  out += "text|" + pdHex(parsed.textBody.value_or("")) + "\n";
  out += "html|" + pdHex(parsed.htmlBody.value_or("")) + "\n";
  return out;
}

std::vector<uint8_t> pdRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> pdLinesByKey(const std::string& record) {
  std::map<std::string, std::string> byKey;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    const std::string key = line.substr(0, line.find('|'));
    byKey[key] += line + "\n";
  }
  return byKey;
}

// Differences that remain on purpose in single corpus messages: file name -> record key -> why.
// The key's lines are left out of the comparison for that message only.
const std::map<std::string, std::map<std::string, const char*>>& knownDifferences() {
  static const std::map<std::string, std::map<std::string, const char*>> known = {
      {"mixed-charsets.eml",
       {{"text", "a later text part marked inline joins the shown body here; Python shows the "
                 "first text/plain part alone"}}},
      {"multipart-without-boundary.eml",
       {{"node", "a multipart type without a boundary is read as text/plain here, so that the "
                 "reader sees the raw body; Python keeps multipart/mixed with no parts"},
        {"text", "follows from the above: the raw body is the text here, Python shows none"}}},
  };
  return known;
}

TEST(ParserDifferential, AgreesWithAnIndependentReaderOnTheCorpus) {
  const fs::path corpus = testsupport::findInSourceTree("tests/fixtures/mime");
  ASSERT_FALSE(corpus.empty()) << "tests/fixtures/mime not found; set BRISVANE_SOURCE_DIR";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".eml")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);

  std::vector<std::string> arguments;
  for (const auto& file : files)
    arguments.push_back(file.string());
  const std::string theirs = testsupport::runPython(differentialReader, arguments);

  std::vector<std::string> theirRecords;
  std::size_t start = 0;
  for (std::size_t end; (end = theirs.find("end\n", start)) != std::string::npos; start = end + 4)
    theirRecords.push_back(theirs.substr(start, end - start));
  ASSERT_EQ(theirRecords.size(), files.size()) << theirs;

  const DefaultMIMEParser parser;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const auto parsed = parser.parse(pdRead(files[i]), MIMELimits::standard());
    auto ours = pdLinesByKey(pdOurs(parsed));
    auto their = pdLinesByKey(theirRecords[i]);
    if (const auto known = knownDifferences().find(name); known != knownDifferences().end()) {
      for (const auto& [key, why] : known->second) {
        EXPECT_NE(ours[key], their[key]) << name << ": the recorded difference in " << key
                                         << " is gone (" << why << "); remove the record";
        ours.erase(key);
        their.erase(key);
      }
    }
    EXPECT_EQ(ours, their) << name;
  }
}

// Every name a message can give an attachment, however hostile, must stay a plain file name:
// created inside a folder it lands in that folder, never beside or above it.
TEST(ParserFileNames, NeverNameAPathOutsideTheirFolder) {
  const std::vector<std::string> dispositions = {
      "filename=\"../../etc/passwd\"",
      "filename=\"..\\\\..\\\\windows\\\\win.ini\"",
      "filename=\"/absolute/path.txt\"",
      "filename=\"..\"",
      "filename=\".\"",
      "filename=\"...\"",
      "filename=\"./.\"",
      "filename=\"a/..\"",
      "filename*=utf-8''%2E%2E%2F%2E%2E%2Fevil.sh",
      "filename*0*=utf-8''%2E%2E; filename*1*=%2F%2E%2E%2Fx",
      "filename=\"=?utf-8?q?=2E=2E=2Fencoded?=\"",
      "filename=\"nul\\\\0byte.txt\"",
      "filename*=utf-8''nul%00byte.txt",
      "filename*=utf-8''line%0Abreak%0D.txt",
      "filename=\".\xE2\x80\x8B.\xE2\x80\x8B/x\"",
      "filename=\"\xE2\x80\xAE..\"",
      "filename=\"" + std::string(300, 'a') + ".txt\"",
      "filename=\"" + std::string(120, ' ') + "\xC3\xA9" + std::string(200, 'b') + "\"",
      "filename*=utf-8''" + [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
          s += "%C3%A9";
        return s;
      }(),
      "filename=\"\xF0\x9F\x98\x80" + std::string(253, 'x') + "\"",
  };
  const DefaultMIMEParser parser;
  const fs::path folder = fs::temp_directory_path() / ("mime-names-" + std::to_string(::getpid()));
  fs::create_directories(folder / "inside");
  const fs::path inside = fs::canonical(folder / "inside");
  for (const auto& disposition : dispositions) {
    const std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; " +
                                disposition + "\r\n\r\ndata\r\n--b--\r\n";
    const auto parsed =
        parser.parse(std::vector<uint8_t>(message.begin(), message.end()), MIMELimits::standard());
    ASSERT_EQ(parsed.attachments.size(), 1u) << disposition;
    const std::string name = parsed.attachments[0].filename;
    SCOPED_TRACE(disposition + " -> " + name);
    ASSERT_FALSE(name.empty());
    EXPECT_LE(text::characterCount(name), 255u);
    EXPECT_TRUE(text::isValidUTF8(name)) << "a cut at the character limit split a character";
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_NE(name.front(), '.');
    // The kernel agrees: the name, fitted to the file system's limit as every writer fits it,
    // makes one new entry directly inside the folder.
    const std::string fitted = fittingFileName(name);
    EXPECT_LE(fitted.size(), maxFileNameBytes);
    EXPECT_TRUE(text::isValidUTF8(fitted)) << "the cut at the byte limit split a character";
    const fs::path target = inside / fitted;
    const int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(fs::canonical(target).parent_path(), inside);
    fs::remove(target);
  }
  EXPECT_TRUE(fs::is_empty(inside));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

} // namespace
} // namespace zarodido
