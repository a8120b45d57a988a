/*
 * Checks the ids, totals and primary account that contact records compute from their fields.
 */
#include "Contracts/Contact.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(Contact, IdentifiersOfEventsAndAttachments) {
  const ContactEvent event{12, 3, "work", "inbox", ContactEvent::Direction::sent, Date(0), 0, {}};
  EXPECT_EQ(event.id(), "12#3");

  const Attachment file("plan.pdf", "1 MB", "PDF");
  const ContactAttachment attachment{file, 12, 0, "work", Date(0)};
  const std::string id = attachment.id();
  EXPECT_EQ(id, "12#0#" + file.id.uuidString());
  // The prefix is followed by the 36 characters of a UUID in text form, and nothing else.
  EXPECT_EQ(id.size(), std::string("12#0#").size() + 36);
}

TEST(Contact, TotalsAndPrimaryAccount) {
  Contact contact;
  contact.address = "ann@example.org";
  contact.received = 3;
  contact.sent = 2;
  EXPECT_EQ(contact.total(), 5);
  EXPECT_EQ(contact.id(), "ann@example.org");
  EXPECT_TRUE(contact.otherNames.empty());
  EXPECT_EQ(contact.primaryAccount(), std::nullopt);

  // Home totals 4 and work 1 + 2 = 3, and home comes out as primary; with no accounts there is
  // none.
  contact.perAccount = {{"home", 4, 0}, {"work", 1, 2}};
  EXPECT_EQ(contact.primaryAccount(), "home");
  EXPECT_EQ(contact.perAccount[1].total(), 3);
}

} // namespace
} // namespace zarodido
