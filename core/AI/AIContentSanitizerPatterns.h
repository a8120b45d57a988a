#pragma once

// The compiled patterns and the block-tag names of the AI content sanitizer, built once on first
// use and only read afterwards.

#include "Support/Text/Regex.h"

#include <set>
#include <string>

namespace zarodido {

struct AIContentSanitizerPatterns {
  text::Regex pixelImg;
  text::Regex lineBreakTags;
  text::Regex anyTag;
  text::Regex dataURI;
  text::Regex base64Run;
  text::Regex urlPattern;
  text::Regex trackingQuery;
  text::Regex trackingHost;
  text::Regex trackingPath;
  text::Regex privateKey;
  text::Regex authHeader;
  text::Regex bearer;
  text::Regex kvSecret;
  text::Regex tokenShapes;
  text::Regex digitRun;
  std::set<std::string> blockTagNames;

  static const AIContentSanitizerPatterns& shared();
};

} // namespace zarodido
