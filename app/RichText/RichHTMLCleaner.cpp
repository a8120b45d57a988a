#include "RichText/RichHTMLCleaner.h"

#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/RenderSanitizer.h"
#include "RichText/SignatureStore.h"
#include "RichText/TextScan.h"
#include "Support/Text/Unicode.h"

#include <QUuid>

#include <vector>

namespace brisvane {
using scan::npos;

namespace {

/// The seven entities an attribute value of rich text carries, decoded.
std::string decodeEntities(std::string_view value) {
  return scan::replacing(value, {{"&quot;", "\""}, {"&#34;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"},
                                 {"&gt;", ">"}, {"&amp;", "&"}});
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
  return lowered.rfind(prefix, 0) == 0 && SignatureStore::isStoredName(source.substr(prefix.size()));
}

/// The attributes of one start tag with the style carried under a marker (and every title of the
/// tag dropped, so that the marker is the tag's only title) and, on a picture, a local source
/// carried under a marker too. The tag itself is rebuilt from its name and its attribute text.
std::string carriedTag(std::string_view html, const scan::StartTag& tag, const std::string& styleMark,
                       const std::string& imageMark, std::vector<std::string>& styles,
                       std::vector<std::string>& images) {
  auto named = [&](const scan::TagAttribute& attribute, std::string_view name) {
    return attribute.hasValue && zarodido::text::asciiLowercased(attribute.name(html)) == name;
  };
  const std::string name = zarodido::text::asciiLowercased(tag.name(html));
  const scan::TagAttribute* style = nullptr;
  const scan::TagAttribute* source = nullptr;
  for (const auto& attribute : tag.attributes) {
    if (!style && named(attribute, "style")) style = &attribute;
    if (!source && name == "img" && named(attribute, "src")) source = &attribute;
  }
  bool carryStyle = false;
  std::string css;
  if (style) {
    const auto filtered = zarodido::RenderSanitizer::filterStyle(decodeEntities(style->value(html)), false);
    carryStyle = !filtered.hides;
    css = filtered.css;
  }
  std::optional<std::string> picture;
  if (source) {
    std::string value = decodeEntities(source->value(html));
    if (isLocalPicture(value)) picture = std::move(value);
  }
  std::string out = "<" + std::string(tag.name(html));
  std::size_t kept = tag.nameEnd;
  for (const auto& attribute : tag.attributes) {
    const bool dropped = carryStyle && (&attribute == style || named(attribute, "title"));
    const bool replaced = picture && &attribute == source;
    if (!dropped && !replaced) continue;
    out.append(html.substr(kept, attribute.begin - kept));
    if (replaced) {
      out += " src=\"cid:" + imageMark + std::to_string(images.size()) + "\"";
      images.push_back(*picture);
    }
    kept = attribute.end;
  }
  const std::size_t close = tag.end - 1;
  out.append(html.substr(kept, close - kept));
  if (carryStyle && !css.empty()) {
    out += " title=\"" + styleMark + std::to_string(styles.size()) + "\"";
    styles.push_back(css);
  }
  return out + ">";
}

/// Writes the carried values back: every ` <attribute>="<prefix><mark><index>"` of this call
/// becomes ` <target>="<value>"`; a marker of another call (text that imitates one) goes, or
/// becomes an empty target with `keepEmpty`.
std::string restored(std::string_view html, std::string_view attribute, const std::string& prefix,
                     std::string_view target, const std::string& mark, const std::vector<std::string>& values,
                     bool keepEmpty) {
  const std::string opening = " " + std::string(attribute) + "=\"" + prefix;
  std::string out;
  out.reserve(html.size());
  std::size_t kept = 0;
  for (std::size_t at = 0; (at = html.find(opening, at)) != npos;) {
    // The marker: three letters, sixteen hex digits, "n", the index in decimal, a closing quote.
    std::size_t pos = at + opening.size();
    const std::size_t markBegin = pos - 3;
    std::size_t hex = 0;
    while (pos < html.size() && hex < 16 && std::isxdigit(static_cast<unsigned char>(html[pos])) &&
           !std::isupper(static_cast<unsigned char>(html[pos]))) {
      ++pos;
      ++hex;
    }
    std::size_t digits = pos + 1;
    while (digits < html.size() && std::isdigit(static_cast<unsigned char>(html[digits]))) ++digits;
    if (hex != 16 || pos >= html.size() || html[pos] != 'n' || digits == pos + 1 || digits >= html.size() ||
        html[digits] != '"') {
      ++at;
      continue;
    }
    out.append(html.substr(kept, at - kept));
    const bool own = html.substr(markBegin, pos + 1 - markBegin) == mark;
    const std::string_view number = html.substr(pos + 1, std::min<std::size_t>(digits - pos - 1, 18));
    const std::size_t index = own ? std::stoul(std::string(number)) : values.size();
    if (index < values.size()) out += " " + std::string(target) + "=\"" + scan::escapedHTML(values[index]) + "\"";
    else if (keepEmpty) out += " " + std::string(target) + "=\"\"";
    kept = at = digits + 1;
  }
  out.append(html.substr(kept));
  return out;
}

} // namespace

std::string RichHTMLCleaner::clean(std::string_view html) {
  const std::string nonce = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
  const std::string styleMark = "bvs" + nonce + "n";
  const std::string imageMark = "bvi" + nonce + "n";
  std::vector<std::string> styles;
  std::vector<std::string> images;

  // (The sanitizer reads nothing from a tag that does not close on, so neither does this.)
  const std::string prepared = scan::rewritingStartTags(html, [&](std::string_view text, const scan::StartTag& tag) {
    return carriedTag(text, tag, styleMark, imageMark, styles, images);
  });

  zarodido::HTMLSanitizationPolicy policy;
  policy.allowRemoteContent = false;
  policy.maxInputBytes = 16 * 1024 * 1024;
  policy.maxDepth = 64;
  std::string cleaned = zarodido::DefaultHTMLSanitizer().sanitize(prepared, policy).html;
  if (!styles.empty()) cleaned = restored(cleaned, "title", "bvs", "style", styleMark, styles, false);
  if (!images.empty()) cleaned = restored(cleaned, "src", "cid:bvi", "src", imageMark, images, true);
  return cleaned;
}

} // namespace brisvane
