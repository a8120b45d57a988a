#pragma once

#include "Contracts/AccountStore.h"
#include "Contracts/AtomicMutating.h"
#include "Contracts/BodyStore.h"
#include "Contracts/BulkWriting.h"
#include "Contracts/DraftStore.h"
#include "Contracts/FolderStore.h"
#include "Contracts/MessageStore.h"
#include "Contracts/OutboxStore.h"
#include "Contracts/SchemaVersioned.h"
#include "Contracts/SearchIndex.h"
#include "Contracts/SettingsStore.h"
#include "Contracts/StoreLifecycle.h"

namespace zarodido {

/// The whole store as the engine receives it: every store interface in one object. It adds no
/// operation of its own. Implementations guard their own state: any thread may call them.
class MailStore : public AccountStore,
                  public AtomicMutating,
                  public BodyStore,
                  public BulkWriting,
                  public DraftStore,
                  public FolderStore,
                  public MessageStore,
                  public OutboxStore,
                  public SchemaVersioned,
                  public SearchIndex,
                  public SettingsStore,
                  public StoreLifecycle {
public:
  ~MailStore() override = default;
};

} // namespace zarodido
