#pragma once

// The announcement flags of the app state: one flag per group of AppState fields that views
// watch together. AppStore::changed(fields) carries the union of the flags of every field a
// controller action changed; AppState.h maps each field to its flag (fieldOf), so an action can
// never write a field without announcing it. Views test the flags they draw from.

#include <cstdint>

namespace brisvane {

struct AppFields {
  enum Field : uint32_t {
    /// emails (and emailsVersion, raised with every change).
    Emails = 1u << 0,
    /// selId.
    Selection = 1u << 1,
    Box = 1u << 2,
    /// acct, the account scope.
    Account = 1u << 3,
    Filter = 1u << 4,
    /// query and searchFocusTick.
    Query = 1u << 5,
    /// searchHits and searching.
    Search = 1u << 6,
    Picked = 1u << 7,
    /// mode (read or the AI prompt pane).
    Mode = 1u << 8,
    Toasts = 1u << 9,
    /// accounts, connectionRevision and syncWindowLabels.
    Accounts = 1u << 10,
    /// isDemo.
    Demo = 1u << 11,
    /// launchedWithAccounts and lastAccountRemovals (which page the main window shows).
    Route = 1u << 12,
    /// storageProblem.
    Storage = 1u << 13,
    /// syncingKeys, failedSyncKeys, syncTrouble and unreadableMessages.
    SyncStatus = 1u << 14,
    /// folderSummaries.
    Folders = 1u << 15,
    /// noticeBoard.
    Notices = 1u << 16,
    /// digests and openDigestID.
    Digests = 1u << 17,
    /// reauthAccounts and oauthAccounts.
    Reauth = 1u << 18,
    /// uncertainSends.
    Uncertain = 1u << 19,
    /// moreToLoad.
    More = 1u << 20,
    /// replyText and replyFiles.
    Reply = 1u << 21,
    /// failedBodies and loadingDetails.
    Bodies = 1u << 22,
    /// settingsTabRequest and showWorkflowsRequest.
    Requests = 1u << 23,
    /// showContacts, showTickets, showAgentAccess and readerInFront.
    Screens = 1u << 24,
    /// view, the reader's thread layout.
    ThreadView = 1u << 25,
    /// summaryFor.
    Summary = 1u << 26,
    /// expanded.
    Expanded = 1u << 27,
    /// prompt, promptTo, promptFrom, waitingChecked and writing.
    Prompt = 1u << 28,
    /// deviceSync, the device-sync model's published values.
    DeviceSync = 1u << 29,
  };
};

} // namespace brisvane
