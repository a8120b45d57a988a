/*
 * Reads image tags out of HTML with a small scanner and regular expressions instead of a full
 * parser, and ranks the pictures they name. candidates drives the rest: imgTags cuts out the tags,
 * source turns each into an https URL or decoded inline bytes or drops it, and score rates what is
 * left by its declared size or, lacking that, by words. attr and pixels are the readers that
 * source and score share. Nothing is kept between calls except the compiled expressions.
 */
#include "Rendering/SenderThumbnail.h"

#include "Rendering/LinkClassifierURL.h"
#include "Rendering/TrackerClassifier.h"
#include "Support/Text/Base64.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>

namespace zarodido::SenderThumbnail {

namespace {

struct ThumbnailCandidate {
  int64_t score = 0;
  std::size_t order = 0;
  Source source;
};

struct DeclaredSize {
  std::optional<int64_t> width;
  std::optional<int64_t> height;
};

// The attribute wins when it reads as a pixel count. When it is missing or unreadable, as in
// width="auto", the style attribute is searched instead.
std::optional<int64_t> declaredDimension(std::string_view tag, std::string_view name) {
  if (const auto value = attr(tag, name)) {
    if (const auto count = pixels(*value))
      return count;
  }
  const auto style = attr(tag, "style");
  if (!style)
    return std::nullopt;
  const std::string lower = text::lowercased(*style);
  const auto at = lower.find(std::string(name) + ":");
  if (at == std::string::npos)
    return std::nullopt;
  // pixels copes with a blank after the colon: from "width: 40px" it gets " 40px" and gives 40.
  return pixels(std::string_view(lower).substr(at + name.size() + 1));
}

DeclaredSize declaredSize(std::string_view tag) {
  return {declaredDimension(tag, "width"), declaredDimension(tag, "height")};
}

// Expects src to begin with "data:image/" in some letter case, which source checks first. That
// prefix holds no comma, so the comma found lies at offset 11 or later and the subtraction below
// cannot wrap.
std::optional<Source> dataSource(const std::string& src) {
  const auto comma = src.find(',');
  if (comma == std::string::npos)
    return std::nullopt;
  constexpr std::size_t prefixLength = 11; // "data:image/"
  // For "data:image/PNG;base64,..." this is "png;base64", which is why the type is tested as a
  // prefix and the encoding by a search.
  const std::string subtype =
      text::lowercased(std::string_view(src).substr(prefixLength, comma - prefixLength));
  static constexpr std::array<std::string_view, 5> types{"png", "jpeg", "jpg", "gif", "webp"};
  const bool known = std::any_of(types.begin(), types.end(), [&](std::string_view type) {
    return subtype.rfind(type, 0) == 0;
  });
  if (!known || subtype.find("base64") == std::string::npos)
    return std::nullopt;
  std::string payload;
  const std::string_view rest = std::string_view(src).substr(comma + 1);
  // White space within the payload, such as line breaks, is dropped before decoding. Walking by
  // scalar removes a blank of several bytes as a whole.
  for (std::size_t i = 0; i < rest.size();) {
    const auto decoded = text::decodeScalar(rest, i);
    if (!text::hasWhiteSpaceProperty(decoded.scalar))
      payload.append(rest.substr(i, decoded.length));
    i += decoded.length;
  }
  auto bytes = base64::decode(payload);
  if (!bytes || bytes->size() < minInlineBytes || bytes->size() > maxInlineBytes)
    return std::nullopt;
  return Source::data(std::move(*bytes));
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Source& source) {
  if (const auto* remote = source.as<Source::Remote>())
    return out << "remote(" << remote->url << ")";
  // A source holds one of two cases, so the pointer is not null once the remote case is ruled out.
  return out << "data(" << source.as<Source::Data>()->bytes.size() << " bytes)";
}

std::vector<std::string> imgTags(std::string_view html) {
  static const text::Regex opening("<img", text::RegexOptions{.caseInsensitive = true});
  std::vector<std::string> tags;
  std::size_t from = 0;
  while (tags.size() < maxImageTags && from < html.size()) {
    const auto match = opening.firstMatch(html, from);
    if (!match)
      break;
    const std::size_t start = match->range(0)->begin;
    // A tag that never closes takes the rest of the text, which also ends the outer loop.
    std::size_t end = html.size();
    char quote = 0;
    for (std::size_t i = start; i < html.size(); ++i) {
      const char c = html[i];
      // Inside quotes only the same quote character counts, so the ">" in alt="a > b" does not end
      // the tag.
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        end = i + 1;
        break;
      }
    }
    tags.emplace_back(html.substr(start, end - start));
    // Going on behind the tag keeps an "<img" inside one of its quoted values from being taken as
    // another tag.
    from = end;
  }
  return tags;
}

std::optional<std::string> attr(std::string_view tag, std::string_view name) {
  const auto compile = [](std::string_view attribute) {
    // "[\\s]*", not "\\s*": a loop over a class escape keeps a frame per blank and gives up on
    // a long run (Desktop/RegexRuns.h says more).
    return text::Regex("(?i)\\b" + std::string(attribute) +
                       "[\\s]*=[\\s]*(\"([^\"]*)\"|'([^']*)')");
  };
  // The attributes this file reads are compiled once; any other name is compiled per call.
  static const std::array<std::pair<std::string_view, text::Regex>, 5> known{{
      {"src", compile("src")},
      {"alt", compile("alt")},
      {"width", compile("width")},
      {"height", compile("height")},
      {"style", compile("style")},
  }};
  std::optional<text::Regex> other;
  const text::Regex* regex = nullptr;
  for (const auto& [knownName, knownRegex] : known)
    if (knownName == name)
      regex = &knownRegex;
  if (!regex) {
    try {
      other.emplace(compile(name));
    } catch (const text::RegexError&) {
      // A name that does not form a valid pattern is treated like a missing attribute.
      return std::nullopt;
    }
    regex = &*other;
  }
  const auto match = regex->firstMatch(tag);
  if (!match)
    return std::nullopt;
  // Group 2 is the text between double quotes and group 3 the text between single quotes; a match
  // has one of them.
  const std::string_view raw = match->participated(2) ? match->text(2) : match->text(3);
  std::string value(text::trimmedView(raw, text::hasWhiteSpaceProperty));
  if (value.empty())
    return std::nullopt;
  return value;
}

std::optional<int64_t> pixels(std::string_view text) {
  std::size_t end = 0;
  // Collects the leading blanks and number characters. A blank between digits stays in the run and
  // is refused below, so "12 px" gives 12 but "1 2" gives nothing.
  while (end < text.size()) {
    const auto decoded = text::decodeScalar(text, end);
    if (!(decoded.scalar == U' ' || text::isNumber(decoded.scalar)))
      break;
    end += decoded.length;
  }
  const auto digits = text::trimmedView(text.substr(0, end), text::isWhiteSpace);
  if (digits.empty())
    return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // Saturates: anything from 10,000 on gives nothing anyway.
    value = std::min<int64_t>(value * 10 + (c - '0'), 10'000);
  }
  if (value >= 10'000)
    return std::nullopt;
  return value;
}

std::optional<Source> source(std::string_view tag) {
  const auto src = attr(tag, "src");
  if (!src)
    return std::nullopt;
  const std::string lower = text::lowercased(*src);
  if (lower.rfind("https://", 0) == 0) {
    if (!LinkClassifierURL::parse(*src))
      return std::nullopt;
    const auto size = declaredSize(tag);
    // Any finding of the classifier, which gets the declared size along with the URL, drops the
    // picture.
    if (TrackerClassifier::classify(*src, size.width, size.height))
      return std::nullopt;
    return Source::remote(*src);
  }
  if (lower.rfind("data:image/", 0) == 0)
    return dataSource(*src);
  return std::nullopt;
}

std::optional<int64_t> score(std::string_view tag, const Source& source) {
  const auto size = declaredSize(tag);
  // One known side below 9 is enough to refuse the picture, even when the other is missing. This
  // also keeps zero out of the division below.
  if ((size.width && *size.width < 9) || (size.height && *size.height < 9))
    return std::nullopt;
  if (!size.width || !size.height) {
    // Words count only when a side is missing. The blank keeps the end of the alt text and the
    // start of the path from forming a word together; inline data has no path, so its alt text
    // alone speaks for it.
    std::string hint = attr(tag, "alt").value_or("") + " ";
    if (const auto* remote = source.as<Source::Remote>()) {
      const auto url = LinkClassifierURL::parse(remote->url);
      hint += url ? LinkClassifierURL::lenientPercentDecode(url->path) : remote->url;
    }
    hint = text::lowercased(hint);
    // Tested before the other pair, so a hint with both "avatar" and "logo" scores 50.
    if (hint.find("icon") != std::string::npos || hint.find("avatar") != std::string::npos)
      return 50;
    if (hint.find("logo") != std::string::npos || hint.find("brand") != std::string::npos)
      return 30;
    return std::nullopt;
  }
  const int64_t w = *size.width;
  const int64_t h = *size.height;
  if (w > 512 || h > 512)
    return std::nullopt;
  const double ratio = static_cast<double>(std::max(w, h)) / static_cast<double>(std::min(w, h));
  if (ratio > 2.2)
    return std::nullopt;
  // With both sides declared, 48x48 scores 100, 200x120 (ratio 1.67, too wide for the first test)
  // scores 70, and 300x150 (ratio 2) gives nothing.
  if (w >= 16 && w <= 160 && h >= 16 && h <= 160 && ratio <= 1.5)
    return 100;
  if (ratio <= 1.8)
    return 70;
  return std::nullopt;
}

std::vector<Source> candidates(std::string_view html) {
  const auto tags = imgTags(html);
  std::vector<ThumbnailCandidate> kept;
  for (std::size_t order = 0; order < tags.size(); ++order) {
    auto found = source(tags[order]);
    if (!found)
      continue;
    const auto points = score(tags[order], *found);
    if (!points)
      continue;
    kept.push_back({*points, order, std::move(*found)});
  }
  // The stable sort leaves pictures of equal score in document order.
  std::stable_sort(
      kept.begin(), kept.end(),
      [](const ThumbnailCandidate& a, const ThumbnailCandidate& b) { return a.score > b.score; });
  std::vector<Source> result;
  for (auto& candidate : kept) {
    if (result.size() == maxCandidates)
      break;
    // As the list is sorted, a source met twice keeps its better place, and the repeat does not
    // use up one of the result's places.
    if (std::find(result.begin(), result.end(), candidate.source) == result.end())
      result.push_back(std::move(candidate.source));
  }
  return result;
}

} // namespace zarodido::SenderThumbnail
