/*
 * Checks that approximateBytes() adds the UTF-8 lengths of text and html, taking an absent one as
 * zero.
 */
#include "Contracts/StoredBody.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(StoredBody, ApproximateBytesCountsUTF8BytesOfTextAndHTML) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> html;
    int64_t bytes;
  };
  // é, ü and ß take two bytes and € three: "<p>é</p>" is 3 + 2 + 4 = 9.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0},
      {"abc", std::nullopt, 3},
      {std::nullopt, "<p>é</p>", 9},
      {"Grüße", "<b>€</b>", 7 + 10},
  };
  for (const auto& c : cases) {
    StoredBody body;
    body.text = c.text;
    body.html = c.html;
    body.snippet = "not counted";
    body.indexText = "not counted either";
    EXPECT_EQ(body.approximateBytes(), c.bytes);
  }
}

} // namespace
} // namespace zarodido
