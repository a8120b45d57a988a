#pragma once

// The size rules of a message's style sheet, indexed for the elements of one render: which sizes
// the rules give an element of a tag with some class names, answered without walking every rule
// for every element (a sheet of thousands of rules over a body of thousands of elements would
// otherwise cost their product).

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarodido {

class SheetSizeIndex {
public:
  /// Rules that name classes are grouped by their selector (tag and set of classes); at most this
  /// many such groups are kept, in the order their first rule appears. Later groups are not used
  /// for sizing (their rules are still in the style sheet). Rules for a tag alone are all kept.
  static constexpr std::size_t maxClassSelectors = 256;

  explicit SheetSizeIndex(const std::vector<SheetSizeRule>& rules);

  /// The sizes the rules give an element of this lower-case tag carrying these class names: for
  /// each size, the last applying rule that declares it. Remembers its answers, so an element
  /// shape met again costs one lookup; the work for a new shape is bounded by the groups indexed
  /// under its classes. Not for use by two threads at once.
  RenderSanitizer::DeclaredSize sizeOf(std::string_view tag,
                                       const std::vector<std::string>& classes) const;

private:
  struct Field {
    int64_t rule = -1;
    std::optional<int64_t> value;
  };
  using Fields = std::array<Field, 6>;
  struct Group {
    std::optional<std::string> tag;
    std::vector<uint32_t> classes; // ids, sorted
    Fields fields;
  };

  static void merge(Fields& into, const Fields& from);

  std::unordered_map<std::string, Fields> tagRules_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, uint32_t> classIDs_;
  /// Groups by the id of their rarest class.
  std::vector<std::vector<uint32_t>> groupsByClass_;
  mutable std::unordered_map<std::string, RenderSanitizer::DeclaredSize> answers_;
};

} // namespace zarodido
