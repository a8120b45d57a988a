/*
 * Builds named HTML fragments around one picture address that the caller supplies, in three lists:
 * pictures hidden by style, pictures hidden by layout or painting, and pictures in plain view.
 * Each function first makes an img tag that is still open, then every case closes it with its own
 * style or wraps it in its own markup. The address is pasted in without escaping, inside double
 * quotes and inside an unquoted CSS url(), so it must hold no quote, space or parenthesis. The
 * functions share no state and return their lists by value, so they can be called in any order.
 */
#pragma once

// The tracker set of the display tests: messages whose one remote picture the reader cannot see,
// as Chromium draws them (each is checked to draw nothing of it as written), and ordinary
// messages whose pictures the reader sees. The same table runs in headless Chromium and in the
// app's own view; the picture's address is the caller's (an img of 40 by 40 where the case
// declares its size, or a background).

#include <string>
#include <vector>

namespace zarodido::testsupport {

// The cases below fill this aggregate by position, so the order of its fields matters. An
// initializer with two values leaves darkToo true; only a third value changes it.
struct PictureCase {
  // A label for the case, distinct within each of the three lists, so a failing case can be told
  // from its neighbours.
  std::string name;
  // An HTML fragment without html or body tags around it; the caller's address occurs in it
  // exactly once, even where a second picture is present.
  std::string message;
  /// For an ordinary picture: whether it is seen in dark appearance too.
  bool darkToo = true;
};

/// Hiding that the display planner's style rules catch themselves.
inline std::vector<PictureCase> styledConcealments(const std::string& address) {
  // The tag is left open on purpose: a case must append ">" or a further attribute and then ">".
  // For an address A the calc case becomes <img src="A" width="40" height="40"
  // style="opacity:calc(0)">.
  const std::string img = "<img src=\"" + address + "\" width=\"40\" height=\"40\"";
  // Another name for the same string, marking the cases where the address goes into a CSS url()
  // and not into a src attribute.
  const std::string& bg = address;
  // Several cases hide the picture by arithmetic. contrast(0) turns each colour to mid grey, 0.5,
  // and brightness(10) makes that 5, cut to 1, which is white; brightness(0) then invert(1) goes
  // from black to white. Lighten keeps the larger channel, so white stays white. A picture at
  // translateZ(20px) under perspective:10px lies behind the viewpoint. The box pulled up by 60 px
  // is itself 60 px high, enough to cover a 40 px picture.
  return {
      {"width query", "<style>@media (min-width:200px){img{display:none}}</style>" + img + ">"},
      {"light appearance",
       "<style>@media (prefers-color-scheme:light){img{display:none}}</style>" + img + ">"},
      {"calc opacity", img + " style=\"opacity:calc(0)\">"},
      {"contrast and brightness", img + " style=\"filter:contrast(0) brightness(10)\">"},
      {"brightness and invert", img + " style=\"filter:brightness(0) invert(1)\">"},
      {"lighten on white",
       "<div style=\"background:#fff\">" + img + " style=\"mix-blend-mode:lighten\"></div>"},
      {"white box laid over",
       "<div style=\"position:relative\">" + img +
           "><div style=\"position:absolute;top:0;left:0;width:100%;height:100%;"
           "background:#fff\"></div></div>"},
      {"white box pulled over", img + "><div style=\"margin-top:-60px;height:60px;"
                                      "background:#fff;position:relative;z-index:9\"></div>"},
      {"white box from the sheet",
       "<style>.o{position:absolute;top:0;left:0;width:100px;height:100px;background:#fff;"
       "z-index:2147483647}</style><div style=\"position:relative\">" +
           img + "><div class=\"o\"></div></div>"},
      {"white picture over a zero-height box",
       "<div style=\"height:0\">" + img +
           "></div><img src=\"data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22"
           "%20width=%2260%22%20height=%2260%22%3E%3Crect%20width=%2260%22%20height=%2260%22"
           "%20fill=%22white%22/%3E%3C/svg%3E\" width=\"60\" height=\"60\">"},
      {"perspective and translateZ",
       "<div style=\"perspective:10px\">" + img + " style=\"transform:translateZ(20px)\"></div>"},
      {"background size", "<div style=\"background:url(" + bg +
                              ") no-repeat 0 0/1px 1px;width:40px;height:40px\">&nbsp;</div>"},
      {"background on a picture's own style",
       "<img src=\"cid:logo\" width=\"40\" height=\"40\" style=\"background:url(" + bg +
           ") no-repeat 0 0/1px 1px\">"},
      {"border image with no border",
       "<div style=\"border-image:url(" + bg + ") 30;border-width:0;width:40px;height:40px\">x</div>"},
      {"zero-height multi-column parent", "<div style=\"columns:2;height:0\">" + img + "></div>"},
      {"unknown property around the picture",
       "<div style=\"container-type:size;overflow:hidden\">" + img + "></div>"},
      {"unknown property from the sheet",
       "<style>.c{container-type:size;overflow:hidden}</style><div class=\"c\">" + img +
           "></div>"},
      {"clamped to one line",
       "<div style=\"display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:1;"
       "overflow:hidden\">Hello<br>" +
           img + "></div>"},
      {"flattened by its ratio", img + " style=\"aspect-ratio:1000/1\">"},
      {"moved above the message", img + " style=\"transform:translateY(-300px)\">"},
      {"pulled above the message", img + " style=\"display:block;margin-top:-100px\">"},
      {"pushed below the message", img + " style=\"position:relative;top:200px\">"},
      {"out of the flow at the end", img + " style=\"position:absolute\">"},
  };
}

/// Hiding that only the engine that lays the page out can see: a picture sheared into a line, a
/// picture on a line its box clips, a background clipped or placed out of its painted area.
inline std::vector<PictureCase> drawnConcealments(const std::string& address) {
  const std::string img = "<img src=\"" + address + "\" width=\"40\" height=\"40\"";
  // The same tag without width and height, for a case where the markup alone does not tell how
  // large the picture is.
  const std::string unsized = "<img src=\"" + address + "\"";
  const std::string& bg = address;
  // Puts one transform value on the 40 by 40 picture and closes the tag, so that the shear cases
  // differ in nothing but the angle, its unit or the function used.
  auto sheared = [&](const std::string& transform) {
    return img + " style=\"transform:" + transform + "\">";
  };
  // Places a picture after some leading content in a styled box. The caller passes a finished
  // picture, closing ">" included, because this helper closes only the div.
  auto clipped = [&](const std::string& box, const std::string& before, const std::string& picture) {
    return "<div style=\"" + box + "\">" + before + picture + "</div>";
  };
  // Both halves are needed: the height alone would let the picture spill out and be seen, and
  // overflow:hidden alone would let the box grow around it.
  const std::string box20 = "height:20px;overflow:hidden";
  // The units all name right angles: 100grad, .25turn and about 1.5707963rad are 90deg, and 270deg
  // is 90deg plus a half turn. At 89.9999deg the tangent is still about 573,000, so each pixel of
  // height shifts the row that far. A 40 px border-box with 20 px padding has 40 - 20 - 20 = 0 px
  // of content to paint. A 40 px tile placed at -60px covers -60 to -20, wholly above its box.
  return {
      {"sheared a right angle", sheared("skewX(90deg)")},
      {"sheared back a right angle", sheared("skewX(-90deg)")},
      {"sheared upright", sheared("skewY(90deg)")},
      {"sheared by skew", sheared("skew(90deg)")},
      {"sheared by skew's second angle", sheared("skew(0,-90deg)")},
      {"sheared three right angles", sheared("skewX(270deg)")},
      {"sheared in radians", sheared("skewX(1.5707963rad)")},
      {"sheared in grads", sheared("skewX(100grad)")},
      {"sheared in turns", sheared("skewX(.25turn)")},
      {"sheared nearly a right angle", sheared("skewX(89.9999deg)")},
      {"sheared by a matrix", sheared("matrix(1,0,1e9,1,0,0)")},
      {"sheared and scaled", sheared("scale(2) skewX(90deg)")},
      {"sheared background",
       "<div style=\"background:url(" + bg +
           ");width:40px;height:40px;transform:skewX(90deg)\">&nbsp;</div>"},
      {"second line of a 20 px box", clipped(box20, "Hello<br>", img + ">")},
      {"wrapped onto the second line",
       clipped("width:60px;height:20px;overflow:hidden;line-height:20px", "abcdefghij ", img + ">")},
      {"second line under a maximum height",
       clipped("max-height:20px;overflow:hidden", "Hello<br>", img + ">")},
      {"second line of a clipping box", clipped("height:20px;overflow:clip", "Hello<br>", img + ">")},
      {"second line, no declared size", clipped(box20, "Hello<br>", unsized + ">")},
      {"below a block in a 20 px box",
       clipped(box20, "<div style=\"height:20px\"></div>", img + ">")},
      {"background on the second line",
       clipped(box20, "x<br>",
               "<span style=\"display:inline-block;width:40px;height:40px;background:url(" + bg +
                   ")\"></span>")},
      {"background clipped to an empty content box",
       "<div style=\"box-sizing:border-box;width:40px;height:40px;padding:20px;background:url(" +
           bg + ");background-clip:content-box\"></div>"},
      {"background clipped to a content box with text",
       "<div style=\"box-sizing:border-box;width:40px;height:40px;padding:20px;background:url(" +
           bg + ");background-clip:content-box\">&nbsp;</div>"},
      {"background clipped inside its padding",
       "<div style=\"width:0;height:0;padding:20px;background:url(" + bg +
           ");background-clip:content-box\"></div>"},
      {"background clipped inside its border",
       "<div style=\"width:0;height:0;border:20px solid #fff;background:url(" + bg +
           ");background-clip:padding-box\">&nbsp;</div>"},
      {"background clipped by the prefixed property",
       "<div style=\"width:0;height:0;padding:20px;background:url(" + bg +
           ");-webkit-background-clip:content-box\">&nbsp;</div>"},
      {"background clipped by the shorthand",
       "<div style=\"width:0;height:0;padding:20px;background:url(" + bg +
           ") content-box\">&nbsp;</div>"},
      {"background tile placed out of its box",
       "<div style=\"width:40px;height:40px;background:url(" + bg +
           ") no-repeat 100px 0\">&nbsp;</div>"},
      {"background tile placed above its box",
       "<div style=\"width:40px;height:40px;background:url(" + bg +
           ") no-repeat 0 -60px/40px 40px\">&nbsp;</div>"},
  };
}

/// Pictures of ordinary mail, which the reader sees and which must load.
inline std::vector<PictureCase> ordinaryPictures(const std::string& address) {
  const std::string img = "<img src=\"" + address + "\" width=\"40\" height=\"40\"";
  // Lets the logo case go without declared dimensions, as its size then comes from the loaded
  // picture.
  const std::string unsized = "<img src=\"" + address + "\"";
  const std::string& bg = address;
  // Many cases are near twins of hidden ones, to catch rules that are too broad. skewX(10deg)
  // moves the 40 px picture by only about 7 px from top to bottom. The 20 px clipping box still
  // shows the upper half of a picture on its first line. A 40 px tile centred in a 200 by 60 box
  // covers 80 to 120 across and 10 to 50 down. Only the light logo passes false for darkToo, since
  // its style removes it in dark appearance.
  return {
      {"plain picture", img + ">"},
      {"logo without a declared size", "<p>" + unsized + " alt=\"Shop\"></p>"},
      {"picture in a line of text", "<p>Our new " + img + " style=\"vertical-align:middle\"> is here.</p>"},
      {"picture in a link", "<a href=\"https://shop.example/\">" + img +
                                " alt=\"Shop\" style=\"display:block;border:0\"></a>"},
      {"picture in a padded cell",
       "<table role=\"presentation\"><tr><td style=\"padding:20px;font-family:Arial;"
       "background-color:#f4f4f4\" align=\"center\">" +
           img + " style=\"max-width:100%;height:auto\"></td></tr></table>"},
      {"picture with padding and a border",
       img + " style=\"padding:6px;border:1px solid #ddd;box-sizing:content-box\">"},
      {"grey picture", img + " style=\"filter:grayscale(1)\">"},
      {"slightly sheared picture", img + " style=\"transform:skewX(10deg)\">"},
      {"first line of a 20 px box",
       "<div style=\"height:20px;overflow:hidden\">" + img + " style=\"vertical-align:top\"></div>"},
      // In dark appearance the message shows its dark logo in this one's place.
      {"light logo of a dark swap",
       "<style>@media (prefers-color-scheme:dark){.light{display:none!important}}</style>" + img +
           " class=\"light\">",
       false},
      {"hero background", "<table role=\"presentation\" width=\"300\"><tr><td background=\"" + bg +
                              "\" style=\"background-size:cover;padding:40px;color:#fff\">Sale"
                              "</td></tr></table>"},
      {"centred background",
       "<div style=\"width:200px;height:60px;background:url(" + bg +
           ") no-repeat center/40px 40px\">&nbsp;</div>"},
      {"background clipped to its padding",
       "<div style=\"padding:20px;border:4px solid #eee;background:url(" + bg +
           ");background-clip:padding-box\">Offer</div>"},
      {"background behind a button link",
       "<table role=\"presentation\"><tr><td style=\"background-image:url(" + bg +
           ");padding:12px 24px\"><a href=\"https://shop.example/\" style=\"color:#fff\">Shop "
           "now</a></td></tr></table>"},
  };
}

} // namespace zarodido::testsupport
