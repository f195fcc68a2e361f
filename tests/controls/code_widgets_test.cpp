/*
 * Exercises the barcode and NFC controls against replaceable scanner and reader objects, from the
 * button press to the stored value. A test that needs a device installs a fake before it creates
 * the control, since the NFC control already contacts the reader at creation. It then presses the
 * header's button, lets the fake answer, and waits for the field, the dialogs or the progress bar
 * to change. The "isCapturingNfc" value in the field's live map tells whether a capture is
 * running, and several waits depend on it.
 */
#include "control_fixture.h"

#include "controls/barcode_widget.h"
#include "controls/code_header.h"
#include "controls/nfc_widget.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "platform/barcode_scanner.h"
#include "platform/nfc_reader.h"
#include "ui/message_bar.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Reports itself as supported and answers at once with the preset text, so a press leads to a
// write and not to the desktop notice. An unset answer means that no code was read.
class FakeScanner : public BarcodeScanner {
public:
    std::optional<QString> answer;
    bool isSupported() const override { return true; }
    QCoro::Task<std::optional<QString>> scan() override { co_return answer; }
};

// Keeps the handler given to startSession(), so the test decides when a tag arrives. The counters
// let a test compare the starts and stops before and after one step.
class FakeNfcReader : public NfcReader {
public:
    bool available = true;
    bool failStart = false;
    int starts = 0;
    int stops = 0;
    TagHandler handler;
    bool isAvailable() const override { return available; }
    QCoro::Task<> startSession(TagHandler onDiscovered) override {
        // Counted before the throw, so a failed start is included.
        ++starts;
        if (failStart)
            throw PelmoError("reader busy");
        // Stays set after stopSession(). A test that captures twice therefore can't tell from the
        // handler alone that the second session has begun.
        handler = std::move(onDiscovered);
        co_return;
    }
    QCoro::Task<> stopSession() override {
        ++stops;
        co_return;
    }
    // Returns without handing back the handler's outcome, so callers wait for its effect on the
    // field.
    void deliver(NfcTag tag) { Guarded::start(handler(std::move(tag))); }
};

class CodeControls : public ControlFixture {
protected:
    // Message boxes are top-level windows and are removed first, so none is left for the next
    // test's dialog() to find. The fakes go last: the base class destroys the window with its
    // controls, and an NFC control being destroyed still calls stopSession() on the reader.
    void TearDown() override {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                delete box;
        ControlFixture::TearDown();
        BarcodeScanner::setInstance(nullptr);
        NfcReader::setInstance(nullptr);
    }

    // NfcReader takes ownership. The returned pointer stays valid until TearDown() clears the
    // instance, so a test may use it even after deleting its control.
    FakeNfcReader* useReader() {
        auto r = std::make_unique<FakeNfcReader>();
        auto* raw = r.get();
        NfcReader::setInstance(std::move(r));
        return raw;
    }

    // The open dialog with this title, or nullptr.
    static QMessageBox* dialog(const QString& title) {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->windowTitle() == title)
                return box;
        return nullptr;
    }
    // Finds the button by its label, so a box whose button has another text is left open and the
    // caller's next wait fails.
    static void pressOk(QMessageBox* box) {
        for (auto* b : box->findChildren<QPushButton*>())
            if (b->text() == "OK")
                b->click();
    }
    static QString capturing(const std::shared_ptr<BaseField>& f) {
        return f->calculatedProperties.value("isCapturingNfc");
    }
};
} // namespace

TEST_F(CodeControls, BarcodeShowsValueAndClearBringsBackSinInformacion) {
    auto f = loaded<PelmoBarcodeField>("code", {}, {{"label", "Código"}, {"value", "7701234"}});
    auto* w = show(new BarcodeWidget(f));
    EXPECT_EQ(w->valueLabel()->text(), "7701234");
    EXPECT_TRUE(w->header()->clearButton()->isVisible());
    EXPECT_EQ(w->header()->caption()->text(), "Código");
    w->header()->clearButton()->click();
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("value"), "");
    // Clearing stores an empty value; it does not drop the key from the stored text.
    EXPECT_TRUE(storedFor("code").contains("\"value\":\"\""));
    EXPECT_EQ(w->valueLabel()->text(), "Sin información");
    EXPECT_FALSE(w->header()->clearButton()->isVisible());

    // In a grid cell: no caption, the buttons stay.
    auto* cell = show(new BarcodeWidget(loaded<PelmoBarcodeField>("cell", {}, {{"label", "Código"}}), true));
    EXPECT_FALSE(cell->header()->caption()->isVisible());
    EXPECT_TRUE(cell->header()->actionButton()->isVisible());
    EXPECT_EQ(cell->valueLabel()->text(), "Sin información");
}

TEST_F(CodeControls, BarcodeScanOnTheDesktopOnlyShowsTheNotice) {
    MessageBar bar(window.get());
    auto f = loaded<PelmoBarcodeField>("scan", {}, {{"value", "123"}});
    auto* w = show(new BarcodeWidget(f));
    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !bar.currentText().isEmpty(); }));
    EXPECT_EQ(bar.currentText(), "Los codigos de barra no estan soportados en Pelmo Windows");
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("value"), "123");
    // Nothing is stored at all: the unsupported scan must not write the old value back either.
    EXPECT_EQ(storedFor("scan"), "");
}

TEST_F(CodeControls, ScannedBarcodeIsWrittenThroughSetProperty) {
    auto scanner = std::make_unique<FakeScanner>();
    scanner->answer = "7702004003508";
    BarcodeScanner::setInstance(std::move(scanner));
    auto f = loaded<PelmoBarcodeField>("scanned");
    int notices = 0;
    QObject::connect(f.get(), &BaseField::changed, [&] { ++notices; });
    auto* w = show(new BarcodeWidget(f));
    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f->calculatedProperties.value("value") == "7702004003508"; }));
    settle(w);
    // One scan makes exactly one write, and showing the control makes none, since the counter was
    // connected before it was built.
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(storedFor("scanned").contains("\"value\":\"7702004003508\""));
    EXPECT_EQ(w->valueLabel()->text(), "7702004003508");
}

TEST_F(CodeControls, BytesToHexKeepsLeadingZeros) {
    EXPECT_EQ(NfcWidget::bytesToHexString(QByteArray("\x04\xa1\x0f", 3)), "04a10f");
    // The length is passed explicitly because a zero byte would otherwise end the string. Each
    // byte gives two digits, so 0x00 becomes "00" and the result is "00ff".
    EXPECT_EQ(NfcWidget::bytesToHexString(QByteArray("\x00\xff", 2)), "00ff");
    EXPECT_EQ(NfcWidget::bytesToHexString({}), "");
}

TEST_F(CodeControls, NfcWithoutReaderIsSilentUntilTheButtonThenShowsBothDialogs) {
    // A capture flag left over in the field starts at "0" with the control.
    auto f = loaded<PelmoNFCField>("nfc", {}, {{"label", "Etiqueta"}, {"isCapturingNfc", "1"}});
    auto* w = show(new NfcWidget(f));
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // dialog time to appear.
    QTest::qWait(50);
    EXPECT_EQ(dialog(NfcWidget::permissionTitle), nullptr);
    EXPECT_EQ(capturing(f), "0");
    EXPECT_FALSE(w->runningBar()->isVisible());

    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([] { return dialog(NfcWidget::permissionTitle) != nullptr; }));
    auto* permission = dialog(NfcWidget::permissionTitle);
    EXPECT_EQ(permission->text(), "Please enable NFC permission in the device settings.");
    pressOk(permission);
    // The error follows only after OK in the first dialog, so the two are awaited one after the
    // other.
    ASSERT_TRUE(waitUntil([] { return dialog("Error") != nullptr; }));
    EXPECT_EQ(dialog("Error")->text(),
              "Ocurrio un error al leer el tag de NFC: " + DesktopNfcReader::unavailableText);
    EXPECT_EQ(capturing(f), "0");
    EXPECT_FALSE(w->runningBar()->isVisible());
    pressOk(dialog("Error"));
    ASSERT_TRUE(waitUntil([] { return dialog("Error") == nullptr; }));
    EXPECT_EQ(storedFor("nfc"), ""); // the flag is never stored
}

TEST_F(CodeControls, NfcPermissionDialogClosedWithoutOkEndsTheCapture) {
    auto* reader = useReader();
    reader->failStart = true;
    auto f = loaded<PelmoNFCField>("nfcDismiss");
    // A machine with a reader probes at creation, and the failure shows at once.
    auto* w = show(new NfcWidget(f));
    ASSERT_TRUE(waitUntil([] { return dialog(NfcWidget::permissionTitle) != nullptr; }));
    pressOk(dialog(NfcWidget::permissionTitle));
    ASSERT_TRUE(waitUntil([] { return dialog(NfcWidget::permissionTitle) == nullptr; }));
    // Read after the probe's failure has been dismissed, so the comparison below covers the button
    // press alone.
    const int starts = reader->starts;

    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([] { return dialog(NfcWidget::permissionTitle) != nullptr; }));
    // Closes the box as Escape would. After OK the capture would go on to a further attempt and
    // its error dialog; here it must end instead.
    dialog(NfcWidget::permissionTitle)->reject();
    QTest::qWait(50);
    EXPECT_EQ(reader->starts, starts + 1); // the probe's start only
    EXPECT_EQ(dialog("Error"), nullptr);
    EXPECT_EQ(capturing(f), "0");
}

TEST_F(CodeControls, NfcTagIsStoredAsHexAndEndsTheCapture) {
    auto* reader = useReader();
    auto f = loaded<PelmoNFCField>("tag", {}, {{"label", "Etiqueta"}});
    auto* w = show(new NfcWidget(f));
    // The second round shows that a finished capture leaves the control able to start another.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w->header()->actionButton()->click();
        ASSERT_TRUE(waitUntil([&] { return capturing(f) == "1" && reader->handler; }));
        EXPECT_TRUE(w->runningBar()->isVisible());
        EXPECT_TRUE(w->timeoutTimer()->isActive());
        // Taken just before the tag arrives, so stops from the creation probe or the earlier round
        // don't affect the check for exactly one more.
        const int stops = reader->stops;
        reader->deliver({QByteArray("\x04\xa1\x0f", 3)});
        ASSERT_TRUE(waitUntil([&] { return capturing(f) == "0"; }));
        settle(w);
        EXPECT_EQ(f->calculatedProperties.value("nfcValue"), "04a10f");
        EXPECT_FALSE(w->runningBar()->isVisible());
        EXPECT_EQ(reader->stops, stops + 1);
        EXPECT_EQ(w->valueLabel()->text(), "NFC ID: 04a10f");
        EXPECT_TRUE(w->header()->clearButton()->isVisible());
    }
    EXPECT_TRUE(storedFor("tag").contains("\"nfcValue\":\"04a10f\""));
    EXPECT_FALSE(storedFor("tag").contains("isCapturingNfc\":\"1"));

    w->header()->clearButton()->click();
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("nfcValue"), "");
    EXPECT_FALSE(w->valueLabel()->isVisible());
    EXPECT_FALSE(w->header()->clearButton()->isVisible());
}

TEST_F(CodeControls, NfcTagWithoutNdefIdentifierStoresNothing) {
    auto* reader = useReader();
    auto f = loaded<PelmoNFCField>("plain", {}, {{"nfcValue", "aa"}});
    auto* w = show(new NfcWidget(f));
    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return capturing(f) == "1" && reader->handler; }));
    // A tag with no identifier bytes neither writes nor ends the capture: "aa" stays and the flag
    // remains "1".
    reader->deliver({});
    QTest::qWait(20);
    settle(w);
    EXPECT_EQ(capturing(f), "1");
    EXPECT_EQ(f->calculatedProperties.value("nfcValue"), "aa");
}

TEST_F(CodeControls, NfcTimeoutEndsOnlyTheLatestCapture) {
    useReader();
    auto f = loaded<PelmoNFCField>("slow", {}, {{"nfcValue", "0102"}});
    auto* w = show(new NfcWidget(f));
    // All captures share this one timer, so starting a new capture replaces the old deadline and
    // does not add a second one.
    EXPECT_EQ(w->findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(NfcWidget::captureTimeoutMs, 30000);
    w->timeoutTimer()->setInterval(2000); // the 30 s limit, shortened
    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return capturing(f) == "1"; }));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    // A second press while the first runs: its time-out replaces the first one.
    w->header()->actionButton()->click();
    // About 1000 ms of the first 2000 ms are used up by now. More than 1500 ms remaining is
    // possible only if the second press restarted the timer.
    ASSERT_TRUE(waitUntil([&] { return w->timeoutTimer()->remainingTime() > 1500; }));
    // Waits until about 2300 ms after the first press. The first deadline would have passed at
    // 2000 ms, while the second, set at about 1000 ms, is due near 3000 ms, so the flag must still
    // be "1".
    QTest::qWait(int(std::max<qint64>(0, 2300 - clock.elapsed())));
    EXPECT_EQ(capturing(f), "1") << "the first capture's time-out ended the second";
    EXPECT_TRUE(w->runningBar()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return capturing(f) == "0"; }));
    EXPECT_FALSE(w->runningBar()->isVisible());
    // A time-out ends the capture and leaves the earlier tag value as it was.
    EXPECT_EQ(f->calculatedProperties.value("nfcValue"), "0102");
}

TEST_F(CodeControls, RemovingTheNfcControlStopsTheScan) {
    auto* reader = useReader();
    auto* w = show(new NfcWidget(loaded<PelmoNFCField>("gone"), true));
    EXPECT_FALSE(w->header()->caption()->isVisible());
    const int stops = reader->stops;
    delete w;
    // Stopping runs as a task that can finish after the control is gone, hence the wait on the
    // reader's counter.
    ASSERT_TRUE(waitUntil([&] { return reader->stops == stops + 1; }));
}
