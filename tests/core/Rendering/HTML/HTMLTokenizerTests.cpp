#include "Rendering/HTML/HTMLTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using Attrs = std::vector<HTMLAttr>;
using Tokens = std::vector<HTMLToken>;

HTMLToken tokText(std::string text) {
  return HTMLToken::text(std::move(text));
}
HTMLToken tokStart(std::string name, Attrs attrs = {}, bool selfClosing = false) {
  return HTMLToken::start(std::move(name), std::move(attrs), selfClosing);
}
HTMLToken tokEnd(std::string name) {
  return HTMLToken::end(std::move(name));
}
HTMLToken tokRaw(std::string name, Attrs attrs, std::string content) {
  return HTMLToken::rawElement(std::move(name), std::move(attrs), std::move(content));
}

struct TokenizerCase {
  const char* label;
  std::string html;
  Tokens expected;
};

void PrintTo(const TokenizerCase& c, std::ostream* out) {
  *out << c.label;
}

class HTMLTokenizerTable : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(HTMLTokenizerTable, Tokenizes) {
  EXPECT_EQ(HTMLTokenizer::tokenize(GetParam().html), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, HTMLTokenizerTable,
    ::testing::Values(TokenizerCase{"empty", "", {}},
                      TokenizerCase{"no markup", "just text & more", {tokText("just text & more")}},
                      TokenizerCase{"lt before space digit and lt",
                                    "a < b 1<2 a<<b>",
                                    {tokText("a < b 1<2 a<"), tokStart("b")}},
                      TokenizerCase{"lt as last byte", "x<", {tokText("x<")}},
                      TokenizerCase{"end-tag opener without letter",
                                    "</> </ a> </3>",
                                    {tokText("</> </ a> </3>")}},
                      TokenizerCase{"references in text stay", "&amp;&lt;", {tokText("&amp;&lt;")}},
                      TokenizerCase{"invalid UTF-8 in text",
                                    "a\xFF"
                                    "b<p>\xE2\x82",
                                    {tokText("a\xEF\xBF\xBD"
                                             "b"),
                                     tokStart("p"), tokText("\xEF\xBF\xBD")}},
                      TokenizerCase{"runs around a comment are not merged",
                                    "a<!-- c -- d -->b",
                                    {tokText("a"), tokText("b")}}));

INSTANTIATE_TEST_SUITE_P(
    Tags, HTMLTokenizerTable,
    ::testing::Values(
        TokenizerCase{"names lower-cased, values keep case",
                      "<P Class=\"Big\">Hi</P>",
                      {tokStart("p", {{"class", "Big"}}), tokText("Hi"), tokEnd("p")}},
        TokenizerCase{"end tag with attributes", "</DIV class=\"x\" >", {tokEnd("div")}},
        TokenizerCase{"tag-name bytes",
                      "<my-tag:x_1><a.b>",
                      {tokStart("my-tag:x_1"), tokStart("a", {{".b", ""}})}},
        TokenizerCase{"quoted values hold > and the other quote",
                      "<a title=\"1 > 0 'q'\" alt='say \"hi\"'>",
                      {tokStart("a", {{"title", "1 > 0 'q'"}, {"alt", "say \"hi\""}})}},
        TokenizerCase{"unquoted value holds slash and quotes",
                      "<a href=x/y'z\"w>",
                      {tokStart("a", {{"href", "x/y'z\"w"}})}},
        TokenizerCase{"references decoded in values only",
                      "<a title=\"&amp;&lt;&#65\">&amp;</a>",
                      {tokStart("a", {{"title", "&<A"}}), tokText("&amp;"), tokEnd("a")}},
        TokenizerCase{"spaces around equals, stray equals",
                      "<input disabled = \"1\" = checked>",
                      {tokStart("input", {{"disabled", "1"}, {"checked", ""}})}},
        TokenizerCase{"empty unquoted value", "<a b= >", {tokStart("a", {{"b", ""}})}},
        TokenizerCase{
            "duplicates kept in order", "<a x=1 X=2>", {tokStart("a", {{"x", "1"}, {"x", "2"}})}},
        TokenizerCase{"attribute names take any other byte",
                      "<a \"x\"=1 <b>",
                      {tokStart("a", {{"\"x\"", "1"}, {"<b", ""}})}},
        TokenizerCase{"vertical tab is no whitespace", "<a\vb>", {tokStart("a", {{"\vb", ""}})}},
        TokenizerCase{"non-ASCII attribute name lower-cased",
                      "<p DATA-\xC3\x89=1>",
                      {tokStart("p", {{"data-\xC3\xA9", "1"}})}},
        TokenizerCase{"invalid UTF-8 in a value",
                      "<p title=\"\xC3\">",
                      {tokStart("p", {{"title", "\xEF\xBF\xBD"}})}}));

INSTANTIATE_TEST_SUITE_P(
    SelfClosing, HTMLTokenizerTable,
    ::testing::Values(
        TokenizerCase{"slash before gt", "<br/>", {tokStart("br", {}, true)}},
        TokenizerCase{"after a space", "<br />", {tokStart("br", {}, true)}},
        TokenizerCase{"after a valueless attribute",
                      "<input disabled/>",
                      {tokStart("input", {{"disabled", ""}}, true)}},
        TokenizerCase{"slash then space", "<br/ >", {tokStart("br")}},
        TokenizerCase{"later slash wins", "<br/ x/>", {tokStart("br", {{"x", ""}}, true)}},
        TokenizerCase{
            "slash inside an unquoted value", "<a href=x/>", {tokStart("a", {{"href", "x/"}})}}));

INSTANTIATE_TEST_SUITE_P(
    OpenConstructs, HTMLTokenizerTable,
    ::testing::Values(
        TokenizerCase{"start tag never closes", "text<a href=\"x\"", {tokText("text")}},
        TokenizerCase{"quoted value never closes", "<a href=\"x>rest</a>", {}},
        TokenizerCase{"dangling equals", "<a b=", {}},
        TokenizerCase{"dangling slash", "a<br/", {tokText("a")}},
        TokenizerCase{"unclosed comment", "a<!-- b", {tokText("a")}},
        TokenizerCase{"opening dashes never close", "a<!-->b", {tokText("a")}},
        TokenizerCase{"opening dash and gt never close", "a<!--->b", {tokText("a")}},
        TokenizerCase{"shortest comment", "a<!---->b", {tokText("a"), tokText("b")}},
        TokenizerCase{"doctype", "<!DOCTYPE html><p>", {tokStart("p")}},
        TokenizerCase{"declaration without gt", "a<!DOCTYPE", {tokText("a")}},
        TokenizerCase{"xml declaration", "<?xml version=\"1.0\"?>", {}},
        TokenizerCase{"processing instruction without gt", "a<?php b", {tokText("a")}},
        TokenizerCase{"cdata content is lost", "<![CDATA[x]]>y", {tokText("y")}},
        TokenizerCase{"end tag without gt is emitted", "a</p b", {tokText("a"), tokEnd("p")}}));

INSTANTIATE_TEST_SUITE_P(
    RawText, HTMLTokenizerTable,
    ::testing::Values(
        TokenizerCase{"script holding markup",
                      "<script>if (a < b) { s = \"</div>\"; }</script>after",
                      {tokRaw("script", {}, "if (a < b) { s = \"</div>\"; }"), tokText("after")}},
        TokenizerCase{"end tag in any case",
                      "<style media=x>p{}</STYLE >x",
                      {tokRaw("style", {{"media", "x"}}, "p{}"), tokText("x")}},
        TokenizerCase{"never closes",
                      "<script src=a>never <b>",
                      {tokRaw("script", {{"src", "a"}}, "never <b>")}},
        TokenizerCase{
            "self-closing flag ignored", "<script/>x</script>", {tokRaw("script", {}, "x")}},
        TokenizerCase{"longer end-tag name ends it",
                      "<script>a</scripts>b",
                      {tokRaw("script", {}, "a"), tokText("b")}},
        TokenizerCase{"end tag without gt", "<script>a</script", {tokRaw("script", {}, "a")}},
        TokenizerCase{"other elements are not raw",
                      "<textarea><b></textarea>",
                      {tokStart("textarea"), tokStart("b"), tokEnd("textarea")}}));

TEST(HTMLTokenizer, KeepsSixtyFourAttributesThenOnlyStyleAndHidden) {
  std::string html = "<p";
  for (int i = 0; i < 70; ++i) {
    html += " a" + std::to_string(i);
  }
  html += " style=\"x\" hidden class=c>";
  const auto tokens = HTMLTokenizer::tokenize(html);
  ASSERT_EQ(tokens.size(), 1u);
  const auto& attrs = tokens[0].as<HTMLToken::Start>()->attrs;
  ASSERT_EQ(attrs.size(), 66u);
  EXPECT_EQ(attrs[63].name, "a63");
  EXPECT_EQ(attrs[64], (HTMLAttr{"style", "x"}));
  EXPECT_EQ(attrs[65], (HTMLAttr{"hidden", ""}));
}

TEST(HTMLTokenizer, NeverKeepsMoreThan256Attributes) {
  std::string html = "<p";
  for (int i = 0; i < 300; ++i) {
    html += " style=" + std::to_string(i);
  }
  html += " hidden>after";
  const auto tokens = HTMLTokenizer::tokenize(html);
  ASSERT_EQ(tokens.size(), 2u);
  const auto& attrs = tokens[0].as<HTMLToken::Start>()->attrs;
  ASSERT_EQ(attrs.size(), 256u);
  EXPECT_EQ(attrs.back().value, "255");
  EXPECT_EQ(tokens[1], tokText("after"));
}

TEST(HTMLTokenizer, HTMLAttrFindsTheFirstExactName) {
  const Attrs attrs = {{"href", "one"}, {"title", ""}, {"href", "two"}};
  EXPECT_EQ(htmlAttr(attrs, "href"), "one");
  EXPECT_EQ(htmlAttr(attrs, "title"), "");
  EXPECT_EQ(htmlAttr(attrs, "HREF"), std::nullopt);
  EXPECT_EQ(htmlAttr({}, "href"), std::nullopt);
}

// Large and broken documents: each is around a megabyte, so a pass that is not linear (or that
// recurses per element) would not finish or would overflow the stack.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(HTMLTokenizerLargeInput, HundredThousandNestedElements) {
  const auto tokens = HTMLTokenizer::tokenize(repeated("<div>", 100'000) + "x");
  ASSERT_EQ(tokens.size(), 100'001u);
  EXPECT_EQ(tokens.front(), tokStart("div"));
  EXPECT_EQ(tokens.back(), tokText("x"));
}

TEST(HTMLTokenizerLargeInput, MegabyteAttributeValues) {
  const std::string value = repeated("ab&amp;", 150'000);
  const auto tokens = HTMLTokenizer::tokenize("<a title=\"" + value + "\" alt=" + value + ">");
  ASSERT_EQ(tokens.size(), 1u);
  const auto& attrs = tokens[0].as<HTMLToken::Start>()->attrs;
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].value, repeated("ab&", 150'000));
  EXPECT_EQ(attrs[1].value, attrs[0].value);
}

TEST(HTMLTokenizerLargeInput, BrokenShapesEndQuickly) {
  struct Shape {
    const char* label;
    std::string html;
    std::size_t tokenCount;
  };
  const Shape shapes[] = {
      {"lone lt", repeated("<", 1'000'000), 1},
      {"end-tag openers", repeated("</ ", 400'000), 1},
      {"unclosed start tags", "x" + repeated("<a b", 300'000), 1},
      {"attributes beyond the limit", "<p" + repeated(" a=1", 300'000) + ">", 1},
      {"unclosed quoted values", repeated("<a b=\"", 200'000), 0},
      {"unclosed comments", repeated("<!--", 300'000), 0},
      {"almost end tags in a script", "<script>" + repeated("</scrip", 150'000), 1},
      {"ampersands in a value", "<a b=\"" + repeated("&#x", 300'000) + "\">", 1},
  };
  for (const auto& shape : shapes) {
    EXPECT_EQ(HTMLTokenizer::tokenize(shape.html).size(), shape.tokenCount) << shape.label;
  }
}

} // namespace
} // namespace zarodido
