#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

namespace text {
class LinearRegex;
}

/// Reply templates and notice texts: "{{" name "}}" placeholders (white space allowed inside the
/// braces; names of ASCII letters, digits and "_") filled with a message's values. Immutable
/// tables; every operation is pure and safe from any thread.
struct WorkflowTemplate {
  WorkflowTemplate() = delete;

  /// The placeholder names, in the order validation lists them: sender_name, sender_first_name,
  /// sender_email, subject, my_name, my_first_name.
  static const std::vector<std::string>& placeholders();

  /// The placeholder pattern \{\{\s*([A-Za-z0-9_]+)\s*\}\}, compiled once on the linear engine
  /// (templates come from agents); group 1 is the name.
  static const text::LinearRegex& pattern();

  /// The template with every match of the pattern, left to right and non-overlapping, replaced by
  /// the value under its name (nothing when values has no such name; names compare exactly).
  /// Inserted values are never scanned again; text that does not match stays as written. No
  /// escape syntax and no length limit (templates are bounded by validation); linear in the
  /// template and the values inserted.
  static std::string render(std::string_view template_,
                            const std::map<std::string, std::string>& values);
};

/// The extract field names filled from the message itself, without the AI provider: from,
/// from_email, subject, date, account and attachments. Every other field is filled by the AI
/// provider (the record's message_id is always the message's id).
struct WorkflowExtraction {
  WorkflowExtraction() = delete;
  static const std::vector<std::string>& builtInFields();
  static bool isBuiltIn(std::string_view field);
};

} // namespace zarodido
