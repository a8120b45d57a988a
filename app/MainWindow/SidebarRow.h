#pragma once

// The one row of the sidebar (mailboxes, Contacts and Tickets, folders, accounts, the bottom
// rows): a marker or symbol, the title, a badge (a count, "999+" from 1000 on), a selected look
// (teal-tinted for account rows, the neutral selection otherwise) and a hover fill. Its spoken
// label adds ", N unread" to the title when the badge is above 0. Main thread only.

#include <QAbstractButton>

#include <string>

namespace brisvane {

class SidebarRow final : public QAbstractButton {
  Q_OBJECT
public:
  struct Spec {
    std::string icon;
    std::string title;
    int64_t badge = 0;
    bool badgeDark = true;
    bool selected = false;
    bool accent = false;
    double indent = 0;
    std::string axID;
    std::string markerKey;
  };
  explicit SidebarRow(Spec spec, QWidget* parent = nullptr);
  const Spec& spec() const { return spec_; }
  /// Shows `spec` in place (a count, the selection, a title): the row, its place in the Tab order
  /// and the keyboard focus on it stay.
  void setSpec(Spec spec);
  static QString badgeText(int64_t badge);
  static QString spokenLabel(const std::string& title, int64_t badge);
  QSize sizeHint() const override { return {180, 30}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  Spec spec_;
  bool hovering_ = false;
};

} // namespace brisvane
