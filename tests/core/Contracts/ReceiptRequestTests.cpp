/*
 * Checks that a ReceiptRequest survives a trip through JSON text and that decoding refuses an
 * object lacking one of its three keys.
 */
#include "Contracts/ReceiptRequest.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(ReceiptRequest, JSONFormAndRequiredKeys) {
  // The two flags differ, so swapping fromList and automated would show in the text.
  const ReceiptRequest request{"ann@example.com", true, false};
  const std::string text = json::write(json::Value(request));
  EXPECT_EQ(text, R"({"address":"ann@example.com","automated":false,"fromList":true})");
  EXPECT_EQ(json::decode<ReceiptRequest>(json::parse(text)), request);
  for (const char* key : {"address", "fromList", "automated"}) {
    SCOPED_TRACE(key);
    json::Value missing = json::parse(text);
    missing.erase(key);
    EXPECT_THROW(json::decode<ReceiptRequest>(missing), json::DecodeError);
  }
}

}  // namespace
}  // namespace zarodido
