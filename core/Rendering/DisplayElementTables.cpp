// The display element tables are constants in RenderSanitizer.h; their sizes are fixed here so
// that an accidental edit of a list does not go unnoticed.

#include "Rendering/RenderSanitizer.h"

namespace zarodido {

static_assert(RenderSanitizer::allowedTags.size() == 60);
static_assert(RenderSanitizer::dropWithContent.size() == 18);
static_assert(RenderSanitizer::countedDropTags.size() == 5);
static_assert(RenderSanitizer::tableParts.size() == 7);

} // namespace zarodido
