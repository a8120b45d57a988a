#pragma once

// Small text helpers of the engine, shared by sending (the optimistic Sent row) and the stored
// bodies of fetched messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarodido::EngineText {

/// A one-line preview: text split at every White_Space character (spaces, tabs, line breaks, no-
/// break and other spaces), empty pieces dropped, the pieces joined with one space, then the first
/// `limit` user-perceived characters of that. A limit of 0 or less gives "". Ill-formed UTF-8 reads
/// as U+FFFD. Time linear in the length of text; never fails.
std::string snippet(std::string_view text, int64_t limit);

} // namespace zarodido::EngineText
