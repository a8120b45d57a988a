// Reading answers out of hand-built DNS responses: compression pointers that loop, point forward,
// out of the message or into the header; labels of reserved lengths; names and records cut short;
// answers of other types mixed in; bytes in labels that other readers would escape.

#include "Platform/DNS/DNSAnswers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::dns {
namespace {

constexpr uint16_t typeA = 1;
constexpr uint16_t classCH = 3;

/// A DNS response written byte by byte. What has been written so far is size() bytes long, which
/// gives the offsets for compression pointers; a record's data length is filled in by end().
class Packet {
public:
  Packet(uint16_t questions, uint16_t answers) {
    u16(0x1234).u16(0x8180).u16(questions).u16(answers).u16(0).u16(0);
  }

  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

  Packet& raw(std::string_view data) {
    bytes_ += data;
    return *this;
  }
  Packet& u16(uint16_t value) {
    bytes_ += static_cast<char>(value >> 8);
    bytes_ += static_cast<char>(value & 0xFF);
    return *this;
  }
  /// One label: a length byte (whatever the size, so that reserved lengths can be written) and
  /// the bytes.
  Packet& label(std::string_view text) {
    bytes_ += static_cast<char>(text.size());
    return raw(text);
  }
  /// The labels of a dotted name, without the closing 0.
  Packet& labels(std::string_view dotted) {
    while (!dotted.empty()) {
      const size_t dot = dotted.find('.');
      label(dotted.substr(0, dot));
      dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return *this;
  }
  /// A whole name with its closing 0; "" is the root.
  Packet& name(std::string_view dotted) { return labels(dotted).raw(std::string(1, '\0')); }
  Packet& pointer(size_t target) { return u16(static_cast<uint16_t>(0xC000 | target)); }
  Packet& question(std::string_view dotted, uint16_t type) {
    return name(dotted).u16(type).u16(dnsClassIN);
  }
  /// The fixed part of a record, after its owner name; its data follows, then end().
  Packet& record(uint16_t type, uint16_t recordClass = dnsClassIN) {
    u16(type).u16(recordClass).u16(0).u16(300);
    lengthAt_ = size();
    dataStart_ = size() + 2;
    return u16(0);
  }
  /// Fills in the data length of the last record: what was written since record(), or `declared`.
  Packet& end(std::optional<size_t> declared = std::nullopt) {
    const size_t length = declared.value_or(size() - dataStart_);
    bytes_[lengthAt_] = static_cast<char>(length >> 8);
    bytes_[lengthAt_ + 1] = static_cast<char>(length & 0xFF);
    return *this;
  }

private:
  std::string bytes_;
  size_t lengthAt_ = 0;
  size_t dataStart_ = 0;
};

// The question "example.test" starts right after the header; "test" is its second label.
constexpr size_t questionName = 12;
constexpr size_t questionTest = 20;

std::string labelOf(size_t length, char fill = 'a') {
  return std::string(length, fill);
}

struct NameCase {
  const char* name;
  /// Writes the record data, which starts at packet.size().
  std::function<void(Packet& packet)> data;
  std::optional<std::string> expected;
  /// A data length to declare instead of what was written.
  std::optional<size_t> declaredLength = std::nullopt;

  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class DNSAnswerName : public testing::TestWithParam<NameCase> {};

// One CNAME answer, its owner "alias" plus a pointer to the question (at offset 30, so that a
// case can point at it), then the case's data.
TEST_P(DNSAnswerName, ReadsOrRefusesTheName) {
  Packet packet(1, 1);
  packet.question("example.test", typeCNAME);
  ASSERT_EQ(packet.size(), 30u);
  packet.labels("alias").pointer(questionName).record(typeCNAME);
  GetParam().data(packet);
  packet.end(GetParam().declaredLength);

  const auto names = readCNAMEAnswers(packet.bytes());
  if (GetParam().expected)
    EXPECT_EQ(names, std::vector<std::string>{*GetParam().expected});
  else
    EXPECT_EQ(names, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DNSAnswerName,
    testing::Values(
        NameCase{"Plain", [](Packet& p) { p.name("mail.example.test"); }, "mail.example.test"},
        NameCase{"Root", [](Packet& p) { p.name(""); }, "."},
        NameCase{"PointerToTheQuestion", [](Packet& p) { p.labels("mail").pointer(questionName); },
                 "mail.example.test"},
        NameCase{"PointerToASuffix", [](Packet& p) { p.labels("mail").pointer(questionTest); },
                 "mail.test"},
        NameCase{"OnlyAPointer", [](Packet& p) { p.pointer(questionName); }, "example.test"},
        NameCase{"PointerToANameThatEndsInAPointer", [](Packet& p) { p.labels("x").pointer(30); },
                 "x.alias.example.test"},
        NameCase{"PointerToItself", [](Packet& p) { p.pointer(p.size()); }, std::nullopt},
        NameCase{"PointerBackToItsOwnFirstLabel",
                 [](Packet& p) {
                   const size_t start = p.size();
                   p.labels("ab").pointer(start);
                 },
                 std::nullopt},
        NameCase{"PointerIntoItsOwnLabel",
                 [](Packet& p) {
                   const size_t start = p.size();
                   p.labels("abc").pointer(start + 2);
                 },
                 std::nullopt},
        NameCase{"PointerForward", [](Packet& p) { p.pointer(p.size() + 2).name("later.example"); },
                 std::nullopt},
        NameCase{"PointerPastTheEnd", [](Packet& p) { p.labels("mail").pointer(0x3FFF); },
                 std::nullopt},
        NameCase{"PointerIntoTheHeader", [](Packet& p) { p.pointer(4); }, std::nullopt},
        NameCase{"PointerCutByTheDataEnd",
                 [](Packet& p) { p.labels("mail").pointer(questionName); }, std::nullopt, 6},
        NameCase{"Label63", [](Packet& p) { p.label(labelOf(63)).name("test"); },
                 labelOf(63) + ".test"},
        NameCase{"Label64", [](Packet& p) { p.label(labelOf(64)).name("test"); }, std::nullopt},
        NameCase{"ReservedLabelType", [](Packet& p) { p.raw("\x80xyz").name("test"); },
                 std::nullopt},
        NameCase{"Name255Bytes",
                 [](Packet& p) {
                   p.label(labelOf(63)).label(labelOf(63)).label(labelOf(63));
                   p.label(labelOf(61)).name("");
                 },
                 labelOf(63) + "." + labelOf(63) + "." + labelOf(63) + "." + labelOf(61)},
        NameCase{"Name256Bytes",
                 [](Packet& p) {
                   p.label(labelOf(63)).label(labelOf(63)).label(labelOf(63));
                   p.label(labelOf(62)).name("");
                 },
                 std::nullopt},
        NameCase{"NoClosingZero", [](Packet& p) { p.labels("mail.example"); }, std::nullopt},
        NameCase{"LabelLongerThanTheData",
                 [](Packet& p) {
                   p.raw("\x05"
                         "ab");
                 },
                 std::nullopt},
        NameCase{"NameRunsPastItsData", [](Packet& p) { p.name("mail.example.test"); },
                 std::nullopt, 5},
        NameCase{"DotAndBackslashStayAsTheyAre",
                 [](Packet& p) { p.label("a.b").label("c\\d").name(""); }, "a.b.c\\d"},
        NameCase{"SpacesAndCapitalsStay", [](Packet& p) { p.label("Mail Host").name("Example"); },
                 "Mail Host.Example"},
        NameCase{"UTF8Stays",
                 [](Packet& p) {
                   p.label("b\xC3\xBC"
                           "cher")
                       .name("test");
                 },
                 "b\xC3\xBC"
                 "cher.test"},
        NameCase{"IllFormedBytesBecomeReplacementCharacters",
                 [](Packet& p) { p.label("a\xFFz").label("\xC3").name(""); },
                 "a\xEF\xBF\xBDz.\xEF\xBF\xBD"},
        NameCase{"ZeroByteInALabelStays",
                 [](Packet& p) { p.label(std::string_view("a\0b", 3)).name("test"); },
                 std::string("a\0b.test", 8)}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(DNSAnswerName, ExpandedLengthCountsWhatAPointerBringsIn) {
  // The second name is short where it stands but 262 bytes once its pointer is followed.
  Packet packet(1, 2);
  packet.question("example.test", typeCNAME);
  packet.pointer(questionName).record(typeCNAME);
  const size_t first = packet.size();
  packet.label(labelOf(63)).label(labelOf(63)).label(labelOf(63)).name("test").end();
  packet.pointer(questionName).record(typeCNAME);
  packet.label(labelOf(63, 'b')).pointer(first).end();

  const auto names = readCNAMEAnswers(packet.bytes());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 3u * 64 + 4);
}

TEST(DNSAnswerWalk, PointerLoopsAcrossRecordsLeaveOnlyThoseAnswersOut) {
  // The first data points forward at the second; the second points back at the first, whose
  // pointer then leads forward again.
  Packet packet(1, 3);
  packet.question("example.test", typeCNAME);
  packet.pointer(questionName).record(typeCNAME);
  const size_t first = packet.size();
  const size_t second = first + 2 + 2 + 2 + 10; // past "a", a pointer, an owner, the fields
  packet.labels("a").pointer(second).end();
  packet.pointer(questionName).record(typeCNAME);
  ASSERT_EQ(packet.size(), second);
  packet.labels("b").pointer(first).end();
  packet.pointer(questionName).record(typeCNAME).labels("c").pointer(questionName).end();

  EXPECT_EQ(readCNAMEAnswers(packet.bytes()), std::vector<std::string>{"c.example.test"});
}

TEST(DNSAnswerWalk, AnUnreadableOwnerNameEndsTheWalk) {
  // Without the owner name's end, the record's fields cannot be found.
  Packet packet(1, 2);
  packet.question("example.test", typeMX);
  packet.pointer(questionName).record(typeMX).u16(10).name("mx1.example.test").end();
  packet.pointer(packet.size()).record(typeMX).u16(20).name("mx2.example.test").end();
  EXPECT_EQ(readMXAnswers(packet.bytes()), (std::vector<MXAnswer>{{10, "mx1.example.test"}}));
}

TEST(DNSAnswerWalk, OnlyAnswersOfTheAskedTypeAndClassCount) {
  Packet packet(1, 7);
  packet.question("alias.example.test", typeMX);
  packet.pointer(questionName).record(typeCNAME);
  const size_t real = packet.size();
  packet.name("real.example.test").end();
  packet.pointer(real).record(typeMX).u16(10).labels("mx1").pointer(real).end();
  packet.pointer(real).record(typeA).raw("\x7F\x00\x00\x01").end();
  packet.pointer(real).record(typeMX, classCH).u16(5).name("chaos.example.test").end();
  packet.pointer(real).record(typeTXT).label("v=spf1").label(" -all").end();
  packet.pointer(real).record(typeSRV).u16(0).u16(0).u16(993).name("imap.example.test").end();
  packet.pointer(real).record(typeMX).u16(20).name("mx2.example.test").end();

  const std::string response = packet.bytes();
  EXPECT_EQ(readMXAnswers(response),
            (std::vector<MXAnswer>{{10, "mx1.real.example.test"}, {20, "mx2.example.test"}}));
  EXPECT_EQ(readCNAMEAnswers(response), std::vector<std::string>{"real.example.test"});
  EXPECT_EQ(readTXTAnswers(response), std::vector<std::string>{"v=spf1 -all"});
  EXPECT_EQ(readSRVAnswers(response), (std::vector<SRVAnswer>{{0, 0, 993, "imap.example.test"}}));
}

TEST(DNSAnswerWalk, AMessageCutAnywhereGivesTheAnswersBeforeTheCut) {
  Packet packet(1, 3);
  packet.question("example.test", typeMX);
  std::vector<size_t> recordEnds;
  packet.pointer(questionName).record(typeMX).u16(30).labels("c").pointer(questionName).end();
  recordEnds.push_back(packet.size());
  packet.pointer(questionName).record(typeMX).u16(10).name("a.example.test").end();
  recordEnds.push_back(packet.size());
  packet.pointer(questionName).record(typeMX).u16(20).labels("b").pointer(questionName).end();
  recordEnds.push_back(packet.size());
  const std::vector<MXAnswer> all = {
      {30, "c.example.test"}, {10, "a.example.test"}, {20, "b.example.test"}};
  ASSERT_EQ(readMXAnswers(packet.bytes()), all);

  for (size_t cut = 0; cut < packet.size(); ++cut) {
    size_t whole = 0;
    while (whole < recordEnds.size() && recordEnds[whole] <= cut)
      ++whole;
    const std::vector<MXAnswer> expected(all.begin(), all.begin() + static_cast<long>(whole));
    EXPECT_EQ(readMXAnswers(std::string_view(packet.bytes()).substr(0, cut)), expected)
        << "cut at " << cut;
  }
}

TEST(DNSAnswerWalk, CountsAndQuestionsAreHonoured) {
  // More answers announced than present: the ones present.
  Packet extra(1, 5);
  extra.question("example.test", typeMX);
  extra.pointer(questionName).record(typeMX).u16(10).name("mx.example.test").end();
  EXPECT_EQ(readMXAnswers(extra.bytes()), (std::vector<MXAnswer>{{10, "mx.example.test"}}));

  // Two questions are both skipped; the second may point into the first.
  Packet two(2, 1);
  two.question("example.test", typeMX).labels("other").pointer(questionName).u16(typeMX);
  two.u16(dnsClassIN).pointer(questionName).record(typeMX).u16(1).pointer(questionTest).end();
  EXPECT_EQ(readMXAnswers(two.bytes()), (std::vector<MXAnswer>{{1, "test"}}));

  // A question whose name cannot be read leaves nothing to read after it.
  Packet looping(1, 1);
  looping.pointer(questionName).u16(typeMX).u16(dnsClassIN);
  looping.pointer(questionName).record(typeMX).u16(1).name("mx.example.test").end();
  EXPECT_EQ(readMXAnswers(looping.bytes()), std::vector<MXAnswer>{});

  EXPECT_EQ(readMXAnswers(""), std::vector<MXAnswer>{});
  EXPECT_EQ(readMXAnswers(std::string(11, '\0')), std::vector<MXAnswer>{});
}

TEST(DNSAnswerRecords, MXAndSRVDataOfTooFewBytesIsLeftOut) {
  Packet mx(1, 3);
  mx.question("example.test", typeMX);
  mx.pointer(questionName).record(typeMX).u16(10).end();
  mx.pointer(questionName).record(typeMX).u16(0).name("").end(); // a null MX
  mx.pointer(questionName).record(typeMX).u16(0x0102).name("mx.example.test").end();
  EXPECT_EQ(readMXAnswers(mx.bytes()),
            (std::vector<MXAnswer>{{0, "."}, {0x0102, "mx.example.test"}}));

  Packet srv(1, 3);
  srv.question("_imaps._tcp.example.test", typeSRV);
  srv.pointer(questionName).record(typeSRV).u16(0).u16(0).u16(993).end();
  srv.pointer(questionName).record(typeSRV).u16(0).u16(0).u16(0).name("").end();
  srv.pointer(questionName).record(typeSRV).u16(0x0102).u16(0x0304).u16(0xFFFE);
  srv.labels("imap").pointer(questionName + 12).end();
  EXPECT_EQ(
      readSRVAnswers(srv.bytes()),
      (std::vector<SRVAnswer>{{0, 0, 0, "."}, {0x0102, 0x0304, 0xFFFE, "imap.example.test"}}));
}

} // namespace
} // namespace zarodido::dns
