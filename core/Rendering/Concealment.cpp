/*
 * Turns style values into answers about visibility: which declarations the cascade keeps, and
 * whether an element, its content or its picture can be seen. Values are split into pieces and
 * function calls, then read into numbers, 4x4 matrices or clip shapes; a reader hands back an
 * empty optional when it cannot read its text. The accepts function takes that as a dropped
 * declaration, while judge mostly takes it as no evidence of hiding, so a new value form has to be
 * taught to the shared reader and not to one side. In judge the transform properties are
 * multiplied into one matrix before anything geometric is tested, and the remaining checks are
 * independent and can run in any order. Nothing is kept between calls.
 */
#include "Rendering/Concealment.h"

#include "Rendering/ConcealmentValues.h"

#include "Rendering/CSSLength.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace zarodido::Concealment {

namespace values {

// Splits at the first opening parenthesis and requires the closing one to end the piece, so nested
// parentheses stay inside the arguments. A piece without a name in front of the parenthesis is
// refused.
std::optional<Call> readCall(std::string_view piece) {
  std::size_t open = piece.find('(');
  if (open == std::string_view::npos || open == 0 || !piece.ends_with(')')) {
    return std::nullopt;
  }
  // The length leaves out both parentheses: "scale(0)" has 8 characters and open is 5, so 8 - 5 -
  // 2 = 1 character, "0", is split into arguments.
  return Call{piece.substr(0, open),
              StyleLonghands::pieces(piece.substr(open + 1, piece.size() - open - 2), ", ")};
}


} // namespace values

namespace {

using namespace values;

// A transform's 2D area factor below this (both axes at visibleFraction) leaves next to nothing.
constexpr double flattenedArea = visibleFraction * visibleFraction;

bool isAnyOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// These words say nothing about the resulting value, so accepts keeps them for each longhand, and
// judge passes over them for transforms, filters and overflow.
bool isGlobalKeyword(std::string_view value) {
  return isAnyOf(value, {"inherit", "initial", "unset", "revert", "revert-layer"});
}

// Checks the alphabet, not the vocabulary: "inline flow-root" passes, while a digit, a parenthesis
// or an upper-case letter fails. Values are therefore expected in lower case.
bool isIdentifierList(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-' || c == ' ';
  });
}

// Every piece of value must be a call; nothing when one is not.
std::optional<std::vector<Call>> readCalls(std::string_view value) {
  std::vector<Call> calls;
  for (std::string_view piece : StyleLonghands::pieces(value)) {
    std::optional<Call> call = readCall(piece);
    if (!call) {
      // One unreadable piece discards the whole list, because a product over the remaining calls
      // would describe a different transform.
      return std::nullopt;
    }
    calls.push_back(std::move(*call));
  }
  // With no pieces this is a present but empty list, distinct from the unreadable case;
  // transformMatrix and acceptsCalls refuse it themselves.
  return calls;
}

// A translation: a percentage is of the element's own box, which is not known, so it counts as 0.
std::optional<double> readTranslation(std::string_view piece) {
  if (piece.ends_with('%')) {
    // The percentage is still parsed, so a malformed one is refused and not taken as 0. "-50%"
    // yields 0, which keeps the common centring idiom from counting as a move.
    return readFactor(piece) ? std::optional<double>(0) : std::nullopt;
  }
  return readSignedLength(piece);
}



// ---- Transforms ---------------------------------------------------------------------------------

// A 3D transform as a 4x4 matrix acting on column vectors (m[row][column]).
struct Matrix {
  // Starts as the identity, so the builders below set just the entries that differ, "none" is a
  // plain Matrix{}, and a running product needs no special first step.
  std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

  // Order matters: in a * b, b acts on the point first and a on the result.
  Matrix operator*(const Matrix& other) const {
    Matrix product;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
          sum += m[r][k] * other.m[k][c];
        }
        product.m[r][c] = sum;
      }
    }
    return product;
  }
};

// Offsets go in the fourth column, which is where judge and transformMoves look for movement.
Matrix translation(double x, double y, double z) {
  Matrix t;
  t.m[0][3] = x;
  t.m[1][3] = y;
  t.m[2][3] = z;
  return t;
}

Matrix scaling(double x, double y, double z) {
  Matrix s;
  s.m[0][0] = x;
  s.m[1][1] = y;
  s.m[2][2] = z;
  return s;
}

// Rotation by angle about the axis (x, y, z), which need not be of unit length.
Matrix rotation(double x, double y, double z, double angle) {
  double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) {
    // A zero axis has no direction; returning the identity avoids dividing by zero and filling the
    // matrix with NaN, which would make later comparisons false.
    return Matrix{};
  }
  x /= length;
  y /= length;
  z /= length;
  // The axis-angle formula, with angle in radians as std::cos and std::sin take it. For axis (0,
  // 1, 0) and a half turn c is -1, so m[0][0] and m[2][2] become -1: mirrored in x and facing
  // away, which is what the backface test in judge detects.
  double c = std::cos(angle);
  double s = std::sin(angle);
  double t = 1 - c;
  Matrix r;
  r.m = {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0},
          {t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0},
          {t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0},
          {0, 0, 0, 1}}};
  return r;
}

// Both angles are in radians. Each shifts one axis in proportion to the other, so a skew on one
// axis alone leaves the 2D area factor at 1.
Matrix skewing(double ax, double ay) {
  Matrix k;
  k.m[0][1] = std::tan(ax);
  k.m[1][0] = std::tan(ay);
  return k;
}

// The matrix of one transform function; nothing when it cannot be read.
std::optional<Matrix> functionMatrix(const Call& call) {
  const auto& args = call.args;
  // Reads up to count arguments starting at from, stopping early at the end of the list. One
  // unreadable argument empties the result, so callers must check the size before indexing.
  auto numbers = [&](std::size_t from, std::size_t count, auto read) {
    std::vector<double> values;
    for (std::size_t i = from; i < from + count && i < args.size(); ++i) {
      std::optional<double> value = read(args[i]);
      if (!value) {
        return std::vector<double>{};
      }
      values.push_back(*value);
    }
    return values;
  };
  std::string_view name = call.name;
  if (name == "matrix" && args.size() == 6) {
    std::vector<double> v = numbers(0, 6, readNumber);
    if (v.size() != 6) {
      return std::nullopt;
    }
    Matrix matrix;
    // The six numbers run down the columns, not along the rows: matrix(1, 0, 0, 1, 50, 20) puts 50
    // in m[0][3] and 20 in m[1][3], a move by 50 and 20.
    matrix.m[0] = {v[0], v[2], 0, v[4]};
    matrix.m[1] = {v[1], v[3], 0, v[5]};
    return matrix;
  }
  if (name == "matrix3d" && args.size() == 16) {
    std::vector<double> v = numbers(0, 16, readNumber);
    if (v.size() != 16) {
      return std::nullopt;
    }
    Matrix matrix;
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) {
        // The sixteen numbers are also in column order, so v[12] (c = 3, r = 0) lands in m[0][3],
        // the x offset.
        matrix.m[r][c] = v[static_cast<std::size_t>(c * 4 + r)];
      }
    }
    return matrix;
  }
  if (name == "translate" || name == "translate3d" || name == "translatex" ||
      name == "translatey" || name == "translatez") {
    std::vector<double> v = numbers(0, args.size(), readTranslation);
    // Empty means either no arguments or one that could not be read. Passing this check guarantees
    // v[0] for all the branches below.
    if (v.empty() || v.size() > 3) {
      return std::nullopt;
    }
    if (name == "translatex") {
      return translation(v[0], 0, 0);
    }
    if (name == "translatey") {
      return translation(0, v[0], 0);
    }
    if (name == "translatez") {
      return translation(0, 0, v[0]);
    }
    // Offsets left out are 0, so translate(10px) moves along x alone.
    return translation(v[0], v.size() > 1 ? v[1] : 0, v.size() > 2 ? v[2] : 0);
  }
  if (name == "scale" || name == "scale3d" || name == "scalex" || name == "scaley" ||
      name == "scalez") {
    std::vector<double> v = numbers(0, args.size(), readFactor);
    if (v.empty() || v.size() > 3) {
      return std::nullopt;
    }
    if (name == "scalex") {
      return scaling(v[0], 1, 1);
    }
    if (name == "scaley") {
      return scaling(1, v[0], 1);
    }
    if (name == "scalez") {
      return scaling(1, 1, v[0]);
    }
    // A single factor given to scale applies to both x and y, so scale(0.05) shrinks the area to
    // 0.0025 of itself. For scale3d a missing factor stays 1.
    return scaling(v[0], v.size() > 1 ? v[1] : (name == "scale" ? v[0] : 1),
                   v.size() > 2 ? v[2] : 1);
  }
  if ((name == "rotate" || name == "rotatez" || name == "rotatex" || name == "rotatey") &&
      args.size() == 1) {
    std::optional<double> angle = readAngle(args[0]);
    if (!angle) {
      return std::nullopt;
    }
    if (name == "rotatex") {
      return rotation(1, 0, 0, *angle);
    }
    if (name == "rotatey") {
      return rotation(0, 1, 0, *angle);
    }
    return rotation(0, 0, 1, *angle);
  }
  if (name == "rotate3d" && args.size() == 4) {
    std::vector<double> axis = numbers(0, 3, readNumber);
    std::optional<double> angle = readAngle(args[3]);
    // The axis is short of three numbers when one of them could not be read, so this check has to
    // precede the indexing.
    if (axis.size() != 3 || !angle) {
      return std::nullopt;
    }
    return rotation(axis[0], axis[1], axis[2], *angle);
  }
  if ((name == "skew" || name == "skewx" || name == "skewy") && !args.empty() &&
      args.size() <= 2) {
    std::vector<double> v = numbers(0, args.size(), readAngle);
    if (v.empty()) {
      return std::nullopt;
    }
    if (name == "skewy") {
      return skewing(0, v[0]);
    }
    // A second angle left out is 0, which leaves the y axis unskewed.
    return skewing(v[0], v.size() > 1 ? v[1] : 0);
  }
  if (name == "perspective" && args.size() == 1) {
    // The viewer stands depth in front of the plane: what is moved to or past them is not drawn.
    if (args[0] == "none") {
      return Matrix{};
    }
    std::optional<double> depth = readSignedLength(args[0]);
    // A negative depth makes the function unreadable, and with it the whole transform list.
    if (!depth || *depth < 0) {
      return std::nullopt;
    }
    Matrix view;
    // The depth is raised to at least 1 to keep the division finite at 0. For perspective(500px)
    // translatez(600px) the product has m[3][3] = 1 - 600 / 500 = -0.2: the origin has passed the
    // viewer, and judge treats the box as not drawn.
    view.m[3][2] = -1 / std::max(*depth, 1.0);
    return view;
  }
  return std::nullopt;
}

// Multiplies the functions from left to right, so the rightmost acts on the point first.
// "translatex(100px) scale(0.5)" keeps an offset of 100, while "scale(0.5) translatex(100px)"
// halves it to 50.
std::optional<Matrix> transformMatrix(std::string_view value) {
  if (value == "none") {
    return Matrix{};
  }
  std::optional<std::vector<Call>> calls = readCalls(value);
  if (!calls || calls->empty()) {
    return std::nullopt;
  }
  Matrix product;
  for (const Call& call : *calls) {
    std::optional<Matrix> matrix = functionMatrix(call);
    if (!matrix) {
      return std::nullopt;
    }
    product = product * *matrix;
  }
  return product;
}

// The translate property: one to three lengths.
std::optional<Matrix> translateMatrix(std::string_view value) {
  if (value == "none") {
    return Matrix{};
  }
  std::vector<std::string_view> pieces = StyleLonghands::pieces(value);
  if (pieces.empty() || pieces.size() > 3) {
    return std::nullopt;
  }
  // Starts at zero, so axes left out of the value do not move.
  std::array<double, 3> offsets{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::optional<double> offset = readTranslation(pieces[i]);
    if (!offset) {
      return std::nullopt;
    }
    offsets[i] = *offset;
  }
  return translation(offsets[0], offsets[1], offsets[2]);
}

// The rotate property: an angle, an axis name and an angle, or three numbers and an angle.
std::optional<Matrix> rotateMatrix(std::string_view value) {
  if (value == "none") {
    return Matrix{};
  }
  std::vector<std::string_view> pieces = StyleLonghands::pieces(value);
  if (pieces.empty()) {
    return std::nullopt;
  }
  // The angle is read from the last piece in each form; what stands before it selects the axis.
  // Three pieces match no form and fall through to the end.
  std::optional<double> angle = readAngle(pieces.back());
  if (!angle) {
    return std::nullopt;
  }
  if (pieces.size() == 1) {
    // An angle on its own turns about z, in the plane of the screen, which leaves the 2D area
    // unchanged.
    return rotation(0, 0, 1, *angle);
  }
  if (pieces.size() == 2) {
    std::string_view axis = pieces[0];
    if (axis == "x") {
      return rotation(1, 0, 0, *angle);
    }
    if (axis == "y") {
      return rotation(0, 1, 0, *angle);
    }
    if (axis == "z") {
      return rotation(0, 0, 1, *angle);
    }
    return std::nullopt;
  }
  if (pieces.size() == 4) {
    std::optional<double> x = readNumber(pieces[0]);
    std::optional<double> y = readNumber(pieces[1]);
    std::optional<double> z = readNumber(pieces[2]);
    if (x && y && z) {
      return rotation(*x, *y, *z, *angle);
    }
  }
  return std::nullopt;
}

// The scale property: one to three factors.
std::optional<Matrix> scaleMatrix(std::string_view value) {
  if (value == "none") {
    return Matrix{};
  }
  std::vector<std::string_view> pieces = StyleLonghands::pieces(value);
  if (pieces.empty() || pieces.size() > 3) {
    return std::nullopt;
  }
  std::array<double, 3> factors{1, 1, 1};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::optional<double> factor = readFactor(pieces[i]);
    if (!factor) {
      return std::nullopt;
    }
    factors[i] = *factor;
  }
  if (pieces.size() == 1) {
    // One factor covers x and y but not z: "0.5" becomes (0.5, 0.5, 1). With two or three pieces
    // each axis keeps its own factor.
    factors[1] = factors[0];
  }
  return scaling(factors[0], factors[1], factors[2]);
}

// ---- Clipping -----------------------------------------------------------------------------------

// rect(top, right, bottom, left) that leaves nothing.
bool emptyRect(const Call& call) {
  if (call.args.size() != 4) {
    return false;
  }
  std::array<double, 4> edges{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> edge = readSignedLength(call.args[i]);
    if (!edge) {
      return false; // "auto" reaches the box's own edge
    }
    edges[i] = *edge;
  }
  // All four edges are measured from the top left corner, so bottom at or above top, or right at
  // or before left, leaves nothing. With top and bottom both 10px the height is 0 and the
  // rectangle is empty.
  return edges[2] <= edges[0] || edges[1] <= edges[3];
}

// An inset() that meets itself: opposite insets that together take the whole box (percentages),
// or at least its known size.
bool emptyInset(const Call& call, std::optional<int64_t> width, std::optional<int64_t> height) {
  std::vector<std::string_view> sides;
  for (std::string_view arg : call.args) {
    // The corner radii after "round" do not change whether the insets meet, so reading stops
    // there.
    if (arg == "round") {
      break;
    }
    sides.push_back(arg);
  }
  if (sides.empty() || sides.size() > 4) {
    return false;
  }
  // Fills in missing sides as CSS shorthands do: right and bottom follow top, left follows right.
  // "10px 50%" thus gives 10px above and below and 50% on both sides.
  std::string_view top = sides[0];
  std::string_view right = sides.size() > 1 ? sides[1] : top;
  std::string_view bottom = sides.size() > 2 ? sides[2] : top;
  std::string_view left = sides.size() > 3 ? sides[3] : right;
  // Two opposite insets, each a length or a percentage of the box (0 needs no unit): they leave
  // nothing when their percentages take the whole box and their lengths take none back, or when
  // together they take at least its known size.
  auto covers = [](std::string_view a, std::string_view b, std::optional<int64_t> size) {
    double fraction = 0;
    double pixels = 0;
    for (std::string_view side : {a, b}) {
      if (side.ends_with('%')) {
        std::optional<double> factor = readFactor(side);
        if (!factor) {
          return false;
        }
        fraction += *factor;
      } else {
        std::optional<double> length = readSignedLength(side);
        if (!length) {
          return false;
        }
        pixels += *length;
      }
    }
    // For inset(50%) the fractions add up to 1 and the pixels to 0, which is empty at any size.
    // Two insets of 10px need a known size: 20 pixels or less is covered, 21 is not, and an
    // unknown size counts as not covered.
    return (fraction >= 1 && pixels >= 0) ||
           (size && fraction * static_cast<double>(*size) + pixels >= static_cast<double>(*size));
  };
  // Closing along one axis is enough, since a box without height or without width shows nothing.
  return covers(top, bottom, height) || covers(left, right, width);
}

// A length is doubled to compare the diameter with clippedToNothing: radius 1px gives 2 and counts
// as nothing, 1.5px gives 3 and does not. A percentage counts at 0 or below, and a radius that
// cannot be read counts as visible.
bool zeroRadius(std::string_view radius) {
  if (radius.ends_with('%')) {
    std::optional<double> factor = readFactor(radius);
    return factor && *factor <= 0;
  }
  std::optional<double> pixels = readSignedLength(radius);
  return pixels && *pixels * 2 <= clippedToNothing;
}

// The area a polygon's points enclose, lengths read in pixels (percentages of the reference box).
bool emptyPolygon(const Call& call) {
  std::vector<std::string_view> coordinates;
  for (std::string_view arg : call.args) {
    if (arg != "nonzero" && arg != "evenodd") {
      coordinates.push_back(arg);
    }
  }
  if (coordinates.size() % 2 != 0) {
    // An odd count cannot be paired into points, so the polygon is left as visible. This also
    // keeps coordinates[i + 1] in range below.
    return false;
  }
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < coordinates.size(); i += 2) {
    std::optional<double> x = readSignedLength(coordinates[i]);
    std::optional<double> y = readSignedLength(coordinates[i + 1]);
    if (!x || !y) {
      return false;
    }
    points.emplace_back(*x, *y);
  }
  // The shoelace sum, twice the signed area, with the modulo joining the last point back to the
  // first. Points (0,0), (10,0), (10,10) give 100, an area of 50.
  double twiceArea = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& [x1, y1] = points[i];
    const auto& [x2, y2] = points[(i + 1) % points.size()];
    twiceArea += x1 * y2 - x2 * y1;
  }
  // The sign depends on the direction in which the points run, hence the absolute value. Below 2
  // means an area under one square pixel; a list without points sums to 0 and is empty too.
  return std::abs(twiceArea) < 2;
}

// A path() with nothing but moves draws nothing.
bool emptyPath(const Call& call) {
  if (call.args.empty()) {
    return true;
  }
  // The path data is the last argument; a fill rule may stand before it.
  std::string_view data = call.args.back();
  // Each letter is taken as a drawing command, except m, which just moves, and e, which can be the
  // exponent of a number such as 1e3. "M10 10" is therefore empty and "M0 0L5 5" is not.
  for (char c : data) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'm' && c != 'M' &&
        c != 'e' && c != 'E') {
      return false;
    }
  }
  return true;
}

// True as soon as one shape in the value is known to leave nothing. Shapes that cannot be read and
// functions not listed here count as visible.
bool emptyClipPath(std::string_view value, std::optional<int64_t> width,
                   std::optional<int64_t> height) {
  for (std::string_view piece : StyleLonghands::pieces(value)) {
    std::optional<Call> call = readCall(piece);
    if (!call) {
      // Pieces that are not calls, such as a reference box name, are skipped and do not stop the
      // search.
      continue;
    }
    const auto& args = call->args;
    if (call->name == "inset" && emptyInset(*call, width, height)) {
      return true;
    }
    // A first argument of "at" means the radius was left out and a position follows, so there is
    // no radius to test.
    if (call->name == "circle" && !args.empty() && args[0] != "at" && zeroRadius(args[0])) {
      return true;
    }
    if (call->name == "ellipse" && args.size() >= 2 && args[0] != "at" &&
        (zeroRadius(args[0]) || zeroRadius(args[1]))) {
      return true;
    }
    if (call->name == "polygon" && emptyPolygon(*call)) {
      return true;
    }
    if (call->name == "rect" && emptyRect(*call)) {
      return true;
    }
    if (call->name == "xywh" && args.size() >= 4) {
      // The first two arguments are the position; the size is in the third and fourth. Either
      // dimension at 0 or below empties the shape, and one that cannot be read does not count.
      std::optional<double> w = readSignedLength(args[2]);
      std::optional<double> h = readSignedLength(args[3]);
      if ((w && *w <= 0) || (h && *h <= 0)) {
        return true;
      }
    }
    if (call->name == "path" && emptyPath(*call)) {
      return true;
    }
  }
  return false;
}

// The product of a filter list's opacity() amounts (1 without one).
double filterOpacity(std::string_view value) {
  // Successive opacities multiply: opacity(0.3) opacity(0.3) leaves 0.09, below visibleFraction
  // although neither is on its own. Clamping stops an amount above 1 from making up for a low one.
  // An unreadable list yields 1.
  double opacity = 1;
  if (std::optional<std::vector<Call>> calls = readCalls(value)) {
    for (const Call& call : *calls) {
      if (call.name == "opacity" && call.args.size() == 1) {
        if (std::optional<double> amount = readFactor(call.args[0])) {
          opacity *= std::clamp(*amount, 0.0, 1.0);
        }
      }
    }
  }
  return opacity;
}

bool acceptsTransformFunctions(std::string_view value) {
  return value == "none" || transformMatrix(value).has_value();
}

bool acceptsCalls(std::string_view value) {
  std::optional<std::vector<Call>> calls = readCalls(value);
  return calls && !calls->empty();
}

bool acceptsLengthOrAuto(std::string_view value) {
  return value == "auto" || readSignedLength(value).has_value();
}

} // namespace

// Accepts both value forms: the text is tried as a function list first, then as bare lengths such
// as "10px 20px".
bool transformMoves(std::string_view value) {
  if (value == "none") {
    return false;
  }
  std::optional<Matrix> matrix = transformMatrix(value);
  if (!matrix) {
    matrix = translateMatrix(value);
  }
  if (!matrix) {
    // What cannot be read counts as moving, the opposite of the default in judge, because the
    // caller is asking whether the position can be relied on.
    return true;
  }
  const auto& m = matrix->m;
  // Tests the net matrix, so translations that cancel out do not count. Besides the three offsets,
  // m[3][2] catches a perspective, which changes where points are drawn without any offset of its
  // own.
  return m[0][3] != 0 || m[1][3] != 0 || m[2][3] != 0 || m[3][2] != 0;
}

// Order matters: an empty value is refused first, CSS-wide keywords pass before any longhand has
// its say, and paint::accepts comes before the switch. An empty optional from it passes the
// decision on to the switch.
bool accepts(StyleLonghand longhand, std::string_view value) {
  if (value.empty()) {
    return false;
  }
  if (isGlobalKeyword(value)) {
    return true;
  }
  if (std::optional<bool> paintAccepts = paint::accepts(longhand, value)) {
    return *paintAccepts;
  }
  switch (longhand) {
  case StyleLonghand::width:
  case StyleLonghand::maxWidth:
  case StyleLonghand::minWidth:
  case StyleLonghand::height:
  case StyleLonghand::maxHeight:
  case StyleLonghand::minHeight:
    // Keywords and suspect texts are kept along with plain lengths: "auto" is a real value, and a
    // length with an unknown function or unit may still mean something to the browser. Only
    // invalid texts are dropped.
    return CSSLength::evaluate(value).kind() != CSSLength::Result::Case::invalid;
  case StyleLonghand::display:
  case StyleLonghand::contain:
    return isIdentifierList(value);
  case StyleLonghand::visibility:
    return isAnyOf(value, {"visible", "hidden", "collapse"});
  case StyleLonghand::opacity:
    return readFactor(value).has_value();
  case StyleLonghand::position:
    return isAnyOf(value, {"static", "relative", "absolute", "fixed", "sticky", "-webkit-sticky"});
  case StyleLonghand::top:
  case StyleLonghand::right:
  case StyleLonghand::bottom:
  case StyleLonghand::left:
  case StyleLonghand::marginTop:
  case StyleLonghand::marginRight:
  case StyleLonghand::marginBottom:
  case StyleLonghand::marginLeft:
    return acceptsLengthOrAuto(value);
  case StyleLonghand::transform:
    return acceptsTransformFunctions(value);
  case StyleLonghand::scale:
    return scaleMatrix(value).has_value();
  case StyleLonghand::translate:
    return translateMatrix(value).has_value();
  case StyleLonghand::rotate:
    return rotateMatrix(value).has_value();
  case StyleLonghand::backfaceVisibility:
    return isAnyOf(value, {"visible", "hidden"});
  case StyleLonghand::clip:
    return value == "auto" || (readCall(value) && readCall(value)->name == "rect");
  case StyleLonghand::clipPath:
  case StyleLonghand::filter:
    // Looser than the readers: a value of several pieces is kept even when some are not calls,
    // such as a shape followed by a box name. The shapes and filters themselves are examined in
    // judge.
    return value == "none" || isIdentifierList(value) || acceptsCalls(value) ||
           StyleLonghands::pieces(value).size() > 1;
  case StyleLonghand::zoom:
    return isAnyOf(value, {"normal", "reset"}) || readFactor(value).has_value();
  case StyleLonghand::overflowX:
  case StyleLonghand::overflowY:
    return isAnyOf(value, {"visible", "hidden", "clip", "scroll", "auto", "overlay"});
  case StyleLonghand::contentVisibility:
    return isAnyOf(value, {"visible", "hidden", "auto"});
  case StyleLonghand::textIndent:
    // The first piece alone has to be a length, since words may follow it, as in "2em hanging".
    // The empty check guards front(), which must not be called on an empty vector.
    return readSignedLength(StyleLonghands::pieces(value).empty()
                                ? value
                                : StyleLonghands::pieces(value).front())
        .has_value();
  default:
    break;
  }
  // A longhand with no case here and no answer from paint::accepts is refused, so a newly added
  // longhand needs a rule before its values take part in the cascade.
  return false;
}

// Each check can set a flag but does not clear one, so self and content gather evidence
// independently and both may be true. An unknown width or height weakens the checks that need it
// and does not count as hidden.
Verdict judge(const StyleVariant& style, std::optional<int64_t> width,
              std::optional<int64_t> height) {
  Verdict verdict;
  auto value = [&](StyleLonghand longhand) { return style[longhand]; };

  std::string_view display = value(StyleLonghand::display);
  std::string_view visibility = value(StyleLonghand::visibility);
  std::optional<double> opacity = readFactor(value(StyleLonghand::opacity));
  std::optional<double> zoom = readFactor(value(StyleLonghand::zoom));
  std::string_view filter = value(StyleLonghand::filter);
  // The first word of display decides; when there is no space, find returns npos and substr keeps
  // the whole text.
  if (display.substr(0, display.find(' ')) == "none" || visibility == "hidden" ||
      visibility == "collapse" || (opacity && *opacity < visibleFraction) ||
      (!filter.empty() && !isGlobalKeyword(filter) &&
       (filterOpacity(filter) < visibleFraction || !filterKeepsPicture(filter))) ||
      (zoom && *zoom < visibleFraction)) {
    verdict.self = true;
  }

  // The individual transform properties apply before the transform list, in this order.
  Matrix matrix;
  // Stays false when no transform property could be read, in which case the geometric tests are
  // skipped.
  bool transformed = false;
  for (auto [longhand, read] : {std::pair{StyleLonghand::translate, &translateMatrix},
                                std::pair{StyleLonghand::rotate, &rotateMatrix},
                                std::pair{StyleLonghand::scale, &scaleMatrix},
                                std::pair{StyleLonghand::transform, &transformMatrix}}) {
    std::string_view text = value(longhand);
    if (text.empty() || isGlobalKeyword(text)) {
      // A missing property or a CSS-wide keyword adds no factor, which is the same as multiplying
      // by the identity.
      continue;
    }
    if (std::optional<Matrix> part = read(text)) {
      matrix = matrix * *part;
      transformed = true;
    }
  }
  // The area factor is the determinant of the upper left 2 by 2 part: rotatey(90deg) brings
  // m[0][0] to about 0, so the box is seen edge-on and counts as flattened. After rotatey(180deg)
  // the area is still 1 but m[2][2] is -1, so it hides the box just when backface-visibility is
  // hidden.
  const auto& m = matrix.m;
  // A box centre at or behind the viewer (w of its origin not above 0) is not drawn.
  if (transformed && (std::abs(m[0][0] * m[1][1] - m[0][1] * m[1][0]) < flattenedArea ||
                      m[3][3] <= 0 ||
                      isFar(m[0][3]) || isFar(m[1][3]) ||
                      (value(StyleLonghand::backfaceVisibility) == "hidden" && m[2][2] < 0))) {
    verdict.self = true;
  }

  // Offsets are looked at for these three positions alone; under static they have no effect, so a
  // large left value there hides nothing.
  std::string_view position = value(StyleLonghand::position);
  if (position == "relative" || position == "absolute" || position == "fixed") {
    // Top and left move the box by their value, right and bottom against it.
    for (auto [longhand, sign] : {std::pair{StyleLonghand::top, 1.0},
                                  std::pair{StyleLonghand::left, 1.0},
                                  std::pair{StyleLonghand::bottom, -1.0},
                                  std::pair{StyleLonghand::right, -1.0}}) {
      std::optional<double> offset = readSignedLength(value(longhand));
      // The sign brings the four offsets into one direction before the test: right: 2000px becomes
      // -2000, a move to the left. This matters because the limits differ, 1000 pixels up or left
      // against 5000 down or right.
      if (offset && isFar(sign * *offset)) {
        verdict.self = true;
      }
    }
  }
  // Margins above and to the left push the box itself, so they are tested without a sign change,
  // whatever the position.
  for (StyleLonghand longhand : {StyleLonghand::marginTop, StyleLonghand::marginLeft}) {
    std::optional<double> margin = readSignedLength(value(longhand));
    if (margin && isFar(*margin)) {
      verdict.self = true;
    }
  }
  if (std::string_view clipValue = value(StyleLonghand::clip); !clipValue.empty()) {
    std::optional<Call> clip = readCall(clipValue);
    // A clip of "auto" is not a call and so leaves the element visible.
    if (clip && clip->name == "rect" && emptyRect(*clip)) {
      verdict.self = true;
    }
  }
  if (std::string_view clipPath = value(StyleLonghand::clipPath);
      !clipPath.empty() && emptyClipPath(clipPath, width, height)) {
    verdict.self = true;
  }
  if (paint::masksEverything(style)) {
    verdict.self = true;
  }
  verdict.picture = paint::pictureOutside(style, width, height);

  std::string_view indent = value(StyleLonghand::textIndent);
  // Takes the text up to the first space, in step with accepts, which also judges text-indent by
  // its first piece.
  std::optional<double> indentBy =
      indent.empty() ? std::nullopt : readSignedLength(indent.substr(0, indent.find(' ')));
  // A CSS-wide keyword does not count as clipping, because the value it resolves to is not known
  // here.
  auto clips = [](std::string_view overflow) {
    return !overflow.empty() && overflow != "visible" && !isGlobalKeyword(overflow);
  };
  bool paintContained = false;
  if (std::string_view contain = value(StyleLonghand::contain); !contain.empty()) {
    for (std::string_view word : StyleLonghands::pieces(contain)) {
      // "strict" and "content" both include paint containment, which clips at the box as overflow
      // does.
      paintContained = paintContained || word == "paint" || word == "strict" || word == "content";
    }
  }
  // One known dimension of at most 2 pixels is enough. Small size alone hides nothing, because
  // content can overflow a box; it counts below together with clipping on either axis or paint
  // containment.
  bool tiny = (width && *width <= clippedToNothing) || (height && *height <= clippedToNothing);
  if (value(StyleLonghand::contentVisibility) == "hidden" || (indentBy && isFar(*indentBy)) ||
      paint::contentPushedFar(style) ||
      (tiny && (clips(value(StyleLonghand::overflowX)) || clips(value(StyleLonghand::overflowY)) ||
                paintContained))) {
    verdict.content = true;
  }
  return verdict;
}

} // namespace zarodido::Concealment
