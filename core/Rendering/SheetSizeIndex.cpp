/*
 * Folds a sheet's size rules into lookup tables once, so that an element's sizes need no walk over
 * the rules. The constructor merges rules with the same selector into one group, numbers the class
 * names and files each group under one class; sizeOf merges the tag's entry with the groups whose
 * classes the element carries in full. Each field remembers the index of the rule that set it, so
 * merging gives the last rule's value in whatever order the groups come.
 */
#include "Rendering/SheetSizeIndex.h"

#include <algorithm>

namespace zarodido {
namespace {

std::array<std::optional<int64_t>, 6> sizeFields(const RenderSanitizer::DeclaredSize& size) {
  // sizeOf hands the fields back by position, so both places must keep this order.
  return {size.width, size.maxWidth, size.minWidth, size.height, size.maxHeight, size.minHeight};
}

} // namespace

void SheetSizeIndex::merge(Fields& into, const Fields& from) {
  for (std::size_t i = 0; i < into.size(); ++i) {
    // An unset field has rule -1 and so cannot replace one that is set.
    if (from[i].rule > into[i].rule) {
      into[i] = from[i];
    }
  }
}

SheetSizeIndex::SheetSizeIndex(const std::vector<SheetSizeRule>& rules) {
  std::unordered_map<std::string, std::size_t> groupOf;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const SheetSizeRule& rule = rules[index];
    Fields fields;
    auto values = sizeFields(rule.size);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (values[i]) {
        fields[i] = Field{static_cast<int64_t>(index), values[i]};
      }
    }
    if (rule.classes.empty()) {
      if (rule.tag) {
        merge(tagRules_[*rule.tag], fields);
      }
      continue;
    }
    std::string key = rule.tag.value_or("") + '\n';
    for (const std::string& name : rule.classes) {
      key += name;
      key += ' ';
    }
    auto found = groupOf.find(key);
    if (found == groupOf.end()) {
      // At the limit only new selectors are turned away; rules for a selector already indexed are
      // still merged.
      if (groups_.size() >= maxClassSelectors) {
        continue;
      }
      Group group{rule.tag, {}, {}};
      for (const std::string& name : rule.classes) {
        // A known name keeps its id and a new one gets the count so far, so ids run from 0 without
        // gaps and can index the vectors below.
        auto [id, added] = classIDs_.emplace(name, static_cast<uint32_t>(classIDs_.size()));
        group.classes.push_back(id->second);
      }
      // std::includes in sizeOf needs both id lists sorted.
      std::sort(group.classes.begin(), group.classes.end());
      found = groupOf.emplace(key, groups_.size()).first;
      groups_.push_back(std::move(group));
    }
    merge(groups_[found->second].fields, fields);
  }
  // Each group is looked up under one of its classes, the one that the fewest groups carry, so an
  // element scans few groups that cannot apply to it.
  std::vector<std::size_t> carriers(classIDs_.size(), 0);
  for (const Group& group : groups_) {
    for (uint32_t id : group.classes) {
      ++carriers[id];
    }
  }
  groupsByClass_.resize(classIDs_.size());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const std::vector<uint32_t>& classes = groups_[g].classes;
    // If five groups carry "btn" and one of them also "red", that one is filed under "red".
    uint32_t rarest =
        *std::min_element(classes.begin(), classes.end(),
                          [&](uint32_t a, uint32_t b) { return carriers[a] < carriers[b]; });
    groupsByClass_[rarest].push_back(static_cast<uint32_t>(g));
  }
}

RenderSanitizer::DeclaredSize
SheetSizeIndex::sizeOf(std::string_view tag, const std::vector<std::string>& classes) const {
  std::vector<uint32_t> carried;
  for (const std::string& name : classes) {
    // Names that no group uses are left out, so elements that differ only in them share one
    // remembered answer.
    if (auto id = classIDs_.find(name); id != classIDs_.end()) {
      carried.push_back(id->second);
    }
  }
  std::sort(carried.begin(), carried.end());
  carried.erase(std::unique(carried.begin(), carried.end()), carried.end());

  std::string key(tag);
  key += '\n';
  for (uint32_t id : carried) {
    key += std::to_string(id);
    key += ' ';
  }
  if (auto known = answers_.find(key); known != answers_.end()) {
    return known->second;
  }

  Fields fields;
  if (auto tagOnly = tagRules_.find(std::string(tag)); tagOnly != tagRules_.end()) {
    merge(fields, tagOnly->second);
  }
  for (uint32_t id : carried) {
    // Each group is filed under a single class, so it is met once at most.
    for (uint32_t g : groupsByClass_[id]) {
      const Group& group = groups_[g];
      if ((group.tag && *group.tag != tag) ||
          !std::includes(carried.begin(), carried.end(), group.classes.begin(),
                         group.classes.end())) {
        continue;
      }
      merge(fields, group.fields);
    }
  }
  RenderSanitizer::DeclaredSize size{fields[0].value, fields[1].value, fields[2].value,
                                     fields[3].value, fields[4].value, fields[5].value};
  answers_.emplace(std::move(key), size);
  return size;
}

} // namespace zarodido
