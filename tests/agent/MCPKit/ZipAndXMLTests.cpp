/*
 * Checks the zip reader and the XML walk that office documents are read with, mainly at their
 * limits. Packages are built in memory, often with a size, count or method that contradicts the
 * data, and failures are compared by message through zipFailure. The directory is read when an
 * MCPZip is constructed, while an entry's data is checked when read is called, so a package can
 * open and still refuse single parts. The XML tests collect what the callbacks deliver and expect
 * one common message for damaged input.
 */
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "MCPKit/XMLWalk.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using test::ZipBuilder;
using test::ZipEntry;

const std::string notValid = "The file is not a valid Office document.";
const std::string tooLarge = "A part of the file is too large to read.";

// Turns the expected exception into its message so that tests can compare texts. A marker comes
// back if nothing is thrown; an exception of another type passes through and fails the test.
std::string zipFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

// An empty end-of-central-directory record.
std::string emptyEnd() {
  // A signature of 4 bytes and 18 zero bytes make 22, the shortest such record, stating no entries
  // and no comment. One test cuts it to 21 bytes to fall just short.
  std::string out;
  ZipBuilder::u32(out, 0x06054B50);
  out += std::string(18, '\0');
  return out;
}

TEST(MCPZipOpening, FindsTheDirectoryOrRefusesThePackage) {
  EXPECT_EQ(zipFailure([] { MCPZip(emptyEnd().substr(0, 21)); }), notValid);
  EXPECT_TRUE(MCPZip(emptyEnd()).entries().empty());
  EXPECT_EQ(zipFailure([] { MCPZip(std::string(100, 'x')); }), notValid);

  // The record is found with the largest comment after it, not with one byte more.
  std::string commented = ZipBuilder().add("a", "x").comment(65535).build();
  EXPECT_TRUE(MCPZip(commented).contains("a"));
  commented += "!";
  EXPECT_EQ(zipFailure([&] { MCPZip{commented}; }), notValid);
}

TEST(MCPZipOpening, ReadsExactlyTheStatedRecords) {
  // Stating more records than exist is refused; stating fewer is accepted, and just that many are
  // listed.
  const std::string three = ZipBuilder().add("a", "1").add("b", "2").statedTotal(3).build();
  EXPECT_EQ(zipFailure([&] { MCPZip{three}; }), notValid);
  const std::string one = ZipBuilder().add("a", "1").add("b", "2").statedTotal(1).build();
  EXPECT_EQ(MCPZip(one).entries().size(), 1u);

  // Two records share a name: one entry remains, and the later record wins.
  const std::string twice = ZipBuilder().add("same", "first", 0).add("same", "second!", 0).build();
  const MCPZip zip(twice);
  ASSERT_EQ(zip.entries().size(), 1u);
  EXPECT_EQ(zip.read("same"), "second!");

  // The byte 0xFF can't occur in UTF-8, so it becomes U+FFFD; the entry is then found under the
  // repaired name and its data can still be read.
  const MCPZip odd(ZipBuilder().add("bad\xFFname", "x").build());
  EXPECT_TRUE(odd.contains("bad\uFFFDname"));
  EXPECT_EQ(odd.read("bad\uFFFDname"), "x");
  EXPECT_EQ(odd.read("missing"), std::nullopt);
}

TEST(MCPZipReading, GivesEachFailureItsMessage) {
  // The number after the method is the stated size: 3 for ten stored bytes, 10 for a hundred
  // deflated ones, 100 for ten, and the 32-bit maximum for a single byte.
  ZipEntry stored{"stored", "0123456789", 0, 3u, {}, false};
  ZipEntry longer{"longer", std::string(100, 'a'), 8, 10u, {}, false};
  ZipEntry shorter{"shorter", std::string(10, 'a'), 8, 100u, {}, false};
  ZipEntry method12{"method12", "data", 12, {}, std::string("data"), false};
  ZipEntry huge{"huge", "x", 0, 0xFFFFFFFFu, {}, false};
  ZipEntry unsigned_{"unsigned", "x", 0, {}, {}, true};
  const MCPZip zip(ZipBuilder()
                       .add(stored)
                       .add(longer)
                       .add(shorter)
                       .add(method12)
                       .add(huge)
                       .add(unsigned_)
                       .build());
  EXPECT_EQ(zip.read("stored"), "0123456789"); // stored: its bytes, whatever the size says
  // Output ends at the stated 10 bytes and the other 90 are dropped without an error; fewer bytes
  // than stated, as in the next check, is an error.
  EXPECT_EQ(zip.read("longer"), std::string(10, 'a'));
  EXPECT_EQ(zipFailure([&] { zip.read("shorter"); }), "A part of the file could not be decompressed.");
  EXPECT_EQ(zipFailure([&] { zip.read("method12"); }),
            "The file uses a compression Brisvane can't read.");
  EXPECT_EQ(zipFailure([&] { zip.read("huge"); }), tooLarge);
  EXPECT_EQ(zipFailure([&] { zip.read("unsigned"); }), notValid);
  EXPECT_EQ(zip.read("stored"), "0123456789"); // still usable after failures

}

TEST(MCPZipReading, DataRunningPastTheEndIsCutShort) {
  ZipEntry lying{"a", "abc", 0, {}, std::string("abc"), false};
  std::string bytes = ZipBuilder().add(lying).build();
  // Claim a compressed size far beyond the package in the directory record (offset 20).
  const std::size_t directory = bytes.find(std::string("PK\x01\x02", 4));
  // Sets the low two bytes of the little-endian size, so 3 becomes 65535, more than the package
  // holds.
  bytes[directory + 20] = '\xFF';
  bytes[directory + 21] = '\xFF';
  EXPECT_EQ(zipFailure([&] { MCPZip(bytes).read("a"); }), "The file is cut short.");
}

TEST(MCPZipReading, RefusesBombsBeforeInflatingThem) {
  // 100 MiB of zeros deflate to about 100 KB: a ratio no real document part has.
  const std::string zeros(100u << 20, '\0');
  const MCPZip bomb(ZipBuilder().add("xl/worksheets/sheet1.xml", zeros).build());
  EXPECT_EQ(zipFailure([&] { bomb.read("xl/worksheets/sheet1.xml"); }), tooLarge);

  // A part that claims 100 MiB but holds a few bytes is not given 100 MiB of memory up front;
  // it simply fails to give its recorded size.
  ZipEntry liar{"word/document.xml", std::string(2000, 'a'), 8, 100u << 20, {}, false};
  // 100 MiB stated over about 600000 compressed bytes is roughly 175 to 1, which stays under the
  // ratio limit. The entry therefore gets as far as inflating and fails there, on giving 2000
  // bytes.
  liar.rawData = test::deflateRaw(std::string(2000, 'a'));
  liar.rawData->append(std::string(600000, '\0')); // enough compressed bytes to pass the ratio
  const MCPZip lying(ZipBuilder().add(liar).build());
  EXPECT_EQ(zipFailure([&] { lying.read("word/document.xml"); }),
            "A part of the file could not be decompressed.");

  // A zip holding zips is not opened further: its entries are only names.
  const std::string inner = ZipBuilder().add("deeper.zip", std::string(1000, 'z')).build();
  const MCPZip outer(ZipBuilder().add("inner.zip", inner, 0).build());
  EXPECT_EQ(outer.read("inner.zip"), inner);
}

TEST(XMLWalk, ReportsLocalNamesAttributesAndText) {
  std::vector<std::string> events;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes& attributes) {
    std::string event = "<" + name;
    for (const auto& [key, value] : attributes)
      event += " " + key + "=" + value;
    events.push_back(event + ">");
  };
  walk.onEnd = [&](const std::string& name) { events.push_back("</" + name + ">"); };
  std::string text;
  // Appended rather than assigned, because text can arrive in several runs, for example around a
  // reference or a CDATA section.
  walk.onText = [&](std::string_view run) { text.append(run); };
  walk.run(R"(<w:p xmlns:w="w" r:id="r7"><p>a&amp;b&#65;<![CDATA[c]]><!-- no --><?pi x?></p></w:p>)");
  // Element names lose their prefix but attribute keys keep it, and r:id comes before xmlns:w
  // although the source has them the other way round.
  EXPECT_EQ(events, (std::vector<std::string>{"<p r:id=r7 xmlns:w=w>", "<p>", "</p>", "</p>"}));
  // The named reference gives an ampersand, character 65 gives A and the CDATA section gives c;
  // the comment and the processing instruction add nothing.
  EXPECT_EQ(text, "a&bAc");
  EXPECT_EQ(XMLWalk::local("w:t"), "t");
  EXPECT_EQ(XMLWalk::local("x:sheet"), "sheet");
  EXPECT_EQ(XMLWalk::local("t"), "t");
  // A lone colon has no name after it, so it is returned as it is.
  EXPECT_EQ(XMLWalk::local(":"), ":");
}

TEST(XMLWalk, RefusesDamagedAndHostileParts) {
  const std::string damaged = "A part of the file is damaged and could not be read.";
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  // Writes placeholders for b to j; the next loop finds each by its exact text and puts ten
  // references to the letter before it in their place.
  for (char c = 'b'; c <= 'j'; ++c)
    laughs += std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i)
      refs += std::string("&") + static_cast<char>(c - 1) + ";";
    const std::string declaration = std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
    laughs.replace(laughs.find(declaration), declaration.size(),
                   std::string("<!ENTITY ") + c + " \"" + refs + "\">");
  }
  // The entity a is 10 characters and each later letter is ten times the one before, so j, the
  // tenth, would expand to 10,000,000,000 characters.
  laughs += "]><l>&j;</l>";
  // Summed over all cases, so the bound of 2 MiB at the end covers their text together.
  std::size_t delivered = 0;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not well-formed", "<a><b></a>"},
      {"entity expansion", laughs},
      {"an external entity", R"(<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a>&x;</a>)"},
      {"nesting deeper than any document", [] {
         std::string deep;
         for (int i = 0; i < 1000; ++i)
           deep += "<a>";
         return deep;
       }()},
  };
  for (const auto& [name, part] : cases) {
    XMLWalk walk;
    walk.onText = [&](std::string_view run) { delivered += run.size(); };
    // The same message is expected for every cause, so the name of the case is added to tell which
    // one failed.
    EXPECT_EQ(zipFailure([&] { walk.run(part); }), damaged) << name;
  }
  EXPECT_LT(delivered, 2u << 20); // the bomb stopped early
}

} // namespace
} // namespace mcpkit
