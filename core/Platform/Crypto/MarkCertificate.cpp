/*
 * Extracts the SVG logo from a PEM certificate chain, but only after the chain and its leaf pass
 * every check. verifiedLogo drives this: it splits the PEM into DER blocks, parses them, verifies
 * the chain against the caller's anchors at the given time, then checks the leaf's key purpose and
 * names. Only then does it read the logotype extension and decode the data URL in it, inflating
 * gzip content. The anchors come as DER, which anchorsIn and anchorsFromFiles collect from
 * certificate files. Failures give an empty result and no reason.
 */
#include "Platform/Crypto/MarkCertificate.h"

#include "Support/Text/Base64.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace zarodido::crypto::MarkCertificate {

namespace fs = std::filesystem;

namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree {
  // Frees the stack alone, not its certificates: they are borrowed from the chain vector, and
  // freeing them here too would release them twice.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

constexpr std::string_view beginLine = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view endLine = "-----END CERTIFICATE-----";
constexpr std::string_view svgDataURL = "data:image/svg+xml";
// A mark certificate's chain is short; anything longer is refused before any parsing.
constexpr std::size_t maxChainCertificates = 8;

Certificate certificateOf(const Bytes& der) {
  const unsigned char* cursor = der.data();
  // d2i_X509 moves the cursor past what it parsed, which lets the next check see leftover bytes.
  Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // Trailing bytes after the certificate make the block no certificate.
  if (certificate && cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

std::string_view textOf(const Bytes& bytes) {
  // A view without a copy; the bytes must outlive it.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isASCII(std::string_view text) {
  // char may be signed, and then bytes from 0x80 up would be negative and pass the comparison
  // without the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view trimmedLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

bool hasBIMIPurpose(X509* leaf) {
  // Gives null when the extension is absent, malformed or present more than once. The result is a
  // new object that this function has to free.
  auto* usage = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
  if (usage == nullptr) return false;
  // The 1 accepts only the dotted form, not a name from OpenSSL's table.
  ASN1_OBJECT* bimi = OBJ_txt2obj("1.3.6.1.5.5.7.3.31", 1);
  bool found = false;
  for (int i = 0; bimi != nullptr && i < sk_ASN1_OBJECT_num(usage); ++i)
    if (OBJ_cmp(sk_ASN1_OBJECT_value(usage, i), bimi) == 0) found = true;
  ASN1_OBJECT_free(bimi);
  EXTENDED_KEY_USAGE_free(usage);
  return found;
}

std::vector<std::string> dnsNames(X509* leaf) {
  std::vector<std::string> names;
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (general == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* text = name->d.dNSName;
    // Built from the ASN.1 length and not up to a zero byte, so a name with an embedded zero is
    // not cut down to a shorter one that could match.
    names.push_back(text::lowercased(
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                         static_cast<std::size_t>(ASN1_STRING_length(text)))));
  }
  GENERAL_NAMES_free(general);
  return names;
}

bool namesDomain(X509* leaf, const std::string& domain, const std::string& org) {
  // For domain "Mail.example.com" and org "example.com" the leaf must name mail.example.com,
  // example.com, or one of these behind "default._bimi.". The comparison is exact, so a wildcard
  // entry such as "*.example.com" does not match.
  const std::string wanted[] = {text::lowercased(domain), text::lowercased(org),
                                "default._bimi." + text::lowercased(domain),
                                "default._bimi." + text::lowercased(org)};
  for (const auto& name : dnsNames(leaf))
    for (const auto& candidate : wanted)
      if (!candidate.empty() && name == candidate) return true;
  return false;
}

/// The DER value of the leaf's logotype extension, or none.
std::optional<Bytes> logotypeExtension(X509* leaf) {
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.12", 1);
  if (oid == nullptr) return std::nullopt;
  const int at = X509_get_ext_by_OBJ(leaf, oid, -1);
  ASN1_OBJECT_free(oid);
  if (at < 0) return std::nullopt;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(leaf, at));
  const unsigned char* data = ASN1_STRING_get0_data(value);
  // Copied out, because the data pointer belongs to the certificate.
  return Bytes(data, data + ASN1_STRING_length(value));
}

/// The length of a DER IA5String whose content starts at `start`, read from the header just
/// before it: 16 L (L below 80), 16 81 L, 16 82 L L or 16 83 L L L.
std::optional<std::size_t> ia5Length(std::size_t start, const Bytes& bytes) {
  if (start >= 2 && bytes[start - 2] == 0x16 && bytes[start - 1] < 0x80) return bytes[start - 1];
  // Long form: the second header byte is 80 plus the number of length bytes. With the content at
  // 10 and 16 82 01 2C in front of it, width 2 puts the header at 6 and the length is 0x012C =
  // 300.
  for (std::size_t width = 1; width <= 3; ++width) {
    if (start < width + 2) continue;
    const std::size_t header = start - width - 2;
    if (bytes[header] != 0x16 || bytes[header + 1] != 0x80 + width) continue;
    std::size_t length = 0;
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | bytes[header + 2 + i];
    return length;
  }
  return std::nullopt;
}

std::optional<Bytes> embeddedLogo(const Bytes& extension) {
  const std::string_view whole = textOf(extension);
  // Searches for the URL's text instead of parsing the logotype structure. A hit without a fitting
  // string header, or one that is not a base64 URL, is passed over and the search goes on one byte
  // later.
  for (std::size_t at = whole.find(svgDataURL); at != std::string_view::npos; at = whole.find(svgDataURL, at + 1)) {
    const auto length = ia5Length(at, extension);
    // The length comes from the certificate, so it must fit in what remains; substr would
    // otherwise shorten it silently.
    if (!length || *length > extension.size() - at) continue;
    const std::string_view url = whole.substr(at, *length);
    if (!isASCII(url)) continue;
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) continue;
    if (!text::lowercased(url.substr(0, comma)).ends_with(";base64")) continue;
    auto decoded = base64::decode(url.substr(comma + 1));
    // The first well-formed base64 URL decides: if its data does not decode, later ones are not
    // tried.
    if (!decoded) return std::nullopt;
    if (auto inflated = gunzipIfNeeded(*decoded)) return inflated;
    return decoded;
  }
  return std::nullopt;
}

bool chainVerifies(const std::vector<Certificate>& chain, const std::vector<Bytes>& anchors, int64_t now) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return false;
  int trusted = 0;
  for (const auto& der : anchors) {
    Certificate anchor = certificateOf(der);
    // The store takes its own reference, so the anchor may be freed at the end of each round.
    // Anchors that do not parse are skipped, and verification goes ahead if at least one was
    // added.
    if (anchor && X509_STORE_add_cert(store.get(), anchor.get()) == 1) ++trusted;
  }
  if (trusted == 0) return false;
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!untrusted) return false;
  // Starts at 1 because the leaf is the certificate being verified. The others only help to build
  // a path and gain no trust from being in the chain.
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (sk_X509_push(untrusted.get(), chain[i].get()) == 0) return false;
  std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), untrusted.get()) != 1)
    return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  // Validity periods are judged at the caller's time, not the system clock's.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now));
  // Every anchor is trusted as given, root or not; nothing is fetched to complete the chain.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  return X509_verify_cert(context.get()) == 1;
}

} // namespace

std::vector<Bytes> derBlocks(const Bytes& pem) {
  std::vector<Bytes> blocks;
  const std::string_view text = textOf(pem);
  if (!isASCII(text) && !zarodido::text::isValidUTF8(text)) return blocks;
  std::optional<std::string> block;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Breaking at either character handles LF, CR and CRLF alike: CRLF just yields an extra empty
    // line, which is skipped.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmedLine(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line == beginLine) {
      // A second begin line drops an unfinished block and starts over. Text outside a begin and
      // end pair is ignored.
      block = std::string();
    } else if (line == endLine) {
      if (block)
        if (auto der = base64::decode(*block)) blocks.push_back(std::move(*der));
      block.reset();
    } else if (block) {
      *block += line;
    }
  }
  return blocks;
}

std::vector<Bytes> anchorsFromFiles(const std::vector<std::pair<std::string, Bytes>>& files) {
  std::vector<Bytes> anchors;
  for (const auto& [name, bytes] : files) {
    const std::string extension = text::lowercased(fs::path(name).extension().string());
    if (extension != ".pem" && extension != ".crt" && extension != ".cer" && extension != ".der") continue;
    std::vector<Bytes> blocks = derBlocks(bytes);
    // No PEM block found, so the whole file is tried as one DER certificate; the parse below drops
    // it if it is not.
    if (blocks.empty()) blocks.push_back(bytes);
    for (auto& block : blocks)
      if (certificateOf(block)) anchors.push_back(std::move(block));
  }
  return anchors;
}

std::vector<Bytes> anchorsIn(const fs::path& folder) {
  std::vector<std::pair<std::string, Bytes>> files;
  std::error_code error;
  // With the error code, a folder that cannot be opened yields no entries instead of throwing, and
  // so no anchors. Subfolders are not entered.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    files.emplace_back(entry.path().filename().string(), Bytes(data.begin(), data.end()));
  }
  return anchorsFromFiles(files);
}

std::optional<Bytes> verifiedLogo(const Bytes& pem, const std::string& domain, const std::string& org,
                                  const std::vector<Bytes>& anchors, int64_t now) {
  if (anchors.empty()) return std::nullopt;
  const auto blocks = derBlocks(pem);
  if (blocks.empty() || blocks.size() > maxChainCertificates) return std::nullopt;
  std::vector<Certificate> chain;
  for (const auto& block : blocks) {
    Certificate certificate = certificateOf(block);
    if (!certificate) return std::nullopt;
    chain.push_back(std::move(certificate));
  }
  if (!chainVerifies(chain, anchors, now)) return std::nullopt;
  // The leaf must come first in the PEM. The chain is not empty here, because an empty block list
  // was refused above.
  X509* leaf = chain.front().get();
  if (!hasBIMIPurpose(leaf)) return std::nullopt;
  if (!namesDomain(leaf, domain, org)) return std::nullopt;
  auto extension = logotypeExtension(leaf);
  if (!extension) return std::nullopt;
  return embeddedLogo(*extension);
}

std::optional<Bytes> gunzipIfNeeded(const Bytes& data) {
  // 19 bytes is the least possible: a 10-byte header, one byte of data and the 8-byte trailer.
  if (data.size() < 19 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08) return std::nullopt;
  const uint8_t flags = data[3];
  const std::size_t trailer = data.size() - 8;
  std::size_t at = 10;
  if (flags & 0x04) {
    if (at + 2 > trailer) return std::nullopt;
    // The extra field's length is little-endian: 05 01 means 261, which moves the position from 10
    // to 273.
    at += 2 + (static_cast<std::size_t>(data[10]) | (static_cast<std::size_t>(data[11]) << 8));
  }
  // The file name and then the comment, each ended by a zero byte and present only if its flag is
  // set. The order is the one they have in the header.
  for (const uint8_t flag : {uint8_t{0x08}, uint8_t{0x10}}) {
    if (!(flags & flag)) continue;
    while (at < trailer && data[at] != 0) ++at;
    ++at; // the zero byte
  }
  if (flags & 0x02) at += 2;
  // The skips above can run past the data; without this check the subtraction for avail_in would
  // wrap around.
  if (at >= trailer) return std::nullopt;

  z_stream stream{};
  // Negative window bits select raw deflate, since the gzip header was already skipped and the
  // trailer is left out of the input.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  Bytes out(maxInflatedBytes);
  stream.next_in = const_cast<Bytef*>(data.data() + at);
  stream.avail_in = static_cast<uInt>(trailer - at);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) return std::nullopt;
  // The buffer is the size limit, so a full one counts as too large: the longest accepted result
  // is maxInflatedBytes - 1.
  if (produced == 0 || produced >= maxInflatedBytes) return std::nullopt;
  out.resize(produced);
  return out;
}

} // namespace zarodido::crypto::MarkCertificate
