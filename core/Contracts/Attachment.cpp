/*
 * Builds attachment records and judges, from a file name alone, whether the file is of a kind that
 * can run or change settings. The name is trimmed, cut after its last dot, lower-cased and looked
 * up in one shared table.
 */
#include "Contracts/Attachment.h"

#include "Support/Text/Unicode.h"

#include <utility>

namespace zarodido {

// Inside the parentheses each name means the parameter, not the field it shadows.
Attachment::Attachment(std::string name, std::string size, std::string kind)
    : id(UUID::random()), name(std::move(name)), size(std::move(size)), kind(std::move(kind)) {}

const std::unordered_set<std::string>& Attachment::riskyExtensions() {
  // Entries must be lower case and without a dot, since isRisky looks up exactly that form.
  static const std::unordered_set<std::string> extensions = {
      "exe",          "scr",        "com",         "pif",
      "bat",          "cmd",        "msi",         "msp",
      "cpl",          "hta",        "jar",         "js",
      "jse",          "vbs",        "vbe",         "wsf",
      "wsh",          "ps1",        "psm1",        "lnk",
      "reg",          "scf",        "app",         "command",
      "tool",         "sh",         "pkg",         "mpkg",
      "dmg",          "iso",        "workflow",    "terminal",
      "scpt",         "scptd",      "applescript", "action",
      "py",           "pl",         "rb",          "php",
      "mobileconfig", "url",        "webloc",      "inetloc",
      "docm",         "xlsm",       "pptm",        "dotm",
      "xlam",         "ppam",       "chm",         "appx",
      "msix",         "appxbundle", "msixbundle",  "dll",
      "jnlp",         "img",        "ws",          "wsc",
      "vb",           "gadget",     "diagcab",     "settingcontent-ms",
      "xll",          "slk",
  };
  return extensions;
}

bool Attachment::isRisky(std::string_view name) {
  const std::string_view trimmed = text::trimmedView(
      name, [](char32_t c) { return c == U'.' || text::isWhiteSpaceOrLineBreak(c); });
  const size_t dot = trimmed.rfind('.');
  if (dot == std::string_view::npos)
    return false;
  // Only the last extension counts: "report.pdf.exe" looks up "exe" and is risky, while
  // "setup.exe.txt" looks up "txt" and is not.
  return riskyExtensions().contains(text::lowercased(trimmed.substr(dot + 1)));
}

} // namespace zarodido
