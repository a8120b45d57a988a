/*
 * Judges from a file's leading bytes, a few fixed positions, a zip's entry names and the file name
 * whether an attachment is a risk. assess runs the checks in a fixed order and returns the first
 * finding, so a later check runs only when the earlier ones found nothing. The tables supply both
 * the prefixes or extensions to test and the English kinds, and the mismatch check compares those
 * kinds as text. description turns a finding into a phrase for a message.
 */
#include "MCPKit/MCPAttachmentRisk.h"

#include "Contracts/Attachment.h"
#include "MCPKit/MCPSanitizer.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <array>
#include <utility>

namespace mcpkit {
namespace {

using namespace std::string_view_literals;

struct Signature {
  std::string_view prefix;
  std::string_view kind;
};

// "ELF" is a separate literal because \x7FE would be read as one longer hex escape. CA FE BA BE
// begins Java class files as well as universal Mac programs, hence the general kind.
constexpr std::array<Signature, 11> executableSignatures = {{
    {"\x7F" "ELF"sv, "a Linux program"},
    {"\xFE\xED\xFA\xCE"sv, "a Mac program"},
    {"\xFE\xED\xFA\xCF"sv, "a Mac program"},
    {"\xCE\xFA\xED\xFE"sv, "a Mac program"},
    {"\xCF\xFA\xED\xFE"sv, "a Mac program"},
    {"\xCA\xFE\xBA\xBE"sv, "a program"},
    {"\xBE\xBA\xFE\xCA"sv, "a program"},
    {"MZ"sv, "a Windows program"},
    {"#!"sv, "a script"},
    {"\xEF\xBB\xBF#!"sv, "a script"},
    {"FasUAS"sv, "a script"},
}};

constexpr std::array<Signature, 10> containerSignatures = {{
    {"%PDF"sv, "a PDF"},
    {"\x89PNG"sv, "a PNG image"},
    {"\xFF\xD8\xFF"sv, "a JPEG image"},
    {"GIF8"sv, "a GIF image"},
    {"PK\x03\x04"sv, "a zip archive"},
    {"PK\x05\x06"sv, "a zip archive"},
    {"\x1F\x8B"sv, "a gzip archive"},
    {"Rar!"sv, "a RAR archive"},
    {"7z\xBC\xAF\x27\x1C"sv, "a 7-Zip archive"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an old-format Office or installer file"},
}};

// The kinds have to match those of containerSignatures letter for letter, since assess compares
// the strings; rewording one side alone would turn good files of that type into mismatches. Office
// packages are zip files, so they share that kind.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> expectedKinds = {{
    {"pdf", "a PDF"},
    {"png", "a PNG image"},
    {"jpg", "a JPEG image"},
    {"jpeg", "a JPEG image"},
    {"gif", "a GIF image"},
    {"zip", "a zip archive"},
    {"docx", "a zip archive"},
    {"xlsx", "a zip archive"},
    {"pptx", "a zip archive"},
}};

template <std::size_t N>
std::optional<std::string> firstKind(const std::array<Signature, N>& table,
                                     std::string_view bytes) {
  for (const Signature& signature : table)
    if (bytes.starts_with(signature.prefix))
      return std::string(signature.kind);
  return std::nullopt;
}

// Text after U+202E is drawn right to left, so "inv", U+202E, "fdp.exe" is shown as "invexe.pdf".
bool hasDirectionControl(std::string_view name) {
  for (const char32_t c : zarodido::text::decodeScalars(name))
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return true;
  return false;
}

bool trimmedAway(char32_t c) { return zarodido::text::isWhiteSpaceOrLineBreak(c) || c == U'.'; }

// Trimming comes first so that "report.pdf. " still gives "pdf" and not an empty extension.
std::string extensionAfterTrim(std::string_view name) {
  const std::string_view trimmed = zarodido::text::trimmedView(name, trimmedAway);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos)
    return std::string();
  return zarodido::text::lowercased(last.substr(dot + 1));
}

// A folder entry ends in "/"; without dropping it the last part would be empty.
std::string_view lastPart(std::string_view name) {
  while (!name.empty() && name.back() == '/')
    name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

std::string MCPAttachmentRisk::Finding::description() const {
  switch (rule) {
  case Rule::directionMarks:
    return "direction marks in the name";
  case Rule::executable:
  case Rule::diskOrPackage:
    return kind;
  case Rule::archive:
    return "an archive with " + kind;
  case Rule::mismatch:
    return kind + " named as " + expected;
  }
  return kind;
}

std::optional<std::string> MCPAttachmentRisk::executableKind(std::string_view bytes) {
  return firstKind(executableSignatures, bytes);
}

bool MCPAttachmentRisk::executableLike(std::string_view bytes) {
  return bytes.starts_with("#!") || bytes.starts_with("\xEF\xBB\xBF#!");
}

std::optional<std::string> MCPAttachmentRisk::diskOrPackageKind(std::string_view bytes) {
  if (bytes.starts_with("xar!"))
    return "an installer package";
  // The size test comes first because size() - 512 is unsigned and would wrap for a shorter file,
  // and substr would then throw.
  if (bytes.size() >= 512 && bytes.substr(bytes.size() - 512).starts_with("koly"))
    return "a disk image";
  if (bytes.starts_with("koly"))
    return "a disk image";
  // ISO 9660 starts its volume descriptors after 16 sectors of 2,048 bytes, and the identifier
  // follows one type byte: 16 * 2048 + 1 = 32769.
  if (bytes.size() >= 32775 && bytes.substr(32769, 5) == "CD001")
    return "a disk image";
  if (bytes.starts_with("encrcdsa") || bytes.starts_with("EFI PART"))
    return "a disk image";
  return std::nullopt;
}

std::optional<std::string> MCPAttachmentRisk::containerKind(std::string_view bytes) {
  return firstKind(containerSignatures, bytes);
}

std::optional<std::string> MCPAttachmentRisk::expected(std::string_view extension) {
  for (const auto& [ext, kind] : expectedKinds)
    if (ext == extension)
      return std::string(kind);
  return std::nullopt;
}

std::optional<std::string> MCPAttachmentRisk::riskyEntry(const std::set<std::string>& names) {
  for (const std::string& original : names) {
    const std::string name = zarodido::text::lowercased(original);
    if (name.ends_with("vbaproject.bin"))
      return "macros";
    std::size_t start = 0;
    // Each path part is tested, so "Tool.app/Contents/Info.plist" is caught by its folder. end + 1
    // steps over the slash, and past size() after the last part, which ends the loop.
    while (start <= name.size()) {
      std::size_t end = name.find('/', start);
      if (end == std::string::npos)
        end = name.size();
      if (end > start && std::string_view(name).substr(start, end - start).ends_with(".app"))
        return "an app";
      start = end + 1;
    }
    // Catches a bundle whose outer folder has another name or was left out of the package.
    if (name.find("contents/macos/") != std::string::npos)
      return "an app";
    if (name.ends_with(".class"))
      return "a program";
    const std::string_view last = lastPart(name);
    if (zarodido::Attachment::isRisky(last))
      return "a program or script (" + MCPSanitizer::snippet(last, 60) + ")";
  }
  return std::nullopt;
}

std::optional<MCPAttachmentRisk::Finding> MCPAttachmentRisk::assess(std::string_view bytes,
                                                                    std::string_view name) {
  using Rule = Finding::Rule;
  if (hasDirectionControl(name))
    return Finding{Rule::directionMarks, {}, {}};
  if (std::optional<std::string> kind = executableKind(bytes))
    return Finding{Rule::executable, std::move(*kind), {}};
  if (std::optional<std::string> kind = diskOrPackageKind(bytes))
    return Finding{Rule::diskOrPackage, std::move(*kind), {}};
  if (bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv)) {
    try {
      const MCPZip package(bytes);
      std::set<std::string> names;
      for (const auto& [entry, info] : package.entries())
        names.insert(entry);
      if (std::optional<std::string> kind = riskyEntry(names))
        return Finding{Rule::archive, std::move(*kind), {}};
    } catch (const MCPToolError&) {
      // A package that cannot be opened is judged by its extension below.
    }
  }
  const std::optional<std::string> promised = expected(extensionAfterTrim(name));
  const std::optional<std::string> actual = containerKind(bytes);
  // Both kinds have to be known: a PNG named "photo.jpg" gives "a PNG image named as a JPEG
  // image", but unknown content or an extension outside the table gives no finding. A damaged zip
  // gets here too and still counts as "a zip archive".
  if (promised && actual && *promised != *actual)
    return Finding{Rule::mismatch, *actual, *promised};
  return std::nullopt;
}

} // namespace mcpkit
