#pragma once

// The app's shared visual vocabulary as plain data: 47 colours that follow the light and dark
// appearance and the increased-contrast setting, six corner radii, five font roles, and the brand
// texts. Nothing here draws or depends on a UI toolkit: the app's theme reads the tokens and turns
// each resolved colour and font into its own types.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace zarodido {

/// The appearance a colour is drawn in: its best match between the light and the dark system
/// appearance; `unmatched` when it matches neither (drawn with the light values).
enum class DSAppearance { light, dark, unmatched };

/// A resolved sRGB colour: components 0...1 and the 24-bit RRGGBB value they came from.
struct DSResolvedColor {
  uint32_t rgb = 0;
  double alpha = 1.0;

  constexpr double red() const { return static_cast<double>((rgb >> 16) & 0xFF) / 255.0; }
  constexpr double green() const { return static_cast<double>((rgb >> 8) & 0xFF) / 255.0; }
  constexpr double blue() const { return static_cast<double>(rgb & 0xFF) / 255.0; }

  friend constexpr bool operator==(const DSResolvedColor&, const DSResolvedColor&) = default;
};

/// One colour token: fixed, or dynamic over appearance and contrast. Immutable; constexpr.
class DSColor {
public:
  /// An RRGGBB value with an opacity, for the light/dark overlay colours.
  struct HexAlpha {
    uint32_t hex = 0;
    double alpha = 1.0;
    friend constexpr bool operator==(const HexAlpha&, const HexAlpha&) = default;
  };

  /// An opaque colour, the same in every appearance and contrast setting.
  static constexpr DSColor hex(uint32_t rgb) {
    return DSColor(rgb, std::nullopt, std::nullopt, std::nullopt, false);
  }
  /// A colour without dark values: `increasedContrast` while the setting is on, else rgb.
  static constexpr DSColor hex(uint32_t rgb, uint32_t increasedContrast) {
    return DSColor(rgb, increasedContrast, std::nullopt, std::nullopt, true);
  }
  /// A colour with optional increased-contrast and dark values (see resolve).
  static constexpr DSColor hex(uint32_t rgb, std::optional<uint32_t> increasedContrast,
                               std::optional<uint32_t> dark,
                               std::optional<uint32_t> darkIncreasedContrast) {
    return DSColor(rgb, increasedContrast, dark, darkIncreasedContrast, true);
  }
  /// The dark pair in dark appearance, else the light pair; contrast is not consulted.
  static constexpr DSColor lightDark(HexAlpha light, HexAlpha dark) {
    DSColor color(light.hex, std::nullopt, dark.hex, std::nullopt, false);
    color.overlay_ = true;
    color.lightAlpha_ = light.alpha;
    color.darkAlpha_ = dark.alpha;
    return color;
  }

  /// The colour drawn in `appearance`. Dynamic colours in dark appearance with a dark value: the
  /// dark increased-contrast value when the setting is on and there is one, else the dark value;
  /// otherwise (no dark value, light or unmatched appearance): the light increased-contrast value
  /// when the setting is on and there is one, else the light value. A missing dark
  /// increased-contrast value falls back to the dark value, never to the light one.
  constexpr DSResolvedColor resolve(DSAppearance appearance, bool increasedContrast) const {
    if (overlay_) {
      if (appearance == DSAppearance::dark)
        return DSResolvedColor{*dark_, darkAlpha_};
      return DSResolvedColor{light_, lightAlpha_};
    }
    if (!dynamic_)
      return DSResolvedColor{light_, 1.0};
    if (dark_ && appearance == DSAppearance::dark)
      return DSResolvedColor{
          increasedContrast && darkIncreasedContrast_ ? *darkIncreasedContrast_ : *dark_, 1.0};
    return DSResolvedColor{
        increasedContrast && lightIncreasedContrast_ ? *lightIncreasedContrast_ : light_, 1.0};
  }

  /// resolve with the system's contrast setting as DSContrast reports it now.
  DSResolvedColor resolve(DSAppearance appearance) const;

  constexpr uint32_t light() const { return light_; }
  constexpr std::optional<uint32_t> lightIncreasedContrast() const {
    return lightIncreasedContrast_;
  }
  constexpr std::optional<uint32_t> dark() const { return dark_; }
  constexpr std::optional<uint32_t> darkIncreasedContrast() const { return darkIncreasedContrast_; }
  /// False for the fixed colours, which look the same everywhere.
  constexpr bool isDynamic() const { return dynamic_ || overlay_; }

  friend constexpr bool operator==(const DSColor&, const DSColor&) = default;

private:
  constexpr DSColor(uint32_t light, std::optional<uint32_t> lightIC, std::optional<uint32_t> dark,
                    std::optional<uint32_t> darkIC, bool dynamic)
      : light_(light), lightIncreasedContrast_(lightIC), dark_(dark),
        darkIncreasedContrast_(darkIC), dynamic_(dynamic) {}

  uint32_t light_;
  std::optional<uint32_t> lightIncreasedContrast_;
  std::optional<uint32_t> dark_;
  std::optional<uint32_t> darkIncreasedContrast_;
  bool dynamic_;
  bool overlay_ = false;
  double lightAlpha_ = 1.0;
  double darkAlpha_ = 1.0;
};

enum class DSFontWeight { regular, medium, semibold };

/// The system font of a size in the default design, with a weight.
struct DSFont {
  double size = 0;
  DSFontWeight weight = DSFontWeight::regular;

  static constexpr DSFont dsBody(double size) { return {size, DSFontWeight::regular}; }
  static constexpr DSFont dsMedium(double size) { return {size, DSFontWeight::medium}; }
  static constexpr DSFont dsSemibold(double size) { return {size, DSFontWeight::semibold}; }
  static constexpr DSFont dsHeading(double size) { return dsSemibold(size); }
  static constexpr DSFont dsTitle(double size) { return dsSemibold(size); }

  friend constexpr bool operator==(const DSFont&, const DSFont&) = default;
};

/// The system's increased-contrast setting as the dynamic colours read it, cached until the
/// platform says it may have changed. Thread-safe: one lock guards the cache and the observer
/// registration. Until the app installs its platform hooks the setting reads as off.
class DSContrast {
public:
  DSContrast() = delete;

  /// Reads the system setting; called with the lock held, at most once per change.
  using Reader = std::function<bool()>;
  /// Registers `onChange` with the platform's change notification, once; it must not call
  /// onChange from inside this call (the lock is held).
  using Observer = std::function<void(std::function<void()> onChange)>;

  /// Installs the platform's reader and observer and forgets any cached value. The app calls it
  /// once at start.
  static void install(Reader reader, Observer observer);

  /// True while the system asks for increased contrast. The first read after start or after a
  /// change notification asks the reader (and registers the observer once per process); later
  /// reads answer from the cache.
  static bool isIncreased();
};

/// The colour, radius and font tokens.
namespace DS {

inline constexpr DSColor teal = DSColor::hex(0x003F47, std::nullopt, 0x5FB3B8, std::nullopt);
inline constexpr DSColor tealDark = DSColor::hex(0x002E34, std::nullopt, 0x185A61, std::nullopt);
inline constexpr DSColor tealFill = DSColor::hex(0x003F47, std::nullopt, 0x1F6E76, std::nullopt);
inline constexpr DSColor tealFillPressed =
    DSColor::hex(0x002E34, std::nullopt, 0x185A61, std::nullopt);
inline constexpr DSColor onAccent = DSColor::hex(0xFFFFFF);
inline constexpr DSColor tint = DSColor::hex(0xE8F1F1, std::nullopt, 0x20393C, std::nullopt);
inline constexpr DSColor tintSoft = DSColor::hex(0xF5F9F9, std::nullopt, 0x1D2A2C, std::nullopt);
inline constexpr DSColor tintBorder = DSColor::hex(0xC9DCDD, std::nullopt, 0x2F5558, std::nullopt);
inline constexpr DSColor bg = DSColor::hex(0xF4F4F2, std::nullopt, 0x1C1C1E, std::nullopt);
inline constexpr DSColor card = DSColor::hex(0xFFFFFF, std::nullopt, 0x232325, std::nullopt);
inline constexpr DSColor cardBorder = DSColor::hex(0xE8E8E5, 0xA8A8A5, 0x3A3A3C, 0x636366);
inline constexpr DSColor hairline = DSColor::hex(0xE6E6E3, 0xB0B0AD, 0x3A3A3C, 0x636366);
inline constexpr DSColor rowDivider = DSColor::hex(0xF0F0F0, std::nullopt, 0x2C2C2E, std::nullopt);
inline constexpr DSColor hover = DSColor::hex(0xF6F6F7, std::nullopt, 0x2A2A2C, std::nullopt);
inline constexpr DSColor hoverSoft = DSColor::hex(0xFAFAF9, std::nullopt, 0x29292B, std::nullopt);
inline constexpr DSColor chatBubble = DSColor::hex(0xF2F2F4, std::nullopt, 0x2C2C2E, std::nullopt);
inline constexpr DSColor pillTrack = DSColor::hex(0xF1F1EF, std::nullopt, 0x2A2A2C, std::nullopt);
inline constexpr DSColor segmentThumb =
    DSColor::hex(0xFFFFFF, std::nullopt, 0x48484A, std::nullopt);
inline constexpr DSColor disabledBg = DSColor::hex(0xEFEFF0, std::nullopt, 0x2C2C2E, std::nullopt);
inline constexpr DSColor chipFill = DSColor::hex(0xF4F4F2, std::nullopt, 0x2C2C2E, std::nullopt);
inline constexpr DSColor chipHover = DSColor::hex(0xECECEA, std::nullopt, 0x3A3A3C, std::nullopt);
inline constexpr DSColor cardBorderSoft = DSColor::hex(0xECECEA, 0xA8A8A5, 0x343436, 0x636366);
inline constexpr DSColor quoteBar = DSColor::hex(0xD0D0D4, std::nullopt, 0x48484A, std::nullopt);
inline constexpr DSColor selection = DSColor::lightDark({0x000000, 0.065}, {0xFFFFFF, 0.10});
inline constexpr DSColor hoverOverlay = DSColor::lightDark({0x000000, 0.045}, {0xFFFFFF, 0.06});
inline constexpr DSColor pressedOverlay = DSColor::lightDark({0x000000, 0.06}, {0xFFFFFF, 0.08});
inline constexpr DSColor text = DSColor::hex(0x1D1D1F, std::nullopt, 0xF2F2F7, std::nullopt);
inline constexpr DSColor text2 = DSColor::hex(0x58585D, 0x3A3A3C, 0xAEAEB2, 0xC7C7CC);
inline constexpr DSColor text3 = DSColor::hex(0x6B6B70, 0x48484A, 0x8E8E93, 0xAEAEB2);
inline constexpr DSColor text4 = DSColor::hex(0xA1A1A6, 0x6B6B70, 0x636366, 0x8E8E93);
inline constexpr DSColor textStrong = DSColor::hex(0x3A3A3C, std::nullopt, 0xD1D1D6, std::nullopt);
inline constexpr DSColor textBody = DSColor::hex(0x2C2C2E, std::nullopt, 0xE5E5EA, std::nullopt);
inline constexpr DSColor textHint = DSColor::hex(0x8E8E93, 0x5E5E63, 0x7C7C82, 0xAEAEB2);
inline constexpr DSColor fieldBorder = DSColor::hex(0xDCDCDC, 0x8E8E93, 0x48484A, 0x8E8E93);
inline constexpr DSColor fieldFill = DSColor::hex(0xF6F6F4, std::nullopt, 0x252527, std::nullopt);
inline constexpr DSColor error = DSColor::hex(0xC2392B, std::nullopt, 0xFF7A6E, std::nullopt);
inline constexpr DSColor errorBg = DSColor::hex(0xFBEDEB, std::nullopt, 0x3A1F1C, std::nullopt);
inline constexpr DSColor errorTitle = DSColor::hex(0x8E2A1F, std::nullopt, 0xFFA096, std::nullopt);
inline constexpr DSColor errorBody = DSColor::hex(0x5E2A24, std::nullopt, 0xE8BDB8, std::nullopt);
inline constexpr DSColor ok = DSColor::hex(0x1F7A55, std::nullopt, 0x4CC38A, std::nullopt);
inline constexpr DSColor star = DSColor::hex(0xF5B301);
inline constexpr DSColor warn = DSColor::hex(0xB45309, std::nullopt, 0xF0A04B, std::nullopt);
inline constexpr DSColor warnBorder = DSColor::hex(0xF5C27A, std::nullopt, 0x8A5A1E, std::nullopt);
inline constexpr DSColor avatarBg = DSColor::hex(0xECECEE, std::nullopt, 0x3A3A3C, std::nullopt);
inline constexpr DSColor avatarFg = DSColor::hex(0x48484A, std::nullopt, 0xD1D1D6, std::nullopt);
inline constexpr DSColor toastBg = DSColor::hex(0x2C2C2E, std::nullopt, 0x3A3A3C, std::nullopt);
inline constexpr DSColor toastAction = DSColor::hex(0x8FC3C8);

/// Every colour token by name, in declaration order, for a theme that reads them all.
inline constexpr std::array<std::pair<std::string_view, DSColor>, 47> colors = {
    {{"teal", teal},
     {"tealDark", tealDark},
     {"tealFill", tealFill},
     {"tealFillPressed", tealFillPressed},
     {"onAccent", onAccent},
     {"tint", tint},
     {"tintSoft", tintSoft},
     {"tintBorder", tintBorder},
     {"bg", bg},
     {"card", card},
     {"cardBorder", cardBorder},
     {"hairline", hairline},
     {"rowDivider", rowDivider},
     {"hover", hover},
     {"hoverSoft", hoverSoft},
     {"chatBubble", chatBubble},
     {"pillTrack", pillTrack},
     {"segmentThumb", segmentThumb},
     {"disabledBg", disabledBg},
     {"chipFill", chipFill},
     {"chipHover", chipHover},
     {"cardBorderSoft", cardBorderSoft},
     {"quoteBar", quoteBar},
     {"selection", selection},
     {"hoverOverlay", hoverOverlay},
     {"pressedOverlay", pressedOverlay},
     {"text", text},
     {"text2", text2},
     {"text3", text3},
     {"text4", text4},
     {"textStrong", textStrong},
     {"textBody", textBody},
     {"textHint", textHint},
     {"fieldBorder", fieldBorder},
     {"fieldFill", fieldFill},
     {"error", error},
     {"errorBg", errorBg},
     {"errorTitle", errorTitle},
     {"errorBody", errorBody},
     {"ok", ok},
     {"star", star},
     {"warn", warn},
     {"warnBorder", warnBorder},
     {"avatarBg", avatarBg},
     {"avatarFg", avatarFg},
     {"toastBg", toastBg},
     {"toastAction", toastAction}}};

/// Corner radii, in points.
inline constexpr double rCard = 14;
inline constexpr double rPanel = 10;
inline constexpr double rField = 10;
inline constexpr double rSmall = 8;
inline constexpr double rTile = 12;
inline constexpr double rPill = 21;

} // namespace DS

/// The brand texts every screen reads.
namespace Brand {
inline constexpr std::string_view appName = "Brisvane";
inline constexpr std::string_view tagline =
    "Bring all your email accounts into one inbox. Setup takes about a minute.";
} // namespace Brand

} // namespace zarodido
