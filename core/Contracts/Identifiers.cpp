/*
 * Defines the JSON conversion templates for identifiers and instantiates them for ten types, so
 * that code which sees only the header's declarations can link against them.
 */
#include "Contracts/Identifiers.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

template <class Tag, class Raw> void to_json(json::Value& value, const Identifier<Tag, Raw>& id) {
  value = id.rawValue();
}

template <class Tag, class Raw> void from_json(const json::Value& value, Identifier<Tag, Raw>& id) {
  id = Identifier<Tag, Raw>(json::decode<Raw>(value));
}

// The template bodies are visible only in here, so a new identifier type needs its own line below;
// without it, its JSON use fails at link time.
#define ZARODIDO_IDENTIFIER_JSON(Type)                                                             \
  template void to_json(json::Value&, const Type&);                                                \
  template void from_json(const json::Value&, Type&);

ZARODIDO_IDENTIFIER_JSON(AccountID)
ZARODIDO_IDENTIFIER_JSON(DraftID)
ZARODIDO_IDENTIFIER_JSON(OutboxItemID)
ZARODIDO_IDENTIFIER_JSON(SecretKey)
ZARODIDO_IDENTIFIER_JSON(FolderID)
ZARODIDO_IDENTIFIER_JSON(MessageID)
ZARODIDO_IDENTIFIER_JSON(ThreadID)
ZARODIDO_IDENTIFIER_JSON(IMAPUID)
ZARODIDO_IDENTIFIER_JSON(UIDValidity)
ZARODIDO_IDENTIFIER_JSON(ModSeq)

#undef ZARODIDO_IDENTIFIER_JSON

} // namespace zarodido
