/*
 * Fills templates in one regex pass, looking each captured name up in the caller's map, and keeps
 * the known placeholder and extraction field names. The tables and the pattern are built on first
 * use and then shared by reference.
 */
#include "Workflows/WorkflowTemplate.h"

#include "Support/Text/LinearRegex.h"

#include <algorithm>

namespace zarodido {

const std::vector<std::string>& WorkflowTemplate::placeholders() {
  static const std::vector<std::string> names{"sender_name", "sender_first_name", "sender_email",
                                              "subject",     "my_name",           "my_first_name"};
  return names;
}

const text::LinearRegex& WorkflowTemplate::pattern() {
  static const text::LinearRegex regex(R"(\{\{\s*([A-Za-z0-9_]+)\s*\}\})");
  return regex;
}

std::string WorkflowTemplate::render(std::string_view template_,
                                     const std::map<std::string, std::string>& values) {
  // With subject set to "Hi", "Re: {{ subject }}{{x}}" gives "Re: Hi": the group leaves out the
  // spaces, and x, absent from the map, becomes empty text.
  return pattern().replaceAll(template_, [&](const text::RegexMatch& match) {
    const auto found = values.find(std::string(match.text(1)));
    return found == values.end() ? std::string() : found->second;
  });
}

const std::vector<std::string>& WorkflowExtraction::builtInFields() {
  static const std::vector<std::string> fields{"from", "from_email", "subject",
                                               "date", "account",    "attachments"};
  return fields;
}

bool WorkflowExtraction::isBuiltIn(std::string_view field) {
  const auto& fields = builtInFields();
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

} // namespace zarodido
