// The relay client against a scripted transport: the request it builds (URL, headers, signature
// over the request text) and how each operation reads the relay's answers.

#include "Platform/Crypto/Ed25519.h"
#include "Platform/Crypto/SHA256.h"
#include "Support/Concurrency/Clock.h"
#include "Sync/Base64URL.h"
#include "Sync/RelayClient.h"

#include "Support/JSON/Coding.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zarodido {
namespace {

using synctest::keysFromSeed;
using synctest::ScriptedTransport;
using synctest::syncErrorOf;

struct Fixture {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(Date::fromUnixSeconds(1700000000.75));
  SyncDeviceKeys keys = keysFromSeed(3);
  RelayClient client(const std::string& base) const { return RelayClient(base, transport, clock); }
};

bool signatureVerifies(const synctest::SentRequest& request, const SyncDeviceKeys& keys,
                       const std::string& signedPath) {
  const std::string text = RelayClient::requestText(
      request.method, signedPath, std::stoll(request.headers.at("x-brisvane-timestamp")),
      request.headers.at("x-brisvane-nonce"), request.body.value_or(""));
  const auto signature = Base64URL::decode(request.headers.at("x-brisvane-signature"));
  return signature && keys.sign.publicKey().isValidSignature(*signature, crypto::bytesOf(text));
}

TEST(RelayClientRequest, URLJoiningAndSignedPathWithAPrefix) {
  struct Row {
    std::string base;
    std::string url;
    std::string signedPath;
  };
  const std::vector<Row> rows = {
      {"https://relay.example", "https://relay.example/v1/mailbox/mb/records?since=7",
       "/v1/mailbox/mb/records?since=7"},
      {"https://relay.example/", "https://relay.example/v1/mailbox/mb/records?since=7",
       "/v1/mailbox/mb/records?since=7"},
      {"https://relay.example//", "https://relay.example//v1/mailbox/mb/records?since=7",
       "//v1/mailbox/mb/records?since=7"},
      {"https://relay.example/relay/", "https://relay.example/relay/v1/mailbox/mb/records?since=7",
       "/relay/v1/mailbox/mb/records?since=7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    Fixture f;
    f.transport->answer(200, "{\"records\":[],\"head\":0,\"more\":false}");
    f.client(row.base).records("mb", 7, f.keys);
    const auto sent = f.transport->last();
    EXPECT_EQ(sent.url, row.url);
    EXPECT_TRUE(signatureVerifies(sent, f.keys, row.signedPath));
  }
}

TEST(RelayClientRequest, HeadersOfSignedAndUnsignedRequests) {
  Fixture f;
  f.transport->answer(204);
  f.client("https://relay.example").removeDevice("mb", "dev", f.keys);
  const auto signedRequest = f.transport->last();
  EXPECT_EQ(signedRequest.method, "DELETE");
  EXPECT_EQ(signedRequest.body, std::nullopt);
  EXPECT_EQ(signedRequest.headers.count("content-type"), 0u);
  EXPECT_EQ(signedRequest.headers.at("accept"), "application/json");
  EXPECT_EQ(signedRequest.headers.at("x-brisvane-device"), f.keys.deviceId());
  EXPECT_EQ(signedRequest.headers.at("x-brisvane-timestamp"), "1700000000");
  EXPECT_EQ(signedRequest.headers.at("x-brisvane-nonce").size(), 22u);
  EXPECT_EQ(signedRequest.headers.at("x-brisvane-signature").size(), 86u);
  // No body: the body hash is that of empty input.
  EXPECT_NE(RelayClient::requestText("DELETE", "/p", 1, "n", "")
                .find("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
            std::string::npos);

  f.transport->answer(201);
  f.client("https://relay.example").createRoom("room", crypto::Bytes(32, 1));
  const auto unsignedRequest = f.transport->last();
  EXPECT_EQ(unsignedRequest.headers.size(), 2u);
  EXPECT_EQ(unsignedRequest.headers.at("content-type"), "application/json");
  EXPECT_EQ(unsignedRequest.body,
            "{\"initiatorKey\":\"" + Base64URL::encode(crypto::Bytes(32, 1)) + "\"}");

  // Two signed requests in the same second still differ by their nonces.
  f.transport->answer(204);
  f.client("https://relay.example").removeDevice("mb", "dev", f.keys);
  EXPECT_NE(f.transport->last().headers.at("x-brisvane-nonce"),
            signedRequest.headers.at("x-brisvane-nonce"));
}

TEST(RelayClientRequest, LowerCaseMethodIsUpperCasedOnlyInTheSignedText) {
  Fixture f;
  f.transport->answer(200, "{}");
  const auto response = f.client("https://r.example").raw("get", "/v1/x", std::nullopt, &f.keys);
  EXPECT_EQ(response.status, 200);
  const auto sent = f.transport->last();
  EXPECT_EQ(sent.method, "get");
  const std::string text =
      RelayClient::requestText("GET", "/v1/x", std::stoll(sent.headers.at("x-brisvane-timestamp")),
                               sent.headers.at("x-brisvane-nonce"), "");
  EXPECT_TRUE(f.keys.sign.publicKey().isValidSignature(
      *Base64URL::decode(sent.headers.at("x-brisvane-signature")), crypto::bytesOf(text)));
}

TEST(RelayClientRequest, PathPiecesMustBePlainIdentifiers) {
  Fixture f;
  for (const std::string piece : {"a/b", "..", "a?b", "", "a b"}) {
    EXPECT_EQ(syncErrorOf([&] { f.client("https://r.example").removeDevice("mb", piece, f.keys); }),
              SyncError::transport("bad relay URL"))
        << piece;
  }
  EXPECT_TRUE(f.transport->sent().empty());
  EXPECT_EQ(syncErrorOf([&] { f.client("not a url").deleteRoom("room"); }),
            SyncError::transport("bad relay URL"));
}

TEST(RelayClientErrors, RelayErrorTable) {
  struct Row {
    int status;
    std::string body;
    std::string code;
  };
  const std::vector<Row> rows = {
      {404, "{\"error\":\"no_mailbox\"}", "no_mailbox"},
      {502, "<html>bad gateway</html>", "http_502"},
      {400, "{\"error\":5}", "http_400"},
      {400, "{}", "http_400"},
      {400, "[\"error\"]", "http_400"},
      {400, "", "http_400"},
      {0, "", "http_0"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(RelayClient::relayError(row.status, row.body), SyncError::relay(row.status, row.code))
        << row.body;
}

TEST(RelayClientErrors, TransportFailureIsNeverARelayError) {
  RelayClient client("https://r.example", std::make_shared<synctest::UnreachableTransport>());
  const auto error = syncErrorOf([&] { client.deleteRoom("room"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), SyncError::Case::transport);
}

TEST(RelayClientOperations, AcceptedStatusesAndAnswers) {
  Fixture f;
  const RelayClient client = f.client("https://r.example");
  const std::string roomBody = "{\"initiatorKey\":\"k\",\"expiresAt\":5,"
                               "\"join\":{\"joinerKey\":\"j\",\"confirm\":\"c\",\"hello\":\"h\"}}";
  f.transport->answer(200, roomBody);
  const RelayRoom room = client.room("room");
  ASSERT_TRUE(room.join);
  EXPECT_EQ(room.join->hello, "h");
  EXPECT_EQ(room.welcome, std::nullopt);

  struct Row {
    std::string name;
    int status;
    std::string body;
    std::function<void()> call;
    std::optional<SyncError> error;
  };
  const std::vector<Row> rows = {
      {"room gone", 404, "{\"error\":\"whatever\"}", [&] { client.room("r"); },
       SyncError::pairingExpired()},
      {"room failed", 500, "", [&] { client.room("r"); }, SyncError::relay(500, "http_500")},
      {"room without expiresAt", 200, "{\"initiatorKey\":\"k\"}", [&] { client.room("r"); },
       SyncError::transport("unexpected relay response")},
      {"delete gone room", 404, "", [&] { client.deleteRoom("r"); }, std::nullopt},
      {"delete with 200", 200, "", [&] { client.deleteRoom("r"); },
       SyncError::relay(200, "http_200")},
      {"remove gone device", 404, "", [&] { client.removeDevice("m", "d", f.keys); }, std::nullopt},
      {"remove with 200", 200, "", [&] { client.removeDevice("m", "d", f.keys); },
       SyncError::relay(200, "http_200")},
      {"create room with 200", 200, "", [&] { client.createRoom("r", crypto::Bytes(32, 0)); },
       SyncError::relay(200, "http_200")},
      {"create mailbox with 200", 200, "", [&] { client.createMailbox("m", f.keys); },
       SyncError::relay(200, "http_200")},
      {"add to unknown mailbox", 404, "{\"error\":\"no_mailbox\"}",
       [&] { client.addDevice("m", "d", "k", f.keys); }, SyncError::relay(404, "no_mailbox")},
      {"page without more", 200, "{\"records\":[],\"head\":1}",
       [&] { client.records("m", 0, f.keys); }, SyncError::transport("unexpected relay response")},
      {"stored without seq", 200, "{\"version\":1}",
       [&] { client.putRecord("m", "k", "b", 0, std::nullopt, f.keys); },
       SyncError::transport("unexpected relay response")},
      {"conflict not json", 409, "x",
       [&] { client.putRecord("m", "k", "b", 0, std::nullopt, f.keys); },
       SyncError::transport("unexpected relay response")},
      {"device list not a list", 200, "{\"devices\":{}}", [&] { client.devices("m", f.keys); },
       SyncError::transport("unexpected relay response")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    f.transport->answer(row.status, row.body);
    if (row.error)
      EXPECT_EQ(syncErrorOf(row.call), row.error);
    else
      EXPECT_NO_THROW(row.call());
  }
}

TEST(RelayClientOperations, RecordsPagesAndPuts) {
  Fixture f;
  const RelayClient client = f.client("https://r.example");
  f.transport->answer(200, "{\"records\":[{\"key\":\"settings\",\"version\":2,\"seq\":9,"
                           "\"blob\":\"b\"}],\"head\":9,\"more\":true}");
  const RelayRecordsPage page = client.records("m", 3, f.keys);
  EXPECT_EQ(page.droppedSeq, 0);
  EXPECT_TRUE(page.more);
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0], (RelayRecord{"settings", 2, 9, "b"}));

  f.transport->answer(200, "{\"version\":3,\"seq\":10}");
  EXPECT_EQ(client.putRecord("m", "settings", "blob", 2, std::nullopt, f.keys),
            RelayPutResult::stored(3, 10));
  EXPECT_EQ(f.transport->last().body, "{\"blob\":\"blob\",\"ifVersion\":2}");

  f.transport->answer(409, "{}");
  EXPECT_EQ(client.putRecord("m", "account.x", "blob", 0, 90, f.keys),
            RelayPutResult::conflict(std::nullopt));
  EXPECT_EQ(f.transport->last().body, "{\"blob\":\"blob\",\"expiresInDays\":90,\"ifVersion\":0}");

  f.transport->answer(409, "{\"current\":{\"key\":\"k\",\"version\":4,\"seq\":1,\"blob\":\"z\"}}");
  EXPECT_EQ(client.putRecord("m", "k", "blob", 0, std::nullopt, f.keys),
            RelayPutResult::conflict(RelayRecord{"k", 4, 1, "z"}));
}

TEST(RelayClientOperations, RemovalNoticeNeverFails) {
  Fixture f;
  const RelayClient client = f.client("https://r.example");
  const std::string notice = "{\"deviceId\":\"d\",\"removedBy\":\"e\",\"removedAt\":1.5e12,"
                             "\"ts\":1500000000,\"nonce\":\"n\",\"sig\":\"s\"}";
  f.transport->answer(403, "{\"error\":\"revoked\",\"removal\":" + notice + "}");
  const auto found = client.removalNotice("m", f.keys);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->removedBy, "e");
  f.transport->answer(200, "{\"devices\":[]}");
  EXPECT_EQ(client.removalNotice("m", f.keys), std::nullopt);
  f.transport->answer(403, "{\"error\":\"revoked\"}");
  EXPECT_EQ(client.removalNotice("m", f.keys), std::nullopt);
  f.transport->answer(403, "not json");
  EXPECT_EQ(client.removalNotice("m", f.keys), std::nullopt);
  RelayClient unreachable("https://r.example", std::make_shared<synctest::UnreachableTransport>());
  EXPECT_EQ(unreachable.removalNotice("m", f.keys), std::nullopt);
}

TEST(RelayClientOperations, DeviceListOptionalMembers) {
  Fixture f;
  f.transport->answer(200, "{\"devices\":[{\"deviceId\":\"a\"},{\"deviceId\":\"b\",\"addedBy\":"
                           "\"a\",\"addedAt\":1e12}]}");
  const RelayDeviceList list = f.client("https://r.example").devices("m", f.keys);
  EXPECT_EQ(list.removed, std::nullopt);
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].addedBy, std::nullopt);
  EXPECT_EQ(list.devices[0].addedAt, std::nullopt);
  EXPECT_EQ(list.devices[1].addedBy, "a");
}

// A removal notice verifies only for the request that was really signed: the mailbox, device,
// time, nonce and the relay's path prefix all take part.
TEST(RelayRemoval, VerifyTable) {
  Fixture f;
  const SyncDeviceKeys remover = keysFromSeed(4);
  f.transport->answer(204);
  f.client("https://r.example/relay").removeDevice("mb", "victim", remover);
  const auto sent = f.transport->last();
  RelayRemoval notice{"victim",
                      remover.deviceId(),
                      1.7e12,
                      std::stoll(sent.headers.at("x-brisvane-timestamp")),
                      sent.headers.at("x-brisvane-nonce"),
                      sent.headers.at("x-brisvane-signature")};
  const auto key = remover.sign.publicKey().rawRepresentation();
  EXPECT_TRUE(notice.verify("mb", key, "/relay"));
  EXPECT_FALSE(notice.verify("mb", key, ""));
  EXPECT_FALSE(notice.verify("other", key, "/relay"));
  EXPECT_FALSE(notice.verify("mb", keysFromSeed(5).sign.publicKey().rawRepresentation(), "/relay"));
  EXPECT_FALSE(notice.verify("mb", crypto::Bytes(5, 1), "/relay"));
  for (auto change : std::vector<std::function<void(RelayRemoval&)>>{
           [](RelayRemoval& r) { r.deviceId = "other"; }, [](RelayRemoval& r) { r.ts += 1; },
           [](RelayRemoval& r) { r.nonce += "x"; }, [](RelayRemoval& r) { r.sig = "+"; },
           [](RelayRemoval& r) { r.removedBy = "someone"; }}) {
    RelayRemoval changed = notice;
    change(changed);
    EXPECT_FALSE(changed.verify("mb", key, "/relay"));
  }
  // The date is the signed time, not the relay's own removedAt.
  EXPECT_EQ(notice.date(), Date::fromUnixSeconds(1700000000));
}

} // namespace
} // namespace zarodido
