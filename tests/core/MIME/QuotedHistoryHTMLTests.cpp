/*
 * Checks how QuotedHistory folds the quoted parts of an HTML mail body into a collapsible details
 * element. The table cases send one input through both the plain and the cached entry point and
 * compare each result with markup built by a local helper, so the exact wrapper text is part of
 * what is tested. Further tests run the folding on its own output, past its nesting limit and over
 * repeated inputs. The last group measures no time: it reads a work counter around a call and
 * compares a small input with one ten times as large.
 */
#include "MIME/QuotedHistory.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// Spells the wrapper out here instead of taking it from the tested code, so a change to the markup
// there makes the folding cases fail. The quote goes in unescaped because it is already HTML.
std::string qhhWrapped(const std::string& quote) {
  return "<details class=\"mc-quote\"><summary><span class=\"mc-q-show\">Show quoted text</span>"
         "<span class=\"mc-q-hide\">Hide quoted text</span></summary><div class=\"mc-q-body\">" +
         quote + "</div></details>";
}

// Pins only the length of the helper's text: 162 bytes up to and including the opening body div,
// then 16 for the two closing tags. The table cases are what tie the wording itself to
// collapseHTML.
TEST(QuotedHistoryHTML, WrapperMarkupIsFixed) {
  const std::string wrapped = qhhWrapped("");
  EXPECT_EQ(wrapped.size(), 162u + 16u);
}

// One row of the folding table. The name becomes part of the test's name, so it has to be unique
// in the table and made of letters, digits or underscores.
struct CollapseCase {
  const char* name;
  std::string input;
  // Compared byte for byte, so markup outside a fold has to come back exactly as it went in, down
  // to attribute quoting and entities.
  std::string expected;
};

// Adds nothing to the base class; it exists so that TEST_P and the instantiation below can refer
// to the same parameter type.
class QuotedHistoryCollapse : public ::testing::TestWithParam<CollapseCase> {};

TEST_P(QuotedHistoryCollapse, FoldsQuoteRuns) {
  const auto& c = GetParam();
  EXPECT_EQ(QuotedHistory::collapseHTML(c.input), c.expected);
  // The cached entry point has to agree with the plain one for the same input, including the empty
  // string.
  EXPECT_EQ(QuotedHistory::cachedCollapseHTML(c.input), c.expected);
}

// The rows cover two outcomes. With text or an image outside the quote, the quote is wrapped:
// "Hi<blockquote>old</blockquote>" keeps "Hi" and folds the rest. With nothing but quotes, the
// first one is opened so the reader does not face an empty message:
// "<blockquote>Hello</blockquote>" becomes "Hello", and later quotes stay folded. An attribution
// such as "On Mon, Ann wrote:" folds along with what follows it, but stays visible when nothing
// follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedHistoryCollapse,
    ::testing::Values(
        CollapseCase{"Empty", "", ""},
        CollapseCase{"NoQuote", "<p>Hello <b>there</b></p>", "<p>Hello <b>there</b></p>"},
        CollapseCase{"Blockquote", "Hi<blockquote>old</blockquote>",
                     "Hi" + qhhWrapped("<blockquote>old</blockquote>")},
        CollapseCase{"AttributionJoinsItsBlockquote",
                     "<div>Thanks</div><div>On Mon, Ann wrote:</div><blockquote>old</blockquote>",
                     "<div>Thanks</div>" +
                         qhhWrapped("<div>On Mon, Ann wrote:</div><blockquote>old</blockquote>")},
        CollapseCase{"AttributionFoldsToTheEnd",
                     "<p>Hi</p><p>On Mon, Ann wrote:</p><p>old</p><p>older</p>",
                     "<p>Hi</p>" + qhhWrapped("<p>On Mon, Ann wrote:</p><p>old</p><p>older</p>")},
        CollapseCase{"AttributionAtTheEndStays", "<p>Hi</p><p>On Mon, Ann wrote:</p>",
                     "<p>Hi</p><p>On Mon, Ann wrote:</p>"},
        CollapseCase{"RuleWithHeaderBlock",
                     "Thanks<hr><p>From: Ann</p><p>Sent: Monday</p><p>Subject: Plan</p><p>x</p>",
                     "Thanks" + qhhWrapped("<hr><p>From: Ann</p><p>Sent: Monday</p>"
                                           "<p>Subject: Plan</p><p>x</p>")},
        CollapseCase{"RuleWithOrdinaryText", "Thanks<hr><p>Just text</p><p>More</p>",
                     "Thanks<hr><p>Just text</p><p>More</p>"},
        CollapseCase{"NestedInsideDiv", "<div>Yes<blockquote>old</blockquote></div>",
                     "<div>Yes" + qhhWrapped("<blockquote>old</blockquote>") + "</div>"},
        CollapseCase{"OnlyQuoteIsUnwrapped", "<blockquote>Hello</blockquote>", "Hello"},
        // A body of quotes only shows the first unwrapped and keeps every other one, folded.
        CollapseCase{"EveryQuoteOfAQuoteOnlyBodyIsKept",
                     "<blockquote>first</blockquote><blockquote>second</blockquote>",
                     "first" + qhhWrapped("<blockquote>second</blockquote>")},
        CollapseCase{"TwoAttributedQuotes",
                     "<p>On Mon, Ann wrote:</p><blockquote>A</blockquote>"
                     "<p>On Tue, Bob wrote:</p><blockquote>B</blockquote>",
                     "<p>On Mon, Ann wrote:</p>A" +
                         qhhWrapped("<p>On Tue, Bob wrote:</p><blockquote>B</blockquote>")},
        CollapseCase{"QuoteInsideAContainerUnwrapsInPlace",
                     "<div class=\"gmail_quote\"><div>On Mon, Ann wrote:<br></div>"
                     "<blockquote>old<blockquote>older</blockquote></blockquote></div>",
                     "<div class=\"gmail_quote\"><div>On Mon, Ann wrote:<br></div>old" +
                         qhhWrapped("<blockquote>older</blockquote>") + "</div>"},
        CollapseCase{"OwnWrappersAroundTheFirstQuoteOpen",
                     qhhWrapped("<blockquote>old</blockquote>") +
                         qhhWrapped("<blockquote>older</blockquote>"),
                     "old" + qhhWrapped("<blockquote>older</blockquote>")},
        // Visible text: entities, tags inside words, and the length limit of attributions.
        CollapseCase{"NoBreakSpaceInAnAttribution",
                     "<p>Hi</p><p>On Mon,&nbsp;Ann wrote:</p><blockquote>q</blockquote>",
                     "<p>Hi</p>" +
                         qhhWrapped("<p>On Mon,&nbsp;Ann wrote:</p><blockquote>q</blockquote>")},
        CollapseCase{"TagInsideAWordOfAnAttribution",
                     "<p>Hi</p><p>On Mon, Ann wr<b></b>ote:</p><blockquote>q</blockquote>",
                     "<p>Hi</p>" + qhhWrapped("<p>On Mon, Ann wr<b></b>ote:</p>"
                                              "<blockquote>q</blockquote>")},
        CollapseCase{"AttributionOver299Characters",
                     "<p>Hi</p><p>On " + std::string(300, 'x') + " wrote:</p><blockquote>q</blockquote>",
                     "<p>Hi</p><p>On " + std::string(300, 'x') + " wrote:</p>" +
                         qhhWrapped("<blockquote>q</blockquote>")},
        CollapseCase{"AttributionOfFewCharactersAndManyBytes",
                     "<p>Hi</p><p>On Mon, A" + [] {
                       // Builds 2,500 combining accents of two bytes each, 5,000 bytes that all
                       // attach to the "A" before them. The line is therefore long in bytes but
                       // short in characters, and must still count as an attribution. A limit
                       // measured in bytes would leave it outside the fold.
                       std::string marks;
                       for (int i = 0; i < 2500; ++i)
                         marks += "\u0301";
                       return marks;
                     }() + "nn wrote:</p><blockquote>q</blockquote>",
                     "<p>Hi</p>" + qhhWrapped("<p>On Mon, A" + [] {
                       // Repeats the same run of accents for the expected text, since the fold has
                       // to keep each byte of the attribution.
                       std::string marks;
                       for (int i = 0; i < 2500; ++i)
                         marks += "\u0301";
                       return marks;
                     }() + "nn wrote:</p><blockquote>q</blockquote>")},
        // Tag names compare folded: the Kelvin sign lower-cases to "k".
        CollapseCase{"FoldedNameInsideAnElement",
                     "<div>Yes<BLOC\u212AQUOTE>old</BLOC\u212AQUOTE></div>",
                     "<div>Yes" + qhhWrapped("<BLOC\u212AQUOTE>old</BLOC\u212AQUOTE>") + "</div>"},
        CollapseCase{"ImageCountsAsFresh", "<img src=\"a.png\"><blockquote>old</blockquote>",
                     "<img src=\"a.png\">" + qhhWrapped("<blockquote>old</blockquote>")},
        CollapseCase{"OwnWrapperAloneIsNotFresh", qhhWrapped("<blockquote>old</blockquote>"),
                     "old"},
        CollapseCase{"UnquotedSlashMakesTagSelfClosing",
                     "<p>Hi</p><span title=x/y>On Mon, Ann wrote:</span><blockquote>q</blockquote>",
                     "<p>Hi</p><span title=x/y>" +
                         qhhWrapped("On Mon, Ann wrote:</span><blockquote>q</blockquote>")},
        CollapseCase{"QuotedSlashDoesNot",
                     "<p>Hi</p><span title=\"x/y\">On Mon, Ann wrote:</span><blockquote>q</blockquote>",
                     "<p>Hi</p>" + qhhWrapped("<span title=\"x/y\">On Mon, Ann wrote:</span>"
                                              "<blockquote>q</blockquote>")},
        CollapseCase{"LeadingAttributionIsDroppedWhenAllIsQuote",
                     "<p>On Mon, Ann wrote:</p><p>old text</p>", "<p>old text</p>"},
        CollapseCase{"UnclosedBlockquoteStaysText", "Hi<blockquote>old",
                     "Hi<blockquote>old"},
        // The nested quote's markup also appears in an attribute of the start tag; the folding
        // goes where the element's content is.
        CollapseCase{"InnerReplacedInPlace",
                     "Hi<div title=\"<blockquote>q</blockquote>\"><blockquote>q</blockquote></div>",
                     "Hi<div title=\"<blockquote>q</blockquote>\">" +
                         qhhWrapped("<blockquote>q</blockquote>") + "</div>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Folding must be stable: a body that already carries wrappers must not gain a second layer around
// them. The inputs all have text outside the quote. A wrapper with nothing beside it is opened
// instead, as the OwnWrapperAloneIsNotFresh row shows, so it could not serve as an input here.
TEST(QuotedHistoryHTML, SecondRunLeavesItsOwnWrappersAlone) {
  const std::string inputs[] = {
      "Hi<blockquote>old</blockquote>",
      "<div>Thanks</div><div>On Mon, Ann wrote:</div><blockquote>old</blockquote>",
      "<div>Yes<blockquote>old</blockquote></div>",
  };
  for (const auto& input : inputs) {
    const std::string once = QuotedHistory::collapseHTML(input);
    // Prints the original input on failure, because the two compared strings show only the folded
    // form.
    EXPECT_EQ(QuotedHistory::collapseHTML(once), once) << input;
  }
}

TEST(QuotedHistoryHTML, NestingStopsAfterSixLevels) {
  // Puts the quote inside the given number of divs; nested(1) is
  // "Hi<div>x<blockquote>q</blockquote></div>". The "Hi" and the "x" are text outside the quote,
  // so the rule that opens a lone quote cannot change the result and only the depth decides.
  const auto nested = [](int divs) {
    std::string html = "Hi";
    for (int i = 0; i < divs; ++i)
      html += "<div>";
    html += "x<blockquote>q</blockquote>";
    for (int i = 0; i < divs; ++i)
      html += "</div>";
    return html;
  };
  // Levels 0 to 5 look inside elements: six divs still fold, the seventh level does not.
  EXPECT_NE(QuotedHistory::collapseHTML(nested(6)), nested(6));
  // Past the limit the input comes back unchanged, with the quote visible and no markup lost.
  EXPECT_EQ(QuotedHistory::collapseHTML(nested(7)), nested(7));
}

// Walks the same 230 distinct bodies twice in the same order. By the time a body comes round
// again, 229 others have been asked for, so a memo smaller than that has had to drop entries.
// Whether an answer is remembered or computed again must not show in the result.
TEST(QuotedHistoryHTML, MemoMatchesAfterEviction) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 230; ++i) {
      // The number makes each body a different key, while the quote stays the same so that each
      // one has something to fold.
      const std::string html = "<p>" + std::to_string(i) + "</p><blockquote>q</blockquote>";
      EXPECT_EQ(QuotedHistory::cachedCollapseHTML(html), QuotedHistory::collapseHTML(html));
    }
  }
}

// Returns how far the work counter moves during the call. The figure belongs to that call alone
// only if nothing else adds to the counter in between, so the callers build their inputs
// beforehand and pass a lambda that does just the folding.
template <class F> uint64_t qhhWorkOf(F&& call) {
  const uint64_t before = QuotedHistory::workUnits();
  call();
  return QuotedHistory::workUnits() - before;
}

// A generator for one kind of input that could tempt a scanner into rescanning. The same shape is
// built at two sizes, so the generator has to grow in proportion to its argument.
struct HTMLShape {
  const char* name;
  // A plain function pointer, so only lambdas without captures can be used in the table.
  std::string (*make)(std::size_t count);
};

class QuotedHistoryHTMLLinearWork : public ::testing::TestWithParam<HTMLShape> {};

// Compares counted work instead of elapsed time, which keeps the result independent of the
// machine's load.
TEST_P(QuotedHistoryHTMLLinearWork, CollapseStaysLinear) {
  const auto& c = GetParam();
  // Ten times the input; sizes kept moderate because the test tree runs unoptimised.
  const std::string small = c.make(2'000);
  const std::string large = c.make(20'000);
  const uint64_t smallWork = qhhWorkOf([&] { (void)QuotedHistory::collapseHTML(small); });
  const uint64_t largeWork = qhhWorkOf([&] { (void)QuotedHistory::collapseHTML(large); });
  // Without this a counter that never moved would go unnoticed as the cause of a failure in the
  // ratio check below.
  EXPECT_GT(smallWork, 0u);
  // Ten times the input may cost up to, but not including, 13 times the work, which leaves some
  // room for overhead. Quadratic work would come out near 100 times and fail clearly.
  EXPECT_LT(largeWork, smallWork * 13) << smallWork << " -> " << largeWork;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuotedHistoryHTMLLinearWork,
    ::testing::Values(
        HTMLShape{"ManyBlockquotes",
                  [](std::size_t n) {
                    // The paragraph before each quote keeps the body from consisting of quotes
                    // alone, the case that BodyOfQuotesOnly covers.
                    std::string s;
                    for (std::size_t i = 0; i < n; ++i)
                      s += "<p>a</p><blockquote>q</blockquote>";
                    return s;
                  }},
        HTMLShape{"UnclosedOwnWrappers",
                  [](std::size_t n) {
                    // None of the details tags is ever closed. Looking for the matching end tag
                    // from each one separately would run to the end of the input every time.
                    std::string s = "<blockquote>q</blockquote>";
                    for (std::size_t i = 0; i < n; ++i)
                      s += "<details class=\"mc-quote\">x";
                    return s;
                  }},
        HTMLShape{"UnclosedBlockquotes",
                  [](std::size_t n) {
                    // Each piece closes before it opens, so the tags pair up across pieces: n
                    // pieces give a stray end tag, n - 1 empty quotes and one last quote that
                    // stays open.
                    std::string s;
                    for (std::size_t i = 0; i < n; ++i)
                      s += "</blockquote><blockquote>";
                    return s;
                  }},
        HTMLShape{"RulesBeforeALargeParagraph",
                  [](std::size_t n) {
                    // All the rules stand before one paragraph that starts like a mail header. Its
                    // text grows with n too, so reading it again for each rule would multiply the
                    // two sizes.
                    std::string s = "Hi";
                    for (std::size_t i = 0; i < n; ++i)
                      s += "<hr>";
                    return s + "<p>From: Ann " + std::string(n * 4, 'x') + "</p>";
                  }},
        HTMLShape{"AttributionsWithEmptyNodes",
                  [](std::size_t n) {
                    // Only blank spans follow the attribution, so a search for content after it
                    // finds none before the end.
                    std::string s = "<p>On Mon, Ann wrote:</p>";
                    for (std::size_t i = 0; i < n; ++i)
                      s += "<span> </span>";
                    return s;
                  }},
        HTMLShape{"BodyOfQuotesOnly",
                  [](std::size_t n) {
                    std::string s;
                    for (std::size_t i = 0; i < n; ++i)
                      s += "<blockquote>q</blockquote>";
                    return s;
                  }},
        HTMLShape{"AttributionsAndLongEmptyRuns",
                  [](std::size_t n) {
                    // Each attribution is followed by 100 line breaks, so n = 2,000 gives 20
                    // groups and n = 20,000 gives 200. The runs keep their length while their
                    // number grows.
                    std::string s = "<p>Hi</p>";
                    for (std::size_t i = 0; i < n / 100; ++i) {
                      s += "<p>On Mon, Ann wrote:</p>";
                      for (int k = 0; k < 100; ++k)
                        s += "<br>";
                    }
                    return s;
                  }},
        HTMLShape{"DeepNesting",
                  [](std::size_t n) {
                    // Uses a tenth of n as the depth, 200 and 2,000 divs, both far beyond the six
                    // levels that are searched for quotes. The work must stay linear even where no
                    // folding happens.
                    std::string s = "Hi";
                    for (std::size_t i = 0; i < n / 10; ++i)
                      s += "<div>";
                    s += "<blockquote>q</blockquote>";
                    for (std::size_t i = 0; i < n / 10; ++i)
                      s += "</div>";
                    return s;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarodido
