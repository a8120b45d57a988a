#pragma once

// The compiled patterns and the block-tag names of the AI content sanitizer, built once on first
// use and only read afterwards. The ones that need Unicode word boundaries or look-around are
// bounded ICU runs (a give-up leaves the text as it is); the others run on the linear engine.

#include "Support/Text/LinearRegex.h"
#include "Support/Text/Regex.h"

#include <set>
#include <string>

namespace zarodido {

struct AIContentSanitizerPatterns {
  text::Regex pixelImg;
  text::Regex lineBreakTags;
  text::Regex anyTag;
  text::Regex urlPattern;
  text::LinearRegex trackingQuery;
  text::LinearRegex trackingHost;
  text::LinearRegex trackingPath;
  text::LinearRegex privateKey;
  text::LinearRegex authHeader;
  text::Regex bearer;
  text::Regex kvSecret;
  text::Regex digitRun;
  std::set<std::string> blockTagNames;

  static const AIContentSanitizerPatterns& shared();

  /// text with every match of regex replaced by the template; text as it is when the run gives up.
  static std::string replacedOrKept(const text::Regex& regex, std::string_view text,
                                    std::string_view replacementTemplate);
  /// Whether regex matches somewhere in text; false when the run gives up.
  static bool found(const text::Regex& regex, std::string_view text);
};

} // namespace zarodido
