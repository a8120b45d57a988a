/*
 * Checks that a sanitized text and its truncation flag keep their exact JSON form, and that
 * reading needs both.
 */
#include "Contracts/PlainTextSanitizing.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

TEST(PlainTextSanitizing, SanitizedTextJSON) {
  const SanitizedText result{"Hello\nworld", true};
  const std::string text = json::write(json::Value(result));
  EXPECT_EQ(text, R"({"text":"Hello\nworld","wasTruncated":true})");
  EXPECT_EQ(json::decode<SanitizedText>(json::parse(text)), result);
  // The last text has a number where a boolean belongs: 0 is refused, not read as false.
  for (const char* bad : {R"({"text":"a"})", R"({"wasTruncated":false})",
                          R"({"text":"a","wasTruncated":0})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::decode<SanitizedText>(json::parse(bad)), json::DecodeError);
  }
}

}  // namespace
}  // namespace zarodido
