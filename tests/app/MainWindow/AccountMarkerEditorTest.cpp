// The account marker editor of the settings sheet, driven by its accessibility identifiers: typing
// into the emoji field (a second emoji replaces the first, anything else is refused and the field
// goes back to the draft), pictures from files (the 40 MiB limit on both sides, a text file with an
// image name, a real image), "Use initials", and the preview's spoken label.

#include "MainWindow/AccountMarkerEditor.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::AccountDef;
using zarodido::AccountMarker;

const QString house = QString::fromUtf8("\U0001F3E0");
const QString cat = QString::fromUtf8("\U0001F408");

QString spoken(QWidget* widget) { return widget->accessibleName(); }

// Each test gets a fresh instance with its own temporary folder. The editor is reached through
// object names, so a renamed identifier makes these lookups return null.
class AccountMarkerEditorTest : public ::testing::Test {
protected:
  // Shows the editor before returning it, because the tests ask isVisible() of a child, and that
  // is false for any child of a window that is not shown. The name defaults to "Work"; an empty
  // one makes the file panel message use the address.
  std::unique_ptr<AccountMarkerEditor> make(AccountMarker draft, std::string name = "Work") {
    auto editor = std::make_unique<AccountMarkerEditor>(AccountDef{"k", std::move(name), "ann@example.test"}, std::move(draft));
    editor->show();
    return editor;
  }
  static QLineEdit* field(QWidget& editor) { return editor.findChild<QLineEdit*>("settings.account.marker.emoji"); }
  static QAbstractButton* initials(QWidget& editor) {
    return editor.findChild<QAbstractButton*>("settings.account.marker.clear");
  }
  // Returns the first non-empty label text in findChildren order, so it relies on the note being
  // the first label in the editor that has text.
  static QString note(QWidget& editor) {
    for (auto* label : editor.findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) return label->text();
    }
    return {};
  }
  // A size of -1 leaves the file as long as its data. A larger size extends it with resize, so a
  // 40 MiB file costs one written byte. The QFile closes on return, which flushes it before the
  // editor opens the path.
  QString writeFile(const QString& name, const QByteArray& data, qint64 size = -1) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    if (size >= 0) file.resize(size);
    return path;
  }
  QTemporaryDir folder;
};

TEST_F(AccountMarkerEditorTest, TypingKeepsOneEmojiAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    AccountMarker start;
    QString typed;
    QString field;
    AccountMarker draft;
    bool problem;
  };
  // Three bytes that are no real image: the draft only has to come back unchanged when a letter is
  // refused.
  const std::vector<uint8_t> picture = {1, 2, 3};
  const Case cases[] = {
      {"a first emoji", AccountMarker::none(), house, house, AccountMarker::emoji(house.toStdString()), false},
      {"a second emoji replaces the first", AccountMarker::emoji(house.toStdString()), house + cat, cat,
       AccountMarker::emoji(cat.toStdString()), false},
      {"a letter after an emoji puts it back", AccountMarker::emoji(house.toStdString()), house + "a", house,
       AccountMarker::emoji(house.toStdString()), true},
      {"a letter into the empty field", AccountMarker::none(), "a", "", AccountMarker::none(), true},
      {"a letter over a picture keeps it", AccountMarker::picture(picture), "a", "", AccountMarker::picture(picture), true},
      {"deleting the emoji clears the draft", AccountMarker::emoji(house.toStdString()), "", "", AccountMarker::none(), false},
  };
  for (const auto& c : cases) {
    auto editor = make(c.start);
    // The text is the whole content after the keystroke, so house + cat stands for typing a cat
    // behind a house. setText emits textChanged but not textEdited; a handler connected to
    // textEdited alone would miss these cases.
    field(*editor)->setText(c.typed);
    EXPECT_EQ(field(*editor)->text(), c.field) << c.name;
    EXPECT_EQ(editor->draft(), c.draft) << c.name;
    EXPECT_EQ(editor->problem().has_value(), c.problem) << c.name;
    EXPECT_EQ(note(*editor), c.problem ? AccountMarkerEditor::notOneEmoji : AccountMarkerEditor::helpText) << c.name;
    EXPECT_EQ(initials(*editor)->isVisible(), !c.draft.isNone()) << c.name << ": Use initials only with a marker";
  }
}

TEST_F(AccountMarkerEditorTest, AProblemStaysUntilAnAcceptedEmojiAndEmptyingTheFieldKeepsIt) {
  auto editor = make(AccountMarker::none());
  field(*editor)->setText("x");
  ASSERT_EQ(editor->problem(), AccountMarkerEditor::notOneEmoji);
  // The refused "x" has already left the field empty, so there is no new emoji here to clear the
  // problem.
  field(*editor)->setText("");
  EXPECT_EQ(editor->problem(), AccountMarkerEditor::notOneEmoji);
  field(*editor)->setText(house);
  EXPECT_FALSE(editor->problem());
  EXPECT_EQ(spoken(editor->findChild<QWidget*>("settings.account.marker.preview")), "Marker: " + house);
}

TEST_F(AccountMarkerEditorTest, PicturesFromFilesAreCheckedForSizeBeforeReadingAndForContent) {
  ASSERT_TRUE(folder.isValid());
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray png;
  // The buffer writes into png, which then holds a genuine encoded image for the last case.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // 40 * 1024 * 1024 bytes.
  const qint64 limit = 41943040;
  struct Case {
    const char* name;
    QString path;
    std::optional<QString> problem;
  };
  // The first two cases pin the limit as inclusive: at 41943040 bytes the file gets as far as the
  // content check, at 41943041 the size message comes instead. The paths are all prepared here,
  // before the loop; missing.png is never written.
  const Case cases[] = {
      {"exactly 40 MiB passes the size check (then is no picture)", writeFile("exact.png", "x", limit),
       AccountMarkerEditor::notAPicture},
      {"one byte more is refused unread", writeFile("large.png", "x", limit + 1), AccountMarkerEditor::fileTooLarge},
      {"a text file with an image name", writeFile("note.png", "just some words"), AccountMarkerEditor::notAPicture},
      {"a file that is gone", folder.filePath("missing.png"), AccountMarkerEditor::notAPicture},
      {"a real image", writeFile("photo.png", png), std::nullopt},
  };
  for (const auto& c : cases) {
    // Starting from an emoji lets a refusal show that the draft survives, and lets the real image
    // show that the emoji is replaced.
    auto editor = make(AccountMarker::emoji(house.toStdString()), "");
    QString asked;
    // Stands in for the file panel, which would otherwise wait for a user. The lambda captures
    // locals of this pass by reference, which holds because the editor dies with the pass.
    editor->setFileChooser([&](QWidget*, const QString& message) -> std::optional<QString> {
      asked = message;
      return c.path;
    });
    editor->findChild<QAbstractButton*>("settings.account.marker.file")->click();
    EXPECT_EQ(asked, "Choose a picture for ann@example.test") << "an account without a name: its address";
    EXPECT_EQ(editor->problem(), c.problem) << c.name;
    if (c.problem) {
      EXPECT_EQ(editor->draft(), AccountMarker::emoji(house.toStdString())) << c.name << ": the draft is kept";
      EXPECT_EQ(field(*editor)->text(), house) << c.name;
      continue;
    }
    // Stops here on a null pointer, since the next line dereferences it.
    ASSERT_NE(editor->draft().pictureValue(), nullptr) << c.name;
    EXPECT_TRUE(zarodido::AccountMarkerRules::isPicture(editor->draft().pictureValue()->bytes));
    EXPECT_EQ(field(*editor)->text(), "") << "a picture empties the emoji field";
    EXPECT_EQ(spoken(editor->findChild<QWidget*>("settings.account.marker.preview")), "Marker: a picture");
    initials(*editor)->click();
    EXPECT_TRUE(editor->draft().isNone());
    EXPECT_EQ(spoken(editor->findChild<QWidget*>("settings.account.marker.preview")), "Marker: initials");
    EXPECT_FALSE(initials(*editor)->isVisible());
  }
}

TEST_F(AccountMarkerEditorTest, CancellingTheFilePanelChangesNothing) {
  auto editor = make(AccountMarker::none());
  // An empty optional means the user cancelled, as opposed to a path that cannot be read, which
  // sets a problem.
  editor->setFileChooser([](QWidget*, const QString&) { return std::optional<QString>(); });
  editor->chooseFile();
  EXPECT_TRUE(editor->draft().isNone());
  EXPECT_FALSE(editor->problem());
  EXPECT_EQ(editor->filePanelMessage(), "Choose a picture for Work");
}

} // namespace
} // namespace brisvane
