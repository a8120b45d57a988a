#pragma once

// Every controller of the app state in one include, for code that calls actions of several (the
// controllers and their actions are listed in AppStore.h).

#include "Shell/AccountController.h"
#include "Shell/ActionController.h"
#include "Shell/AppStore.h"
#include "Shell/FolderController.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/NoticeController.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderController.h"
#include "Shell/ScreenController.h"
#include "Shell/ToastController.h"
