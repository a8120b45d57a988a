#include "RichText/RichHTMLCleaner.h"

#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/RenderSanitizer.h"
#include "RichText/SignatureStore.h"
#include "Support/Text/Regex.h"

#include <QUuid>

#include <vector>

namespace brisvane {
using zarodido::text::Regex;
using zarodido::text::RegexMatch;
using zarodido::text::RegexOptions;

namespace {

const Regex& startTagRegex() {
  static const Regex regex("<([A-Za-z][A-Za-z0-9]*)\\b([^>]*)>");
  return regex;
}

const Regex& attributeRegex(const char* name) {
  // One regex per attribute name, kept for the process.
  static const Regex style("\\sstyle\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))", RegexOptions{.caseInsensitive = true});
  static const Regex title("\\stitle\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)", RegexOptions{.caseInsensitive = true});
  static const Regex src("\\ssrc\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))", RegexOptions{.caseInsensitive = true});
  if (std::string_view(name) == "style") return style;
  if (std::string_view(name) == "title") return title;
  return src;
}

std::string attributeValue(const RegexMatch& match) {
  for (std::size_t group : {2u, 3u, 4u}) {
    if (match.participated(group)) return std::string(match.text(group));
  }
  return "";
}

std::string decodeEntities(std::string value) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#34;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    std::string::size_type at = 0;
    while ((at = value.find(entity, at)) != std::string::npos) {
      value.replace(at, std::strlen(entity), character);
      at += std::strlen(character);
    }
  }
  return value;
}

std::string escapeAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

bool isLocalPicture(const std::string& source) {
  const std::string lowered = [&] {
    std::string copy = source;
    for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return copy;
  }();
  static const char* types[] = {"data:image/png;", "data:image/jpeg;", "data:image/jpg;", "data:image/gif;",
                                "data:image/webp;"};
  for (const char* type : types) {
    if (lowered.rfind(type, 0) == 0) return true;
  }
  const std::string prefix = std::string(SignatureStore::scheme) + "://";
  return lowered.rfind(prefix, 0) == 0 && SignatureStore::nameRegex().matchesEntirely(source.substr(prefix.size()));
}

} // namespace

std::string RichHTMLCleaner::clean(std::string_view html) {
  const std::string nonce = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
  const std::string styleMark = "bvs" + nonce + "n";
  const std::string imageMark = "bvi" + nonce + "n";
  std::vector<std::string> styles;
  std::vector<std::string> images;

  const std::string prepared = startTagRegex().replaceAll(html, [&](const RegexMatch& tag) -> std::string {
    std::string name(tag.text(1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string attributes(tag.text(2));
    if (auto style = attributeRegex("style").firstMatch(attributes)) {
      const auto filtered = zarodido::RenderSanitizer::filterStyle(decodeEntities(attributeValue(*style)), false);
      if (!filtered.hides) {
        const auto range = *style->range(0);
        std::string rest = attributes.substr(0, range.begin) + attributes.substr(range.end);
        rest = attributeRegex("title").replaceAll(rest, "");
        if (!filtered.css.empty()) {
          rest += " title=\"" + styleMark + std::to_string(styles.size()) + "\"";
          styles.push_back(filtered.css);
        }
        attributes = rest;
      }
    }
    if (name == "img") {
      if (auto src = attributeRegex("src").firstMatch(attributes)) {
        const std::string source = decodeEntities(attributeValue(*src));
        if (isLocalPicture(source)) {
          const auto range = *src->range(0);
          attributes = attributes.substr(0, range.begin) + " src=\"cid:" + imageMark + std::to_string(images.size()) +
                       "\"" + attributes.substr(range.end);
          images.push_back(source);
        }
      }
    }
    return "<" + std::string(tag.text(1)) + attributes + ">";
  });

  zarodido::HTMLSanitizationPolicy policy;
  policy.allowRemoteContent = false;
  policy.maxInputBytes = 16 * 1024 * 1024;
  policy.maxDepth = 64;
  std::string cleaned = zarodido::DefaultHTMLSanitizer().sanitize(prepared, policy).html;

  if (!styles.empty()) {
    static const Regex carried(" title=\"bvs([0-9a-f]{16})n([0-9]+)\"");
    cleaned = carried.replaceAll(cleaned, [&](const RegexMatch& match) -> std::string {
      if ("bvs" + std::string(match.text(1)) + "n" != styleMark) return "";
      const std::size_t index = std::stoul(std::string(match.text(2)));
      return index < styles.size() ? " style=\"" + escapeAttribute(styles[index]) + "\"" : "";
    });
  }
  if (!images.empty()) {
    static const Regex carried(" src=\"cid:bvi([0-9a-f]{16})n([0-9]+)\"");
    cleaned = carried.replaceAll(cleaned, [&](const RegexMatch& match) -> std::string {
      if ("bvi" + std::string(match.text(1)) + "n" != imageMark) return " src=\"\"";
      const std::size_t index = std::stoul(std::string(match.text(2)));
      return index < images.size() ? " src=\"" + escapeAttribute(images[index]) + "\"" : " src=\"\"";
    });
  }
  return cleaned;
}

} // namespace brisvane
