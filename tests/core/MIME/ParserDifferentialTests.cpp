#include "MIME/DefaultMIMEParser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Python's email package (default policy) as an independent reader: for each message file it
// prints the decoded subject, the leaf parts as "type|file name" in tree order, and the plain-text
// body (line ends made LF), each in hex where it is text.
constexpr const char* differentialReader = R"PY(
import sys
from email import message_from_binary_file, policy
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        m = message_from_binary_file(f, policy=policy.default)
    print('subject|' + str(m['subject'] or '').encode().hex())
    for part in m.walk():
        if not part.is_multipart():
            print('leaf|' + part.get_content_type() + '|' + (part.get_filename() or ''))
    body = m.get_body(preferencelist=('plain',))
    text = body.get_content().replace('\r\n', '\n') if body is not None else ''
    print('text|' + text.encode().hex())
    print('end')
)PY";

std::string differentialHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

void differentialLeaves(const BodyPart& part, std::string& out) {
  if (part.children.empty() && part.mediaType != "multipart") {
    out += "leaf|" + part.mimeType() + "|" + part.filename.value_or("") + "\n";
    return;
  }
  for (const auto& child : part.children)
    differentialLeaves(child, out);
}

// Messages shaped like real mail on which both readers should agree. Known differences are kept
// out of the corpus and listed here: file names are made safe here (no directories, no leading
// dots) and kept as sent by Python; Python prefers the first text/plain anywhere in a mixed
// message, this parser only the first child offering one; headers with raw 8-bit bytes are read
// as UTF-8 or Windows-1252 here and kept as escaped bytes by Python.
const std::vector<std::string>& differentialCorpus() {
  static const std::vector<std::string> corpus = {
      "From: a@b.c\r\nSubject: =?iso-8859-1?q?Caf=E9?= ok\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Caf\xE9 cr\xE8me\r\n",

      "Subject: alt\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"=_a\"\r\n\r\n"
      "preamble\r\n--=_a\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=C3=A9 and a very long line that was soft=\r\n broken\r\n"
      "--=_a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>caf\xC3\xA9</p>\r\n"
      "--=_a--\r\nepilogue\r\n",

      "Subject: files\r\nContent-Type: Multipart/Mixed; BOUNDARY=xyz\r\n\r\n"
      "--xyz\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
      "--xyz\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n\r\n"
      "JVBERi0xLjQ=\r\n"
      "--xyz\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n\r\nxx\r\n"
      "--xyz\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n"
      "--xyz--\r\n",

      "Subject: nested\nContent-Type: multipart/mixed; boundary=m\n\n"
      "--m\nContent-Type: multipart/related; boundary=r\n\n"
      "--r\nContent-Type: multipart/alternative; boundary=a\n\n"
      "--a\nContent-Type: text/plain\n\nplain text\n"
      "--a\nContent-Type: text/html\n\n<img src=cid:i1>\n--a--\n"
      "--r\nContent-Type: image/gif\nContent-ID: <i1>\n\nGIF\n--r--\n"
      "--m\nContent-Type: image/jpeg\nContent-Disposition: attachment; filename=\"p.jpg\"\n\n"
      "JPG\n--m--\n",

      "Subject: forward\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
      "--o\r\nContent-Type: text/plain\r\n\r\nForwarded.\r\n"
      "--o\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: inner\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
      "--i\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
      "--i\r\nContent-Type: text/html\r\n\r\n<b>inner</b>\r\n--i--\r\n"
      "--o--\r\n",

      "Subject: unclosed\r\nContent-Type: multipart/mixed; boundary=u\r\n\r\n"
      "--u\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
      "--u\r\nContent-Type: image/png; name=x.png\r\n\r\nPNG data runs to the end\r\n",

      "Subject: a folded\r\n  subject line\r\nContent-Type: text/plain;\r\n charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "bGluZSBvbmUKbGluZSB0d2/igqwK\r\n",
  };
  return corpus;
}

TEST(ParserDifferential, AgreesWithAnIndependentReader) {
  if (std::system("python3 -c 'import email.policy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not available";
  const auto folder =
      std::filesystem::temp_directory_path() / ("m2-differential-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "reader.py") << differentialReader;
  std::string command = "python3 '" + (folder / "reader.py").string() + "'";
  const auto& corpus = differentialCorpus();
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto path = folder / (std::to_string(i) + ".eml");
    std::ofstream(path, std::ios::binary) << corpus[i];
    command += " '" + path.string() + "'";
  }
  std::string theirs;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      theirs.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::filesystem::remove_all(folder);

  std::vector<std::string> theirMessages;
  std::size_t start = 0;
  for (std::size_t end; (end = theirs.find("end\n", start)) != std::string::npos; start = end + 4)
    theirMessages.push_back(theirs.substr(start, end - start));
  ASSERT_EQ(theirMessages.size(), corpus.size()) << theirs;

  const DefaultMIMEParser parser;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto parsed = parser.parse(std::vector<uint8_t>(corpus[i].begin(), corpus[i].end()),
                                     MIMELimits::standard());
    std::string ours = "subject|" + differentialHex(parsed.headers.subject) + "\n";
    differentialLeaves(parsed.structure, ours);
    ours += "text|" + differentialHex(parsed.textBody.value_or("")) + "\n";
    EXPECT_EQ(ours, theirMessages[i]) << "message " << i;
  }
}

} // namespace
} // namespace zarodido
