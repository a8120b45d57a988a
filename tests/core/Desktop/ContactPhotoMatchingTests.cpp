/*
 * Checks the rules that decide which picture stands for a sender. One half normalizes addresses,
 * builds an address-to-photo map from contact entries and queries it, with the query normalized
 * the same way as the keys. The other half runs a truth table through the static rules for looking
 * up, showing and learning a picture. Nothing is shared between the tests, so their order does not
 * matter.
 */
#include "Desktop/ContactPhotoMatching.h"
#include "Desktop/SenderPictureRules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::contact_photo_matching_tests {
namespace {

using Entry = ContactPhotoMatching::Entry<std::string>;

TEST(ContactPhotoMatching, Normalize) {
  struct Row {
    std::string address;
    std::optional<std::string> normalized;
  };
  // Outer whitespace and the scheme are removed and letters lowered, but whitespace left inside,
  // even right after the scheme, rejects the address. Text is needed on both sides of an at sign,
  // and a second at sign is accepted.
  for (const Row& row : std::vector<Row>{{"  MAILTO:Ama@X.Example \n", "ama@x.example"},
                                         {"mailto: ama@x.example", std::nullopt},
                                         {"@x.example", std::nullopt},
                                         {"ama@", std::nullopt},
                                         {"a ma@x.example", std::nullopt},
                                         {"a@b@x.example", "a@b@x.example"},
                                         {"no-at", std::nullopt}}) {
    EXPECT_EQ(ContactPhotoMatching::normalize(row.address), row.normalized) << row.address;
  }
}

TEST(ContactPhotoMatching, SmallestIdentifierOwnsAnAddress) {
  const Entry b{"B", {"shared@x.example", "b@x.example"}, "photo-b"};
  // Both spellings normalize to one key, so a contact may list an address twice without harm.
  const Entry a{"A", {"Shared@X.example", "shared@x.example"}, "photo-a"};
  // "0" sorts before "A" but has no photo, so it claims nothing: the shared address goes to A and
  // the free one stays out of the map.
  const Entry none{"0", {"free@x.example", "shared@x.example"}, std::nullopt};
  const std::map<std::string, std::string> expected = {{"shared@x.example", "photo-a"},
                                                       {"b@x.example", "photo-b"}};
  EXPECT_EQ(ContactPhotoMatching::index<std::string>({b, a, none}), expected);
  // The reversed input must give the same map, as ownership depends on the identifier and not on
  // the order of contacts.
  EXPECT_EQ(ContactPhotoMatching::index<std::string>({none, a, b}), expected);
  EXPECT_EQ(ContactPhotoMatching::photo<std::string>(" SHARED@x.example ", expected), "photo-a");
  EXPECT_EQ(ContactPhotoMatching::photo<std::string>("free@x.example", expected), std::nullopt);
  EXPECT_EQ(ContactPhotoMatching::photo<std::string>("bad", expected), std::nullopt);
}

TEST(SenderPictureRules, Table) {
  // dmarcPass, knownPassing, verdictKnown, isJunk -> eligible, lookUp, show, learn (photos and
  // remote images on).
  struct Row {
    bool dmarc, known, verdict, junk;
    bool eligible, lookUp, show, learn;
  };
  // Row two has a known failing verdict, which outweighs earlier passes. In row three no verdict
  // is known, so the earlier pass is enough to look up and show, but not to learn. Row five shows
  // junk overriding a pass.
  for (const Row& r : std::vector<Row>{{true, false, true, false, true, true, true, true},
                                       {false, true, true, false, false, false, false, false},
                                       {false, true, false, false, true, true, true, false},
                                       {false, false, false, false, false, false, false, false},
                                       {true, true, false, true, false, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << r.dmarc << r.known << r.verdict << r.junk);
    EXPECT_EQ(SenderPictureRules::isEligible(r.dmarc, r.known, r.verdict, r.junk), r.eligible);
    EXPECT_EQ(SenderPictureRules::mayLookUp(r.dmarc, r.known, r.verdict, r.junk, true, true),
              r.lookUp);
    EXPECT_EQ(SenderPictureRules::mayShow(r.dmarc, r.known, r.verdict, r.junk, true), r.show);
    // Learning takes no history arguments: it rests on this message's own pass.
    EXPECT_EQ(SenderPictureRules::mayLearnThumbnail(r.dmarc, r.junk, true), r.learn);
  }
  EXPECT_FALSE(SenderPictureRules::mayLookUp(true, false, true, false, true, false));
  EXPECT_FALSE(SenderPictureRules::mayShow(true, false, true, false, false));
  EXPECT_FALSE(SenderPictureRules::mayLearnThumbnail(true, false, false));
}

} // namespace
} // namespace zarodido::contact_photo_matching_tests
