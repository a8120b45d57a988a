#pragma once

// Every link the user clicks in a message goes through MessageLinks::open: a mail link opens a
// compose window; an http, https or tel link is stripped of tracking parameters (while the user's
// setting says so), assessed, and either handed to the system at once with the toast "Opening "
// and its host, or first confirmed in a warning dialog ("Cancel" is the default; "Open in
// Browser" opens) when it looks deceptive; anything else is ignored. The target always shows in
// the dialog before it opens. Also: the tracking strip (TrackingGuard) and the dialog's content
// (LinkRouter). Main thread only.

#include "Rendering/LinkClickAssessment.h"
#include "Rendering/MailtoLink.h"
#include "Shell/ComposeRequest.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;

/// Removes tracking parameters (utm_*, fbclid, gclid and the others) from a link's query; a link
/// from which nothing is removed comes back unchanged, byte for byte.
struct TrackingGuard {
  static QUrl stripTracking(const QUrl& url);
  static bool isTrackingParameter(const QString& name);
};

/// The content of the confirmation of a deceptive link.
struct LinkPrompt {
  std::string title;
  std::string detail;
  QUrl url;
  friend bool operator==(const LinkPrompt&, const LinkPrompt&) = default;
};

struct LinkRouter {
  static LinkPrompt prompt(const zarodido::LinkClickAssessment& assessment, const QUrl& url);
};

/// Hands a URL to the system for the schemes http, https and tel; does nothing for any other.
struct HTMLLinkOpener {
  static void open(const QUrl& url);
  /// The system call (tests replace it).
  static std::function<void(const QUrl&)>& system();
};

struct MessageLinks {
  using Compose = std::function<void(const ComposeRequest&)>;
  /// See the file comment. `assessment` is the web view's own; absent, the target is assessed
  /// without flagged links.
  static void open(const QUrl& url, const std::optional<zarodido::LinkClickAssessment>& assessment,
                   AppStore& store, const Compose& compose);
  /// Asks the user about a deceptive link; true for "Open in Browser". Tests replace it.
  static std::function<bool(const LinkPrompt&)>& confirm();
  /// A new message for a mail link, wherever it was clicked: its to, cc, subject and body (bcc
  /// never comes from a link).
  static ComposeRequest mailtoRequest(const zarodido::MailtoLink& link);
  /// The compose action every view uses: the compose-window opener.
  static Compose composeWindow();
};

} // namespace brisvane
