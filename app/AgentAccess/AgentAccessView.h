#pragma once

// The Agent access screen: one scrolling column, at most 760 points wide, of the master card (the
// switch that lets agents in at all, its status line and the server's failure), the clients card
// (connect, disconnect, reinstall, allow, copy the setup), the permissions card, the accounts card
// and the activity card. Everything it shows is read from the agent-access runtime and redrawn on
// its `changed`; every change goes through the runtime. While agent access is off, the cards
// below the master card are drawn half transparent and take no input.
//
// The screen reads AppState (the accounts, the request to show the workflows) and changes it only
// through the screen controller's named action. Its own view state (the client whose setup sheet
// is open, the activity filters) lives as long as the screen: leaving the screen discards it.
// Main thread only.

#include "AgentAccess/AgentAccessModel.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace brisvane {

class ActivityCard;
class AgentAccessRuntime;
class AppStore;
class SnippetSheet;

class AgentAccessView final : public QWidget {
  Q_OBJECT
public:
  AgentAccessView(AgentAccessRuntime& runtime, AppStore& store, QWidget* parent = nullptr);
  ~AgentAccessView() override;

  /// The catalog id of the client whose setup sheet is open.
  const std::optional<std::string>& snippetFor() const { return snippetFor_; }
  /// Opens the setup sheet for the client (what its "Copy setup" does), or closes it (none).
  void setSnippetFor(std::optional<std::string> id);
  SnippetSheet* snippetSheet() const { return sheet_; }
  ActivityCard* activity() const { return activity_; }
  QScrollArea* scrollArea() const { return scroll_; }
  /// The opacity the cards below the master card are drawn at once any animation ends.
  double groupOpacity() const;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  /// What the cards above the activity card are drawn from.
  struct CardsInputs {
    mcpkit::MCPState state;
    std::optional<std::string> serverError;
    std::map<std::string, mcpkit::MCPInstallStatus> statuses;
    std::map<std::string, std::string> installError;
    friend bool operator==(const CardsInputs&, const CardsInputs&) = default;
  };
  CardsInputs cardsInputs() const;
  void runtimeChanged();
  void rebuildCards();
  void updateDimming(bool animate);
  void showWorkflows();
  /// Scrolls the workflows section to the top, as far as the page allows.
  void scrollToWorkflows();
  QWidget* masterCard(QWidget* parent);
  QWidget* harnessCard(QWidget* parent);
  QWidget* harnessRow(const mcpkit::MCPHarnessSpec& spec, QWidget* parent);
  QWidget* toolsCard(QWidget* parent);
  QWidget* accountsCard(QWidget* parent);

  AgentAccessRuntime& runtime_;
  AppStore& store_;
  std::optional<std::string> snippetFor_;
  QPointer<SnippetSheet> sheet_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* master_ = nullptr;
  QWidget* group_ = nullptr;
  QVBoxLayout* groupColumn_ = nullptr;
  QWidget* cards_ = nullptr;
  QWidget* workflowsAnchor_ = nullptr;
  ActivityCard* activity_ = nullptr;
  QGraphicsOpacityEffect* dim_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  std::optional<bool> drawnEnabled_;
  std::optional<CardsInputs> drawnCards_;
  /// Set once the view was asked to show the workflows: until the user scrolls, the section is
  /// kept at the top as the page is laid out again (a page that could not scroll that far yet, a
  /// window that takes its size later, cards above drawn anew).
  bool keepWorkflowsShown_ = false;
};

} // namespace brisvane
