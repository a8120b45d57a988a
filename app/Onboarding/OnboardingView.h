#pragma once

// Account setup on screen: the first-run page (brand header with "Need help?", a centred column at
// most 520 points wide with the step's card, the accounts connected so far and the note on
// passwords) or the "Add Account" dialog (the card alone, as tall as its step up to 640 points).
// Both show the three-part progress bar and the current step of the OnboardingFlow: welcome,
// device, e-mail, sign-in, checking, done. A step is rebuilt when its shape changes (another step,
// another sign-in mode, the server box opened); otherwise its parts are updated in place, so the
// field being typed in keeps the focus. Every text from the user or a server is plain text.

#include "Onboarding/OnboardingFlow.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace brisvane {

class OnboardingView final : public QWidget {
  Q_OBJECT
public:
  OnboardingView(OnboardingFlow::Inputs inputs, MainClock& clock, OnboardingFlow::Discovery discovery = {},
                 QWidget* parent = nullptr);
  ~OnboardingView() override;

  OnboardingFlow& flow() { return *flow_; }
  /// Runs the flow's start again (the host's start step changed).
  void restart(const std::string& startStep);

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  /// Return on a focused button presses that button (before the step's own Return shortcut).
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void flowChanged();
  void rebuildStep();
  void refresh();
  std::string shapeKey() const;
  QWidget* buildPage();
  QWidget* buildDialog();
  QWidget* buildStep();
  QWidget* welcomeStep();
  QWidget* emailStep();
  QWidget* signinStep();
  QWidget* checkingStep();
  QWidget* doneStep();
  QWidget* deviceStep();
  QWidget* credentialsForm(const zarodido::ProviderDef& def, QWidget* parent);
  QWidget* serverSettings(const zarodido::ProviderDef& def, QWidget* parent);
  QWidget* historyPicker(QWidget* parent);
  QWidget* oauthPanel(const zarodido::ProviderDef& def, QWidget* parent);
  QWidget* appPasswordCard(const zarodido::ProviderDef& def, QWidget* parent);
  QWidget* emailRow(QWidget* parent);
  QWidget* nameField(OnboardingFlow::Field field, QWidget* parent);
  QWidget* backButton(QWidget* parent);
  QWidget* connectedList(QWidget* parent);
  void showHelpPopover(QWidget* anchor);
  bool askUnverified(const std::vector<std::string>& hosts, const std::string& domain);

  std::unique_ptr<OnboardingFlow> flow_;
  QPointer<QWidget> help_;
  MainClock& clock_;
  QWidget* stepHost_ = nullptr;
  QVBoxLayout* stepLayout_ = nullptr;
  QWidget* step_ = nullptr;
  QWidget* progress_ = nullptr;
  QWidget* backRow_ = nullptr;
  QWidget* connected_ = nullptr;
  QVBoxLayout* connectedLayout_ = nullptr;
  QScrollArea* dialogScroll_ = nullptr;
  std::vector<std::function<void()>> updaters_;
  std::string shape_;
  bool rebuilding_ = false;
};

} // namespace brisvane
