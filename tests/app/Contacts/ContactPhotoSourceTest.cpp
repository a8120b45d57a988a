// Contact photos from a folder of vCard files: what a card gives (inline base64 of the three
// vCard versions, data URIs, remote URIs never fetched, broken and hostile cards), the folder read
// with its bounds (a huge file, a link, a pipe), and the source's life: asking for the folder when
// the switch goes on, reading again after the folder changes (waiting on the watcher's event, the
// debounce on the virtual clock), dropping results once switched off.

#include "Contacts/ContactPhotoSource.h"
#include "Contacts/ContactPhotoVCards.h"
#include "app/support/AppTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace brisvane {
namespace {

namespace fs = std::filesystem;
using testsupport::spinUntil;
using testsupport::StoreFixture;

std::string picture(int width, int height, const char* format, QColor color = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

std::string png(int width, int height, QColor color = Qt::red) { return picture(width, height, "PNG", color); }

std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

/// Folds a long value the way vCard writers do: 75 characters, then CRLF and one space.
std::string folded(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); i += 75) out += (i ? "\r\n " : "") + line.substr(i, 75);
  return out + "\r\n";
}

std::string card(const std::string& body) { return "BEGIN:VCARD\r\n" + body + "END:VCARD\r\n"; }

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> summary(const std::vector<ContactPhotoEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string line = entry.id + ":";
    for (const auto& email : entry.emails) line += " " + email;
    QImage picture;
    line += picture.loadFromData(*entry.photo) ? " " + std::to_string(picture.width()) + "x" + std::to_string(picture.height())
                                               : " undecodable";
    out.push_back(line);
  }
  return out;
}

TEST(ContactPhotoVCards, WhatACardGives) {
  const std::string photo = png(40, 30);
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"3.0 base64, folded",
       card("VERSION:3.0\r\nUID:ann\r\nFN:Ann\r\nEMAIL;TYPE=INTERNET:Ann@Example.org\r\n" +
            folded("PHOTO;ENCODING=b;TYPE=PNG:" + b64(photo))),
       {"ann: Ann@Example.org 40x30"}},
      {"folds after tabs and bare line feeds, empty lines between",
       card("\n\nEMAIL:fo\n\tld@exam\n ple.org\n\nPHOTO;ENCODING=b:" + b64(photo).substr(0, 10) + "\n " +
            b64(photo).substr(10) + "\n"),
       {"x.vcf#1: fold@example.org 40x30"}},
      {"2.1 BASE64 with a type and a bare parameter",
       card("VERSION:2.1\r\nEMAIL;PREF;INTERNET:bo@example.org\r\nPHOTO;PNG;BASE64:\r\n " + b64(photo) + "\r\n\r\n"),
       {"x.vcf#1: bo@example.org 40x30"}},
      {"4.0 data URI, grouped address",
       card("VERSION:4.0\r\nUID:urn:uuid:cy\r\nitem1.EMAIL:mailto:cy@example.org\r\nPHOTO:data:image/png;base64," +
            b64(photo) + "\r\n"),
       {"urn:uuid:cy: mailto:cy@example.org 40x30"}},
      {"a large photo becomes a thumbnail",
       card("EMAIL:big@example.org\r\nPHOTO;ENCODING=b:" + b64(png(1024, 512)) + "\r\n"), {"x.vcf#1: big@example.org 128x64"}},
      {"remote and file URIs are never read",
       card("EMAIL:web@example.org\r\nPHOTO;VALUE=uri:https://example.org/p.png\r\n") +
           card("EMAIL:file@example.org\r\nPHOTO;VALUE=uri:file:///etc/passwd\r\n"),
       {}},
      {"no address, no photo",
       card("FN:Nobody\r\nPHOTO;ENCODING=b:" + b64(photo) + "\r\n") + card("EMAIL:nophoto@example.org\r\n"),
       {}},
      {"broken base64, not a picture, a data URI without base64",
       card("EMAIL:a@example.org\r\nPHOTO;ENCODING=b:@@@not base64@@@\r\n") +
           card("EMAIL:b@example.org\r\nPHOTO;ENCODING=b:" + b64("GIF89a but nothing else") + "\r\n") +
           card("EMAIL:c@example.org\r\nPHOTO:data:image/png,abc\r\n"),
       {}},
      // A JPEG is decoded at about the thumbnail's size; a PNG only whole, so a large one is not read.
      {"a large JPEG becomes a thumbnail",
       card("EMAIL:jpeg@example.org\r\nPHOTO;ENCODING=b:" + b64(picture(4000, 4000, "JPEG")) + "\r\n"),
       {"x.vcf#1: jpeg@example.org 128x128"}},
      {"a PNG that would be decoded at 16 megapixels",
       card("EMAIL:dense@example.org\r\nPHOTO;ENCODING=b:" + b64(png(4000, 4000)) + "\r\n"), {}},
      {"a picture too large on one side",
       card("EMAIL:wide@example.org\r\nPHOTO;ENCODING=b:" + b64(png(5000, 2)) + "\r\n"), {}},
      {"an unterminated card and a stray line",
       "EMAIL:stray@example.org\r\n" + card("EMAIL:ok@example.org\r\nPHOTO;ENCODING=b:" + b64(photo) + "\r\n") +
           "BEGIN:VCARD\r\nEMAIL:cut@example.org\r\nPHOTO;ENCODING=b:" + b64(photo) + "\r\n",
       {"x.vcf#1: ok@example.org 40x30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(ContactPhotoVCards::parse(c.text, "x.vcf")), c.expected);
  }
}

TEST(ContactPhotoVCards, AHostileFolderCostsLittle) {
  QTemporaryDir dir, outside;
  const fs::path folder = dir.path().toStdString();
  const std::string photo = b64(png(20, 20));
  write(folder / "a.vcf", card("UID:a\r\nEMAIL:a@example.org\r\nPHOTO;ENCODING=b:" + photo + "\r\n"));
  // One photo far past its cap, inside a file under the file cap: dropped before decoding.
  write(folder / "b.vcf", card("UID:b\r\nEMAIL:b@example.org\r\nPHOTO;ENCODING=b:" + std::string(12u << 20, 'A') + "\r\n"));
  // A file over the file cap: skipped whole.
  std::string huge = card("UID:c\r\nEMAIL:c@example.org\r\nPHOTO;ENCODING=b:" + photo + "\r\n");
  huge += std::string(ContactPhotoVCards::maxFileBytes, 'x');
  write(folder / "c.vcf", huge);
  // Not a card file by name; a link that leads out of the folder.
  write(folder / "d.txt", card("UID:d\r\nEMAIL:d@example.org\r\nPHOTO;ENCODING=b:" + photo + "\r\n"));
  const fs::path away = fs::path(outside.path().toStdString()) / "e.vcf";
  write(away, card("UID:e\r\nEMAIL:e@example.org\r\nPHOTO;ENCODING=b:" + photo + "\r\n"));
  fs::create_symlink(away, folder / "e.vcf");
  // A pipe named like a card would block a reader that opened it.
  ASSERT_EQ(::mkfifo((folder / "f.vcf").c_str(), 0600), 0);
  const auto entries = ContactPhotoVCards::readFolder(folder);
  ASSERT_TRUE(entries);
  EXPECT_EQ(summary(*entries), (std::vector<std::string>{"a: a@example.org 20x20"}));
  EXPECT_FALSE(ContactPhotoVCards::readFolder(folder / "missing"));
}

// ---- the source ----

class ContactPhotoSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = fs::path(dir.path().toStdString()) / "cards";
    fs::create_directory(folder);
    contacts = std::make_unique<VCardFolderContacts>(*fixture.settings, [this](const fs::path&) {
      ++asked;
      return answer;
    });
    makeSource();
  }
  void makeSource() {
    source = std::make_unique<ContactPhotoSource>(
        *fixture.settings, *contacts, fixture.clock,
        [this](ContactPhotoSource::Photos photos) {
          published.push_back(std::move(photos));
        },
        [this](const std::string& text) { told.push_back(text); });
  }
  void addCard(const std::string& file, const std::string& uid, const std::string& email) {
    write(folder / file, card("UID:" + uid + "\r\nEMAIL:" + email + "\r\nPHOTO;ENCODING=b:" + b64(png(16, 16)) + "\r\n"));
  }
  /// The read that is due runs and its photos arrive. A change the watcher reports while the
  /// read runs starts a newer one (the older result is dropped): that one is let run too.
  void readNow() {
    const std::size_t before = published.size();
    while (published.size() == before) {
      fixture.clock.advance(ContactPhotoSource::debounceSeconds);
      ASSERT_TRUE(spinUntil([&] { return published.size() > before || source->readWaiting(); }));
    }
  }
  std::vector<std::string> addresses() {
    std::vector<std::string> out;
    for (const auto& [address, photo] : published.back()) out.push_back(address);
    return out;
  }

  QTemporaryDir dir;
  fs::path folder;
  StoreFixture fixture;
  std::optional<fs::path> answer;
  int asked = 0;
  std::unique_ptr<VCardFolderContacts> contacts;
  std::unique_ptr<ContactPhotoSource> source;
  std::vector<ContactPhotoSource::Photos> published;
  std::vector<std::string> told;
};

TEST_F(ContactPhotoSourceTest, SwitchedOnItAsksForTheFolderAndReadsItAgainAfterChanges) {
  addCard("a.vcf", "a", " Ann@Example.org ");
  answer = folder;
  fixture.settings->setContactPhotos(true);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(source->observing());
  EXPECT_EQ(fixture.defaults.string(VCardFolderContacts::folderKey), folder.string());
  readNow();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"ann@example.org"}));
  EXPECT_EQ(source->reads(), 1);

  // Changes before the read is due: each one moves the one waiting read, none reads by itself.
  addCard("b.vcf", "b", "bo@example.org");
  ASSERT_TRUE(spinUntil([&] { return source->readWaiting(); }));
  addCard("c.vcf", "c", "cy@example.org");
  fs::remove(folder / "a.vcf");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(fixture.clock.pendingCount(), 1u);
  EXPECT_EQ(source->reads(), 1);
  readNow();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"bo@example.org", "cy@example.org"}));

  // A card written in place is a change too.
  addCard("b.vcf", "b", "bo.new@example.org");
  ASSERT_TRUE(spinUntil([&] { return source->readWaiting(); }));
  readNow();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"bo.new@example.org", "cy@example.org"}));
  EXPECT_EQ(asked, 1);
}

TEST_F(ContactPhotoSourceTest, NoFolderChosenTurnsTheSwitchOffAgain) {
  fixture.settings->setContactPhotos(true);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fixture.settings->contactPhotos());
  EXPECT_FALSE(source->observing());
  EXPECT_EQ(told, (std::vector<std::string>{"Contact photos stay off: no folder of contacts was chosen."}));
  EXPECT_EQ(fixture.clock.pendingCount(), 0u);
}

TEST_F(ContactPhotoSourceTest, SwitchedOffTheReadInFlightIsDroppedAndThePhotosGo) {
  addCard("a.vcf", "a", "ann@example.org");
  answer = folder;
  fixture.settings->setContactPhotos(true);
  readNow();
  ASSERT_EQ(published.back().size(), 1u);
  addCard("b.vcf", "b", "bo@example.org");
  ASSERT_TRUE(spinUntil([&] { return source->readWaiting(); }));
  fixture.settings->setContactPhotos(false);
  EXPECT_FALSE(source->observing());
  EXPECT_TRUE(published.back().empty());
  const std::size_t count = published.size();
  fixture.clock.advance(5);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(published.size(), count);

  // On again: the stored folder is still usable, so nothing is asked and one read runs.
  fixture.settings->setContactPhotos(true);
  EXPECT_EQ(asked, 1);
  readNow();
  EXPECT_EQ(published.back().size(), 2u);
}

TEST_F(ContactPhotoSourceTest, AtStartAMissingFolderSwitchesOffWithoutAsking) {
  // As an earlier run left them: on, with a folder that is gone since.
  source.reset();
  fixture.defaults.set("settings.privacy.contactPhotos", true);
  fixture.defaults.set(VCardFolderContacts::folderKey, (folder / "gone").string());
  makeSource();
  source->start();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fixture.settings->contactPhotos());
  EXPECT_FALSE(source->observing());

  fixture.defaults.set(VCardFolderContacts::folderKey, folder.string());
  fixture.defaults.set("settings.privacy.contactPhotos", true);  // as the switch stores it
  EXPECT_TRUE(source->observing());
  source->start();
  EXPECT_EQ(asked, 0);
}

} // namespace
} // namespace brisvane
