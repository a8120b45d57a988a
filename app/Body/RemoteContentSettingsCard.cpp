/*
 * Connects the "Message display" controls to the RemoteContentStore in both directions. The
 * constructor builds the fixed rows once; a user's edit goes to the store, whose changed signal
 * runs refresh, and refresh copies the stored values back into the controls and rebuilds the list
 * of senders from nothing. Signals of the two controls are blocked during that copy, which keeps
 * the round trip from starting again.
 */
#include "Body/RemoteContentSettingsCard.h"

#include "Body/RemoteContentStore.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace brisvane {
using namespace zarodido;

RemoteContentSettingsCard::RemoteContentSettingsCard(RemoteContentStore& store, QWidget* parent)
    : SettingsCard("Message display", parent), store_(store) {
  plain_ = addSwitch("Prefer plain text", "Show the plain-text version of a message when it has one.",
                     "settings.toggle.preferPlainText", store_.preferPlainText(),
                     [this](bool on) { store_.setPreferPlainText(on); });
  addDivider();
  size_ = new QSpinBox(this);
  // The range is set before valueChanged is connected: it moves the box from its initial 0 to 11,
  // which a connected box would write to the store as a chosen size.
  size_->setRange(11, 24);
  size_->setSingleStep(1);
  size_->setSuffix(" pt");
  ax(size_, "settings.picker.readerTextSize", "Message text size");
  connect(size_, &QSpinBox::valueChanged, this, [this](int value) { store_.setTextSize(value); });
  sizeHint_ = addRow("Message text size", sizeHint(store_.textSize()), size_);
  addDivider();

  senders_ = new QWidget(this);
  senderLines_ = new QVBoxLayout(senders_);
  senderLines_->setContentsMargins(18, 11, 18, 11);
  senderLines_->setSpacing(6);
  body()->addWidget(senders_);
  connect(&store_, &RemoteContentStore::changed, this, &RemoteContentSettingsCard::refresh);
  refresh();
}

QString RemoteContentSettingsCard::sizeHint(double textSize) {
  return QString::number(static_cast<long long>(std::trunc(textSize))) + " pt";
}

void RemoteContentSettingsCard::refresh() {
  {
    const QSignalBlocker quietPlain(plain_);
    // A stored 12.5 puts 12 in the box. Unblocked, that change would write 12 back over 12.5 and
    // run refresh again from inside itself.
    const QSignalBlocker quietSize(size_);
    plain_->setChecked(store_.preferPlainText());
    size_->setValue(static_cast<int>(std::trunc(store_.textSize())));
  }
  sizeHint_->setText(sizeHint(store_.textSize()));
  // takeAt answers null once the layout is empty, which ends the loop. It also hands over the
  // item, which is deleted here apart from its widget; the widget is hidden and detached now,
  // because deleteLater frees it only when control returns to the event loop.
  while (QLayoutItem* item = senderLines_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  senderLines_->addWidget(textLabel("Senders whose remote images always load", senders_, 13.5, DSFontWeight::medium,
                                    DS::text));
  if (store_.allowedSenders().empty()) {
    senderLines_->addWidget(textLabel("None. Choose \u201CAlways for this sender\u201D in a message banner to add one.",
                                      senders_, 12, DSFontWeight::regular, DS::text3, true));
    return;
  }
  for (const std::string& sender : store_.allowedSenders()) {
    auto* line = new QWidget(senders_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    const QString key = QString::fromStdString(sender);
    // The stretch of 1 gives the address the spare width and keeps the button at the end of the
    // line.
    row->addWidget(textLabel(key, line, 12.5, DSFontWeight::regular, DS::text), 1);
    auto* remove = new QPushButton("Remove", line);
    remove->setFlat(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFont(Theme::font(12, DSFontWeight::medium));
    remove->setStyleSheet("QPushButton { color: " + css(DS::error) + "; border: none; background: transparent; }");
    ax(remove, "settings.button.removeRemoteSender", "Remove " + key);
    // Queued: the press removes the very line that holds the button.
    connect(remove, &QPushButton::clicked, this, [this, sender] { store_.revoke(sender); }, Qt::QueuedConnection);
    row->addWidget(remove);
    senderLines_->addWidget(line);
  }
}

} // namespace brisvane
