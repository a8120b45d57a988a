#pragma once

// The setup snippet sheet: the configuration one agent client needs to start brisvane-mcp with
// its own token, where it belongs, the one-line command where the client has one, and a "Copy"
// that puts the text on the clipboard as a secret that is cleared again after a minute
// (SecretClipboard). The snippet is loaded when the sheet first appears (the runtime registers a
// client that has no registration yet). "Done" (the default button) and every other dismissal
// call `close`. Main thread only.

#include "MCPKit/MCPInstaller.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace brisvane {

class AgentAccessRuntime;
class MainClock;

class SnippetSheet final : public QDialog {
  Q_OBJECT
public:
  SnippetSheet(std::string harnessID, std::function<void()> close, AgentAccessRuntime& runtime, MainClock& clock,
               QWidget* parent);
  const std::string& harnessID() const { return harnessID_; }
  const std::optional<mcpkit::MCPSnippet>& snippet() const { return snippet_; }
  /// What "Copy" does: the snippet's text (empty without one) onto the clipboard as a secret.
  void copy();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void build();

  std::string harnessID_;
  std::function<void()> close_;
  AgentAccessRuntime& runtime_;
  MainClock& clock_;
  std::optional<mcpkit::MCPSnippet> snippet_;
  bool loaded_ = false;
  QVBoxLayout* column_ = nullptr;
};

} // namespace brisvane
