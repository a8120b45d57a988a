// The display document and its base style sheet.

#include "Rendering/DisplayDocument.h"

#include <cmath>

namespace zarodido::RenderDocument {
namespace {

// Assembles the page around a message body as one string: policy, base style sheet, the message's
// own sheet, then the wrapped body. build gets whole pixels from documentPixelSize and hands them
// to baseStylesheet, which writes the number as given. NaN is tested apart because its comparisons
// are false and converting it to int is undefined; 16.7 becomes 16. The message's sheet follows
// the base sheet, so at equal weight its rules win.
int documentPixelSize(double textSize) {
  if (std::isnan(textSize) || textSize <= 9) {
    return 9;
  }
  if (textSize > 40) {
    return 40;
  }
  return static_cast<int>(textSize);
}

} // namespace

std::string baseStylesheet(int pixelSize) {
  std::string css;
  css.reserve(1600);
  css += ":root{color-scheme:light dark}";
  css += "html,body{margin:0;padding:0;background:transparent}";
  css += "body{font:";
  css += std::to_string(pixelSize);
  css += "px/1.5 -apple-system,BlinkMacSystemFont,\"Helvetica Neue\",Helvetica,Arial,sans-serif;"
         "color:CanvasText;overflow-wrap:anywhere;word-wrap:break-word;"
         "-webkit-text-size-adjust:100%;-webkit-user-select:text}";
  css += "a{color:LinkText}";
  css += "img{max-width:100%;height:auto;border:0}";
  css += "table{max-width:100%}";
  css += "pre{white-space:pre-wrap}";
  css +=
      "blockquote{margin:0 0 0 .4em;padding-left:1em;border-left:3px solid rgba(128,128,128,.4)}";
  css += "details.mc-quote{margin:10px 0 0}";
  css += "details.mc-quote>summary{cursor:pointer;color:GrayText;font-size:12px;line-height:1.3;"
         "list-style:none}";
  css += "details.mc-quote>summary::-webkit-details-marker{display:none}";
  // The two labels swap with the open attribute through CSS alone, as the policy bars scripts.
  css += "details.mc-quote>summary .mc-q-hide{display:none}";
  css += "details.mc-quote[open]>summary .mc-q-show{display:none}";
  css += "details.mc-quote[open]>summary .mc-q-hide{display:inline}";
  css += "details.mc-quote .mc-q-body{margin-top:8px;padding-left:10px;border-left:3px solid "
         "rgba(128,128,128,.35);color:GrayText}";
  css +=
      ".mc-blocked-img{display:inline-block;box-sizing:border-box;max-width:100%;padding:4px 8px;"
      "border-radius:4px;border:1px dashed rgba(128,128,128,.55);"
      "background:rgba(128,128,128,.10);color:GrayText;font-size:.8em;line-height:1.3;"
      "overflow:hidden;text-overflow:ellipsis;vertical-align:middle}";
  css += "@media (prefers-color-scheme:dark){.mc-paper{color-scheme:light;background:#fff;"
         "color:#1c1c1e;padding:12px;border-radius:8px}}";
  css += confinement;
  return css;
}

std::string build(std::string_view body, double textSize, bool authorPaper,
                  std::string_view stylesheet) {
  std::string document;
  document.reserve(body.size() + stylesheet.size() + 2600);
  document += "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
              "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  // A policy in a meta element does not govern what precedes it, so it goes ahead of the style
  // sheets and the body. Its text has single quotes only and so fits the double-quoted attribute.
  document += csp;
  document += "\"><meta name=\"referrer\" content=\"no-referrer\">"
              "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">"
              "<meta name=\"color-scheme\" content=\"light dark\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><style>";
  document += baseStylesheet(documentPixelSize(textSize));
  document += "</style>";
  // Without "<" the sheet cannot hold a closing style tag, which would end the element early and
  // turn the rest into markup.
  if (!stylesheet.empty() && stylesheet.find('<') == std::string_view::npos) {
    document += "<style>";
    document += stylesheet;
    document += "</style>";
  }
  document += "</head><body>";
  // Both variants carry mc-msg and are a div directly under body, because the confinement rule
  // selects exactly that.
  document += authorPaper ? "<div class=\"mc-paper mc-msg\">" : "<div class=\"mc-body mc-msg\">";
  document += body;
  document += "</div></body></html>";
  return document;
}

} // namespace zarodido::RenderDocument
