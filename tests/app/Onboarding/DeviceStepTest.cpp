// Joining a device-sync group from onboarding: the device step's phases and texts over a model the
// test sets, the code entry's join rules, the stall after 20 s on the virtual clock, the upload
// confirmed by itself for a computer with nothing to upload, the offered and pending accounts; and
// the QR camera reader fed frames of real QR codes by a frame source of the test's own.

#define ZX_USE_UTF8 1
#include "Onboarding/OnboardingDeviceStep.h"
#include "Onboarding/QRCameraReader.h"
#include "app/Onboarding/FakeDeviceSync.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/UnloadableModules.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "Onboarding/QRCameraBackend.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using brisvane::testsupport::FakeDeviceSync;
using brisvane::testsupport::spinUntil;
using Kind = OnboardingDeviceStep::PhaseKind;

// Builds the status of a paired computer: this device comes first with the id "me", and the others
// follow as d0, d1 and so on in the order given. With {"A", "B", "C"} the status lists four
// devices while the phase is expected to name three, so the step has to leave this computer out.
SyncStatusView pairedStatus(std::vector<std::string> others) {
  SyncStatusView status;
  status.isPaired = true;
  status.deviceId = "me";
  status.devices.push_back({"me", "This Mac"});
  for (std::size_t i = 0; i < others.size(); ++i) status.devices.push_back({"d" + std::to_string(i), others[i]});
  return status;
}

// The step is given the model and the clock, so both are declared before it: members are destroyed
// in reverse order, and the step goes first.
class DeviceStepTest : public ::testing::Test {
protected:
  // Shows the step over the model as it stands at the call. A test that fills the model first
  // checks what the step does with a state it finds; one that fills it afterwards has to publish
  // the change.
  OnboardingDeviceStep& make() {
    step = std::make_unique<OnboardingDeviceStep>(model, clock, [this] { ++backs; }, [this] { ++adds; });
    step->resize(600, 800);
    step->show();
    QApplication::processEvents();
    return *step;
  }
  // Runs pending events first, so that widgets rebuilt after a publish are in place, and passes
  // over matches that are hidden within the step. A null result therefore means "not shown", which
  // the tests use to check that something is absent.
  template <class T = QWidget> T* find(const QString& id) {
    QApplication::processEvents();
    for (T* w : step->findChildren<T*>(id)) {
      if (w->isVisibleTo(step.get())) return w;
    }
    return nullptr;
  }
  FakeDeviceSync model;
  ManualMainClock clock;
  std::unique_ptr<OnboardingDeviceStep> step;
  int backs = 0;
  int adds = 0;
};

// One step is led through the phases in turn. Setting a field of the model changes nothing by
// itself; the step learns of it from publish().
TEST_F(DeviceStepTest, ThePhaseFollowsTheModel) {
  auto& s = make();
  model.isAvailable = false;
  model.lastMessage = "Device sync is unavailable on this Mac.";
  model.publish();
  EXPECT_EQ(s.phase().kind, Kind::starting);
  model.isAvailable = true;
  model.lastMessage.reset();
  model.current = SyncStatusView{};
  model.publish();
  EXPECT_EQ(s.phase().kind, Kind::codeEntry);
  EXPECT_TRUE(find("onboarding.device.code"));
  // The waiting join stays in the model to the end of the test, so the paired status set below has
  // to compete with it.
  model.join_ = SyncJoining::waiting("123456");
  model.publish();
  EXPECT_EQ(s.phase().kind, Kind::waiting);
  EXPECT_EQ(find<QLabel>("onboarding.device.number")->accessibleName(), "Number 123456");
  model.current = pairedStatus({"A", "B", "C"});
  model.publish();
  EXPECT_EQ(s.phase().kind, Kind::paired) << "being paired wins over a join that still waits";
  EXPECT_FALSE(find("onboarding.back"));
  EXPECT_EQ(s.phase().devices, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DeviceStepTest, TextBuildersNameTheDevicesAndCountTheAccounts) {
  EXPECT_EQ(OnboardingDeviceStep::pairedWith({}), "Paired with your other device.");
  EXPECT_EQ(OnboardingDeviceStep::pairedWith({"A", "B", "C"}), "Paired with A, B and C.");
  // A single device is called by its name; with two or more the line speaks of "one of your other
  // devices".
  EXPECT_EQ(OnboardingDeviceStep::stalledLine({"Phone"}), "Nothing has arrived yet. Open Brisvane on Phone and keep it open.");
  EXPECT_EQ(OnboardingDeviceStep::stalledLine({"A", "B"}),
            "Nothing has arrived yet. Open Brisvane on one of your other devices and keep it open.");
  // Each row holds the accounts to add, the accounts that wait for a password, and the heading.
  // Accounts to add come first: {2, 1} reads "Add your accounts" although one password is missing
  // too.
  const std::vector<std::tuple<int, int, std::string>> headings = {
      {1, 0, "Add your account"}, {2, 1, "Add your accounts"}, {0, 0, "Bringing your accounts"},
      {0, 1, "One password needed"}, {0, 3, "3 passwords needed"}};
  for (const auto& [toAdd, pending, text] : headings) EXPECT_EQ(OnboardingDeviceStep::pairedHeading(toAdd, pending), text);
  EXPECT_EQ(OnboardingDeviceStep::addLabel(0), "Add accounts");
  EXPECT_EQ(OnboardingDeviceStep::addLabel(1), "Add account");
  EXPECT_EQ(OnboardingDeviceStep::addLabel(2), "Add 2 accounts");
  EXPECT_EQ(OnboardingDeviceStep::passwordLine({"Phone"}, 1),
            "Phone sent this account without its password. Type it here, or turn on Include passwords in Settings \u203A "
            "Devices on Phone.");
  // One host for both directions is named once, and the ports 993 and 465 go unmentioned. In the
  // next case 1993 is spelled out while 587 is left off.
  EXPECT_EQ(DeviceSyncPort::serversLine({"1", "a@x.example", "t", "mail.x.example", 993, "mail.x.example", 465}),
            "Mail server: mail.x.example");
  EXPECT_EQ(DeviceSyncPort::serversLine({"1", "a@x.example", "t", "imap.x.example", 1993, "smtp.x.example", 587}),
            "Mail servers: imap.x.example (port 1993), smtp.x.example");
  // "needs password" is the plain pending state and gives a row without a reason; another text,
  // such as "Wrong password", is kept as the reason to show.
  const auto rows = OnboardingDeviceStep::pendingRows({{"b@x.example", "needs password"}, {"a@x.example", "Wrong password"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].email, "a@x.example") << "ordered by address";
  EXPECT_EQ(rows[0].reason, std::optional<std::string>("Wrong password"));
  EXPECT_FALSE(rows[1].reason);
}

TEST_F(DeviceStepTest, ACodeJoinsWithTwentyLettersOrDigitsAndAPairingURIAlways) {
  model.current = SyncStatusView{};
  auto& s = make();
  // Dashes do not count: 5 + 5 + 5 + 4 makes 19 letters, one short of the 20 a code needs.
  EXPECT_FALSE(s.canJoin("ABCDE-FGHIJ-KLMNO-PQRS"));
  EXPECT_TRUE(s.canJoin("ABCDE-FGHIJ-KLMNO-PQRST"));
  // Ten Cyrillic letters and ten ASCII characters make 20. Each Cyrillic letter takes two bytes in
  // UTF-8, so a count of bytes would give 30 and refuse the code.
  EXPECT_TRUE(s.canJoin("\u0416\u0416\u0416\u0416\u0416-\u0416\u0416\u0416\u0416\u0416-ABCDE-12345")) << "any script counts";
  // join() applies the same rule as canJoin(): a code that is too short never reaches the model.
  s.join("short");
  EXPECT_TRUE(model.calls.empty());
  // A running operation blocks a complete code, but not the pairing URI joined below.
  model.runningCount = 1;
  EXPECT_FALSE(s.canJoin("ABCDE-FGHIJ-KLMNO-PQRST"));
  s.join("  BRISVANE-PAIR:v1?x=1  ");
  ASSERT_EQ(model.calls, std::vector<std::string>{"join BRISVANE-PAIR:v1?x=1"}) << "trimmed, case kept, even while busy";
  EXPECT_TRUE(s.tried);
  EXPECT_EQ(s.code, "");
}

// The clock is virtual, so the test can stand just before and exactly on the 20 s limit.
TEST_F(DeviceStepTest, PairedWithNothingArrivingSaysSoAfterTwentySeconds) {
  model.current = pairedStatus({"Phone"});
  auto& s = make();
  clock.advance(19);
  EXPECT_FALSE(s.stalled);
  // An offer at 19 s shows the list; when it goes, the 20 s start again.
  auto offered = pairedStatus({"Phone"});
  offered.accountApprovals.push_back({"o1", "a@x.example", "t1", "mail.x.example", 993, "mail.x.example", 465});
  model.current = offered;
  model.publish();
  EXPECT_TRUE(find("onboarding.device.add"));
  // By now 24 s have passed since the step was shown, but an offer is on screen, so something has
  // arrived and the wait no longer counts.
  clock.advance(5);
  model.current = pairedStatus({"Phone"});
  model.publish();
  // The wait starts from zero when the offer goes: 19 s later the step is still patient, and the
  // 20th second brings the line. Time from before the offer is not added.
  clock.advance(19);
  EXPECT_FALSE(s.stalled);
  clock.advance(1);
  EXPECT_TRUE(s.stalled);
  ASSERT_TRUE(find<QLabel>("onboarding.device.stalled"));
  EXPECT_EQ(find<QLabel>("onboarding.device.stalled")->text(),
            "Nothing has arrived yet. Open Brisvane on Phone and keep it open.");
}

// The step confirms when the question is open and no account is held, and then not again until the
// question has closed. The test follows the list of calls through each change.
TEST_F(DeviceStepTest, TheUploadIsConfirmedByItselfOnceEachTimeNothingHeldComesUp) {
  auto status = pairedStatus({"Phone"});
  status.awaitingUploadConfirmation = true;
  status.heldAccounts = {"me@x.example"};
  model.current = status;
  // One held account is enough to leave the decision to the user, so nothing is confirmed yet.
  make();
  QApplication::processEvents();
  EXPECT_TRUE(model.calls.empty());
  // The confirmation changes the model at once (its operation counts); that change, and any later
  // one while the question stays open, does not confirm again.
  status.heldAccounts.clear();
  model.current = status;
  model.publish();
  QApplication::processEvents();
  // The fake emits changed() before confirmUpload() returns, with the question still open. The
  // step must have noted its answer by the time it handles that change, or it would confirm again.
  EXPECT_EQ(model.calls, std::vector<std::string>{"confirmUpload"});
  // The operation ends: the count falls back to 0 and the model publishes once more while the
  // question is still open.
  model.runningCount = 0;
  model.publish();
  QApplication::processEvents();
  EXPECT_EQ(model.calls, std::vector<std::string>{"confirmUpload"});
  // The question closes and opens again with nothing held: asked once more.
  status.awaitingUploadConfirmation = false;
  model.current = status;
  // The closed state has to be published on its own. If only the reopened one were, the step would
  // see no difference and would not ask again.
  model.publish();
  status.awaitingUploadConfirmation = true;
  model.current = status;
  model.publish();
  QApplication::processEvents();
  EXPECT_EQ(model.calls, (std::vector<std::string>{"confirmUpload", "confirmUpload"}));
}

// Nothing is published here, so the confirmation has to come from the step's own first look at the
// model.
TEST_F(DeviceStepTest, AComputerShownWithNothingToUploadConfirmsOnce) {
  auto status = pairedStatus({"Phone"});
  status.awaitingUploadConfirmation = true;
  model.current = status;
  make();
  QApplication::processEvents();
  EXPECT_EQ(model.calls, std::vector<std::string>{"confirmUpload"});
}

TEST_F(DeviceStepTest, OfferedAccountsAreApprovedAsTickedAndPasswordsGoOneAtATime) {
  auto status = pairedStatus({"Phone"});
  for (const char* id : {"o1", "o2", "o3"})
    status.accountApprovals.push_back({id, std::string(id) + "@x.example", "t", "mail.x.example", 993, "mail.x.example", 465});
  model.current = status;
  auto& s = make();
  // The offers start ticked, so this click takes o2 out. Two remain, which the button's name and
  // the approved ids o1 and o3 both show.
  find<QCheckBox>("onboarding.device.add.tick.o2@x.example")->click();
  QApplication::processEvents();
  EXPECT_EQ(find("onboarding.device.add")->accessibleName(), "Add 2 accounts");
  s.add();
  EXPECT_EQ(model.calls, std::vector<std::string>{"approve o1 o3"});
  // The fake only records the approval and publishes nothing, so the step still counts as adding.
  EXPECT_TRUE(s.adding);

  auto pending = pairedStatus({"Phone"});
  pending.pendingAccounts = {{"a@x.example", "needs password"}, {"b@x.example", "needs password"}};
  model.current = pending;
  model.runningCount = 0;
  // Cleared so that the comparison below sees the password calls alone.
  model.calls.clear();
  model.publish();
  s.pendingPasswords["a@x.example"] = "pw-a";
  s.pendingPasswords["b@x.example"] = "pw-b";
  s.submitPassword("a@x.example");
  // The fake does not raise its count for a password check, so the model still looks idle here.
  // The step itself has to remember that the first check is open.
  s.submitPassword("b@x.example");
  EXPECT_EQ(model.calls, std::vector<std::string>{"complete a@x.example"}) << "one check at a time";
  // The check ends with a@ still pending: the typed password stays for correction.
  model.runningCount = 1;
  model.publish();
  model.runningCount = 0;
  model.publish();
  EXPECT_FALSE(s.checking);
  EXPECT_EQ(s.pendingPasswords["a@x.example"], "pw-a");
}

// ---------------------------------------------------------------- the QR camera reader

QImage qrImage(const std::string& text, int side = 240) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  // Four modules of white round the code, the quiet zone that the QR standard asks for and
  // decoders rely on to find it.
  writer.setMargin(4);
  const ZXing::BitMatrix matrix = writer.encode(text, side, side);
  // The size comes from the matrix and not from the side asked for, because the writer returns a
  // larger one when the code does not fit.
  QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
  // A set bit of the matrix is a dark module and is drawn black on white.
  for (int y = 0; y < matrix.height(); ++y)
    for (int x = 0; x < matrix.width(); ++x) image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  return image;
}

/// Frames the test hands over, or a failure.
class ScriptedFrames final : public CameraFrameSource {
public:
  // A failure is emitted inside start() itself, so the reader has to be connected to the source
  // before it starts it.
  void start() override {
    ++starts;
    if (failure) Q_EMIT failed(*failure);
  }
  // Stopping is only counted. deliver() still emits afterwards, which lets a test check that a
  // stopped reader ignores late frames.
  void stop() override { ++stops; }
  void deliver(const QImage& image) { Q_EMIT frame(image); }
  std::optional<QString> failure;
  int starts = 0;
  int stops = 0;
};

// The scheme is matched in any case and the payload keeps its own. Of two pairing URIs the first
// in the list wins, and other QR codes are passed over.
TEST(QRCameraReader, PairingURIsAmongQRPayloadsAreTakenTrimmedAndFirst) {
  EXPECT_EQ(QRCameraReader::pairingPayload({"https://example.com", "  BRISVANE-PAIR:v1?a  ", "brisvane-pair:v1?b"}),
            std::optional<std::string>("BRISVANE-PAIR:v1?a"));
  EXPECT_FALSE(QRCameraReader::pairingPayload({"https://example.com"}));
  EXPECT_EQ(QRCameraReader::decode(qrImage("brisvane-pair:v1?k=1")), std::vector<std::string>{"brisvane-pair:v1?k=1"});
}

TEST(QRCameraReader, ReadsFiveFramesASecondAtMostAndHandsOverOneCodeOnce) {
  auto frames = std::make_unique<ScriptedFrames>();
  // The reader takes ownership of the source; this pointer is for feeding it and is valid only as
  // long as the reader lives.
  auto* source = frames.get();
  double now = 1.0;
  std::vector<std::string> codes;
  std::vector<std::string> errors;
  QRCameraReader reader(std::move(frames), [&](const std::string& c) { codes.push_back(c); },
                        [&](const std::string& e) { errors.push_back(e); }, [&] { return now; });
  reader.start();
  source->deliver(qrImage("https://example.com"));
  // Decoding may end after deliver() has returned, so the test waits for framesRead() before it
  // looks at the codes.
  ASSERT_TRUE(spinUntil([&] { return reader.framesRead() == 1; })) << "another QR code keeps the camera scanning";
  EXPECT_TRUE(codes.empty());
  // The frame 0.2 s after the examined one is skipped; a later one is read.
  now += 0.2;
  source->deliver(qrImage("brisvane-pair:v1?first"));
  EXPECT_EQ(reader.framesExamined(), 1);
  // The gap is measured from the last examined frame: 1.21 - 1.0 = 0.21 s is enough. Had the
  // skipped frame restarted it, only 0.01 s would have passed and this frame would be dropped too.
  now += 0.01;
  source->deliver(qrImage("brisvane-pair:v1?first"));
  ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<std::string>{"brisvane-pair:v1?first"});
  EXPECT_TRUE(reader.stopped());
  // A second is well past the frame limit, so only the stopped state can keep the second code
  // back.
  now += 1;
  source->deliver(qrImage("brisvane-pair:v1?second"));
  // Ten rounds of events give a code wrongly taken from that frame the chance to arrive before the
  // count is checked.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(codes.size(), 1u) << "a reader hands over one code";
  EXPECT_TRUE(errors.empty());
}

TEST(QRCameraReader, ACameraModuleThatCannotLoadIsACameraThatCouldNotBeOpened) {
  QTemporaryDir dir;
  for (const auto& c : testsupport::unloadableModules(dir, QRCameraModule::fileName)) {
    SCOPED_TRACE(c.name);
    // The module is declared before the hook that points to it, so the hook is undone before the
    // module goes.
    auto module = ProgramModule::of<QRCameraBackend>(c.path, QRCameraBackend::entryPoint, "camera");
    testsupport::ScopedHook replaced(QRCameraModule::replacement, &module);
    std::vector<std::string> errors;
    // The real camera source is used here, not the scripted one, because opening it is what needs
    // the module.
    QRCameraReader reader(std::make_unique<QtCameraFrameSource>(), [](const std::string&) {},
                          [&](const std::string& e) { errors.push_back(e); });
    reader.start();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(module.error().isEmpty());
    EXPECT_EQ(errors[0], "The camera could not be opened (" + module.error().toStdString() + "). Type the code instead.");
    EXPECT_TRUE(reader.stopped());
    // Decoding needs the same module. Without it the image gives no payloads, though the same kind
    // of image decodes in the test above.
    EXPECT_TRUE(QRCameraReader::decode(qrImage("brisvane-pair:v1?k=1")).empty());
  }
}

TEST(QRCameraReader, AMissingCameraReportsOnceAndTheReaderStaysIdle) {
  auto frames = std::make_unique<ScriptedFrames>();
  frames->failure = QRCameraReader::noCamera;
  auto* source = frames.get();
  std::vector<std::string> errors;
  QRCameraReader reader(std::move(frames), [](const std::string&) {}, [&](const std::string& e) { errors.push_back(e); });
  reader.start();
  EXPECT_EQ(errors, std::vector<std::string>{"No camera was found. Type the code instead."});
  // The source still sends the frame, but after the failure the reader does not even examine it.
  source->deliver(qrImage("brisvane-pair:v1?x"));
  EXPECT_EQ(reader.framesExamined(), 0);
}

} // namespace
} // namespace brisvane
