/*
 * Holds two bounded lists that work against each other: keep() consults the closed ids before it
 * touches the digests, and close() takes an id out of one list and puts it at the end of the
 * other. JSON decoding fills both as given, so the next change is what restores order and size.
 */
#include "Desktop/DigestShelf.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

void DigestShelf::keep(const WorkflowDigest& digest) {
  if (std::find(closed.begin(), closed.end(), digest.id) != closed.end())
    return;
  std::erase_if(digests, [&](const WorkflowDigest& d) { return d.id == digest.id; });
  digests.push_back(digest);
  // The new digest is last before this sort, and stability leaves it behind equal times: with 20
  // such digests held it becomes the 21st and is cut below.
  std::stable_sort(
      digests.begin(), digests.end(),
      [](const WorkflowDigest& a, const WorkflowDigest& b) { return a.posted > b.posted; });
  if (digests.size() > limit)
    digests.resize(limit);
}

void DigestShelf::close(const std::string& id) {
  std::erase_if(digests, [&](const WorkflowDigest& d) { return d.id == id; });
  std::erase(closed, id);
  closed.push_back(id);
  // After an oversized decoded list this drops several ids at once, not just one.
  if (closed.size() > maxClosed)
    closed.erase(closed.begin(),
                 closed.begin() + static_cast<std::ptrdiff_t>(closed.size() - maxClosed));
}

const WorkflowDigest* DigestShelf::digest(const std::optional<std::string>& id) const {
  if (!id)
    return nullptr;
  const auto found = std::find_if(digests.begin(), digests.end(),
                                  [&](const WorkflowDigest& d) { return d.id == *id; });
  return found == digests.end() ? nullptr : &*found;
}

void to_json(json::Value& value, const DigestShelf& shelf) {
  value = json::Value::object();
  value["digests"] = shelf.digests;
  value["closed"] = shelf.closed;
}

void from_json(const json::Value& value, DigestShelf& shelf) {
  shelf.digests = json::decodeField<std::vector<WorkflowDigest>>(value, "digests");
  shelf.closed = json::decodeField<std::vector<std::string>>(value, "closed");
}

} // namespace zarodido
