#pragma once

// Whether an attachment may be saved for an agent, judged by its content and name: programs and
// scripts by their first bytes, installer packages and disk images, zip archives that carry
// programs, apps or macros (by entry names only), content that is not the kind its extension
// promises, and names that hide part of themselves with direction controls. Pure functions; any
// thread. Only prefixes, one 5-byte window at offset 32,769, the last 512 bytes and a zip's
// directory are looked at; nothing is inflated.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace mcpkit {

struct MCPAttachmentRisk {
  /// Why a file must not be saved, naming the rule and the kinds involved.
  struct Finding {
    enum class Rule { directionMarks, executable, diskOrPackage, archive, mismatch };
    Rule rule;
    /// The content's kind ("a Windows program", "an app", ...); empty for direction marks.
    std::string kind;
    /// For a mismatch: the kind the extension promised.
    std::string expected;

    /// A short English description ("a Windows program", "an archive with macros", ...).
    std::string description() const;
    friend bool operator==(const Finding&, const Finding&) = default;
  };

  /// The first finding, in this order: direction controls (U+202A...U+202E, U+2066...U+2069) in
  /// the untrimmed name; a program or script kind; an installer or disk kind; a zip package
  /// whose entry names hold a risky entry (a damaged zip passes); an extension whose promised kind
  /// differs from the content's container kind. None otherwise. Never fails.
  static std::optional<Finding> assess(std::string_view bytes, std::string_view name);

  static std::optional<std::string> executableKind(std::string_view bytes);
  static std::optional<std::string> diskOrPackageKind(std::string_view bytes);
  static std::optional<std::string> containerKind(std::string_view bytes);
  /// A script marker ("#!") at the start, after an optional UTF-8 byte-order mark.
  static bool executableLike(std::string_view bytes);
  /// The kind of the first risky name among a package's entry names, or none.
  static std::optional<std::string> riskyEntry(const std::set<std::string>& names);
  /// The kind an extension promises ("pdf" gives "a PDF"), or none.
  static std::optional<std::string> expected(std::string_view extension);
};

} // namespace mcpkit
