#pragma once

// Attachments in the reader: the wrapping flow of cards of one message (AttachmentFlow), one card
// (FileCard: type badge, name and size, Quick Look on click, Open and Save, a progress state with
// Cancel while its job runs, a warning line and border for program files, a context menu, and
// dragging the file out as a private copy), and the row of removable chips for files attached to
// something being written (FileChipRow). Main thread only.

#include "Contracts/Attachment.h"
#include "Shell/AppState.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

class QDrag;

namespace brisvane {

class AppStore;

class FileCard final : public QFrame {
  Q_OBJECT
public:
  FileCard(AppStore& store, const zarodido::Attachment& file, int idx, int64_t emailID, std::optional<int64_t> messageID,
           QWidget* parent = nullptr);
  bool risky() const { return risky_; }
  void refreshBusy();
  /// Runs a ready drag instead of QDrag::exec (tests; empty: exec).
  static std::function<void(QDrag*)>& dragRunner();
  /// Asks for the attachment's private copy and drags it once ready (mouse moves start it).
  void startDrag();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void restyle();
  AppStore& store_;
  zarodido::Attachment file_;
  int idx_;
  int64_t emailID_;
  std::optional<int64_t> messageID_;
  bool risky_ = false;
  bool hovering_ = false;
  bool dragWanted_ = false;
  QPoint pressAt_;
  QWidget* idleButtons_ = nullptr;
  QWidget* busyButtons_ = nullptr;
};

class AttachmentFlow final : public QWidget {
  Q_OBJECT
public:
  AttachmentFlow(AppStore& store, int64_t emailID, std::optional<int64_t> messageID,
                 const std::vector<zarodido::Attachment>& files, QWidget* parent = nullptr);
};

/// The line under a message's attachment cards that says how many more attachments it has than
/// are shown ("1 more attachment is not shown", "4489 more attachments are not shown"), for a
/// message whose parts went beyond what is read of one message. count is at least 1.
QWidget* attachmentsNotShownNote(int64_t count, QWidget* parent);

class FileChipRow final : public QWidget {
  Q_OBJECT
public:
  FileChipRow(const std::vector<FileChip>& files, std::function<void(const FileChip&)> onRemove, const QString& idPrefix,
              QWidget* parent = nullptr);
};

} // namespace brisvane
