// Message ids of every shape real mail carries, through the whole road against Dovecot: the
// header read at sync, the id stored as the message's key, a later message of the same people
// that names it in In-Reply-To joined to its conversation (by the id: its subject is another), and a reply
// composed by the engine that carries it in In-Reply-To and References as the built message
// writes them. UTF-8 ids (internationalised mail) take the same road as ASCII ones.

#include "MIME/DefaultMessageBuilder.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zarodido::message_id_shapes_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;

TEST(MessageIDShapesPeerTest, EachShapeIsStoredThreadedAndAnswered) {
  EngineServers servers(1);
  const std::string marker = std::to_string(::getpid());
  struct Case {
    std::string name;
    std::string id;         // as the message writes its Message-ID, without brackets
    std::string referredTo; // as a later message names it in In-Reply-To
  };
  const std::string longLocal(200, 'l');
  const std::vector<Case> cases = {
      {"UTF-8 domain", "jose-1@ex\xC3\xA4mple.org", "jose-1@ex\xC3\xA4mple.org"},
      {"UTF-8 throughout", "\xE9\x82\xAE\xE4\xBB\xB6-" + marker + "@\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD",
       "\xE9\x82\xAE\xE4\xBB\xB6-" + marker + "@\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD"},
      {"UTF-8 domain in other letter case", "ana-" + marker + "@\xC3\x84PFEL.Example", "ana-" + marker + "@\xC3\xA4pfel.example"},
      {"ASCII domain in other letter case", "CaseMix-" + marker + "@EXAMPLE.Org", "CaseMix-" + marker + "@example.org"},
      {"quoted local part", "\"quoted.local-" + marker + "\"@example.org", "\"quoted.local-" + marker + "\"@example.org"},
      {"domain literal", "a+b=c/d-" + marker + "@[192.0.2.1]", "a+b=c/d-" + marker + "@[192.0.2.1]"},
      {"no at sign", "opaque-" + marker, "opaque-" + marker},
      {"long", longLocal + "-" + marker + "@example.org", longLocal + "-" + marker + "@example.org"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(i);
    servers.deliver("u1", "From: Jos\xC3\xA9 <jose@example.org>\r\nTo: u1@example.test\r\nSubject: Shape " + n +
                              "\r\nMessage-ID: <" + c.id + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nParent " +
                              n + ".\r\n");
    servers.deliver("u1", "From: Kim <kim@example.org>\r\nTo: u1@example.test, jose@example.org\r\nSubject: Another matter " + n +
                              "\r\nMessage-ID: <child-" + n + "-" + marker + "@example.org>\r\nIn-Reply-To: <" +
                              c.referredTo + ">\r\nDate: Tue, 5 Mar 2024 11:00:00 +0000\r\n\r\nChild " + n + ".\r\n");
  }
  OutboxPeer peer(servers, "u1");
  peer.start();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto parents = peer.harness.store->messages(peer.account, InternetMessageID(c.id));
    ASSERT_EQ(parents.size(), 1u) << "stored under its id";
    const StoredMessage& parent = parents.front();
    ASSERT_TRUE(parent.fields.threading.messageID);
    EXPECT_EQ(parent.fields.threading.messageID->value(), c.id);
    const auto children = peer.harness.store->messages(
        peer.account, InternetMessageID("child-" + std::to_string(i) + "-" + marker + "@example.org"));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children.front().threadID, parent.threadID) << "the reply joins the conversation by the id alone";

    const DraftRecord reply = peer.harness.engine->compose(ComposeKind::reply(parent.id), peer.account);
    EXPECT_EQ(reply.message.inReplyTo, std::optional<InternetMessageID>(InternetMessageID(c.id)));
    EXPECT_EQ(reply.message.references, std::vector<InternetMessageID>{InternetMessageID(c.id)});
    OutgoingMessage outgoing = reply.message;
    outgoing.textBody = "Thanks." + outgoing.textBody;
    const BuiltMessage built = DefaultMessageBuilder().build(outgoing, MIMELimits::standard());
    const std::string data(built.data.begin(), built.data.end());
    EXPECT_NE(data.find("\r\nIn-Reply-To: <" + c.id + ">\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nReferences: <" + c.id + ">\r\n"), std::string::npos) << data;
  }
}

} // namespace zarodido::message_id_shapes_peer
