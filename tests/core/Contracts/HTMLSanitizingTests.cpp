/*
 * Fixes the JSON form of a sanitizing result: four required fields, keys in alphabetical order and
 * "/" written as "\/". Counts must be whole numbers.
 */
#include "Contracts/HTMLSanitizing.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

TEST(HTMLSanitizing, SanitizedHTMLJSON) {
  const SanitizedHTML result{"<p>Hi</p>", 3, 1, true};
  const std::string text = json::write(json::Value(result));
  EXPECT_EQ(text, R"({"blockedRemoteResourceCount":3,"html":"<p>Hi<\/p>","suspiciousLinkCount":1,)"
                  R"("wasTruncated":true})");
  EXPECT_EQ(json::decode<SanitizedHTML>(json::parse(text)), result);
  for (const char* key :
       {"html", "blockedRemoteResourceCount", "suspiciousLinkCount", "wasTruncated"}) {
    SCOPED_TRACE(key);
    // Parsed afresh for each key, so exactly one field is missing at a time and the failure can
    // only come from that one.
    json::Value missing = json::parse(text);
    missing.erase(key);
    EXPECT_THROW(json::decode<SanitizedHTML>(missing), json::DecodeError);
  }
  json::Value fractional = json::parse(text);
  fractional["suspiciousLinkCount"] = 1.5;
  EXPECT_THROW(json::decode<SanitizedHTML>(fractional), json::DecodeError);
}

}  // namespace
}  // namespace zarodido
