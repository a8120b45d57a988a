#pragma once

// The message list's placeholders: FetchingMailView while an account of the scope fetches its
// first mail (the app mark slowly swelling and shrinking, unless the user asked for reduced
// motion), SyncFailedView when that first fetch failed (with "Try again"), and the plain states
// (searching, no results, an empty box). Main thread only.

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace brisvane {

class BrandMark;

class FetchingMailView final : public QWidget {
  Q_OBJECT
public:
  explicit FetchingMailView(QWidget* parent = nullptr);
  double markScale() const;
  double markOpacity() const;
  bool breathing() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void apply();
  BrandMark* mark_;
  QVariantAnimation* breathe_;
  double phase_ = 0;
};

class SyncFailedView final : public QWidget {
  Q_OBJECT
public:
  SyncFailedView(std::function<void()> retry, QWidget* parent = nullptr);
};

/// A centred placeholder: an optional symbol or mark, a title and a line (identifier `axID`).
QWidget* listPlaceholder(const QString& axID, const QString& title, const QString& line, const std::string& symbol,
                         bool mark, bool spinner, QWidget* parent);

} // namespace brisvane
