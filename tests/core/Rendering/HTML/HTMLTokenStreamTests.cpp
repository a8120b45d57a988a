#include "Rendering/HTML/HTMLTokenStream.h"
#include "Rendering/HTML/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// The stream's tokens read back as HTMLToken values, for comparison with a hand-written list.
std::vector<HTMLToken> readBack(const HTMLTokenStream& stream) {
  return stream.materialize();
}

TEST(HTMLTokenStream, ViewsIntoWellFormedInputAndIntoTheArena) {
  const std::string html = "<P Class=\"A&amp;B\" id=x>Caf\xC3\xA9 &amp;</P><style>p{}</style>";
  HTMLTokenStream stream(html);
  ASSERT_EQ(stream.size(), 4u);
  HTMLTokenStream::Token start = stream[0];
  EXPECT_EQ(start.kind, HTMLToken::Case::start);
  EXPECT_EQ(start.name, "p");
  ASSERT_EQ(start.attrs.size(), 2u);
  EXPECT_EQ(start.attrs[0], (HTMLAttrView{"class", "A&B"}));
  EXPECT_EQ(start.attrs[1], (HTMLAttrView{"id", "x"}));
  // Text and untouched values point into the document itself; changed ones into the arena.
  const char* begin = html.data();
  const char* end = html.data() + html.size();
  EXPECT_TRUE(stream[1].text.data() >= begin && stream[1].text.data() < end);
  EXPECT_TRUE(start.attrs[1].value.data() >= begin && start.attrs[1].value.data() < end);
  EXPECT_FALSE(start.attrs[0].value.data() >= begin && start.attrs[0].value.data() < end);
  EXPECT_EQ(stream[1].text, "Caf\xC3\xA9 &amp;");
  EXPECT_EQ(stream[3].kind, HTMLToken::Case::rawElement);
  EXPECT_EQ(stream[3].text, "p{}");
}

TEST(HTMLTokenStream, IllFormedInputIsRepairedIntoACopyTheStreamKeeps) {
  std::vector<HTMLToken> expected;
  std::optional<HTMLTokenStream> stream;
  {
    std::string html = "a\xFF<b t=\"\xE2\x82\">\xC0\xAF";
    expected = HTMLTokenizer::tokenize(html);
    stream.emplace(html);
  }
  // The input is gone; the stream reads from its repaired copy.
  EXPECT_EQ(readBack(*stream), expected);
  EXPECT_EQ((*stream)[0].text, "a\xEF\xBF\xBD");
  EXPECT_EQ((*stream)[1].attrs.find("t"), std::optional<std::string_view>("\xEF\xBF\xBD"));
  EXPECT_EQ((*stream)[2].text, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HTMLTokenStream, AttributeLookupTakesTheFirstOfAName) {
  const std::string html = "<a href=1 HREF=2 title>";
  HTMLTokenStream stream(html);
  HTMLTokenStream::Attrs attrs = stream[0].attrs;
  EXPECT_EQ(attrs.find("href"), std::optional<std::string_view>("1"));
  EXPECT_EQ(attrs.find("title"), std::optional<std::string_view>(""));
  EXPECT_EQ(attrs.find("Title"), std::nullopt);
  EXPECT_EQ(attrs.find("hre"), std::nullopt);
  std::vector<std::string_view> names;
  for (HTMLAttrView attr : attrs) {
    names.push_back(attr.name);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"href", "href", "title"}));
}

// Many tokens and many attributes fill several storage blocks: every token and every attribute
// run must come back whole, also where a tag's attributes would straddle two blocks.
TEST(HTMLTokenStream, LongDocumentsCrossStorageBlocks) {
  std::string html;
  for (int i = 0; i < 3000; ++i) {
    html += "<td";
    int count = 1 + i % 70;
    for (int a = 0; a < count; ++a) {
      html += " a" + std::to_string(a) + "=" + std::to_string(i);
    }
    html += ">t" + std::to_string(i) + "</td>";
  }
  HTMLTokenStream stream(html);
  ASSERT_EQ(stream.size(), 9000u);
  for (int i = 0; i < 3000; ++i) {
    HTMLTokenStream::Token start = stream[static_cast<std::size_t>(i) * 3];
    std::size_t kept = std::min<std::size_t>(1 + i % 70, HTMLTokenizer::attributeLimit);
    ASSERT_EQ(start.attrs.size(), kept) << i;
    EXPECT_EQ(start.attrs[0].value, std::to_string(i)) << i;
    EXPECT_EQ(start.attrs[kept - 1].name, "a" + std::to_string(kept - 1)) << i;
    EXPECT_EQ(start.attrs[kept - 1].value, std::to_string(i)) << i;
    EXPECT_EQ(stream[static_cast<std::size_t>(i) * 3 + 1].text, "t" + std::to_string(i)) << i;
  }
  EXPECT_EQ(readBack(stream), HTMLTokenizer::tokenize(html));
}

} // namespace
} // namespace zarodido
