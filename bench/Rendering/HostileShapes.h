#pragma once

// Side-by-side figures of hostile shapes that the rendering benchmark prints after its runs.

namespace zarodido::bench {

/// Plans nested empty boxes with background images with trackers blocked and with remote images
/// blocked, and prints both rates and their ratio (which must stay within 2).
void printEmptyBoxComparison();

} // namespace zarodido::bench
