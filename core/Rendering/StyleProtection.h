#pragma once

// What a remote picture that loads, and every element around it, may keep of the message's style.
// The concealment check (Concealment) decides which pictures the reader cannot see; a picture it
// lets load must then be seen, so what the check cannot vouch for is taken away from the picture
// and its ancestors before the view sees them: properties it does not know, values it cannot
// read, and the styles whose effect depends on what the check cannot know (where the picture
// lies in the message, what is drawn behind it, what its content is): moves (positioning,
// offsets, negative margins and indents, translations), blend modes, filters that flatten colour
// or blur, boxes too small to hold it, and on its ancestors whatever makes a stacking context of
// its own (opacity, transforms, filters, clips, masks, containment, isolation). The picture
// itself is laid above everything else of the message (RenderDocument::pictureLayer), so no box
// of the message is drawn over it.
//
// Each decision reads one declaration at a time (its property name and its value in token form),
// whichever declaration wins the cascade: a declaration that could hide the picture goes even if
// another one seems to outrank it. What goes is written out of the element's own style
// attribute, and a property that the message's style sheet sets is set back on the element with
// "revert" and "!important", which outranks every declaration of the sheet. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {
struct SheetStyleRule;
}

namespace zarodido::StyleProtection {

/// How an element stands to the remote pictures that load.
enum Role : unsigned {
  /// An img element whose remote picture loads.
  picture = 1,
  /// An element whose background layer or border image loads a remote picture.
  background = 2,
  /// An element around a remote picture that loads.
  ancestor = 4,
};

/// One declaration that applies to an element: from its style attribute, or from a rule of the
/// message's style sheet that can match it (in any viewing condition).
struct Declaration {
  /// Lower-case property name.
  std::string_view name;
  /// In token form (StyleLonghands::tokenValue).
  std::string_view value;
  bool fromSheet = false;
};

/// What to take away from one element.
struct Plan {
  /// Property names whose declarations leave the element's own style attribute.
  std::vector<std::string> dropped;
  /// Property names set back with revert, in the order of overrides.
  std::vector<std::string> reverted;
  /// Declarations to append to the element's style attribute (";name:revert!important" and the
  /// picture's place above everything), empty when none.
  std::string overrides;

  bool empty() const { return dropped.empty() && overrides.empty(); }
  bool drops(std::string_view name) const;
};

/// What applies to one element, kept while the element is open so that its plan can be made
/// once it is known what loads inside it: its inline declarations that are not inert (names and
/// token-form values), the sheet's rules that can match it, and its size attributes as written.
struct Applying {
  /// Adds an inline declaration. The names and values are kept one after the other in one text, so
  /// an open element costs about its style's bytes, however many declarations it has.
  void addInline(std::string_view name, std::string_view value);
  std::vector<const SheetStyleRule*> rules;
  std::string widthAttribute;
  std::string heightAttribute;

  /// Every declaration, inline first; views into this record and the rules.
  std::vector<Declaration> declarations() const;

private:
  std::string inlineText_;
  /// Where each name and each value ends in inlineText_, in turn.
  std::vector<uint32_t> inlineEnds_;
};

/// Rewrites the style attribute of the start tag that begins at tagAt in html, written as the
/// display sanitizer writes tags (attribute values escaped, declarations joined by ";"): the
/// plan's dropped properties leave it and its overrides are appended; a style attribute left
/// empty goes, and one is added when the tag had none. Linear in the tag.
void apply(std::string& html, std::size_t tagAt, const Plan& plan);

/// Whether the property cannot hide a picture, on it or around it: text and font properties,
/// colours, borders, padding, table and list properties, alignment, and the properties of other
/// engines (mso-, -ms-, -moz-) that this one does not read.
bool isInert(std::string_view name);

/// What an element in roles (a combination of Role) must give up. declarations are those that
/// apply to it; widthAttribute and heightAttribute are its width and height attributes as
/// written (empty when it has none).
Plan plan(const std::vector<Declaration>& declarations, unsigned roles,
          std::string_view widthAttribute, std::string_view heightAttribute);

/// Whether a z-index declaration (value in token form) could put a box of the message at or above
/// the layer of its remote pictures: anything but a whole number below the pictures' layer.
bool outranksPictures(std::string_view value);

/// The cleaned style sheet without its z-index declarations that outrank the pictures' layer.
/// The sheet is in the form RenderStylesheet::sanitize writes. Linear.
std::string withoutOutrankingLayers(std::string_view css);

/// The layer of remote pictures: above every other box of the message.
inline constexpr std::string_view pictureZIndex = "2147483647";

} // namespace zarodido::StyleProtection
