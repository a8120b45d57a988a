// How planning time grows with the size of hostile shapes, each at 1x, 2x, 4x and 8x; Google
// Benchmark fits the growth and prints it (the "BigO" lines), which must stay linear.
//
// Markup: deep nesting with stray end tags, hidden elements nested without end, one huge attribute
// value, a long run of unclosed tags, many quote levels.
// CSS: a style attribute that is one long run of "url(" without ")" (also through the filter
// alone), many elements each carrying such a run up to the filter's 64 KB cap, style sheets whose
// rule bodies are such runs, "url (" with white space in many declarations, many url() calls in
// one declaration, a style sheet of many size rules over as many elements inside a box with a
// background image (every element's size is looked up), a sheet of many descendant rules over
// deep nesting (the cascade's budget), and nested boxes with background images and nothing in
// them, planned with trackers blocked (every box is settled as an empty box) and with remote
// images blocked (no reference is written): after the runs the program prints both rates, which
// must stay within 2x of each other per byte.

#include "HostileShapes.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/RenderPlanner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace {

zarodido::RenderPlanInput hostileInput(std::string html) {
  zarodido::RenderPlanInput input;
  input.rawHTML = std::move(html);
  input.plainText = "plain";
  input.choice = zarodido::RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  return input;
}

std::string repeated(std::string_view unit, int64_t n) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

// ---- Markup -----------------------------------------------------------------------------------

std::string hostileDeepStray(int64_t n) {
  return repeated("<div><span>", n) + repeated("</p></b>x", n);
}

std::string hostileHiddenNesting(int64_t n) {
  return repeated("<div style=\"display:none\"><table>t", n);
}

std::string hostileHugeAttribute(int64_t n) {
  return "<a href=\"https://example.com/" + std::string(static_cast<std::size_t>(n), 'a') +
         "\" title=\"" + std::string(static_cast<std::size_t>(n), 'b') + "\">link</a>";
}

std::string hostileUnclosedTags(int64_t n) {
  std::string html;
  for (int64_t i = 0; i < n; ++i)
    html += "<p><b><i><font color=red><a href=\"https://example.com/" + std::to_string(i) + "\">";
  return html;
}

std::string hostileQuoteLevels(int64_t n) {
  return repeated("<blockquote type=\"cite\">On Mon, Ann wrote:", n);
}

// ---- CSS --------------------------------------------------------------------------------------

// n repetitions of "url(a" (5 bytes each) in one style attribute.
std::string cssURLRunAttribute(int64_t n) {
  return "<div style=\"background:" + repeated("url(a", n) + "\">x</div>";
}

// n elements, each with a run of "url(a" just under the filter's 64 KB cap.
std::string cssURLRunElements(int64_t n) {
  return repeated(cssURLRunAttribute(13000), n);
}

// A style sheet of n rules whose bodies are 8 KB runs of "url(a".
std::string cssURLRunSheet(int64_t n) {
  return "<style>" + repeated("p{background:" + repeated("url(a", 1600) + "}", n) +
         "</style><p>x</p>";
}

// n declarations of "url (" with white space before the parenthesis.
std::string cssSpacedURLs(int64_t n) {
  return repeated("<div style=\"background:url (https://h.example/p.png);"
                  "background-image:URL\u00A0( 'https://h.example/q.png' )\">x</div>",
                  n);
}

// One declaration with n url() calls (up to the filter's 64 KB cap).
std::string cssManyCalls(int64_t n) {
  return "<div style=\"background:" + repeated("url(a),", n) + "none\">x</div>";
}

// n size rules for n classes, and n elements carrying them inside a box with a background image.
std::string cssSizeRules(int64_t n) {
  std::string sheet = "<style>";
  std::string body = "<div style=\"background:url(https://h.example/bg.png)\">";
  for (int64_t i = 0; i < n; ++i) {
    std::string name = "c" + std::to_string(i);
    sheet += "." + name + "{width:" + std::to_string(i % 600) + "px}";
    body += "<span class=\"" + name + " x\">t</span>";
  }
  return sheet + "</style>" + body + "</div>";
}

// n groups of 60 nested boxes, each with a background image of its own and nothing inside.
std::string cssNestedEmptyBoxes(int64_t n) {
  std::string html;
  for (int64_t group = 0; group < n; ++group) {
    for (int depth = 0; depth < 60; ++depth) {
      html += "<div style=\"background:url(https://h.example/bg/" + std::to_string(group) + "-" +
              std::to_string(depth) + ".png)\">";
    }
    html += repeated("</div>", 60);
  }
  return html;
}

// A sheet of n rules that each descend through ten levels, over 90 nested elements.
std::string cssDescendantRules(int64_t n) {
  std::string sheet = "<style>";
  for (int64_t i = 0; i < n; ++i) {
    sheet += "div div div div div div div div div span.c" + std::to_string(i % 50) +
             "{opacity:.9}";
  }
  return sheet + "</style>" + repeated("<div>", 90) + repeated("<span class=c1>x</span>", 200) +
         "<img src=\"https://h.example/p.png\">";
}

zarodido::RenderPlanInput blockedInput(std::string html) {
  zarodido::RenderPlanInput input = hostileInput(std::move(html));
  input.choice = zarodido::RemoteContentChoice::blocked;
  input.blockTrackers = false;
  return input;
}

void HostilePlanBlocked(benchmark::State& state, std::string (*make)(int64_t)) {
  zarodido::RenderPlanInput input = blockedInput(make(state.range(0)));
  for (auto _ : state) {
    zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input, nullptr);
    benchmark::DoNotOptimize(plan.document.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.rawHTML->size()));
  state.SetComplexityN(state.range(0));
}

void HostilePlan(benchmark::State& state, std::string (*make)(int64_t)) {
  zarodido::RenderPlanInput input = hostileInput(make(state.range(0)));
  for (auto _ : state) {
    zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input, nullptr);
    benchmark::DoNotOptimize(plan.document.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.rawHTML->size()));
  state.SetComplexityN(state.range(0));
}

void HostileFolding(benchmark::State& state, std::string (*make)(int64_t)) {
  zarodido::RenderPlanInput input = hostileInput(make(state.range(0)));
  for (auto _ : state) {
    zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input);
    benchmark::DoNotOptimize(plan.document.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.rawHTML->size()));
  state.SetComplexityN(state.range(0));
}

// The declaration filter alone on one value of n repetitions of "url(a".
void FilterURLRun(benchmark::State& state) {
  std::string style = "background:" + repeated("url(a", state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zarodido::RenderSanitizer::filterStyle(style, false).css.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(style.size()));
  state.SetComplexityN(state.range(0));
}

} // namespace

#define HOSTILE(kind, name, make, low, high)                                                       \
  BENCHMARK_CAPTURE(kind, name, make)->RangeMultiplier(2)->Range(low, high)->Complexity()

HOSTILE(HostileFolding, DeepStray, hostileDeepStray, 5'000, 40'000);
HOSTILE(HostileFolding, HiddenNesting, hostileHiddenNesting, 5'000, 40'000);
HOSTILE(HostileFolding, HugeAttribute, hostileHugeAttribute, 1 << 18, 2 << 20);
HOSTILE(HostileFolding, UnclosedTags, hostileUnclosedTags, 2'000, 16'000);
HOSTILE(HostileFolding, QuoteLevels, hostileQuoteLevels, 1'000, 8'000);

HOSTILE(HostilePlan, CSSURLRunAttribute, cssURLRunAttribute, 1'600, 12'800);
HOSTILE(HostilePlan, CSSURLRunElements, cssURLRunElements, 4, 32);
HOSTILE(HostilePlan, CSSURLRunSheet, cssURLRunSheet, 4, 32);
HOSTILE(HostilePlan, CSSSpacedURLs, cssSpacedURLs, 1'000, 8'000);
HOSTILE(HostilePlan, CSSManyCalls, cssManyCalls, 1'000, 8'000);
HOSTILE(HostilePlan, CSSSizeRules, cssSizeRules, 1'000, 8'000);
BENCHMARK(FilterURLRun)->RangeMultiplier(2)->Range(1'600, 12'800)->Complexity();
HOSTILE(HostilePlan, CSSDescendantRules, cssDescendantRules, 500, 4'000);
HOSTILE(HostilePlan, NestedEmptyBoxes, cssNestedEmptyBoxes, 100, 800);
HOSTILE(HostilePlanBlocked, NestedEmptyBoxes, cssNestedEmptyBoxes, 100, 800);

namespace zarodido::bench {

void printEmptyBoxComparison() {
  auto threadSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  // The best of several plans of the same body, in MB/s.
  auto rate = [&](const RenderPlanInput& input) {
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 7; ++round) {
      double start = threadSeconds();
      benchmark::DoNotOptimize(RenderPlanner::plan(input, nullptr).document.size());
      best = std::min(best, threadSeconds() - start);
    }
    return static_cast<double>(input.rawHTML->size()) / best / 1e6;
  };
  std::printf("nested empty boxes (MB/s of input; the blocked mode writes no reference):\n");
  for (int64_t groups : {200, 800}) {
    std::string html = cssNestedEmptyBoxes(groups);
    double trackersBlocked = rate(hostileInput(html));
    double imagesBlocked = rate(blockedInput(html));
    std::printf("  %7zu bytes  trackers blocked %6.1f  images blocked %6.1f  ratio %.2f\n",
                html.size(), trackersBlocked, imagesBlocked, imagesBlocked / trackersBlocked);
  }
}

} // namespace zarodido::bench
