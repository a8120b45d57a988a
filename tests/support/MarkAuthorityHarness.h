/*
 * Builds the inputs for brand-logo tests: certificates that carry a logo, logo data URLs and
 * gzip-compressed data. MarkAuthority creates its key and self-signed certificate on construction,
 * and issue() then signs a fresh leaf with them. A leaf's logo travels from a URL string through
 * logotype(), which nests der() elements, and hex() into an openssl extension file. anchor() gives
 * the authority's certificate as DER, while issue() returns PEM text as bytes.
 */
#pragma once

// A throw-away mark authority for brand-logo tests, made with the openssl tool in a temporary
// folder: it issues leaf certificates with the names, key purpose and logotype extension (RFC 3709,
// the logo as a data URL) a test asks for. Also gzip through the gzip tool. Keys live only for the
// test run.

#include "Support/Text/Base64.h"
#include "support/TLSServerHarness.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::testsupport {

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

/// One DER element: tag, length, content.
inline std::string der(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += static_cast<char>(n);
  } else {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}

/// A logotype extension value (RFC 3709) whose subject logo is `url`.
inline std::string logotype(const std::string& url) {
  const std::string sha256OID = der(0x06, "\x60\x86\x48\x01\x65\x03\x04\x02\x01");
  // The digest is a fixed filler of 32 bytes, not computed from the logo, so it has the size of a
  // SHA-256 value but matches no particular image.
  const std::string hash = der(0x30, der(0x30, sha256OID) + der(0x04, std::string(32, '\x11')));
  const std::string details = der(0x30, der(0x16, "image/svg+xml") + der(0x30, hash) + der(0x30, der(0x16, url)));
  const std::string image = der(0x30, details);
  const std::string data = der(0xA0, der(0x30, image));
  // Tag 0xA2 selects the subject logo, and 0xA0 inside it marks logo data embedded directly rather
  // than referenced.
  return der(0x30, der(0xA2, data));
}

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Changing parameters alters only the label; the payload is base64 either way.
inline std::string dataURL(const std::string& logo, const std::string& parameters = ";base64") {
  return "data:image/svg+xml" + parameters + "," + base64::encode(std::string_view(logo));
}

/// The DER bytes of the first PEM block of text.
inline std::vector<uint8_t> derOfPEM(const std::string& pem) {
  std::string body;
  bool inside = false;
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-----BEGIN")) {
      inside = true;
    } else if (line.starts_with("-----END")) {
      break;
    } else if (inside) {
      body += line;
    }
  }
  // A body that cannot be decoded yields an empty vector.
  return base64::decode(body).value_or(std::vector<uint8_t>());
}

class MarkAuthority {
public:
  explicit MarkAuthority(const std::string& name) {
    runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                file("ca.key"), "-out", file("ca.pem"), "-subj", "/CN=" + name, "-days", "2"});
  }
  std::vector<uint8_t> anchor() const { return derOfPEM(readTextFile(file("ca.pem"))); }

  // An empty purpose or an unset logoURL leaves that extension out of the certificate altogether.
  // names uses openssl's subjectAltName syntax, so several entries are separated by commas.
  struct Leaf {
    std::string names = "DNS:example.com";
    std::string purpose = "1.3.6.1.5.5.7.3.31";
    std::optional<std::string> logoURL;
  };
  /// The leaf's PEM followed by the authority's.
  std::vector<uint8_t> issue(const Leaf& leaf) {
    // The counter gives each leaf its own files (leaf1, leaf2, ...), and the name doubles as the
    // common name.
    const std::string name = "leaf" + std::to_string(++count_);
    std::ofstream ext(file(name + ".ext"));
    ext << "subjectAltName=" << leaf.names << "\n";
    if (!leaf.purpose.empty()) ext << "extendedKeyUsage=" << leaf.purpose << "\n";
    if (leaf.logoURL) ext << "1.3.6.1.5.5.7.1.12=DER:" << hex(logotype(*leaf.logoURL)) << "\n";
    // Closing flushes the extensions to disk before openssl reads them through -extfile.
    ext.close();
    runCommand({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                file(name + ".key"), "-out", file(name + ".csr"), "-subj", "/CN=" + name});
    runCommand({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                "-CAcreateserial", "-out", file(name + ".pem"), "-days", "1", "-extfile", file(name + ".ext")});
    // The leaf comes first, so derOfPEM on this text would pick the leaf, not the authority.
    return bytesOf(readTextFile(file(name + ".pem")) + readTextFile(file("ca.pem")));
  }
  std::string file(const std::string& name) const { return (folder_.path() / name).string(); }

private:
  // Constructed before the constructor body runs, which already writes ca.key and ca.pem here.
  testsupport::TempFolder folder_;
  int count_ = 0;
};

// Uses fixed file names, so another call with the same folder overwrites the earlier input and
// output.
inline std::string gzipped(const std::string& data, const std::string& folder, const std::vector<std::string>& flags = {}) {
  const std::string input = folder + "/logo.svg";
  // The temporary stream is destroyed at the end of this statement, so the data is written out
  // before gzip starts.
  std::ofstream(input, std::ios::binary) << data;
  std::vector<std::string> args = {"gzip", "-c"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(input);
  const int out = ::open((folder + "/logo.gz").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = testsupport::spawnProcess(args, out);
  ::close(out);
  // The output is read only after gzip has exited, otherwise it could be incomplete.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return readTextFile(folder + "/logo.gz");
}

} // namespace zarodido::testsupport
